#!/usr/bin/env python3
"""Runs under real memory limits: a sweep of address-space limits over a board
of 400,000 names. Every run ends with 0 or a fatal report with ENOMEM, and
leaves the board consistent: the old data file with QDX.STA, or the new data
file without it. Uses the harness in harness.py; the same arguments as every script."""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BoardTest, main, snapshot  # noqa: E402

try:
    import resource
except ImportError:  # not on every system
    resource = None

ENOMEM = 12
MIB = 1 << 20


def large_board(shuffled):
    rng = random.Random(9)
    names = ["FILES\\AREA%02d\\F%07d.ZIP" % (i % 50, i) for i in range(400000)]
    data = sorted(names)
    if shuffled:
        rng.shuffle(data)
    lines = []
    for k in range(60000):
        lines.append("NEW\\N%05d.ZIP" % (k % 7000) if k % 10 == 0 else names[int(rng.random() ** 3 * len(names))])
    return {
        "QDX.CTL": b"QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\n",
        "STATS.DAT": b"".join(b"%s %d\r\n" % (n.encode(), i % 900) for i, n in enumerate(data)),
        "QDX.STA": "".join(line + "\r\n" for line in lines).encode(),
    }


class MemoryLimitTest(BoardTest):
    def setUp(self):
        super().setUp()
        if resource is None or not hasattr(resource, "RLIMIT_AS"):
            self.skipTest("no address-space limit on this system")
        if harness.WINDOWS or harness.EMULATOR:
            self.skipTest("the limit would apply to Wine or the emulator, not to the program")

    def limited_run(self, limit):
        def apply():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return self.run_program(preexec_fn=apply)

    def sweep(self, shuffled):
        before = large_board(shuffled)
        # The run without a limit gives the new data file; a program that
        # cannot run under a limit at all (a sanitizer's shadow memory) skips.
        self.board(before)
        if self.limited_run(1024 * MIB).code != 0:
            self.skipTest("the program does not run under an address-space limit of 1 GiB")
        merged = snapshot(self.dir)["STATS.DAT"]
        self.assertNotEqual(merged, before["STATS.DAT"])
        outcomes = set()
        for mib in list(range(4, 48)) + list(range(48, 121, 8)):
            with self.subTest(limit_mib=mib):
                self.board(before)
                result = self.limited_run(mib * MIB)
                left = snapshot(self.dir)
                if result.code == 127 and b"error while loading shared libraries" in result.err:
                    outcomes.add("no start")
                    self.assertEqual(left, before)
                    continue
                # Just above that, the libraries load but the C++ runtime
                # finds no memory for its reserve of exceptions: the first
                # one it must throw (before the banner) ends the process.
                if result.code == -6 and result.err == b"terminate called without an active exception\n":
                    outcomes.add("no start")
                    self.assertEqual(left, before)
                    self.assertEqual(result.out, b"")
                    continue
                self.assertIn(result.code, (0, ENOMEM), result.err[-300:])
                self.assertNotIn("STATS.DAT.new", left)
                self.assertNotIn("QDX.STA.counted", left)
                if result.code == ENOMEM:
                    outcomes.add("report")
                    self.assertTrue(result.out.startswith(b"Runtime error 12: "), result.out)
                    self.assertIn(b"Runtime error 12: ", left["QDXTOP.LOG"])
                    self.assertEqual((left["STATS.DAT"], left["QDX.STA"]), (before["STATS.DAT"], before["QDX.STA"]))
                elif "QDX.STA" in left:
                    outcomes.add("kept")
                    self.assertIn(b"! Out of memory: stats not saved, QDX.STA kept", result.err)
                    self.assertEqual((left["STATS.DAT"], left["QDX.STA"]), (before["STATS.DAT"], before["QDX.STA"]))
                else:
                    outcomes.add("saved")
                    self.assertEqual(left["STATS.DAT"], merged)
                    self.assertIn("TOP.BBS", left)
        # The sweep reaches from a failing run to a full one.
        self.assertIn("saved", outcomes)
        self.assertTrue(outcomes & {"report", "kept"}, outcomes)

    def test_data_file_in_name_order(self):
        self.sweep(shuffled=False)

    def test_data_file_in_any_order(self):
        self.sweep(shuffled=True)


if __name__ == "__main__":
    sys.exit(main())
