#!/usr/bin/env python3
"""Time to the read-failure reply: the plugin started on empty standard input
answers with the ErrFileSystemLogMsgListener reply, whose body is the coded
exception's detailed form with a symbolized stack. Prints the median and the
90th percentile of the time from starting the process to the first byte of
that reply on standard output (the reply goes out in one write).

    python3 bench/read_failure_bench.py [--plugin PATH] [--runs N]
"""

import argparse
import os
import select
import statistics
import subprocess
import tempfile
import time

FIRST_LINE = b"HTTP/1.1 500 Internal Server Error\r\n"
SECOND_REPLY = b"Velmora-Plugin-Error-Code: ErrRequestNotReceive"


def one_run(argv):
    """Starts argv on empty input; returns (seconds to the first byte of
    standard output, all bytes read up to its end)."""
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=write_end,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    out = b""
    first = None
    while True:
        select.select([read_end], [], [])
        chunk = os.read(read_end, 65536)
        now = time.perf_counter()
        if not chunk:
            break
        if first is None:
            first = now - start
        out += chunk
    os.close(read_end)
    proc.wait()
    return first, out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", default=os.path.join(root, "build/release/filesystem-plugin"))
    parser.add_argument("--runs", type=int, default=100)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        config = os.path.join(scratch, "cfg.json")
        with open(config, "w") as f:
            # Short, so that each run ends soon after its read-failure reply.
            f.write('{"requestTimeout":"100ms"}')
        argv = [args.plugin, config]
        _, out = one_run(argv)
        if not out.startswith(FIRST_LINE) or b"ErrFileSystemLogMsgListener\n\t\t" not in out:
            raise SystemExit(f"unexpected reply: {out[:300]!r}")
        if SECOND_REPLY not in out:
            raise SystemExit(f"no time-out reply after the read-failure reply: {out[-300:]!r}")

        firsts = [one_run(argv)[0] for _ in range(args.runs)]

    frames = out.split(b"\r\n\r\n", 1)[1].split(FIRST_LINE, 1)[0].count(b"\n\t\t")
    print(f"runs:                          {args.runs}")
    print(f"stack frames in the reply:     {frames}")
    p90 = statistics.quantiles(firsts, n=10)[8] if len(firsts) > 1 else firsts[0]
    print(f"first byte of the reply:       {statistics.median(firsts) * 1000:.2f} ms median, "
          f"{p90 * 1000:.2f} ms p90   (goal: median <= 25 ms)")


if __name__ == "__main__":
    main()
