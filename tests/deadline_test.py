"""The query deadline, against file systems that stop answering.

A FUSE file system that never answers (tests/fuse/hung_fs.py) is queried
together with real files and trees. By the deadline the whole reply, end of
both streams included, must be there: a path whose status never came back
does not exist, a directory whose walk never ended keeps its own size, and
every other path is answered byte for byte as when it is queried alone.
Each run is watched with a generous real-time limit; nothing here measures
speed."""

import json
import os
import shutil
import tempfile
import unittest

from e2e_test import NIL, PLUGIN, log_lines, request, run
from fuse_helpers import FuseMount, Watched, freeze_times, load_fixture, make_files, \
    requires_fuse

WATCH = 60.0  # seconds: a reply that is due after a few seconds, on a loaded machine
HUNG_ROOT_ATTRIBUTES = {"isDirectory": True, "sizeInBytes": 4096,
                        "lastModified": "2023-11-14T22:13:20.25Z",
                        "lastAccessed": "2023-11-14T22:15:00Z"}
REPLY_HEAD = (b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
              b"Velmora-Plugin-Broker-Path: /filesystem\r\nVelmora-Plugin-Persist-Data: true\r\n"
              b"X-Request-Id: q1")


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def not_found(path):
    return compact({"path": path, "exists": False, "platform": "linux"})


def cut_walk(path):
    return compact({"path": path, "exists": True, "platform": "linux",
                    "attributes": HUNG_ROOT_ATTRIBUTES})


def query_bytes(paths):
    return request("/filesystem/command", [("X-Request-Id", "q1")],
                   body=json.dumps(paths).encode())


class DeadlineCase(unittest.TestCase):
    """A temporary directory with a file and a small tree, and the helpers to
    query them next to a FUSE mount."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plugin_deadline.")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.host = os.path.join(self.dir, "hostname")
        self.tree = os.path.join(self.dir, "tree")
        make_files(self.dir, {"hostname": 13})
        make_files(self.tree, {"a": 100, "b/c": 2000, "b/d/e": 30, "f/": 0, "g/h": 7})
        freeze_times(self.dir)

    def config(self, name, **keys):
        keys.setdefault("requestTimeout", "30s")
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(keys, f)
        return path

    def alone(self, path, cfg):
        """The entry bytes of path queried on its own."""
        status, out, err = run([cfg], stdin=query_bytes([path]), timeout=WATCH)
        self.assertEqual(status, 0, err)
        head, body = out.split(b"\r\n\r\n", 1)
        self.assertEqual(head, REPLY_HEAD)
        self.assertTrue(body.startswith(b"[") and body.endswith(b"]"), body)
        return body[1:-1]

    def start(self, paths, cfg, mount, env=None):
        """Starts a query; the plugin is ended after the mount (whose end
        releases anything stuck on it), whatever the test does."""
        watched = Watched([PLUGIN, cfg], stdin=query_bytes(paths), env=env, cwd=self.dir)

        def end():
            mount.stop()
            watched.kill()
            watched.wait_exit(WATCH)
        self.addCleanup(end)
        return watched

    def finish(self, watched, mount):
        """Waits for the end of both streams, then takes the mount down and
        returns (reply head, body, log lines) once the process has ended with
        status 0. Its stuck threads return when the mount goes away."""
        self.assertTrue(watched.wait_streams(WATCH),
                        f"no end of the streams after {WATCH}s: {watched.out[:300]!r} "
                        f"{watched.stderr_text()[-2000:]}")
        # The process ends without waiting for its stuck threads.
        self.assertTrue(watched.main_thread_ended(WATCH), "still running after the reply")
        mount.stop()
        self.assertEqual(watched.wait_exit(WATCH), 0, watched.stderr_text())
        self.assertIn(b"\r\n\r\n", watched.out, watched.stderr_text())
        head, body = watched.out.split(b"\r\n\r\n", 1)
        return head, body, log_lines(watched.stderr_text())

    def assert_deadline_lines(self, lines, stuck_paths, walked_paths, text):
        """One Error line per stuck path and per cut walk, each naming the path
        and the deadline."""
        errors = [l[3] for l in lines if l[2] == "ERROR"]
        for path in stuck_paths:
            self.assertTrue(any(path in e and text in e
                                and "gathering size" not in e for e in errors),
                            f"no line for {path} with {text!r}: {errors}")
        for path in walked_paths:
            want = f"gathering size for directory: {path}, with error: {text}"
            self.assertTrue(any(e.endswith(want) for e in errors), f"{want!r} not in {errors}")


class DeadlineTest(DeadlineCase):
    @requires_fuse
    def test_dead_mount_among_real_paths(self):
        mount = FuseMount("hung_fs.py").start()
        self.addCleanup(mount.stop)
        dead = mount.mountpoint
        cfg = self.config("cfg.json", queryTimeout="3s")
        rows = [
            ("a file", self.host), ("a path below the dead mount", dead + "/etc/x"),
            ("a tree", self.tree), ("the dead mount's root", dead),
            ("a missing path", os.path.join(self.dir, "missing")),
            ("the same file again", self.host), ("a second stuck path", dead + "/y"),
        ]
        expected = {self.host: self.alone(self.host, cfg), self.tree: self.alone(self.tree, cfg),
                    rows[4][1]: self.alone(rows[4][1], cfg),
                    dead + "/etc/x": not_found(dead + "/etc/x"),
                    dead + "/y": not_found(dead + "/y"),
                    dead: cut_walk(dead)}
        watched = self.start([p for _, p in rows], cfg, mount)
        head, body, lines = self.finish(watched, mount)
        self.assertEqual(head, REPLY_HEAD)
        want = b"[" + b",".join(expected[p] for _, p in rows) + b"]"
        if body != want:
            got = json.loads(body)
            for (name, path), entry in zip(rows, got):
                with self.subTest(name):
                    self.assertEqual(compact(entry), expected[path])
            self.assertEqual(body, want)
        self.assert_deadline_lines(lines, [dead + "/etc/x", dead + "/y"], [dead],
                                   "query deadline of 3s passed")
        self.assertTrue(all(l[0] == "q1" for l in lines), lines)

    @requires_fuse
    def test_one_dead_entry_on_a_live_mount(self):
        # The mount answers except below one name: its other entries are exact,
        # and a walk of its root stops at that name.
        mount = FuseMount("hung_fs.py", "--hang", "dead").start()
        self.addCleanup(mount.stop)
        root = mount.mountpoint
        cfg = self.config("cfg.json", queryTimeout="3s")
        paths = [root + "/ok.txt", root + "/dead", root + "/sub", root + "/dead/deeper", root,
                 self.tree]
        expected = [self.alone(root + "/ok.txt", cfg), not_found(root + "/dead"),
                    self.alone(root + "/sub", cfg), not_found(root + "/dead/deeper"),
                    cut_walk(root), self.alone(self.tree, cfg)]
        self.assertIn(b'"sizeInBytes":5,', expected[2])
        watched = self.start(paths, cfg, mount)
        head, body, lines = self.finish(watched, mount)
        self.assertEqual(head, REPLY_HEAD)
        self.assertEqual(body, b"[" + b",".join(expected) + b"]")
        self.assert_deadline_lines(lines, [root + "/dead", root + "/dead/deeper"], [root],
                                   "query deadline of 3s passed")

    @requires_fuse
    def test_stuck_threads_stay_few(self):
        # Two hundred paths on a dead mount: all answered by the deadline, and
        # the threads left stuck in the kernel are not one per path.
        mount = FuseMount("hung_fs.py").start()
        self.addCleanup(mount.stop)
        stuck = [f"{mount.mountpoint}/p{i}" for i in range(200)]
        watched = self.start(stuck, self.config("cfg.json", queryTimeout="2s"), mount)
        self.assertTrue(watched.wait_streams(WATCH))
        self.assertTrue(watched.main_thread_ended(WATCH))
        self.assertLess(watched.thread_count(), 100)
        head, body = watched.out.split(b"\r\n\r\n", 1)
        self.assertEqual(body, b"[" + b",".join(not_found(p) for p in stuck) + b"]")

    @requires_fuse
    def test_default_deadline_is_twenty_seconds(self):
        # Absent, empty and unparsable all mean 20 s; the three run at once.
        mount = FuseMount("hung_fs.py").start()
        self.addCleanup(mount.stop)
        stuck = mount.mountpoint + "/x"
        rows = [("absent", self.config("absent.json")),
                ("empty", self.config("empty.json", queryTimeout="")),
                ("unparsable", self.config("bad.json", queryTimeout="twenty"))]
        started = [(name, self.start([stuck, self.host], cfg, mount)) for name, cfg in rows]
        want = b"[" + not_found(stuck) + b"," + self.alone(self.host, rows[0][1]) + b"]"
        for name, watched in started:
            with self.subTest(name):
                self.assertTrue(watched.wait_streams(WATCH + 20), name)
                # Never before the deadline: the stuck lookup holds the reply
                # back until then.
                self.assertGreaterEqual(watched.elapsed(), 20.0)
                head, body = watched.out.split(b"\r\n\r\n", 1)
                self.assertEqual(body, want)
                lines = log_lines(watched.stderr_text())
                self.assert_deadline_lines(lines, [stuck], [], "query deadline of 20s passed")
                parse_errors = [l for l in lines if "Error while parsing query timeout" in l[3]]
                self.assertEqual(len(parse_errors), 1 if name == "unparsable" else 0, lines)
                if parse_errors:
                    self.assertEqual(parse_errors[0][2], "ERROR")
        mount.stop()
        for name, watched in started:
            self.assertEqual(watched.wait_exit(WATCH), 0, name)

    @requires_fuse
    def test_variable_and_precedence(self):
        # FSO_QUERYTIMEOUT sets the deadline; the file's key wins over it.
        mount = FuseMount("hung_fs.py").start()
        self.addCleanup(mount.stop)
        stuck = mount.mountpoint + "/x"
        rows = [("variable alone", self.config("plain.json"), {"FSO_QUERYTIMEOUT": "2s"}, "2s"),
                ("key wins", self.config("key.json", queryTimeout="3s"),
                 {"FSO_QUERYTIMEOUT": "1s"}, "3s")]
        started = [(name, self.start([stuck], cfg, mount, env=env), text)
                   for name, cfg, env, text in rows]
        for name, watched, text in started:
            with self.subTest(name):
                self.assertTrue(watched.wait_streams(WATCH), name)
                head, body = watched.out.split(b"\r\n\r\n", 1)
                self.assertEqual(body, b"[" + not_found(stuck) + b"]")
                self.assert_deadline_lines(log_lines(watched.stderr_text()), [stuck], [],
                                           f"query deadline of {text} passed")

    @requires_fuse
    def test_zero_or_negative_means_no_deadline(self):
        # A walk that is slow but ends: complete with no deadline; a deadline
        # shorter than the fixture's first answer cuts it (so the walk is
        # really long enough to tell the two apart).
        slow_fs = load_fixture("slow_fs")
        dirs, files = 8, 25
        mount = FuseMount("slow_fs.py", "--dirs", dirs, "--files", files, "--delay-ms", 5).start()
        self.addCleanup(mount.stop)
        root = mount.mountpoint
        complete = {"isDirectory": True, "sizeInBytes": slow_fs.total_size(dirs, files),
                    "lastModified": "2023-07-22T04:26:40.5Z",
                    "lastAccessed": "2023-07-22T04:35:00Z", "dirCount": dirs}
        rows = [("zero", "0", True), ("zero seconds", "0s", True), ("negative", "-1s", True),
                ("one millisecond", "1ms", False)]
        started = [(name, self.start([root], self.config(f"{name}.json", queryTimeout=value),
                                     mount), whole) for name, value, whole in rows]
        for name, watched, whole in started:
            with self.subTest(name):
                self.assertTrue(watched.wait_streams(WATCH), name)
                head, body = watched.out.split(b"\r\n\r\n", 1)
                entry = json.loads(body)[0]
                lines = log_lines(watched.stderr_text())
                if whole:
                    self.assertEqual(entry.get("attributes"), complete, lines)
                    self.assertEqual([l for l in lines if l[2] == "ERROR"], [])
                else:
                    self.assertNotEqual(entry.get("attributes"), complete)
                    self.assertTrue(any("query deadline of 1ms passed" in l[3] for l in lines),
                                    lines)


class DeadPathsAheadTest(DeadlineCase):
    @requires_fuse
    def test_several_dead_paths_ahead_of_real_ones(self):
        # A monitor that lists several directories of a dead network mount
        # before its local ones: the local ones are still answered exactly.
        mount = FuseMount("hung_fs.py").start()
        self.addCleanup(mount.stop)
        cfg = self.config("cfg.json", queryTimeout="3s")
        stuck = [f"{mount.mountpoint}/share{i}" for i in range(8)]
        paths = stuck + [self.host, self.tree]
        want = b"[" + b",".join([not_found(p) for p in stuck]
                                + [self.alone(self.host, cfg), self.alone(self.tree, cfg)]) + b"]"
        watched = self.start(paths, cfg, mount)
        head, body, lines = self.finish(watched, mount)
        self.assertEqual(body, want)
        self.assert_deadline_lines(lines, stuck, [], "query deadline of 3s passed")


class DeadlineWithoutFuseTest(unittest.TestCase):
    """What needs no stuck file system: the deadline never changes a reply
    that finishes in time."""

    def test_unparsable_value_is_logged_and_the_reply_is_unchanged(self):
        tmp = tempfile.mkdtemp(prefix="plugin_deadline.")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        make_files(tmp, {"t/a": 10, "t/b/c": 20})
        freeze_times(tmp)
        bodies = {}
        rows = [("absent", '{"requestTimeout":"30s"}', {}),
                ("unparsable", '{"requestTimeout":"30s","queryTimeout":"3 s"}', {}),
                ("variable unparsable", '{"requestTimeout":"30s"}', {"FSO_QUERYTIMEOUT": "x"}),
                ("zero", '{"requestTimeout":"30s","queryTimeout":"0"}', {})]
        for name, cfg_text, env in rows:
            with self.subTest(name):
                cfg = os.path.join(tmp, "cfg.json")
                with open(cfg, "w") as f:
                    f.write(cfg_text)
                status, out, err = run([cfg], stdin=query_bytes([os.path.join(tmp, "t")]),
                                       env=env, timeout=WATCH)
                self.assertEqual(status, 0, err)
                head, bodies[name] = out.split(b"\r\n\r\n", 1)
                self.assertEqual(head, REPLY_HEAD)
                parse = [l for l in log_lines(err) if "Error while parsing query timeout" in l[3]]
                self.assertEqual(len(parse), 1 if "unparsable" in name else 0, err)
                if parse:
                    self.assertEqual(parse[0][2], "ERROR")
        self.assertEqual(len(set(bodies.values())), 1, bodies)
        self.assertIn(b'"sizeInBytes":30,', bodies["absent"])


if __name__ == "__main__":
    unittest.main()
