"""The shipped binary in an empty root: a chroot holding nothing but the
plugin, its configuration and a small data tree (no /proc, /dev or /etc, no
loader, no shared library). There it answers the Version command, a request
for a file and a directory, and an empty input, as it does on a full system;
the read-failure reply still names functions, files and lines, read from the
binary found by the path it was started by.

Needs root (chroot(2)); without it the test reports itself skipped (exit 77).

    PLUGIN=build/release/filesystem-plugin python3 tests/chroot_test.py
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from e2e_test import NIL, error_reply, log_lines, request

PLUGIN = os.environ.get("PLUGIN", "build/release/filesystem-plugin")
SKIP_STATUS = 77  # CTest's SKIP_RETURN_CODE for this test


class EmptyRootTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="plugin_chroot.")
        shutil.copy2(PLUGIN, os.path.join(cls.root, "filesystem-plugin"))
        with open(os.path.join(cls.root, "cfg.json"), "w") as f:
            f.write('{"requestTimeout":"2s"}')
        data = os.path.join(cls.root, "data")
        os.makedirs(os.path.join(data, "dir", "sub"))
        for name, size in (("a.txt", 5), ("dir/b.bin", 1000), ("dir/c.txt", 7)):
            with open(os.path.join(data, name), "wb") as f:
                f.write(b"x" * size)
        os.utime(os.path.join(data, "a.txt"), ns=(1718125421_000000000, 1714637649_512344000))
        # Nothing else: the root holds the binary, its configuration, the tree.
        assert sorted(os.listdir(cls.root)) == ["cfg.json", "data", "filesystem-plugin"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_inside(self, args, stdin=b""):
        """Runs the plugin chrooted, as the agent would start it: argument 0
        is its bare name, the environment empty. Returns (status, stdout,
        stderr text)."""
        def enter_root():
            os.chroot(self.root)
            os.chdir("/")
        proc = subprocess.run(["filesystem-plugin", *args], executable="/filesystem-plugin",
                              input=stdin, capture_output=True, env={}, preexec_fn=enter_root,
                              timeout=120)
        return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")

    def test_version(self):
        status, out, err = self.run_inside(["Version"])
        self.assertEqual((status, err), (0, ""))
        report = json.loads(out)
        self.assertEqual(report["name"], "filesystem-plugin")
        self.assertEqual(report["file_version"], "1.0.369.0")
        self.assertRegex(report["build_sha"], r"^[0-9a-f]{40}$")

    def test_file_and_directory(self):
        paths = json.dumps(["/data/a.txt", "/data/dir", "/data/missing"])
        status, out, err = self.run_inside(["/cfg.json"], request(
            "/filesystem/command", [("X-Request-Id", "c1"), ("Velmora-Plugin-Task-Input", paths)]))
        self.assertEqual(status, 0, err)
        head, body = out.split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), out)
        entries = json.loads(body)
        self.assertEqual(entries[0], {
            "path": "/data/a.txt", "exists": True, "platform": "linux",
            "attributes": {"sizeInBytes": 5, "lastModified": "2024-05-02T08:14:09.512344Z",
                           "lastAccessed": "2024-06-11T17:03:41Z"}})
        self.assertEqual(entries[1]["path"], "/data/dir")
        self.assertTrue(entries[1]["exists"])
        attributes = entries[1]["attributes"]
        self.assertEqual((attributes["isDirectory"], attributes["sizeInBytes"],
                          attributes["fileCount"], attributes["dirCount"]), (True, 1007, 2, 1))
        self.assertEqual(entries[2], {"path": "/data/missing", "exists": False,
                                      "platform": "linux"})
        lines = log_lines(err)
        self.assertTrue(lines, err)
        self.assertEqual({line[0] for line in lines}, {"c1"}, err)

    def test_empty_input(self):
        status, out, err = self.run_inside(["/cfg.json"])
        self.assertEqual(status, 0, err)
        second = error_reply(500, "Internal Server Error", "ErrRequestNotReceive")
        self.assertTrue(out.endswith(second), out)
        first = out[:-len(second)].decode()
        self.assertTrue(first.startswith(
            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
            "Content-Type: text/plain\r\nVelmora-Plugin-Broker-Path: /errors\r\n"
            "Velmora-Plugin-Error-Code: ErrFileSystemLogMsgListener\r\nX-Request-Id: \r\n\r\n"
            "ErrFileSystemLogMsgListener\n\t\t"), first)
        self.assertTrue(first.endswith("\nEOF\n"), first)
        # Without /proc the frames still name the receiving function with its
        # namespace, its source file and line.
        frames = re.findall(r"\t\t(.+)\n\t(.+):(\d+)\n", first)
        self.assertTrue(frames, first)
        function, file, line = frames[0]
        self.assertTrue(function.startswith("handler::"), first)
        self.assertRegex(file, r"^/\S+/handler\.cpp$")
        self.assertGreater(int(line), 0)
        self.assertEqual({line[0] for line in log_lines(err)}, {NIL}, err)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("chroot test skipped: entering an empty root (chroot(2)) needs root; "
              "run the suite as root to include it")
        sys.exit(SKIP_STATUS)
    unittest.main(verbosity=2)
