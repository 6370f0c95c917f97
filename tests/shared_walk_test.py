"""Requests whose paths overlap: a directory inside another requested one,
the same directory under several names (another spelling, a path through a
symbolic link, an environment reference, a bind mount of it). Such trees are
walked once, and every entry of the reply is byte for byte the entry a
request for that path alone gives: on generated trees, on /usr, with a dead
FUSE mount in the outer tree (the inner directories are still answered in
full by the deadline) and with bind mounts in a private mount namespace.
strace shows how often each directory is listed. Real-time limits here only
watch the processes; nothing measures speed."""

import collections
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from e2e_test import PLUGIN, log_lines, request, run
from fuse_helpers import FuseMount, Watched, freeze_times, make_files, requires_fuse

WATCH = 120.0  # seconds: a whole walk of /usr under strace, on a loaded machine
ENV_NAME = "SHARED_WALK_TREE"


def query_bytes(paths):
    return request("/filesystem/command", [("X-Request-Id", "s1")],
                   body=json.dumps(paths).encode())


def split_reply(out):
    """(head, body) of a 200 reply."""
    head, body = out.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 200 OK\r\n"), out[:300]
    return head, body


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def cut_short(complete, own_size):
    """The entry of a directory whose walk was cut short, made from the bytes
    of its complete entry: the directory's own size (from its status) and no
    counts."""
    value = json.loads(complete)
    attributes = value["attributes"]
    attributes["sizeInBytes"] = own_size
    attributes.pop("fileCount", None)
    attributes.pop("dirCount", None)
    return compact(value)


class SharedWalkCase(unittest.TestCase):
    """A generated tree and the helpers that compare a request with the
    requests for each of its paths alone.

    tree/
      top (10)
      a/          x (1000), y (0), b/c (12289), b/d/e (7), b/d/deep/z (3), b/empty/
      link_a ->   a (a symbolic link to a directory)
      link_top -> top
      out_link -> ../elsewhere (its text inside the tree, its directory outside)
      empty/
      wide/       d00..d23, each holding 6 files of 1..6 bytes and sub/s (1)
    elsewhere/    h (50), k/l (60)
    alias ->      tree/wide (its text outside the tree, its directory inside)
    """

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plugin_shared.")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.tree = os.path.join(self.dir, "tree")
        sizes = {"top": 10, "a/x": 1000, "a/y": 0, "a/b/c": 3 * 4096 + 1, "a/b/d/e": 7,
                 "a/b/d/deep/z": 3, "a/b/empty/": 0, "empty/": 0}
        for i in range(24):
            for j in range(6):
                sizes[f"wide/d{i:02d}/f{j}"] = j + 1
            sizes[f"wide/d{i:02d}/sub/s"] = 1
        make_files(self.tree, sizes)
        make_files(os.path.join(self.dir, "elsewhere"), {"h": 50, "k/l": 60})
        os.symlink("a", os.path.join(self.tree, "link_a"))
        os.symlink("top", os.path.join(self.tree, "link_top"))
        os.symlink("../elsewhere", os.path.join(self.tree, "out_link"))
        os.symlink("tree/wide", os.path.join(self.dir, "alias"))
        freeze_times(self.dir)
        self.cfg = self.config("cfg.json")

    def config(self, name, **keys):
        keys.setdefault("requestTimeout", "60s")
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(keys, f)
        os.chmod(path, 0o644)
        return path

    def path(self, rel):
        return os.path.join(self.tree, rel)

    def query(self, paths, cfg=None, env=None, prefix=()):
        """Runs one request from self.dir; returns (head, body, log lines)."""
        full_env = dict(os.environ, **{ENV_NAME: self.tree})
        full_env.update(env or {})
        proc = subprocess.run([*prefix, PLUGIN, cfg or self.cfg], input=query_bytes(paths),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                              cwd=self.dir, timeout=WATCH)
        err = proc.stderr.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, err)
        head, body = split_reply(proc.stdout)
        return head, body, log_lines(err)

    def alone(self, path, **query_args):
        """(head, entry bytes) of path requested on its own."""
        head, body, _ = self.query([path], **query_args)
        self.assertTrue(body.startswith(b"[") and body.endswith(b"]"), body)
        return head, body[1:-1]

    def assert_same_as_alone(self, names, body, entries):
        """body is the reply to the request for the paths of entries, in
        order; entries are each path's entry when requested alone. names
        label the rows of a failure."""
        want = b"[" + b",".join(entries) + b"]"
        if body != want:
            got = json.loads(body)
            self.assertEqual(len(got), len(entries), body)
            for name, entry, expected in zip(names, got, entries):
                with self.subTest(name):
                    self.assertEqual(compact(entry), expected)
        self.assertEqual(body, want)

    def assert_shared_equals_alone(self, rows, **query_args):
        """rows: (name, path). The shared reply equals the single replies,
        heads included."""
        paths = [p for _, p in rows]
        singles = {p: self.alone(p, **query_args) for p in dict.fromkeys(paths)}
        head, body, lines = self.query(paths, **query_args)
        for _, (single_head, _) in singles.items():
            self.assertEqual(head, single_head)
        self.assert_same_as_alone([n for n, _ in rows], body, [singles[p][1] for p in paths])
        return body, lines


class SameAnswersTest(SharedWalkCase):
    def rows(self):
        return [
            ("inner of inner, first", self.path("a/b/d")),
            ("inner", self.path("a/b")),
            ("outer", self.tree),
            ("a directory inside the outer one", self.path("a")),
            ("the same with /./ at its end", self.path("a") + "/./"),
            ("the same through a link to it", self.path("link_a/b")),
            ("the same through an environment reference", f"${ENV_NAME}/a"),
            ("the same, relative", "tree/a/b/d"),
            ("the same through ..", self.path("wide/../a/b")),
            ("a link to a directory", self.path("link_a")),
            ("a path inside it, through the link, with a slash", self.path("link_a/b/d/")),
            ("a link to a file", self.path("link_top")),
            ("a file", self.path("top")),
            ("an empty directory", self.path("empty")),
            ("an empty directory inside another", self.path("a/b/empty")),
            ("a missing path", self.path("a/missing")),
            ("a missing path through the link", self.path("link_a/missing")),
            ("a NUL byte after a directory's name", self.path("a") + "\x00/b"),
            ("a wide directory", self.path("wide")),
            ("one of its directories", self.path("wide/d07")),
            ("the same through a link from outside", os.path.join(self.dir, "alias/d07")),
            ("a directory outside, through a link inside", self.path("out_link/k")),
            ("the directory that link names", self.path("out_link")),
            ("the outer one again, with a trailing slash", self.tree + "/"),
        ]

    def test_every_entry_as_when_requested_alone(self):
        body, lines = self.assert_shared_equals_alone(self.rows())
        # The figures themselves, so that two equally wrong answers fail.
        got = {(e["path"]): e.get("attributes", {}) for e in json.loads(body)}
        self.assertEqual(got[self.tree]["sizeInBytes"],
                         10 + 1000 + 12289 + 7 + 3 + 24 * (21 + 1)
                         + len("a") + len("top") + len("../elsewhere"))
        self.assertEqual((got[self.tree]["fileCount"], got[self.tree]["dirCount"]), (4, 3))
        self.assertEqual(got[self.path("out_link/k")]["sizeInBytes"], 60)
        self.assertEqual(got[self.path("link_a")]["sizeInBytes"], len("a"))
        self.assertEqual((got[self.path("link_a")]["fileCount"],
                          got[self.path("link_a")]["dirCount"]), (2, 1))
        self.assertEqual(got[f"${ENV_NAME}/a"]["sizeInBytes"], 1000 + 12289 + 7 + 3)
        self.assertEqual(got["tree/a/b/d"]["sizeInBytes"], 10)
        self.assertNotIn(self.path("a/missing"), [p for p, a in got.items() if a])
        self.assertEqual([l for l in lines if l[2] in ("ERROR", "WARN")], [])

    def test_errors_fail_the_entries_whose_trees_hold_them(self):
        # Run as an unprivileged user: a/b/d/deep cannot be read, so every
        # walk whose tree holds it fails (tree, a, a/b, a/b/d), and only
        # those; wide and its directories are answered in full.
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the plugin as nobody")
        os.chmod(self.path("a/b/d/deep"), 0)
        freeze_times(self.path("a/b/d"))
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        body, _ = self.assert_shared_equals_alone(self.rows(), prefix=nobody)
        got = {e["path"]: e.get("attributes", {}) for e in json.loads(body)}
        for failed in [self.tree, self.path("a"), self.path("a/b"), self.path("a/b/d"),
                       self.path("link_a/b")]:
            self.assertNotIn("fileCount", got[failed], failed)
            self.assertEqual(got[failed]["sizeInBytes"], os.stat(failed).st_size, failed)
        self.assertEqual(got[self.path("wide")]["sizeInBytes"], 24 * 22)
        self.assertEqual(got[self.path("wide/d07")]["fileCount"], 6)

    def test_hard_links_across_inner_directories(self):
        # a/b/c is linked as wide/d00/hc, wide/d01/f0 as a/b/d/hf. Counted
        # once per walk, a walk of the whole tree counts each where it meets
        # it first, so whatever its order, one of a/b, wide/d00 and wide/d01
        # misses a file there that its own walk counts.
        os.link(self.path("a/b/c"), self.path("wide/d00/hc"))
        os.link(self.path("wide/d01/f0"), self.path("a/b/d/hf"))
        freeze_times(self.dir)
        rows = [("a/b", self.path("a/b")), ("wide/d00", self.path("wide/d00")),
                ("outer", self.tree), ("wide/d01", self.path("wide/d01")),
                ("a/b/d", self.path("a/b/d")), ("a, through the variable", f"${ENV_NAME}/a"),
                ("wide/d00 again", self.path("wide/d00/"))]
        once = self.config("once.json", countHardLinksOnce=True)
        for name, cfg, extra in [("counted once", once, 0), ("counted every time", None, 12290)]:
            with self.subTest(name):
                body, _ = self.assert_shared_equals_alone(rows, cfg=cfg)
                got = [e["attributes"]["sizeInBytes"] for e in json.loads(body)]
                self.assertEqual(got, [12289 + 7 + 3 + 1, 22 + 12289,
                                       13309 + 24 * 22 + 16 + extra, 22, 7 + 3 + 1,
                                       1000 + 12289 + 7 + 3 + 1, 22 + 12289])

    def test_usr_and_directories_inside_it(self):
        # /usr belongs to the machine: another process may install a package
        # meanwhile. A difference counts only when the single replies taken
        # before and after the shared one agree with each other.
        paths = ["/usr", "/usr/share", "/usr/lib", "/usr/share/doc",
                 "/usr/lib/x86_64-linux-gnu"]
        paths = [p for p in paths if os.path.isdir(p)]
        self.assertIn("/usr/share", paths)
        # A first walk sets the access times that a listing updates (relatime),
        # so that later walks read the same times.
        self.alone("/usr")
        for attempt in range(3):
            before = [self.alone(p)[1] for p in paths]
            _, body, _ = self.query(paths)
            after = [self.alone(p)[1] for p in paths]
            if before == after:
                break
        self.assertEqual(before, after, "/usr kept changing")
        self.assert_same_as_alone(paths, body, before)
        self.assertIn(b'"dirCount":', before[0])


def getdents_by_directory(trace_file):
    """How many getdents64 calls each directory got, from the output of
    strace -f -y: 'PID getdents64(FD</path>, ...'. The name of a directory
    here has no '>' in it."""
    calls = collections.Counter()
    pattern = re.compile(r"getdents64\(\d+<([^>]*)>")
    with open(trace_file, errors="replace") as f:
        for line in f:
            if "resumed>" in line:
                continue
            match = pattern.search(line)
            if match:
                calls[match.group(1)] += 1
    return calls


class WalkedOnceTest(SharedWalkCase):
    maxDiff = None  # a failure lists every directory listed more often

    def listings(self, paths):
        """Runs the request under strace; returns (body, getdents64 calls per
        directory of the tree, the real path, the root included)."""
        trace = os.path.join(self.dir, "trace")
        argv = ["strace", "-f", "-y", "-qq", "-e", "trace=getdents64", "-o", trace,
                PLUGIN, self.cfg]
        proc = subprocess.run(argv, input=query_bytes(paths), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.dir, timeout=WATCH,
                              env=dict(os.environ, **{ENV_NAME: self.tree}))
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        _, body = split_reply(proc.stdout)
        calls = getdents_by_directory(trace)
        os.unlink(trace)
        real_tree = os.path.realpath(self.tree)
        return body, {d: n for d, n in calls.items()
                      if d == real_tree or d.startswith(real_tree + "/")}

    def test_each_directory_is_listed_as_often_as_for_the_outer_one_alone(self):
        # What is compared: for every directory of the tree, the number of
        # getdents64 calls on it (a listing takes at least two: entries, then
        # the end). The request for the outer directory alone lists each
        # directory of the tree (checked); the shared request must make
        # exactly as many calls on each. A second walk of any requested inner directory, or a
        # separate count of its entries, lists every directory of its tree
        # again, which the request for that directory alone shows: each of
        # them gets calls there too, so it cannot stay unseen. The plan's own
        # lookups (statuses, the O_PATH opens of "..") list nothing.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed (Debian package strace)")
        if subprocess.run(["strace", "-qq", "-e", "trace=none", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            self.skipTest("strace cannot trace here")
        real = os.path.realpath
        inner = [self.path("a/b"), self.path("wide"), self.path("wide/d03"), self.path("a")]
        shared = [inner[0], self.path("link_a/b"), inner[1], self.tree, self.path("a") + "/./",
                  inner[2], f"${ENV_NAME}/wide/d03", inner[3], self.tree + "/", "tree/a/b",
                  os.path.join(self.dir, "alias/d03")]
        every_dir = {real(d) for d, _, _ in os.walk(self.tree)}

        outer_body, outer_calls = self.listings([self.tree])
        self.assertEqual(set(outer_calls), every_dir, "the trace misses listings")
        for path in inner:
            _, calls = self.listings([path])
            below = {d for d in every_dir if d == real(path) or d.startswith(real(path) + "/")}
            self.assertEqual(set(calls), below, path)

        body, calls = self.listings(shared)
        differ = {os.path.relpath(d, real(self.tree)): (calls.get(d, 0), outer_calls.get(d, 0))
                  for d in set(calls) | set(outer_calls) if calls.get(d) != outer_calls.get(d)}
        self.assertEqual(differ, {}, "directory: (calls shared, calls for the outer alone)")
        # And the answers are still right.
        self.assertEqual(json.loads(body)[3], json.loads(outer_body)[0])


@requires_fuse
class DeadMountTest(SharedWalkCase):
    def test_inner_directories_are_answered_in_full_by_the_deadline(self):
        # tree/dead is a FUSE mount that never answers a listing: the walk of
        # tree gets stuck there. a and wide/d05 are not under it: they must
        # not wait on that walk, and get what they get alone.
        inner = [self.path("a"), self.path("wide/d05"), self.path("link_a/b")]
        os.mkdir(self.path("dead"))
        freeze_times(self.tree)
        complete = {p: self.alone(p) for p in [self.tree, *inner]}
        own_size = os.stat(self.tree).st_size
        mount = FuseMount("hung_fs.py", mountpoint=self.path("dead")).start()
        self.addCleanup(mount.stop)
        cfg = self.config("deadline.json", queryTimeout="5s")
        paths = [inner[0], self.tree, inner[1], inner[2]]
        watched = Watched([PLUGIN, cfg], stdin=query_bytes(paths), cwd=self.dir)

        def end():
            mount.stop()
            watched.kill()
            watched.wait_exit(WATCH)
        self.addCleanup(end)

        self.assertTrue(watched.wait_streams(WATCH),
                        f"no reply after {WATCH}s: {watched.stderr_text()[-2000:]}")
        self.assertTrue(watched.main_thread_ended(WATCH), "still running after the reply")
        mount.stop()
        self.assertEqual(watched.wait_exit(WATCH), 0, watched.stderr_text())
        head, body = split_reply(watched.out)
        self.assertEqual(head, complete[self.tree][0])
        outer = cut_short(complete[self.tree][1], own_size)
        self.assert_same_as_alone(["inner a", "outer", "inner wide/d05", "inner through a link"],
                                  body, [complete[inner[0]][1], outer, complete[inner[1]][1],
                                         complete[inner[2]][1]])
        errors = [l[3] for l in log_lines(watched.stderr_text()) if l[2] == "ERROR"]
        want = f"gathering size for directory: {self.tree}, with error: " \
               f"query deadline of 5s passed"
        self.assertTrue(any(e.endswith(want) for e in errors), errors)
        self.assertEqual([e for e in errors if any(p in e for p in inner)], [])


class BindMountTest(SharedWalkCase):
    def test_bind_mounts_inside_the_outer_directory(self):
        # In a private mount namespace:
        #   tree/bound  a bind mount of tree/a (the same directory twice in
        #               the tree, reached through two parents' names)
        #   tree/ext    a bind mount of ../elsewhere, outside the tree
        if shutil.which("unshare") is None or os.geteuid() != 0:
            self.skipTest("needs root and unshare")
        os.mkdir(self.path("bound"))
        os.mkdir(self.path("ext"))
        freeze_times(self.dir)
        rows = [("the bind of a", self.path("bound")), ("a", self.path("a")),
                ("inside the bind of a", self.path("bound/b")), ("outer", self.tree),
                ("inside a", self.path("a/b")), ("the bound directory", self.path("../elsewhere")),
                ("its bind in the tree", self.path("ext")), ("inside it", self.path("ext/k")),
                ("the same outside", os.path.join(self.dir, "elsewhere/k"))]
        paths = [p for _, p in rows]
        requests = {"shared": paths}
        for i, p in enumerate(paths):
            requests[f"alone{i}"] = [p]
        for name, request_paths in requests.items():
            with open(os.path.join(self.dir, "request." + name), "wb") as f:
                f.write(query_bytes(request_paths))
        script = r"""
set -e
cd "$DIR"
mount --make-rprivate /
mount --bind tree/a tree/bound
mount --bind elsewhere tree/ext
for r in request.*; do "$PLUGIN" cfg.json < "$r" > "out.${r#request.}" 2> "err.${r#request.}"; done
"""
        proc = subprocess.run(["unshare", "-m", "bash", "-c", script],
                              env=dict(os.environ, DIR=self.dir, PLUGIN=os.path.abspath(PLUGIN)),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WATCH)
        if proc.returncode != 0 and not os.path.exists(os.path.join(self.dir, "out.shared")):
            self.skipTest("no private mount namespace here: " + proc.stderr.decode()[:300])
        self.assertEqual(proc.returncode, 0, proc.stderr)

        def reply(name):
            with open(os.path.join(self.dir, "out." + name), "rb") as f:
                return split_reply(f.read())

        singles = [reply(f"alone{i}")[1][1:-1] for i in range(len(paths))]
        head, body = reply("shared")
        self.assertEqual(head, reply("alone0")[0])
        self.assert_same_as_alone([n for n, _ in rows], body, singles)
        got = [json.loads(s)["attributes"] for s in singles]
        # The bind's tree counts in the outer total, as a walk of it finds it.
        self.assertEqual(got[0]["sizeInBytes"], got[1]["sizeInBytes"])
        self.assertEqual(got[3]["sizeInBytes"],
                         json.loads(self.alone(self.tree)[1])["attributes"]["sizeInBytes"]
                         + got[1]["sizeInBytes"] + 110)
        self.assertEqual(got[5]["sizeInBytes"], 110)


if __name__ == "__main__":
    unittest.main()
