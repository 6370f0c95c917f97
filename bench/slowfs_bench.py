#!/usr/bin/env python3
"""The walk on a slow file system: a FUSE mount that answers every operation
after a delay (tests/fuse/slow_fs.py; 2 ms, 40 directories of 50 files by
default), as a network mount over a slow link does. Times `du -sbl` and the
plugin as whole processes, a few runs each, and prints the medians and their
ratio. The kernel caches nothing on this mount, so every run pays for every
lookup. Checks that the sizes agree: the plugin's total equals the files'
sizes, and du's equals them plus the directories' own sizes.

Needs root, /dev/fuse and python3-fusepy (see scripts/setup.sh).

    python3 bench/slowfs_bench.py [--plugin PATH] [--runs N] [--dirs N] [--files M] [--delay-ms D]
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


def timed(argv, stdin_bytes=b""):
    """Runs argv once; returns (seconds, stdout)."""
    start = time.perf_counter()
    proc = subprocess.run(argv, input=stdin_bytes, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"{argv[0]} exited with {proc.returncode}: {proc.stderr[-500:]!r}")
    return elapsed, proc.stdout


def plugin_size(out):
    head, body = out.split(b"\r\n\r\n", 1)
    if not head.startswith(b"HTTP/1.1 200 OK"):
        raise SystemExit(f"the plugin did not answer: {out[:300]!r}")
    entry = json.loads(body)[0]
    return entry["attributes"]["sizeInBytes"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", default=os.path.join(ROOT, "build/release/filesystem-plugin"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dirs", type=int, default=40)
    parser.add_argument("--files", type=int, default=50)
    parser.add_argument("--delay-ms", type=float, default=2.0)
    args = parser.parse_args()
    reason = fuse_unavailable()
    if reason:
        raise SystemExit(f"slowfs_bench: {reason}")

    slow_fs = load_fixture("slow_fs")
    files_total = slow_fs.total_size(args.dirs, args.files)
    dirs_total = slow_fs.DIR_SIZE * (args.dirs + 1)
    with tempfile.TemporaryDirectory() as scratch, \
            FuseMount("slow_fs.py", "--dirs", args.dirs, "--files", args.files,
                      "--delay-ms", args.delay_ms) as mount:
        config = os.path.join(scratch, "cfg.json")
        with open(config, "w") as f:
            f.write('{"requestTimeout":"30s","queryTimeout":"0"}')
        body = json.dumps([mount.mountpoint]).encode()
        request = (f"POST /filesystem/command HTTP/1.1\r\nHost: bench\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n").encode() + body

        du_times, plugin_times = [], []
        for _ in range(args.runs):
            seconds, out = timed(["du", "-sbl", mount.mountpoint])
            du_times.append(seconds)
            du_total = int(out.split()[0])
            if du_total != files_total + dirs_total:
                raise SystemExit(f"du total {du_total}, want {files_total} + {dirs_total}")
            seconds, out = timed([args.plugin, config], request)
            plugin_times.append(seconds)
            if plugin_size(out) != files_total:
                raise SystemExit(f"plugin total {plugin_size(out)}, want {files_total}")

    du_median = statistics.median(du_times)
    plugin_median = statistics.median(plugin_times)
    print(f"slow file system: {args.dirs} directories of {args.files} files, "
          f"{args.delay_ms:g} ms per operation, {args.runs} runs")
    print(f"  du -sbl  median {du_median:.2f} s  total {du_total} bytes (directories included)")
    print(f"  plugin   median {plugin_median:.2f} s  total {files_total} bytes")
    print(f"  du/plugin: {du_median / plugin_median:.2f}x")


if __name__ == "__main__":
    main()
