#!/usr/bin/env python3
"""The directory walk side by side: `du -sbl`, the single-thread floor
(bench/floor_walk: getdents64 and one fstatat per non-directory) and the
plugin, each run as a whole process, a few runs each in turn; prints the
medians of wall time and of CPU time (user + system) and their ratios.

Rows:
  warm     ROOT (/usr) with its caches warm
  cold     ROOT with page, dentry and inode caches dropped before every run
           (root only: echo 3 > /proc/sys/vm/drop_caches)
  slow     the FUSE file system of tests/fuse/slow_fs.py that answers every
           operation after 2 ms (root, /dev/fuse and python3-fusepy)
  shared   the plugin asked for ROOT and four directories inside it in one
           request, against the plugin asked for ROOT alone

Every run's sizes are checked: du's total equals the floor's file total plus
the directories' own sizes, the plugin's equals the floor's, and in the
shared request every path's size and counts equal those of a request for
that path alone. A mismatch stops the bench.

    python3 bench/walk_bench.py [--plugin PATH] [--floor PATH] [--runs N]
                                [--root DIR] [--only warm,cold,slow,shared]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from fuse_helpers import FuseMount, fuse_unavailable, load_fixture  # noqa: E402

ROWS = ("warm", "cold", "slow", "shared")
SHARED_INSIDE = ("share", "lib", "share/doc", "lib/x86_64-linux-gnu")


class Run:
    def __init__(self, seconds, cpu, out):
        self.seconds, self.cpu, self.out = seconds, cpu, out


def run(argv, stdin_bytes=b"", before=None):
    """Runs argv once as its own process: wall seconds, user + system CPU
    seconds of the process (from wait4), standard output."""
    if before:
        before()
    with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as stdout, \
            tempfile.TemporaryFile() as stderr:
        stdin.write(stdin_bytes)
        stdin.seek(0)
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        stdout.seek(0)
        stderr.seek(0)
        if proc.returncode != 0:
            raise SystemExit(f"{argv[0]} exited with {proc.returncode}: "
                             f"{stderr.read()[-500:]!r}")
        return Run(elapsed, usage.ru_utime + usage.ru_stime, stdout.read())


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


class Plugin:
    def __init__(self, binary, scratch):
        self.binary = binary
        self.config = os.path.join(scratch, "cfg.json")
        with open(self.config, "w") as f:
            f.write('{"requestTimeout":"120s","queryTimeout":"0"}')

    def argv(self):
        return [self.binary, self.config]

    @staticmethod
    def request(paths):
        body = json.dumps(paths).encode()
        return (f"POST /filesystem/command HTTP/1.1\r\nHost: bench\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode() + body

    @staticmethod
    def entries(out):
        head, body = out.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 200 OK"):
            raise SystemExit(f"the plugin did not answer: {out[:300]!r}")
        return json.loads(body)

    def run(self, paths, before=None):
        result = run(self.argv(), self.request(paths), before)
        result.entries = self.entries(result.out)
        return result


def measured(entry):
    """What a walk decides in an entry: its size and counts."""
    a = entry.get("attributes") or {}
    return (entry["exists"], a.get("sizeInBytes"), a.get("fileCount"), a.get("dirCount"))


def median(runs, what="seconds"):
    return statistics.median(getattr(r, what) for r in runs)


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def three_way(name, tree, plugin, floor, runs, before=None, dirs_total=None):
    """du, floor and plugin on tree, interleaved; checks and prints."""
    if dirs_total is None:
        files, dirs_total = map(int, run([floor, tree, "--dir-sizes"]).out.split())
    du_runs, floor_runs, plugin_runs = [], [], []
    for _ in range(runs):
        du = run(["du", "-sbl", tree], before=before)
        fl = run([floor, tree], before=before)
        pl = plugin.run([tree], before=before)
        du_total = int(du.out.split()[0])
        floor_total = int(fl.out.split()[0])
        plugin_total = pl.entries[0]["attributes"]["sizeInBytes"]
        if du_total != floor_total + dirs_total or plugin_total != floor_total:
            raise SystemExit(f"{name}: sizes differ: du {du_total} (directories {dirs_total}), "
                             f"floor {floor_total}, plugin {plugin_total}")
        du_runs.append(du)
        floor_runs.append(fl)
        plugin_runs.append(pl)
    du_s, floor_s, plugin_s = (median(r) for r in (du_runs, floor_runs, plugin_runs))
    floor_cpu, plugin_cpu = median(floor_runs, "cpu"), median(plugin_runs, "cpu")
    print(f"{name}: {tree}, {runs} runs each, total {floor_total} bytes "
          f"(du: +{dirs_total} for directories)")
    print(f"  wall  du {du_s:.3f} s   floor {floor_s:.3f} s   plugin {plugin_s:.3f} s")
    print(f"  cpu   du {median(du_runs, 'cpu'):.3f} s   floor {floor_cpu:.3f} s   "
          f"plugin {plugin_cpu:.3f} s")
    print(f"  du/plugin {ratio(du_s, plugin_s):.2f}x   floor/plugin {ratio(floor_s, plugin_s):.2f}x"
          f"   plugin cpu/floor cpu {ratio(plugin_cpu, floor_cpu):.2f}x")


def shared(tree, plugin, runs):
    paths = [tree] + [os.path.join(tree, p) for p in SHARED_INSIDE]
    paths = [p for p in paths if os.path.isdir(p)]
    alone = [measured(plugin.run([p]).entries[0]) for p in paths]
    one_runs, all_runs = [], []
    for _ in range(runs):
        one_runs.append(plugin.run([tree]))
        together = plugin.run(paths)
        got = [measured(e) for e in together.entries]
        if got != alone:
            raise SystemExit(f"shared: entries differ from single-path requests:\n"
                             f"  together {got}\n  alone    {alone}")
        all_runs.append(together)
    one_s, all_s = median(one_runs), median(all_runs)
    print(f"shared: {len(paths)} paths in one request ({', '.join(paths)}) against {tree} "
          f"alone, {runs} runs each; sizes equal to single-path requests")
    print(f"  wall  alone {one_s:.3f} s   together {all_s:.3f} s   "
          f"together/alone {ratio(all_s, one_s):.2f}x")
    print(f"  cpu   alone {median(one_runs, 'cpu'):.3f} s   together "
          f"{median(all_runs, 'cpu'):.3f} s")


def slow(plugin, floor, runs):
    reason = fuse_unavailable()
    if reason:
        print(f"slow: skipped: {reason}")
        return
    slow_fs = load_fixture("slow_fs")
    dirs, files = 40, 50
    with FuseMount("slow_fs.py", "--dirs", dirs, "--files", files, "--delay-ms", 2) as mount:
        three_way("slow (2 ms per operation, 40 directories of 50 files)", mount.mountpoint,
                  plugin, floor, runs, dirs_total=slow_fs.DIR_SIZE * (dirs + 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", default=os.path.join(ROOT, "build/release/filesystem-plugin"))
    parser.add_argument("--floor", default=os.path.join(ROOT, "build/release/bench/floor_walk"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--root", default="/usr")
    parser.add_argument("--only", default=",".join(ROWS))
    args = parser.parse_args()
    rows = args.only.split(",")
    for binary in (args.plugin, args.floor):
        if not os.access(binary, os.X_OK):
            raise SystemExit(f"walk_bench: {binary} not built")
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as scratch:
        plugin = Plugin(args.plugin, scratch)
        if "warm" in rows:
            run([args.floor, args.root])  # warm the caches
            three_way("warm", args.root, plugin, args.floor, args.runs)
        if "cold" in rows:
            if os.geteuid() != 0:
                print("cold: skipped: dropping the caches needs root")
            else:
                three_way("cold", args.root, plugin, args.floor, max(3, args.runs // 2),
                          before=drop_caches)
        if "slow" in rows:
            slow(plugin, args.floor, 3)
        if "shared" in rows:
            run([args.floor, args.root])
            shared(args.root, plugin, args.runs)
    print(f"load average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
