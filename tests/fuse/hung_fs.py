#!/usr/bin/env python3
"""A FUSE file system that stops answering, as a dead NFS server does.

The root directory's status always answers (a directory of 4096 bytes with
fixed times, see ROOT_MTIME_NS and ROOT_ATIME_NS), so the mount point can be
looked at from its parent. Below it:

  default      every lookup of a name and every listing of the root never
               returns;
  --hang NAME  the root lists ok.txt (11 bytes), sub/ (holding f, 5 bytes) and
               NAME/; any lookup of NAME or of anything below it never
               returns, everything else answers.

A request that never returns blocks one worker thread of this process until
the process ends; killing it aborts the connection and every caller blocked
on it gets an error (ENOTCONN). --oplog FILE appends one line "OP PATH" per
operation as it starts, so a test can tell whether a path was ever touched.

Usage: hung_fs.py MOUNTPOINT [--hang NAME] [--oplog FILE]
Runs in the foreground until killed or unmounted.
"""

import argparse
import errno
import os
import stat
import sys
import threading

ROOT_MTIME_NS = 1700000000_250000000  # 2023-11-14T22:13:20.25Z
ROOT_ATIME_NS = 1700000100_000000000  # 2023-11-14T22:15:00Z
ROOT_SIZE = 4096

# The named mode's answering entries: path -> (is_dir, size).
LIVE_ENTRIES = {
    "/ok.txt": (False, 11),
    "/sub": (True, ROOT_SIZE),
    "/sub/f": (False, 5),
}


def load_fusepy():
    """Debian installs the module as fusepy; pip as fuse."""
    try:
        import fusepy as module
    except ImportError:
        import fuse as module
    return module


def attributes(is_dir, size):
    mode = (stat.S_IFDIR | 0o755) if is_dir else (stat.S_IFREG | 0o644)
    return {"st_mode": mode, "st_nlink": 2 if is_dir else 1, "st_size": size,
            "st_uid": 0, "st_gid": 0, "st_mtime": ROOT_MTIME_NS,
            "st_atime": ROOT_ATIME_NS, "st_ctime": ROOT_MTIME_NS}


def make_operations(fusepy, hang_name, oplog_path):
    never = threading.Event()  # never set: a wait on it is a request that never returns
    log_lock = threading.Lock()
    oplog = open(oplog_path, "a", buffering=1) if oplog_path else None

    def hangs(path):
        if hang_name is None:
            return path != "/"
        return path == "/" + hang_name or path.startswith("/" + hang_name + "/")

    class HungFs(fusepy.Operations):
        use_ns = True

        def __call__(self, op, *args):
            if oplog is not None:
                with log_lock:
                    oplog.write(f"{op} {args[0] if args else ''}\n")
            return super().__call__(op, *args)

        def getattr(self, path, fh=None):
            if path == "/":
                return attributes(True, ROOT_SIZE)
            if hangs(path):
                never.wait()
            if path in LIVE_ENTRIES:
                return attributes(*LIVE_ENTRIES[path])
            raise fusepy.FuseOSError(errno.ENOENT)

        def opendir(self, path):
            return 0

        def readdir(self, path, fh):
            if hang_name is None or hangs(path):
                never.wait()
            names = {"/": ["ok.txt", "sub", hang_name], "/sub": ["f"]}.get(path)
            if names is None:
                raise fusepy.FuseOSError(errno.ENOENT)
            entries = [(".", attributes(True, ROOT_SIZE), 0), ("..", None, 0)]
            for name in names:
                child = LIVE_ENTRIES.get(os.path.join(path, name), (True, ROOT_SIZE))
                entries.append((name, attributes(*child), 0))
            return entries

        def open(self, path, flags):
            if hangs(path):
                never.wait()
            return 0

        def read(self, path, size, offset, fh):
            return b"x" * max(0, min(size, LIVE_ENTRIES.get(path, (False, 0))[1] - offset))

        def statfs(self, path):
            return {"f_bsize": 4096, "f_frsize": 4096, "f_namemax": 255}

    return HungFs()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mountpoint")
    parser.add_argument("--hang", metavar="NAME")
    parser.add_argument("--oplog", metavar="FILE")
    args = parser.parse_args()
    fusepy = load_fusepy()
    # No kernel caching: every lookup reaches this process.
    fusepy.FUSE(make_operations(fusepy, args.hang, args.oplog), args.mountpoint,
                foreground=True, nothreads=False, fsname="hung_fs", subtype="hung_fs",
                entry_timeout=0, attr_timeout=0, negative_timeout=0)


if __name__ == "__main__":
    sys.exit(main())
