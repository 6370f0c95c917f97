"""Mounting the FUSE fixtures of tests/fuse and watching a plugin whose
threads may be stuck in the kernel.

A mount is always taken down at the end (lazy unmount, then the daemon
killed, which aborts every request still pending, so callers stuck on it
return), whether the test passed, failed or left a lookup hanging. Tests that
need FUSE skip with the reason from fuse_unavailable() where /dev/fuse,
fusepy, the unmount tool or root is missing."""

import functools
import os
import runpy
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuse")
MOUNT_LIMIT = 30.0  # seconds for a daemon to appear in the mount table


@functools.lru_cache(maxsize=None)
def fusepy_interpreter():
    """A Python interpreter that can import fusepy, or None. Debian installs
    it for its own python3, which an interpreter from elsewhere does not see."""
    candidates = [sys.executable, "/usr/bin/python3"]
    for python in dict.fromkeys(c for c in candidates if c and os.path.exists(c)):
        probe = subprocess.run([python, "-c", "import fusepy"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return python
    return None


@functools.lru_cache(maxsize=None)
def fuse_unavailable():
    """Why FUSE fixtures cannot run here, or None when they can."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine"
    if os.geteuid() != 0:
        return "FUSE fixtures are mounted as root"
    if fusepy_interpreter() is None:
        return "no Python interpreter with fusepy (Debian package python3-fusepy)"
    if shutil.which("fusermount3") is None and shutil.which("umount") is None:
        return "neither fusermount3 (Debian package fuse3) nor umount found"
    return None


def requires_fuse(test):
    reason = fuse_unavailable()
    return unittest.skip(reason)(test) if reason else test


def load_fixture(name):
    """Imports tests/fuse/<name>.py as a module (for its size formulas)."""
    return types.SimpleNamespace(**runpy.run_path(os.path.join(FIXTURES, name + ".py")))


def mounted(mountpoint):
    """Whether mountpoint is in this process's mount table. Reads
    /proc/self/mountinfo, never the mount point itself (which may hang)."""
    target = os.path.realpath(mountpoint)
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point = fields[4].encode().decode("unicode_escape")  # octal escapes, e.g. \040
            if point == target:
                return True
    return False


class FuseMount:
    """Runs one fixture daemon mounted at mountpoint (a new empty directory
    when none is given). Use as a context manager, or call stop() from a
    cleanup; stop() may be called more than once."""

    def __init__(self, fixture, *args, mountpoint=None):
        self.fixture = os.path.join(FIXTURES, fixture)
        self.args = [str(a) for a in args]
        self.own_dir = mountpoint is None
        self.mountpoint = mountpoint or tempfile.mkdtemp(prefix="plugin_fuse.")
        self.daemon = None
        self.log = None

    def start(self):
        reason = fuse_unavailable()
        if reason:
            raise unittest.SkipTest(reason)
        os.makedirs(self.mountpoint, exist_ok=True)
        self.log = tempfile.TemporaryFile()
        self.daemon = subprocess.Popen(
            [fusepy_interpreter(), self.fixture, self.mountpoint, *self.args],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + MOUNT_LIMIT
        while not mounted(self.mountpoint):
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                output = self.daemon_output()
                self.stop()
                raise RuntimeError(f"{os.path.basename(self.fixture)} did not mount at "
                                   f"{self.mountpoint}: {output}")
            time.sleep(0.05)
        return self

    def daemon_output(self):
        if self.log is None:
            return ""
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")[-2000:]

    def stop(self):
        if self.daemon is not None:
            if mounted(self.mountpoint):
                tool = ["fusermount3", "-u", "-z"] if shutil.which("fusermount3") else \
                    ["umount", "-l"]
                subprocess.run(tool + [self.mountpoint], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
            # Ending the daemon closes /dev/fuse: the kernel aborts the
            # connection and every request still waiting on it fails.
            if self.daemon.poll() is None:
                self.daemon.kill()
            self.daemon.wait(timeout=60)
            self.daemon = None
        if self.log is not None:
            self.log.close()
            self.log = None
        if self.own_dir and os.path.isdir(self.mountpoint) and not mounted(self.mountpoint):
            os.rmdir(self.mountpoint)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


class Watched:
    """A plugin process whose standard streams are read to their end on
    threads, so a test can wait for the end of the streams without waiting
    for the process: a thread stuck in the kernel keeps a process from being
    reaped, but not from closing its descriptors."""

    def __init__(self, argv, stdin=b"", env=None, **popen_args):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, **popen_args)
        self.started = time.monotonic()
        self.out = b""
        self.err = b""
        self.ended_at = None  # monotonic time both streams had ended
        self._streams_done = threading.Event()
        threading.Thread(target=self._pump, args=(stdin,), daemon=True).start()

    def _pump(self, stdin):
        def feed():
            try:
                self.proc.stdin.write(stdin)
                self.proc.stdin.close()
            except OSError:  # the plugin closed its input first
                pass

        def drain(stream, attr):
            setattr(self, attr, stream.read())
            stream.close()

        threads = [threading.Thread(target=feed, daemon=True),
                   threading.Thread(target=drain, args=(self.proc.stdout, "out"), daemon=True),
                   threading.Thread(target=drain, args=(self.proc.stderr, "err"), daemon=True)]
        for t in threads:
            t.start()
        for t in threads[1:]:
            t.join()
        self.ended_at = time.monotonic()
        self._streams_done.set()

    def wait_streams(self, limit):
        """True when standard output and standard error both reached their end
        within limit seconds."""
        return self._streams_done.wait(limit)

    def elapsed(self):
        return None if self.ended_at is None else self.ended_at - self.started

    def main_thread_ended(self, limit):
        """True when the process's main thread has ended within limit seconds,
        even if other threads are still stuck in the kernel (the process is
        then a zombie that cannot be reaped yet)."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{self.proc.pid}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except (FileNotFoundError, ProcessLookupError):
                return True
            if state in ("Z", "X"):
                return True
            time.sleep(0.05)
        return False

    def thread_count(self):
        """Threads the process still has (stuck ones included)."""
        try:
            return len(os.listdir(f"/proc/{self.proc.pid}/task"))
        except FileNotFoundError:
            return 0

    def stderr_text(self):
        return self.err.decode("utf-8", "replace")

    def wait_exit(self, limit):
        """The exit status; kills the process when it has not ended in time."""
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=limit)
            raise

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()


def make_files(root, sizes):
    """Creates root and, for each relative path in sizes, a file of that many
    bytes (a path ending in / is an empty directory)."""
    os.makedirs(root, exist_ok=True)
    for rel, size in sizes.items():
        path = os.path.join(root, rel)
        if rel.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"x" * size)


def freeze_times(root):
    """Sets every time below root (root included): the modification time in
    the past, the access time an hour ahead, after the change time that
    setting them gives. A listing then leaves the access time alone (the
    kernel's relatime rule), so two runs give the same reply."""
    now = time.time_ns()
    times = (now + 3600 * 10**9, now - 7200 * 10**9)
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for name in filenames:
            os.utime(os.path.join(dirpath, name), ns=times, follow_symlinks=False)
        os.utime(dirpath, ns=times)
