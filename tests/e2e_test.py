"""Black-box tests of the plugin binary: raw request bytes on standard input,
the reply from standard output, log lines from standard error, exit status."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

PLUGIN = os.environ.get("PLUGIN", "build/release/filesystem-plugin")
LOG_LINE = re.compile(
    r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \S+ FILESYSTEM-PLUGIN (\S*) (\S+:\d+:) (\w+) +(.*)$"
)
NIL = "00000000-0000-0000-0000-000000000000"


def run(args=(), stdin=b"", cwd=None, env=None, keep_stdin_open=False, timeout=30):
    """Runs the plugin; returns (status, stdout bytes, stderr text)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    proc = subprocess.Popen(
        [PLUGIN, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, cwd=cwd, env=full_env)
    if keep_stdin_open:
        proc.stdin.write(stdin)
        proc.stdin.flush()
        out = proc.stdout.read()
        err = proc.stderr.read()
        proc.wait(timeout)
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            stream.close()
    else:
        out, err = proc.communicate(stdin, timeout=timeout)
    return proc.returncode, out, err.decode("utf-8", "replace")


def log_lines(stderr):
    lines = [line for line in stderr.splitlines() if line]
    parsed = []
    for line in lines:
        match = LOG_LINE.match(line)
        if match:
            parsed.append(match.groups())
    return parsed


def request(target, headers=(), body=b""):
    head = f"POST {target} HTTP/1.1\r\nHost: agent\r\n"
    for name, value in headers:
        head += f"{name}: {value}\r\n"
    head += f"Content-Length: {len(body)}\r\n\r\n"
    return head.encode() + body


def error_reply(status, reason, code, body=None):
    body = code if body is None else body
    return (f"HTTP/1.1 {status} {reason}\r\nConnection: close\r\nContent-Type: text/plain\r\n"
            f"Velmora-Plugin-Broker-Path: /errors\r\nVelmora-Plugin-Error-Code: {code}\r\n"
            f"X-Request-Id: \r\n\r\n{body}").encode()


class PluginTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plugin_e2e.")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def config(self, text='{"requestTimeout":"5s"}', name="filesystem_agent_plugin_cfg.json"):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class CommandLineTest(PluginTest):
    def test_configuration_path_from_the_argument_vector(self):
        # The loader's error line names the path it tried.
        rows = [
            ([], "filesystem_agent_plugin_cfg.json"),
            (["a.json"], "a.json"),
            (["a.json", "b.log"], "a.json"),
            ([""], "filesystem_agent_plugin_cfg.json"),
            (["a.json", "", "x", "y", "z"], "a.json"),
            (["", "b.log", "x", "y", "z"], ""),
            (["", "b.log", "x", "y"], "filesystem_agent_plugin_cfg.json"),
            (["--", "a.json"], "--"),
        ]
        for args, want in rows:
            with self.subTest(args=args):
                status, out, err = run(args, cwd=self.dir)
                self.assertEqual(status, 0)
                self.assertEqual(out, b"")
                lines = log_lines(err)
                self.assertEqual(len(lines), 2, err)
                self.assertTrue(lines[0][3].startswith(
                    f"ReadConfigFromJSON Reading configuration from JSON ({want}) failed: "), err)
                self.assertTrue(lines[1][3].startswith("ErrFetchingData Unable to process Request "))
                self.assertEqual(lines[0][0], NIL)

    def test_version_report(self):
        status, out, err = run(["Version"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertFalse(out.endswith(b"\n"))
        report = json.loads(out, object_pairs_hook=list)
        keys = [k for k, _ in report]
        self.assertEqual(keys, ["name", "file_version", "product_version", "lastModifiedOn",
                                "build_sha", "compiled_on", "running_since"])
        values = dict(report)
        self.assertEqual(values["name"], "filesystem-plugin")
        self.assertEqual(values["file_version"], "1.0.369.0")
        self.assertEqual(values["product_version"], "1.0.369")
        self.assertEqual(values["lastModifiedOn"], "0001-01-01T00:00:00Z")
        self.assertRegex(values["build_sha"], r"^[0-9a-f]{40}$")
        self.assertRegex(values["compiled_on"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(err, "")  # the configuration is not read

    def test_shell_flags_and_help(self):
        rows = [
            (["-v"], 0, lambda o: o == b"filesystem-plugin version 1.0.369\n"),
            (["--version"], 0, lambda o: o == b"filesystem-plugin version 1.0.369\n"),
            (["-h"], 0, lambda o: all(h in o for h in (b"NAME:", b"USAGE:", b"VERSION:",
                                                       b"COMMANDS:", b"GLOBAL OPTIONS:",
                                                       b"COPYRIGHT:"))),
            (["-h", "-v"], 0, lambda o: b"NAME:" in o and b"version 1.0.369\n" not in o),
            (["help", "Version"], 0, lambda o: b"Binary Version Information" in o),
            (["help"], 0, lambda o: b"COMMANDS:" in o),
        ]
        for args, want_status, check in rows:
            with self.subTest(args=args):
                status, out, err = run(args, cwd=self.dir)
                self.assertEqual(status, want_status)
                self.assertTrue(check(out), out)
                self.assertEqual(err, "")

    def test_help_for_an_unknown_command_exits_3(self):
        status, out, err = run(["help", "nosuch"], cwd=self.dir)
        self.assertEqual(status, 3)
        self.assertEqual(out, b"")
        self.assertEqual(err, "No help topic for 'nosuch'\n")

    def test_undefined_flag(self):
        status, out, err = run(["-x"], cwd=self.dir)
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(b"Incorrect Usage. flag provided but not defined: -x\n\n"), out)
        self.assertIn(b"GLOBAL OPTIONS:", out)
        lines = log_lines(err)
        self.assertEqual(len(lines), 1, err)
        self.assertEqual(lines[0][2], "ERROR")
        self.assertEqual(lines[0][3],
                         "ErrFetchingData Unable to process Request flag provided but not defined: -x")

    def test_invalid_configuration_gives_no_reply(self):
        path = self.config('{"requestTimeout": 5}')
        status, out, err = run([path], stdin=request("/filesystem/command", body=b"[]"))
        self.assertEqual((status, out), (0, b""))
        self.assertEqual(len(log_lines(err)), 2, err)


class RequestTest(PluginTest):
    def test_result_reply(self):
        data = os.path.join(self.dir, "data")
        os.makedirs(os.path.join(data, "sub"))
        with open(os.path.join(data, "f"), "wb") as f:
            f.write(b"x" * 13)
        os.utime(os.path.join(data, "f"), ns=(1718125421_000000000, 1714637649_512344000))
        paths = json.dumps([os.path.join(data, "f"), data, "/nonexistent"])
        status, out, err = run([self.config()], stdin=request(
            "/filesystem/command", [("X-Request-Id", "r1"), ("Velmora-Plugin-Task-Input", paths)]))
        self.assertEqual(status, 0)
        head, body = out.split(b"\r\n\r\n", 1)
        self.assertEqual(head, b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
                               b"Velmora-Plugin-Broker-Path: /filesystem\r\n"
                               b"Velmora-Plugin-Persist-Data: true\r\nX-Request-Id: r1")
        entries = json.loads(body)
        self.assertEqual(body.decode().count(" "), 0, "compact JSON")
        self.assertEqual(entries[0]["attributes"],
                         {"sizeInBytes": 13, "lastModified": "2024-05-02T08:14:09.512344Z",
                          "lastAccessed": "2024-06-11T17:03:41Z"})
        self.assertEqual(entries[1]["attributes"]["sizeInBytes"], 13)
        self.assertEqual(entries[1]["attributes"]["fileCount"], 1)
        self.assertEqual(entries[1]["attributes"]["dirCount"], 1)
        self.assertEqual(entries[2], {"path": "/nonexistent", "exists": False, "platform": "linux"})
        lines = log_lines(err)
        self.assertEqual([l[2] for l in lines], ["INFO"], err)
        self.assertEqual(lines[0][0], "r1")

    def test_route_miss(self):
        status, out, err = run([self.config()], stdin=request("/other", [("X-Request-Id", "a1")]))
        self.assertEqual(status, 0)
        self.assertEqual(out, error_reply(404, "Not Found", "ErrInvalidPluginPath"))
        self.assertEqual([l[0] for l in log_lines(err)], ["a1", "a1"])

    def test_silent_input_times_out(self):
        start = time.monotonic()
        status, out, err = run([self.config('{"requestTimeout":"300ms"}')], keep_stdin_open=True)
        elapsed = time.monotonic() - start
        self.assertEqual(status, 0)
        self.assertEqual(out, error_reply(500, "Internal Server Error", "ErrRequestNotReceive"))
        self.assertGreaterEqual(elapsed, 0.3)
        self.assertEqual({l[0] for l in log_lines(err)}, {NIL})

    def test_empty_input_gives_two_replies(self):
        # The read failure comes first however late the time-out passes; the
        # time-out is long enough that the failure happens before it.
        status, out, err = run([self.config('{"requestTimeout":"2s"}')])
        self.assertEqual(status, 0)
        second = error_reply(500, "Internal Server Error", "ErrRequestNotReceive")
        self.assertTrue(out.endswith(second), out)
        first = out[:-len(second)]
        self.assertTrue(first.startswith(
            b"HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
            b"Content-Type: text/plain\r\nVelmora-Plugin-Broker-Path: /errors\r\n"
            b"Velmora-Plugin-Error-Code: ErrFileSystemLogMsgListener\r\nX-Request-Id: \r\n\r\n"
            b"ErrFileSystemLogMsgListener\n\t\t"), first)
        self.assertTrue(first.endswith(b"\nEOF\n"), first)
        # Frames print files and lines: the binary carries line tables.
        self.assertRegex(first.decode(), r"\n\t/\S+handler\.cpp:\d+\n")

    def test_reader_gone_before_the_reply(self):
        # Standard output closed by the reader: no signal death, the failure logged.
        proc = subprocess.Popen([PLUGIN, self.config()], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.close()
        _, err = proc.communicate(request("/filesystem/command", body=b"[]"),
                                  timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertIn("Error while sending response", err.decode())


if __name__ == "__main__":
    unittest.main()
