"""Many plugins started at once, as an agent with many monitors starts them.

On empty input each must write two replies, the read failure first and the
time-out second, also when the time-out is shorter than the time the read
failure takes to prepare on a crowded machine."""

import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_test import PLUGIN, error_reply

PROCESSES = 32
WATCH = 120.0  # seconds for all of them, on a loaded machine
READ_FAILURE_HEAD = (b"HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
                     b"Content-Type: text/plain\r\nVelmora-Plugin-Broker-Path: /errors\r\n"
                     b"Velmora-Plugin-Error-Code: ErrFileSystemLogMsgListener\r\n"
                     b"X-Request-Id: \r\n\r\nErrFileSystemLogMsgListener\n")
TIME_OUT_REPLY = error_reply(500, "Internal Server Error", "ErrRequestNotReceive")


def fault(out):
    """What is wrong with one process's standard output, or None."""
    if out.count(b"HTTP/1.1 ") != 2:
        return f"{out.count(b'HTTP/1.1 ')} replies"
    if not out.startswith(READ_FAILURE_HEAD):
        return "the read failure is not first"
    if not out.endswith(TIME_OUT_REPLY):
        return "the time-out reply is not last"
    return None


class ManyPluginsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plugin_many.")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def test_empty_input_gives_both_replies_in_order(self):
        for timeout in ["1s", "50ms"]:
            with self.subTest(requestTimeout=timeout):
                cfg = os.path.join(self.dir, "cfg.json")
                with open(cfg, "w") as f:
                    f.write('{"requestTimeout":"%s"}' % timeout)
                procs = [subprocess.Popen([PLUGIN, cfg], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                         for _ in range(PROCESSES)]
                faults = []
                for i, proc in enumerate(procs):
                    try:
                        out, err = proc.communicate(timeout=WATCH)
                    except subprocess.TimeoutExpired:
                        for p in procs:
                            p.kill()
                        raise
                    problem = fault(out) or (f"status {proc.returncode}"
                                             if proc.returncode != 0 else None)
                    if problem:
                        faults.append(f"process {i}: {problem}: {out[:200]!r} "
                                      f"{err.decode('utf-8', 'replace')[-500:]}")
                self.assertFalse(faults, f"{len(faults)} of {PROCESSES} faulty; the first: "
                                         + "\n".join(faults[:3]))


if __name__ == "__main__":
    unittest.main()
