"""The operator's walk controls on real file systems: mounts below a walked
tree (a dead FUSE mount, tmpfs and bind mounts in a private mount namespace),
unreadable directories met by an unprivileged user, hard links, the number of
walking threads and their priority, and the FSO_ variables that set them."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from e2e_test import PLUGIN, log_lines, request, run
from fuse_helpers import FuseMount, Watched, freeze_times, load_fixture, make_files, \
    requires_fuse

WATCH = 60.0  # seconds: generous, for a loaded machine
NOBODY = 65534


def query_bytes(paths):
    return request("/filesystem/command", [("X-Request-Id", "w1")],
                   body=json.dumps(paths).encode())


def entries_of(out):
    head, body = out.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 200 OK\r\n"), out[:300]
    return json.loads(body)


def attrs(entry):
    return entry.get("attributes", {})


def walk_figures(entry):
    """The walk's figures of one entry: (size, files, dirs)."""
    a = attrs(entry)
    return a.get("sizeInBytes"), a.get("fileCount", 0), a.get("dirCount", 0)


class WalkControlsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plugin_walk.")
        os.chmod(self.dir, 0o755)  # the unprivileged runs reach it
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def config(self, name, **keys):
        keys.setdefault("requestTimeout", "30s")
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(keys, f)
        os.chmod(path, 0o644)
        return path

    def query(self, paths, cfg, env=None, prefix=()):
        """Runs one request (optionally through a command prefix such as
        setpriv); returns (entries, log lines)."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        proc = subprocess.run([*prefix, PLUGIN, cfg], input=query_bytes(paths),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                              cwd=self.dir, timeout=WATCH)
        err = proc.stderr.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, err)
        return entries_of(proc.stdout), log_lines(err)


class OneFileSystemTest(WalkControlsTest):
    @requires_fuse
    def test_dead_mount_below_the_tree_is_never_entered(self):
        # No deadline: entering the dead mount would hang until the watch
        # gives up. The mount point still counts as a directory.
        tree = os.path.join(self.dir, "tree")
        make_files(tree, {"a": 100, "b/c": 20, "dead/": 0})
        oplog = os.path.join(self.dir, "oplog")
        mount = FuseMount("hung_fs.py", "--oplog", oplog,
                          mountpoint=os.path.join(tree, "dead")).start()
        self.addCleanup(mount.stop)
        rows = [("key", self.config("key.json", oneFileSystem=True, queryTimeout="0"), None),
                ("variable", self.config("plain.json", queryTimeout="0"),
                 {"FSO_ONEFILESYSTEM": "true"})]
        started = []
        for name, cfg, env in rows:
            watched = Watched([PLUGIN, cfg], stdin=query_bytes([tree]), env=env)
            self.addCleanup(watched.kill)
            started.append((name, watched))
        for name, watched in started:
            with self.subTest(name):
                self.assertTrue(watched.wait_streams(WATCH), "the walk entered the dead mount")
                self.assertEqual(walk_figures(entries_of(watched.out)[0]), (120, 1, 2))
                self.assertEqual([l for l in log_lines(watched.stderr_text())
                                  if l[2] != "INFO"], [])
        with open(oplog) as f:
            touched = [line.split() for line in f]
        # Its root may be looked at (that is how the walk sees another file
        # system), never listed, and nothing below it is looked up.
        self.assertEqual([op for op in touched if op[1:] != ["/"] or op[0] == "readdir"], [],
                         "entered the mount")
        mount.stop()
        for name, watched in started:
            self.assertEqual(watched.wait_exit(WATCH), 0, name)

    def test_tmpfs_and_bind_mounts_in_a_private_namespace(self):
        # tree/ holds a (100) and sub/b (200) on this file system, plus:
        #   tmp/    a tmpfs holding t (300) and t2/u (400)
        #   other/  a bind mount of a directory on another tmpfs, holding x (500)
        #   same/   a bind mount of a directory on this file system, holding s (600):
        #           the same file system, so it is walked, as du -x does.
        if shutil.which("unshare") is None or os.geteuid() != 0:
            self.skipTest("needs root and unshare")
        tree = os.path.join(self.dir, "tree")
        make_files(tree, {"a": 100, "sub/b": 200, "tmp/": 0, "other/": 0, "same/": 0})
        make_files(os.path.join(self.dir, "elsewhere"), {"s": 600})
        os.makedirs(os.path.join(self.dir, "outer"))
        request_file = os.path.join(self.dir, "request")
        with open(request_file, "wb") as f:
            f.write(query_bytes([tree, os.path.join(tree, "tmp")]))
        one = self.config("one.json", oneFileSystem=True)
        plain = self.config("plain.json")
        script = r"""
set -e
cd "$DIR"
mount --make-rprivate /
mount -t tmpfs tmpfs tree/tmp
head -c 300 /dev/zero > tree/tmp/t
mkdir tree/tmp/t2 && head -c 400 /dev/zero > tree/tmp/t2/u
mount -t tmpfs tmpfs outer
mkdir outer/inner && head -c 500 /dev/zero > outer/inner/x
mount --bind outer/inner tree/other
mount --bind elsewhere tree/same
"$PLUGIN" one.json < request > out.one 2> err.one
FSO_ONEFILESYSTEM=true "$PLUGIN" plain.json < request > out.env 2> err.env
"$PLUGIN" plain.json < request > out.plain 2> err.plain
find tree -xdev ! -type d -printf '%s\n' > find.xdev
"""
        proc = subprocess.run(["unshare", "-m", "bash", "-c", script],
                              env=dict(os.environ, DIR=self.dir, PLUGIN=os.path.abspath(PLUGIN)),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WATCH)
        if proc.returncode != 0 and not os.path.exists(os.path.join(self.dir, "out.one")):
            self.skipTest("no private mount namespace here: " + proc.stderr.decode()[:300])
        self.assertEqual(proc.returncode, 0, proc.stderr)

        def read(name):
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read()

        find_total = sum(int(n) for n in read("find.xdev").split())
        self.assertEqual(find_total, 900)
        rows = [("oneFileSystem", "one", (900, 1, 4)),
                ("FSO_ONEFILESYSTEM", "env", (900, 1, 4)),
                ("default", "plain", (2100, 1, 4))]
        for name, suffix, want_tree in rows:
            with self.subTest(name):
                entries = entries_of(read("out." + suffix))
                self.assertEqual(walk_figures(entries[0]), want_tree)
                # The requested path itself may be on any file system.
                self.assertEqual(walk_figures(entries[1]), (700, 1, 1))
                self.assertNotIn(b"ERROR", read("err." + suffix))


class SkipUnreadableTest(WalkControlsTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the plugin as nobody")
        # tree/: f (10), ok/g (20), ok/deep/locked (no read), ok/search_only
        # (search, no read), deny00..deny11 (no access): 14 unreadable
        # directories, each holding a file that must not count.
        self.tree = os.path.join(self.dir, "tree")
        sizes = {"f": 10, "ok/g": 20}
        self.locked = ["ok/deep/locked", "ok/search_only"] + [f"deny{i:02d}" for i in range(12)]
        for rel in self.locked:
            sizes[rel + "/hidden"] = 1000
        make_files(self.tree, sizes)
        modes = {"ok/deep/locked": 0o300, "ok/search_only": 0o111}
        for rel in self.locked:
            os.chmod(os.path.join(self.tree, rel), modes.get(rel, 0))
        self.as_nobody = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]

    def warnings(self, lines):
        return [l[3] for l in lines if l[2] == "WARN"]

    def test_unreadable_directories_add_nothing(self):
        rows = [("key", self.config("key.json", skipUnreadable=True), None),
                ("variable", self.config("plain.json"), {"FSO_SKIPUNREADABLE": "1"})]
        for name, cfg, env in rows:
            with self.subTest(name):
                entries, lines = self.query([self.tree], cfg, env=env, prefix=self.as_nobody)
                self.assertEqual(walk_figures(entries[0]), (30, 1, 13))
                warns = self.warnings(lines)
                self.assertEqual(len(warns), 11, warns)
                named = []
                for text in warns[:10]:
                    match = re.fullmatch(r"skipped unreadable directory: (.*)", text)
                    self.assertTrue(match, text)
                    named.append(os.path.relpath(match.group(1), self.tree))
                self.assertEqual(len(set(named)), 10, named)
                self.assertLessEqual(set(named), set(self.locked))
                self.assertEqual(warns[10], "skipped 4 more unreadable directories")
                self.assertEqual([l for l in lines if l[2] == "ERROR"], [])

    def test_few_unreadable_directories_are_each_named(self):
        cfg = self.config("key.json", skipUnreadable=True)
        entries, lines = self.query([os.path.join(self.tree, "ok")], cfg, prefix=self.as_nobody)
        self.assertEqual(walk_figures(entries[0]), (20, 1, 2))
        self.assertEqual(sorted(self.warnings(lines)),
                         [f"skipped unreadable directory: {self.tree}/ok/deep/locked",
                          f"skipped unreadable directory: {self.tree}/ok/search_only"])

    def test_without_the_key_the_walk_fails_as_before(self):
        entries, lines = self.query([self.tree], self.config("plain.json"), prefix=self.as_nobody)
        self.assertEqual(walk_figures(entries[0]), (os.stat(self.tree).st_size, 0, 0))
        self.assertTrue(any(l[3].startswith(f"ErrProcessingTask gathering size for directory: "
                                            f"{self.tree}, with error: ") for l in lines), lines)
        self.assertEqual(self.warnings(lines), [])


class HardLinkTest(WalkControlsTest):
    def test_a_file_with_several_links_counts_once_per_tree(self):
        # one/f (1000) is linked as one/sub/f2 and two/f3; one/h (100) as
        # one/h2 and one/sub/h3; one/g (10) and two/own (5) have one link.
        one, two = os.path.join(self.dir, "one"), os.path.join(self.dir, "two")
        make_files(one, {"f": 1000, "g": 10, "h": 100, "sub/": 0})
        make_files(two, {"own": 5})
        os.link(os.path.join(one, "f"), os.path.join(one, "sub", "f2"))
        os.link(os.path.join(one, "f"), os.path.join(two, "f3"))
        os.link(os.path.join(one, "h"), os.path.join(one, "h2"))
        os.link(os.path.join(one, "h"), os.path.join(one, "sub", "h3"))
        paths = [one, two, os.path.join(one, "sub"), os.path.join(one, "h")]
        once = [(1110, 4, 1), (1005, 2, 0), (1100, 2, 0), (100, 0, 0)]
        every = [(2310, 4, 1), (1005, 2, 0), (1100, 2, 0), (100, 0, 0)]
        rows = [("key", self.config("key.json", countHardLinksOnce=True), None, once),
                ("variable", self.config("plain.json"), {"FSO_COUNTHARDLINKSONCE": "true"}, once),
                ("default", self.config("plain.json"), None, every),
                ("the key wins over the variable",
                 self.config("off.json", countHardLinksOnce=False),
                 {"FSO_COUNTHARDLINKSONCE": "true"}, every)]
        for name, cfg, env, want in rows:
            with self.subTest(name):
                entries, _ = self.query(paths, cfg, env=env)
                self.assertEqual([walk_figures(e) for e in entries], want)


@requires_fuse
class ThreadsAndPriorityTest(WalkControlsTest):
    """On the slow FUSE fixture, which records how many lookups were in flight
    at once and the priority of every thread that listed a directory."""

    DIRS, FILES = 12, 20

    def setUp(self):
        super().setUp()
        self.stats = os.path.join(self.dir, "stats.json")
        self.mount = FuseMount("slow_fs.py", "--dirs", self.DIRS, "--files", self.FILES,
                               "--stats", self.stats).start()
        self.addCleanup(self.mount.stop)
        self.total = load_fixture("slow_fs").total_size(self.DIRS, self.FILES)

    def walk(self, cfg, env=None):
        """Walks the fixture's root; returns the fixture's figures of that walk."""
        os.path.exists(os.path.join(self.mount.mountpoint, ".reset-stats"))
        entries, lines = self.query([self.mount.mountpoint], cfg, env=env)
        self.assertEqual(walk_figures(entries[0]), (self.total, 0, self.DIRS), lines)
        with open(self.stats) as f:
            return json.load(f)

    def test_walk_threads_bounds_the_lookups_in_flight(self):
        """walkThreads bounds the walkers; without it they grow while blocked."""
        rows = [("one thread", self.config("one.json", walkThreads=1), None, (1, 1)),
                ("FSO_WALKTHREADS", self.config("plain.json"), {"FSO_WALKTHREADS": "1"}, (1, 1)),
                ("three threads", self.config("three.json", walkThreads=3), None, (2, 3)),
                # Left to the walk: walkers blocked on the slow file system
                # are joined by more, past the four a walk starts with at
                # most, up to its bound of 64.
                ("left to the walk", self.config("plain.json"), None, (5, 64))]
        for name, cfg, env, (low, high) in rows:
            with self.subTest(name):
                stats = self.walk(cfg, env)
                self.assertGreaterEqual(stats["ops"].get("readdir", 0), self.DIRS + 1, stats)
                self.assertGreaterEqual(stats["max_in_flight"], low, stats)
                self.assertLessEqual(stats["max_in_flight"], high, stats)

    def test_background_priority_lowers_every_walking_thread(self):
        own_nice = os.getpriority(os.PRIO_PROCESS, 0)
        rows = [("key", self.config("key.json", backgroundPriority=True), None, True),
                ("variable", self.config("plain.json"), {"FSO_BACKGROUNDPRIORITY": "T"}, True),
                ("default", self.config("plain.json"), None, False)]
        idle_class = 3
        for name, cfg, env, lowered in rows:
            with self.subTest(name):
                listers = self.walk(cfg, env)["listers"]
                self.assertTrue(listers)
                if lowered:
                    self.assertEqual(listers, [[19, idle_class]])
                else:
                    self.assertTrue(all(nice == own_nice and io != idle_class
                                        for nice, io in listers), listers)


class BadValuesTest(WalkControlsTest):
    def test_bad_values_fail_the_configuration(self):
        # No reply at all, and the Error lines name the variable and its value.
        rows = [
            ("boolean variable", "{}", {"FSO_ONEFILESYSTEM": "maybe"},
             "FSO_ONEFILESYSTEM", "maybe"),
            ("boolean variable", "{}", {"FSO_SKIPUNREADABLE": "yes"}, "FSO_SKIPUNREADABLE", "yes"),
            ("boolean variable", "{}", {"FSO_COUNTHARDLINKSONCE": "2"},
             "FSO_COUNTHARDLINKSONCE", "2"),
            ("boolean variable", "{}", {"FSO_BACKGROUNDPRIORITY": "on"},
             "FSO_BACKGROUNDPRIORITY", "on"),
            ("integer variable", "{}", {"FSO_WALKTHREADS": "two"}, "FSO_WALKTHREADS", "two"),
            ("integer variable", "{}", {"FSO_WALKTHREADS": "1.5"}, "FSO_WALKTHREADS", "1.5"),
            ("a bad variable and a good file", '{"oneFileSystem":true}',
             {"FSO_ONEFILESYSTEM": "sometimes"}, "FSO_ONEFILESYSTEM", "sometimes"),
            ("key of the wrong type", '{"oneFileSystem":"true"}', {}, None, None),
            ("key of the wrong type", '{"walkThreads":"2"}', {}, None, None),
            ("key of the wrong type", '{"skipUnreadable":1}', {}, None, None),
            ("key of the wrong type", '{"queryTimeout":3}', {}, None, None),
            ("key of the wrong type", '{"countHardLinksOnce":null,"backgroundPriority":[]}', {},
             None, None),
        ]
        for name, text, env, variable, value in rows:
            with self.subTest(name, text=text, env=env):
                cfg = os.path.join(self.dir, "cfg.json")
                with open(cfg, "w") as f:
                    f.write(text)
                status, out, err = run([cfg], stdin=query_bytes([self.dir]), env=env,
                                       timeout=WATCH)
                self.assertEqual((status, out), (0, b""), err)
                errors = [l[3] for l in log_lines(err) if l[2] == "ERROR"]
                self.assertGreaterEqual(len(errors), 2, err)
                if variable:
                    self.assertTrue(any(variable in e and value in e for e in errors), errors)

    def test_good_values_are_accepted(self):
        # Every control set at once, by file and by variable: the reply of a
        # plain tree is the same as with none.
        tree = os.path.join(self.dir, "tree")
        make_files(tree, {"a": 3, "b/c": 4})
        freeze_times(tree)
        plain = self.config("plain.json")
        everything = self.config("all.json", oneFileSystem=True, skipUnreadable=True,
                                 countHardLinksOnce=True, walkThreads=2,
                                 backgroundPriority=True, queryTimeout="30s")
        variables = {"FSO_ONEFILESYSTEM": "TRUE", "FSO_SKIPUNREADABLE": "t",
                     "FSO_COUNTHARDLINKSONCE": "True", "FSO_WALKTHREADS": "0",
                     "FSO_BACKGROUNDPRIORITY": "false", "FSO_QUERYTIMEOUT": "1m"}
        replies = [self.query([tree], plain)[0], self.query([tree], everything)[0],
                   self.query([tree], plain, env=variables)[0]]
        self.assertEqual(walk_figures(replies[0][0]), (7, 1, 1))
        self.assertEqual(replies[1], replies[0])
        self.assertEqual(replies[2], replies[0])


if __name__ == "__main__":
    unittest.main()
