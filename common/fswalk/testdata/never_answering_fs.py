#!/usr/bin/python3
"""A FUSE file system that never answers, as the mount of a dead network
server does: every request but the mount's own handshake blocks forever,
the status of its root included. Prints "mounted" on standard output once
the kernel has handed it the mount, so that a test can wait for that line.

Usage: never_answering_fs.py MOUNTPOINT [LIFETIME]
Runs in the foreground until killed, or for LIFETIME seconds. A caller
blocked on it then gets an error (ENOTCONN): a request that reached this
process cannot be interrupted by the caller, so only this process ending
frees a caller that should never have asked.
"""

import signal
import sys
import threading

try:
    import fusepy as fuse  # Debian's name for the module
except ImportError:
    import fuse


class NeverAnswering(fuse.Operations):
    def __init__(self):
        self.never = threading.Event()  # never set

    def __call__(self, op, *args):
        if op == "init":
            print("mounted", flush=True)
            return None
        if op == "destroy":
            return None
        self.never.wait()
        return None


def main():
    if len(sys.argv) > 2:
        # No handler: the kernel ends the process, whatever its threads do.
        signal.alarm(int(sys.argv[2]))
    fuse.FUSE(NeverAnswering(), sys.argv[1], foreground=True, nothreads=False,
              fsname="never_answering")


if __name__ == "__main__":
    main()
