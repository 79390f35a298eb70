#!/usr/bin/env python3
"""End-to-end tests of names as today's boards write them, and of the
mistakes a sysop makes setting a board up: names with blanks over several
nights, blanks and empty lines in QDX.STA, directories written with "/",
a byte-order mark in each file read, and a data file that is there but
cannot be read.

usage: names_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
(the arguments of every script of harness.py)
"""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (BoardTest, DIR, Log, READING_UPDATE, display_file, log_section, native,  # noqa: E402
                     reading, run_console, scanning, writing)

BOM = b"\xef\xbb\xbf"
CTL = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nLOGFILE qdx.log\r\n"


class NamesTest(BoardTest):
    def nights(self, nights, data=None):
        """Runs the program once per (QDX.STA, console messages after reading
        it, data file after) on one board; the log grows by a section a night."""
        self.board({"QDX.CTL": CTL, **({"stats.dat": data} if data is not None else {})})
        log = b""
        for number, (sta, entries, after, ranked) in enumerate(nights, 1):
            with self.subTest(night=number):
                with open(self.path("QDX.STA"), "wb") as handle:
                    handle.write(sta)
                result = self.run_program()
                messages = [reading(b"stats.dat"), READING_UPDATE, *entries, writing(b"stats.dat"), *scanning(10)]
                log += log_section(*messages)
                self.check(result, run_console(*messages),
                           {"QDX.CTL": CTL, "stats.dat": after, "top.bbs": display_file(10, ranked),
                            "qdx.log": Log(log)})

    def test_names_with_blanks_keep_their_counts_night_after_night(self):
        self.nights([
            (b"MY GAME.ZIP\r\nDOOM 2 SHAREWARE.ZIP\r\nMY GAME.ZIP\r\n",
             [b": Adding MY GAME.ZIP", b": Adding DOOM 2 SHAREWARE.ZIP", b": Updating MY GAME.ZIP to 2"],
             b"DOOM 2 SHAREWARE.ZIP 1\r\nMY GAME.ZIP 2\r\n",
             [(b"MY GAME.ZIP", 2), (b"DOOM 2 SHAREWARE.ZIP", 1)]),
            (b"DOOM 2 SHAREWARE.ZIP\r\n",
             [b": Updating DOOM 2 SHAREWARE.ZIP to 2"],
             b"DOOM 2 SHAREWARE.ZIP 2\r\nMY GAME.ZIP 2\r\n",
             [(b"DOOM 2 SHAREWARE.ZIP", 2), (b"MY GAME.ZIP", 2)]),
            (b"DOOM 2 SHAREWARE.ZIP\r\nMY GAME.ZIP\r\nMY 5\r\n",
             [b": Updating DOOM 2 SHAREWARE.ZIP to 3", b": Updating MY GAME.ZIP to 3", b": Adding MY 5"],
             b"DOOM 2 SHAREWARE.ZIP 3\r\nMY 5 1\r\nMY GAME.ZIP 3\r\n",
             [(b"DOOM 2 SHAREWARE.ZIP", 3), (b"MY GAME.ZIP", 3), (b"MY 5", 1)]),
        ])

    def test_blanks_around_a_name_and_empty_lines_are_no_part_of_the_count(self):
        # Before the change each variant became an entry of its own, and an
        # empty line an empty rank.
        self.nights([
            (b"ALPHA.ZIP \r\n\tALPHA.ZIP\r\n\r\n \t \r\nBETA.ZIP\t\r\n",
             [b": Adding ALPHA.ZIP", b": Updating ALPHA.ZIP to 2", b": Adding BETA.ZIP"],
             b"ALPHA.ZIP 2\r\nBETA.ZIP 1\r\n",
             [(b"ALPHA.ZIP", 2), (b"BETA.ZIP", 1)]),
            (b"\r\n  ALPHA.ZIP  \r\n\r\n",
             [b": Updating ALPHA.ZIP to 3"],
             b"ALPHA.ZIP 3\r\nBETA.ZIP 1\r\n",
             [(b"ALPHA.ZIP", 3), (b"BETA.ZIP", 1)]),
            (b"\r\n\r\n", [], b"ALPHA.ZIP 3\r\nBETA.ZIP 1\r\n", [(b"ALPHA.ZIP", 3), (b"BETA.ZIP", 1)]),
        ])

    def test_directories_written_either_way_are_not_shown(self):
        data = b"files/games/doom.zip 9\r\nC:\\FILES\\UTIL.ZIP 8\r\nC:/BBS\\FILES/X.ZIP 7\r\n/srv/files/ 6\r\n"
        saved = b"/srv/files/ 6\r\nC:/BBS\\FILES/X.ZIP 7\r\nC:\\FILES\\UTIL.ZIP 8\r\nfiles/games/doom.zip 9\r\n"
        self.nights([(b"", [], saved, [(b"doom.zip", 9), (b"UTIL.ZIP", 8), (b"X.ZIP", 7), (b"", 6)])], data=data)

    def test_a_byte_order_mark_is_skipped_in_each_file(self):
        ctl = BOM + CTL
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 3", b": Adding B.ZIP",
                    writing(b"stats.dat"), *scanning(10)]
        cases = [
            ("control file", {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 2\r\n", "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n"}),
            ("data file", {"QDX.CTL": CTL, "stats.dat": BOM + b"A.ZIP 2\r\n", "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n"}),
            ("QDX.STA", {"QDX.CTL": CTL, "stats.dat": b"A.ZIP 2\r\n", "QDX.STA": BOM + b"A.ZIP\r\nB.ZIP\r\n"}),
            ("all three", {"QDX.CTL": ctl, "stats.dat": BOM + b"A.ZIP 2\r\n", "QDX.STA": BOM + b"A.ZIP\r\nB.ZIP\r\n"}),
        ]
        for what, before in cases:
            with self.subTest(what):
                result = self.job(before)
                # The data file is written without the mark.
                self.check(result, run_console(*messages),
                           {"QDX.CTL": before["QDX.CTL"], "stats.dat": b"A.ZIP 3\r\nB.ZIP 1\r\n",
                            "top.bbs": display_file(10, [(b"A.ZIP", 3), (b"B.ZIP", 1)]),
                            "qdx.log": Log(log_section(*messages))})


class UnreadableDataFileTest(BoardTest):
    """A data file that is there but cannot be read: its counts are unknown,
    so the data file, QDX.STA and the display file stay byte for byte."""

    OLD_DISPLAY = display_file(10, [(b"A.ZIP", 7)])

    def unreadable(self, make_unreadable, code, args=(), restore=lambda: None):
        board = {"QDX.CTL": CTL, "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n", "top.bbs": self.OLD_DISPLAY}
        self.board(board)
        kept = make_unreadable()
        result = self.run_program(*args)
        restore()
        prefix = b"! Unable to read " + native(b"stats.dat") + b": "
        # The reason is the system's own text: exact on POSIX, whatever the
        # system says on Windows (and Wine's texts are not Windows').
        shown = [line for line in result.err.splitlines() if line.startswith(prefix)]
        self.assertEqual(len(shown), 1, result.err)
        reason = shown[0][len(prefix):]
        if harness.WINDOWS:
            self.assertTrue(reason.strip(), result.err)
        else:
            self.assertEqual(reason, os.strerror(code).encode())
        message = prefix + reason
        self.check(result, run_console(message),
                   {**board, **kept, "qdx.log": Log(log_section(message))})

    def test_a_data_file_that_is_a_directory(self):
        def make():
            os.mkdir(self.path("stats.dat"))
            return {"stats.dat/": DIR}
        for args in ([], ["/M"], ["/ND"]):
            with self.subTest(args=args):
                self.unreadable(make, errno.EISDIR, args)

    @unittest.skipIf(harness.AS_ROOT, "root reads a file whatever its permission bits")
    def test_a_data_file_without_read_permission(self):
        if harness.WINDOWS:
            self.skipTest("Windows files have no permission bits")

        def make():
            with open(self.path("stats.dat"), "wb") as handle:
                handle.write(b"A.ZIP 7\r\n")
            os.chmod(self.path("stats.dat"), 0)
            return {"stats.dat": b"A.ZIP 7\r\n"}

        def restore():
            # The mode is as it was; the comparison of the bytes needs to read them.
            self.assertEqual(os.stat(self.path("stats.dat")).st_mode & 0o777, 0)
            os.chmod(self.path("stats.dat"), 0o644)

        for args in ([], ["/M"]):
            with self.subTest(args=args):
                self.unreadable(make, errno.EACCES, args, restore)


if __name__ == "__main__":
    sys.exit(harness.main())
