#!/usr/bin/env python3
"""A FUSE file system that answers every operation after a fixed delay, like a
network mount over a slow link.

It serves DIRS directories d0000, d0001, ... in its root, each holding FILES
files f0000, f0001, ... whose sizes file_size() gives, so a caller knows every
total without walking (total_size()). Directories are 4096 bytes; times are
fixed. Requests are served on several threads, so callers that keep several
lookups in flight are answered in parallel, as by a real server.

--stats FILE keeps FILE up to date (rewritten after each operation) with a
JSON object: "ops" (operations per name), "max_in_flight" (the most
operations that callers waited on served at once; the kernel sends the
closing of a directory or file without waiting, so those are left out), and
"listers": the distinct [nice, I/O priority
class] pairs of the threads that listed a directory. A lookup of the name
/.reset-stats (answered ENOENT) starts the figures again.

Usage: slow_fs.py MOUNTPOINT [--dirs N] [--files M] [--delay-ms D] [--stats FILE]
Runs in the foreground until killed or unmounted.
"""

import argparse
import ctypes
import errno
import json
import os
import platform
import stat
import sys
import threading
import time

DIR_SIZE = 4096
MTIME_NS = 1690000000_500000000
ATIME_NS = 1690000500_000000000
RESET_NAME = "/.reset-stats"
UNWAITED_OPS = {"release", "releasedir", "flush", "forget", "init", "destroy"}
IOPRIO_GET = {"x86_64": 252, "aarch64": 31}  # system-call numbers
IOPRIO_WHO_PROCESS = 1


def dir_name(i):
    return f"d{i:04d}"


def file_name(j):
    return f"f{j:04d}"


def file_size(i, j):
    """Size of file j in directory i: varied, between 1 and 65536."""
    return 1 + (i * 7919 + j * 104729) % 65536


def dir_total(i, files):
    return sum(file_size(i, j) for j in range(files))


def total_size(dirs, files):
    return sum(dir_total(i, files) for i in range(dirs))


def load_fusepy():
    """Debian installs the module as fusepy; pip as fuse."""
    try:
        import fusepy as module
    except ImportError:
        import fuse as module
    return module


class Stats:
    """Figures for --stats; every method takes the lock."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.in_flight = 0
        self.reset()
        self.libc = ctypes.CDLL(None, use_errno=True)

    def reset(self):
        self.ops = {}
        self.max_in_flight = 0
        self.listers = set()

    def begin(self, op):
        with self.lock:
            if op not in UNWAITED_OPS:
                self.in_flight += 1
                self.max_in_flight = max(self.max_in_flight, self.in_flight)
            self.ops[op] = self.ops.get(op, 0) + 1

    def end(self, op):
        with self.lock:
            if op not in UNWAITED_OPS:
                self.in_flight -= 1
            self.write()

    def note_lister(self, tid):
        priority = (self.nice_of(tid), self.io_class_of(tid))
        with self.lock:
            self.listers.add(priority)

    def restart(self):
        with self.lock:
            self.reset()
            self.max_in_flight = self.in_flight
            self.write()

    @staticmethod
    def nice_of(tid):
        try:
            with open(f"/proc/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[16])  # field 19 of the line; fields[0] is field 3
        except (OSError, IndexError, ValueError):
            return None

    def io_class_of(self, tid):
        number = IOPRIO_GET.get(platform.machine())
        if number is None:
            return None
        value = self.libc.syscall(number, IOPRIO_WHO_PROCESS, tid)
        return None if value < 0 else value >> 13

    def write(self):
        record = {"ops": self.ops, "max_in_flight": self.max_in_flight,
                  "listers": sorted(list(p) for p in self.listers)}
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.replace(tmp, self.path)


def make_operations(fusepy, dirs, files, delay, stats):
    dir_index = {"/" + dir_name(i): i for i in range(dirs)}

    def attributes(is_dir, size):
        mode = (stat.S_IFDIR | 0o755) if is_dir else (stat.S_IFREG | 0o644)
        return {"st_mode": mode, "st_nlink": 2 if is_dir else 1, "st_size": size,
                "st_uid": 0, "st_gid": 0, "st_mtime": MTIME_NS, "st_atime": ATIME_NS,
                "st_ctime": MTIME_NS}

    def lookup(path):
        """Attributes of path, or None."""
        if path == "/" or path in dir_index:
            return attributes(True, DIR_SIZE)
        parent, _, name = path.rpartition("/")
        if parent in dir_index and len(name) == 5 and name[0] == "f" and name[1:].isdigit():
            j = int(name[1:])
            if j < files:
                return attributes(False, file_size(dir_index[parent], j))
        return None

    class SlowFs(fusepy.Operations):
        use_ns = True

        def __call__(self, op, *args):
            if stats is not None and op == "getattr" and args and args[0] == RESET_NAME:
                stats.restart()
                raise fusepy.FuseOSError(errno.ENOENT)
            if stats is not None:
                stats.begin(op)
                if op == "readdir":
                    stats.note_lister(fusepy.fuse_get_context()[2])
            try:
                time.sleep(delay)
                return super().__call__(op, *args)
            finally:
                if stats is not None:
                    stats.end(op)

        def getattr(self, path, fh=None):
            attrs = lookup(path)
            if attrs is None:
                raise fusepy.FuseOSError(errno.ENOENT)
            return attrs

        def opendir(self, path):
            return 0

        def readdir(self, path, fh):
            entries = [(".", attributes(True, DIR_SIZE), 0), ("..", None, 0)]
            if path == "/":
                names = [dir_name(i) for i in range(dirs)]
            elif path in dir_index:
                names = [file_name(j) for j in range(files)]
            else:
                raise fusepy.FuseOSError(errno.ENOENT)
            for name in names:
                entries.append((name, lookup(path.rstrip("/") + "/" + name), 0))
            return entries

        def open(self, path, flags):
            return 0

        def read(self, path, size, offset, fh):
            attrs = lookup(path)
            length = attrs["st_size"] if attrs else 0
            return b"x" * max(0, min(size, length - offset))

        def statfs(self, path):
            return {"f_bsize": 4096, "f_frsize": 4096, "f_namemax": 255}

    return SlowFs()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mountpoint")
    parser.add_argument("--dirs", type=int, default=40)
    parser.add_argument("--files", type=int, default=50)
    parser.add_argument("--delay-ms", type=float, default=2.0)
    parser.add_argument("--stats", metavar="FILE")
    args = parser.parse_args()
    fusepy = load_fusepy()
    stats = Stats(args.stats) if args.stats else None
    if stats is not None:
        stats.write()
    # No kernel caching: every run pays for every lookup, as on a cold mount.
    fusepy.FUSE(make_operations(fusepy, args.dirs, args.files, args.delay_ms / 1000.0, stats),
                args.mountpoint, foreground=True, nothreads=False, fsname="slow_fs",
                subtype="slow_fs", entry_timeout=0, attr_timeout=0, negative_timeout=0)


if __name__ == "__main__":
    sys.exit(main())
