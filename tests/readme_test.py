"""Runs every console example of README.md and compares its output with the
text shown there (header lines end in CR LF on the wire; the README shows
plain line ends)."""

import os
import re
import subprocess
import unittest

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BLOCK = re.compile(r"```console\n(.*?)```", re.S)


def examples():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    for block in BLOCK.findall(text):
        commands, expected = [], []
        for line in block.splitlines():
            if line.startswith("$ "):
                commands.append(line[2:])
            else:
                expected.append(line)
        yield commands, "\n".join(expected)


class ReadmeExamplesTest(unittest.TestCase):
    def test_examples_print_what_the_readme_shows(self):
        found = list(examples())
        self.assertGreater(len(found), 0, "README has no console examples")
        for commands, expected in found:
            with self.subTest(commands=commands):
                proc = subprocess.run(["bash", "-euc", "\n".join(commands)], cwd=SOURCE_DIR,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr.decode())
                out = proc.stdout.decode().replace("\r\n", "\n").rstrip("\n")
                self.assertEqual(out, expected)


if __name__ == "__main__":
    unittest.main()
