#!/usr/bin/env python3
"""Start-up cost of the plugin: the whole process answering a request for
three small paths, side by side with `stat -c %s` of the same three paths as
a separate process. Prints the median times, their ratio, the binary's size
and the plugin's peak RSS.

    python3 bench/startup_bench.py [--plugin PATH] [--runs N]
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time


def timed_run(argv, stdin_bytes):
    """Runs argv once; returns (seconds, stdout)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write(stdin_bytes)
    proc.stdin.close()
    out = proc.stdout.read()
    proc.stdout.close()
    _, status, _ = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{argv[0]} exited with {proc.returncode}")
    return elapsed, out


def peak_rss_kib(argv, stdin_bytes):
    """Peak RSS of argv alone, as /usr/bin/time reports it (a fork of this
    Python process would count Python's own pages before the exec)."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], input=stdin_bytes,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(proc.stderr.decode().strip().splitlines()[-1])


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", default=os.path.join(root, "build/release/filesystem-plugin"))
    parser.add_argument("--runs", type=int, default=300)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for i, size in enumerate((13, 4096, 100000)):
            path = os.path.join(scratch, f"file{i}")
            with open(path, "wb") as f:
                f.write(b"x" * size)
            paths.append(path)
        config = os.path.join(scratch, "cfg.json")
        with open(config, "w") as f:
            f.write('{"requestTimeout":"5s"}')
        task = json.dumps(paths)
        request = (f"POST /filesystem/command HTTP/1.1\r\nX-Request-Id: bench\r\n"
                   f"Velmora-Plugin-Task-Input: {task}\r\n\r\n").encode()

        plugin_argv = [args.plugin, config]
        stat_argv = ["stat", "-c", "%s", *paths]
        _, reply = timed_run(plugin_argv, request)
        if not reply.startswith(b"HTTP/1.1 200 OK"):
            raise SystemExit(f"unexpected reply: {reply[:200]!r}")

        plugin_times, stat_times = [], []
        for _ in range(args.runs):  # interleaved, so both see the same machine load
            t, _ = timed_run(plugin_argv, request)
            plugin_times.append(t)
            t, _ = timed_run(stat_argv, b"")
            stat_times.append(t)

        plugin_rss = peak_rss_kib(plugin_argv, request)
        stat_rss = peak_rss_kib(stat_argv, b"")

    plugin_ms = statistics.median(plugin_times) * 1000
    stat_ms = statistics.median(stat_times) * 1000
    print(f"runs:               {args.runs} each, interleaved")
    print(f"plugin (3 paths):   {plugin_ms:.3f} ms median")
    print(f"stat -c %s (3):     {stat_ms:.3f} ms median")
    print(f"ratio plugin/stat:  {plugin_ms / stat_ms:.2f}x   (goal: <= 1.00x)")
    print(f"binary size:        {os.path.getsize(args.plugin) / 1e6:.2f} MB")
    print(f"plugin peak RSS:    {plugin_rss / 1024:.2f} MiB   (stat: {stat_rss / 1024:.2f} MiB)")


if __name__ == "__main__":
    main()
