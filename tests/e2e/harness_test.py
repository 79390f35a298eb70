#!/usr/bin/env python3
"""Tests of the harness itself: what a script's exit code says, and which
classes the build finds in a script. A test the harness hid would pass
unseen, so these run small scripts through it, as the build and CTest do.

usage: harness_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
(the arguments of every script of harness.py; the program is not run)
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402

PROLOGUE = textwrap.dedent("""\
    import sys
    import unittest
    sys.path.insert(0, %r)
    import harness
    """ % HERE)
EPILOGUE = "\nif __name__ == '__main__':\n    sys.exit(harness.main())\n"


class HarnessTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qdxtop-harness-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.dir], check=True))

    def script(self, name, body):
        path = os.path.join(self.dir, name)
        with open(path, "w") as handle:
            handle.write(PROLOGUE + textwrap.dedent(body) + EPILOGUE)
        return path

    def run_script(self, path, *unittest_args):
        # Any file stands in for the program: these scripts never start it.
        return subprocess.run([sys.executable, "-B", path, sys.executable, "--", *unittest_args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def test_exit_code_says_whether_anything_ran(self):
        cases = [
            ("only skips", """
                class T(unittest.TestCase):
                    def test_a(self):
                        self.skipTest("needs root")
                    @unittest.skip("not on this system")
                    def test_b(self):
                        pass
                """, harness.SKIPPED),
            ("a skip in setUp", """
                class T(unittest.TestCase):
                    def setUp(self):
                        self.skipTest("waits on /proc")
                    def test_a(self):
                        pass
                """, harness.SKIPPED),
            ("a skip in setUpClass", """
                class T(unittest.TestCase):
                    @classmethod
                    def setUpClass(cls):
                        raise unittest.SkipTest("no terminal")
                    def test_a(self):
                        pass
                """, harness.SKIPPED),
            ("a pass beside a skip", """
                class T(unittest.TestCase):
                    def test_a(self):
                        self.skipTest("needs root")
                    def test_b(self):
                        pass
                """, 0),
            ("subtests that skip in part", """
                class T(unittest.TestCase):
                    def test_a(self):
                        for n in range(2):
                            with self.subTest(n=n):
                                if n:
                                    self.skipTest("one case only here")
                """, 0),
            ("a failure beside skips", """
                class T(unittest.TestCase):
                    def test_a(self):
                        self.skipTest("needs root")
                    def test_b(self):
                        self.fail("wrong")
                """, 1),
            ("an error", """
                class T(unittest.TestCase):
                    def test_a(self):
                        raise OSError("gone")
                """, 1),
        ]
        for what, body, code in cases:
            with self.subTest(what):
                done = self.run_script(self.script("case_test.py", body))
                self.assertEqual(done.returncode, code, done.stderr.decode())

    def test_skipped_run_prints_every_reason(self):
        done = self.run_script(self.script("skips_test.py", """
            class T(unittest.TestCase):
                def test_a(self):
                    self.skipTest("needs root")
                def test_b(self):
                    self.skipTest("not under Wine")
            """))
        self.assertEqual(done.returncode, harness.SKIPPED)
        self.assertIn(b"T.test_a: needs root", done.stderr)
        self.assertIn(b"T.test_b: not under Wine", done.stderr)

    def test_one_class_chosen_runs_alone(self):
        path = self.script("two_test.py", """
            class PassingTest(unittest.TestCase):
                def test_a(self):
                    pass
            class SkippedTest(unittest.TestCase):
                def test_a(self):
                    self.skipTest("needs root")
            """)
        self.assertEqual(self.run_script(path, "PassingTest").returncode, 0)
        self.assertEqual(self.run_script(path, "SkippedTest").returncode, harness.SKIPPED)

    def test_classes_listed_are_those_of_the_script_with_tests(self):
        self.script("base_test.py", """
            class SharedTest(unittest.TestCase):
                def test_shared(self):
                    pass
            """)
        listed = self.script("listed_test.py", """
            from base_test import SharedTest
            class BoardBase(unittest.TestCase):
                def helper(self):
                    pass
            class FirstTest(BoardBase):
                def test_a(self):
                    pass
            class InheritsOnlyTest(SharedTest):
                pass
            class NotATest:
                def test_nothing(self):
                    pass
            """)
        broken = self.script("broken_test.py", "import no_such_module\n")
        done = subprocess.run([sys.executable, "-B", os.path.join(HERE, "harness.py"), "--classes", listed, broken],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        # A script that cannot be imported runs whole, so that its test shows why.
        self.assertEqual(done.stdout.decode().splitlines(),
                         ["listed_test.py FirstTest", "listed_test.py InheritsOnlyTest", "broken_test.py *"])
        self.assertIn(b"no_such_module", done.stderr)


if __name__ == "__main__":
    sys.exit(harness.main())
