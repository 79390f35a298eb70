#!/usr/bin/env python3
"""End-to-end tests of the download history: the nightly run records each
night's downloads by day beside the data file, and a second control file
with DAYS and /M makes the bulletin of the last days from it.

usage: history_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
(the arguments of every script of harness.py)
"""

import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from harness import BoardTest, console, display_file, native  # noqa: E402

NIGHTLY = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nHISTORYDAYS 30\r\n"
DATA = b"A.ZIP 1\r\nOLD.ZIP 100\r\n"


def day(back):
    return (datetime.date.today() - datetime.timedelta(days=back)).isoformat().encode()


def history(start_back, days):
    """The history file: FROM start_back days ago, and {days back: [(count, name)]}."""
    text = b"QDXTOP DOWNLOAD HISTORY 1\r\nFROM " + day(start_back) + b"\r\n"
    for back in sorted(days, reverse=True):
        text += b"DAY " + day(back) + b"\r\n"
        text += b"".join(b"%d %s\r\n" % (count, name) for count, name in days[back])
    return text + b"END\r\n"


def snapshot(root):
    """The board's files by name, upper case on Windows, whose names ignore it."""
    return {name.upper() if h.WINDOWS else name: data for name, data in h.snapshot(root).items()}


def n(name):
    return name.upper() if h.WINDOWS else name


def week(days):
    return b"QDXSTATFILE stats.dat\r\nTOPTEN week.bbs\r\nDAYS %d\r\n" % days


class HistoryTest(BoardTest):
    def test_the_nightly_run_records_and_the_bulletin_ranks_the_last_days(self):
        earlier = history(10, {10: [(100, b"OLD.ZIP")], 3: [(2, b"B.ZIP")]})
        self.board({"QDX.CTL": NIGHTLY, "week.ctl": week(7), "stats.dat": DATA, "stats.dat.days": earlier,
                    "QDX.STA": b"A.ZIP\r\nA.ZIP\r\nA.ZIP\r\n"})
        result = self.run_program("-q")
        self.assertEqual((result.code, result.err), (0, b""))
        files = snapshot(self.dir)
        self.assertEqual(files[n("stats.dat")], b"A.ZIP 4\r\nOLD.ZIP 100\r\n")
        self.assertEqual(files[n("stats.dat.days")],
                         history(10, {10: [(100, b"OLD.ZIP")], 3: [(2, b"B.ZIP")], 0: [(3, b"A.ZIP")]}))
        # The nightly display is of all time; the bulletin of the last 7 days.
        self.assertEqual(files[n("top.bbs")], display_file(10, [(b"OLD.ZIP", 100), (b"A.ZIP", 4)]))
        result = self.run_program("-q", "/M", "/Cweek.ctl")
        self.assertEqual((result.code, result.err), (0, b""))
        after = snapshot(self.dir)
        self.assertEqual(after[n("week.bbs")], display_file(10, [(b"A.ZIP", 3), (b"B.ZIP", 2)], days=7))
        self.assertEqual({name: data for name, data in after.items() if name != n("week.bbs")}, files)

    def test_more_days_than_the_history_holds(self):
        self.board({"week.ctl": week(14), "stats.dat": DATA,
                    "stats.dat.days": history(10, {10: [(100, b"OLD.ZIP")], 3: [(2, b"B.ZIP")]})})
        result = self.run_program("-q", "/M", "/Cweek.ctl")
        self.assertEqual((result.code, result.err),
                         (0, console(b"! The history holds 11 of the last 14 days: ranking those")))
        self.assertEqual(snapshot(self.dir)[n("week.bbs")], display_file(10, [(b"OLD.ZIP", 100), (b"B.ZIP", 2)], days=14))

    def test_a_history_that_does_not_read(self):
        # The nightly run counts nothing and QDX.STA waits; the bulletin stays as it was.
        cut = history(3, {1: [(2, b"B.ZIP")]})[:-5]
        before = {"QDX.CTL": NIGHTLY, "week.ctl": week(7), "stats.dat": DATA, "stats.dat.days": cut,
                  "QDX.STA": b"A.ZIP\r\n", "week.bbs": b"last week's\r\n"}
        self.board(before)
        # The data file's name as the system keeps it, and the suffix as the run adds it.
        said = console(b"! Unable to read " + native(b"stats.dat") + b".days: it is cut short")
        for args in (["-q"], ["-q", "/M", "/Cweek.ctl"]):
            result = self.run_program(*args)
            self.assertEqual((result.code, result.err), (0, said), args)
        files = snapshot(self.dir)
        self.assertEqual({name: files[n(name)] for name in before}, before)


if __name__ == "__main__":
    sys.exit(h.main())
