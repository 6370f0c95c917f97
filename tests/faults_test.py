"""The plugin on a live system: trees that change while walked, special files,
large and hostile input, scarce descriptors, deep trees and mount cycles.
Every run must end promptly with status 0 and well-formed replies."""

import base64
import concurrent.futures
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

from e2e_test import PLUGIN, error_reply, request, run

# Long enough that a read failure comes before the time-out even on a loaded
# machine; the rows that wait for it run side by side.
TIMEOUT_CONFIG = '{"requestTimeout":"2s"}'
# For complete requests: a short time-out would race the reading of the
# request on a loaded machine (or of a 17 MiB head under a sanitizer), and a
# query deadline the walks of large trees.
REQUEST_CONFIG = '{"requestTimeout":"60s","queryTimeout":"0"}'


def run_side_by_side(runs):
    """Runs the plugin once per (args, stdin) at the same time; returns the
    (status, stdout, stderr) of each, in order."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return list(pool.map(lambda r: run(r[0], stdin=r[1], timeout=120), runs))


def split_reply(out):
    head, body = out.split(b"\r\n\r\n", 1)
    return head.decode(), body


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plugin_faults.")
        self.cfg = os.path.join(self.dir, "cfg.json")
        with open(self.cfg, "w") as f:
            f.write(TIMEOUT_CONFIG)
        self.request_cfg = os.path.join(self.dir, "request_cfg.json")
        with open(self.request_cfg, "w") as f:
            f.write(REQUEST_CONFIG)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def query(self, paths, **kwargs):
        body = json.dumps(paths).encode()
        status, out, err = run([self.request_cfg], stdin=request("/filesystem/command", body=body),
                               **kwargs)
        self.assertEqual(status, 0, err)
        head, reply = split_reply(out)
        self.assertTrue(head.startswith("HTTP/1.1 200 OK"), out[:300])
        return json.loads(reply), err

    def test_tree_changing_while_walked(self):
        tree = os.path.join(self.dir, "churn")
        os.makedirs(tree)
        stop = threading.Event()

        def churn():
            n = 0
            while not stop.is_set():
                d = os.path.join(tree, f"d{n % 7}", f"e{n % 5}")
                try:
                    os.makedirs(d, exist_ok=True)
                    with open(os.path.join(d, f"f{n % 11}"), "w") as f:
                        f.write("x" * (n % 100))
                    if n % 3 == 0:
                        shutil.rmtree(os.path.join(tree, f"d{(n + 3) % 7}"), ignore_errors=True)
                except OSError:
                    pass
                n += 1

        worker = threading.Thread(target=churn)
        worker.start()
        # Entries deleted between the listing and their examination are left
        # out: the walk goes on instead of reporting the directory's own size.
        full_walks = 0
        try:
            for _ in range(30):
                entries, err = self.query([tree])
                entry = entries[0]
                self.assertTrue(entry["exists"])
                self.assertTrue(entry["attributes"]["isDirectory"])
                self.assertGreaterEqual(entry["attributes"]["sizeInBytes"], 0)
                if "gathering size for directory" not in err:
                    full_walks += 1
        finally:
            stop.set()
            worker.join()
        self.assertGreaterEqual(full_walks, 29)

    def test_special_files_are_never_opened(self):
        tree = os.path.join(self.dir, "special")
        os.makedirs(tree)
        os.mkfifo(os.path.join(tree, "fifo"))
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(os.path.join(tree, "sock"))
        try:
            os.mknod(os.path.join(tree, "null"), 0o666 | 0o020000, os.makedev(1, 3))
        except PermissionError:
            pass
        entries, _ = self.query([tree, os.path.join(tree, "fifo"), "/proc/self/status",
                                 "/sys/kernel", "/dev/null"], timeout=60)
        sock.close()
        self.assertEqual(entries[0]["attributes"]["fileCount"], len(os.listdir(tree)))
        self.assertEqual(entries[1]["attributes"]["sizeInBytes"], 0)
        self.assertTrue(all(e["exists"] for e in entries))

    def test_proc_and_sys_trees_end_promptly(self):
        entries, err = self.query(["/proc/self", "/sys/class/net"], timeout=60)
        self.assertTrue(entries[0]["exists"])
        self.assertTrue(entries[1]["exists"])

    def test_ten_thousand_paths(self):
        paths = [f"/nonexistent/{i}" for i in range(10000)] + [self.dir]
        entries, _ = self.query(paths, timeout=60)
        self.assertEqual(len(entries), 10001)
        self.assertEqual(entries[-1]["path"], self.dir)

    def test_directory_of_a_hundred_thousand_entries(self):
        big = os.path.join(self.dir, "big")
        os.makedirs(big)
        for i in range(100000):
            with open(os.path.join(big, str(i)), "wb") as f:
                if i % 1000 == 0:
                    f.write(b"x" * 10)
        entries, _ = self.query([big], timeout=120)
        self.assertEqual(entries[0]["attributes"]["fileCount"], 100000)
        self.assertEqual(entries[0]["attributes"]["sizeInBytes"], 1000)

    def test_task_input_of_17_mib_in_the_header(self):
        # Long paths in base64, as an agent may send them for a large estate.
        existing = os.path.join(self.dir, "f")
        with open(existing, "wb") as f:
            f.write(b"xyz")
        paths = [existing] + [os.path.join(self.dir, "missing-" + "p" * 240 + str(i))
                              for i in range(52000)]
        encoded = base64.b64encode(json.dumps(paths).encode())
        self.assertGreater(len(encoded), 17 << 20)
        data = (b"POST /filesystem/command HTTP/1.1\r\nVelmora-Plugin-Task-Input: " + encoded +
                b"\r\nContent-Length: 0\r\n\r\n")
        status, out, _ = run([self.request_cfg], stdin=data, timeout=120)
        self.assertEqual(status, 0)
        head, body = split_reply(out)
        self.assertTrue(head.startswith("HTTP/1.1 200 OK"), head)
        entries = json.loads(body)
        self.assertEqual(len(entries), len(paths))
        self.assertEqual(entries[0]["attributes"]["sizeInBytes"], 3)
        self.assertFalse(entries[-1]["exists"])

    def test_large_header_and_garbage_input(self):
        # Reading 64 MiB takes a while on a loaded machine: that row's request
        # time-out must not pass before the reader refuses the head.
        slow_cfg = os.path.join(self.dir, "slow-cfg.json")
        with open(slow_cfg, "w") as f:
            f.write('{"requestTimeout":"10s"}')
        rows = [
            ("head over 64 MiB", slow_cfg, b"POST /filesystem/command HTTP/1.1\r\nX-Big: " +
             b"a" * (64 << 20) + b"\r\n\r\n", b"request head larger than 67108864 bytes"),
            ("binary garbage", self.cfg, bytes(range(256)) * 64, b""),
            ("NUL bytes", self.cfg, b"\0" * 10000, b""),
        ]
        results = run_side_by_side([([cfg], data) for _, cfg, data, _ in rows])
        for (name, cfg, data, text), (status, out, err) in zip(rows, results):
            with self.subTest(name):
                self.assertEqual(status, 0)
                second = error_reply(500, "Internal Server Error", "ErrRequestNotReceive")
                self.assertTrue(out.endswith(second), out[:500])
                self.assertTrue(out.startswith(b"HTTP/1.1 500 Internal Server Error\r\n"))
                self.assertIn(b"ErrFileSystemLogMsgListener", out)
                self.assertIn(text, out)

    def test_hostile_requests_are_refused(self):
        rows = [
            ("version HTTP", b"GET /x HTTP\r\n\r\n", b"malformed HTTP version"),
            ("version HTTP/", b"GET /x HTTP/\r\n\r\n", b"malformed HTTP version"),
            ("version HTTP/1,1", b"GET /x HTTP/1,1\r\n\r\n", b"malformed HTTP version"),
            ("version HTTP/+1.1", b"GET /x HTTP/+1.1\r\n\r\n", b"malformed HTTP version"),
            ("version HTTP/3.14", b"GET /x HTTP/3.14\r\n\r\n", b"HTTP version"),
            ("differing lengths", b"POST /x HTTP/1.1\r\nContent-Length: 1\r\n"
             b"Content-Length: 2\r\n\r\nab", b"Content-Length"),
            ("chunked with bogus length", b"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
             b"Content-Length: -1\r\n\r\n0\r\n\r\n", b"Content-Length"),
            ("space in header name", b"GET /x HTTP/1.1\r\nBad Name: v\r\n\r\n", b"header"),
            ("NUL in header name", b"GET /x HTTP/1.1\r\nBad\0Name: v\r\n\r\n", b"header"),
            ("0xFF in header name", b"GET /x HTTP/1.1\r\nBad\xffName: v\r\n\r\n", b"header"),
            ("no colon", b"GET /x HTTP/1.1\r\nNoColon\r\n\r\n", b"malformed MIME header line"),
            ("leading white space", b"GET /x HTTP/1.1\r\n  X-A: 1\r\n\r\n", b"header"),
            ("one space request line", b"GET /x\r\n\r\n", b"malformed HTTP request"),
        ]
        results = run_side_by_side([([self.cfg], data) for _, data, _ in rows])
        for (name, data, expected), (status, out, err) in zip(rows, results):
            with self.subTest(name):
                self.assertEqual(status, 0)
                first, _, _ = out.partition(b"HTTP/1.1 500 Internal Server Error\r\nConnection: "
                                            b"close\r\nContent-Type: text/plain\r\n"
                                            b"Velmora-Plugin-Broker-Path: /errors\r\n"
                                            b"Velmora-Plugin-Error-Code: ErrRequestNotReceive")
                self.assertIn(b"ErrFileSystemLogMsgListener", first, out)
                self.assertIn(expected, first, first)

    def test_bare_lf_in_a_chunk_size_fails_the_body(self):
        data = (b"POST /filesystem/command HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"2\n[]\r\n0\r\n\r\n")
        status, out, err = run([self.request_cfg], stdin=data, timeout=60)
        self.assertEqual(status, 0)
        head, body = split_reply(out)
        self.assertIn("500 Internal Server Error", head)
        self.assertIn("chunk", body.decode("utf-8", "replace") + head)

    def test_few_descriptors_and_a_deep_tree(self):
        # 10,000 levels of 100-byte names: every path-based lookup fails, the walk does not.
        deep = os.path.join(self.dir, "deep")
        os.makedirs(deep)
        fd = os.open(deep, os.O_RDONLY)
        name = "d" * 100
        try:
            for _ in range(10000):
                os.mkdir(name, dir_fd=fd)
                nfd = os.open(name, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd = nfd
            with open(os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "w") as f:
                f.write("x" * 42)
        finally:
            os.close(fd)
        wide = os.path.join(self.dir, "wide")
        for i in range(200):
            os.makedirs(os.path.join(wide, f"a{i}", "b", "c"))
            with open(os.path.join(wide, f"a{i}", "b", "c", "f"), "w") as f:
                f.write("y")
        body = json.dumps([deep, wide]).encode()
        proc = subprocess.run(["bash", "-c", 'ulimit -n 64 && exec "$0" "$1"', PLUGIN,
                               self.request_cfg],
                              input=request("/filesystem/command", body=body),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        _, reply = split_reply(proc.stdout)
        entries = json.loads(reply)
        self.assertEqual(entries[0]["attributes"]["sizeInBytes"], 42, proc.stderr.decode()[-2000:])
        self.assertEqual(entries[0]["attributes"]["dirCount"], 1)
        self.assertEqual(entries[1]["attributes"]["sizeInBytes"], 200)
        self.assertEqual(entries[1]["attributes"]["dirCount"], 200)
        # Removing a tree this deep needs descriptor-relative calls as well.
        subprocess.run(["rm", "-rf", deep], check=False)

    def test_bind_mount_cycle_ends(self):
        if shutil.which("unshare") is None or os.geteuid() != 0:
            self.skipTest("needs root and unshare")
        loop = os.path.join(self.dir, "loop")
        os.makedirs(os.path.join(loop, "b"))
        with open(os.path.join(loop, "f"), "w") as f:
            f.write("1234")
        body = json.dumps([loop]).encode()
        script = ('mount --make-rprivate / && mount --bind "$1" "$1/b" && exec "$0" "$2"')
        proc = subprocess.run(["unshare", "-m", "bash", "-c", script, PLUGIN, loop,
                               self.request_cfg],
                              input=request("/filesystem/command", body=body),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if proc.returncode != 0 and b"mount" in proc.stderr and not proc.stdout:
            self.skipTest("no private mount namespace here: " + proc.stderr.decode()[:200])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        _, reply = split_reply(proc.stdout)
        entry = json.loads(reply)[0]
        self.assertEqual(entry["attributes"]["sizeInBytes"], os.stat(loop).st_size)
        self.assertNotIn("fileCount", entry["attributes"])
        self.assertIn(b"gathering size for directory", proc.stderr)


if __name__ == "__main__":
    unittest.main()
