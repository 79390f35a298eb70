#!/usr/bin/env python3
"""End-to-end tests of qdxtop: the run's control, the log, the statistics,
the display file and the failures, on boards in temporary directories (the
harness is harness.py beside this file).

usage: e2e_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]

  e2e_test.py build/qdxtop
  e2e_test.py build/qdxtop -- StatisticsTest
  e2e_test.py build-win/qdxtop.exe /usr/lib/wine/wine64
"""

import errno
import os
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from harness import (AS_ROOT, BANNER, BEGIN, CREDIT, CRLF, DIR, NO_UPDATE_FILE, READING_UPDATE, USAGE_SCREEN,  # noqa: E402
                     BoardTest, Log, Masker, Result, attr, console, console_end, display_file, fatal,
                     interrupt_at_default, log_lines, log_section, native, reading, run_console, scanning, stamped,
                     writing)


# ---- Run control ----------------------------------------------------------------


class RunControlTest(BoardTest):
    def test_no_arguments_and_no_control_file(self):
        result = self.job({})
        self.check(result, console(*BANNER, b"! Unable to open QDX.CTL", b""), {})

    def test_control_file_that_is_a_directory_cannot_be_opened(self):
        result = self.job({"QDX.CTL/": DIR})
        self.check(result, console(*BANNER, b"! Unable to open QDX.CTL", b""), {"QDX.CTL/": DIR})

    def test_usage_screen_wherever_it_is_asked_for(self):
        # A control file that would create a log and a data file: neither may appear.
        ctl = b"LOGFILE qdx.log\r\nQDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\n"
        for args in (["/?"], ["-?"], ["/?extra"],
                     ["/ND", "/M", "/Cother.ctl", "/?"], ["/?", "/Cmissing.ctl"], ["word", "/?"]):
            with self.subTest(args=args):
                result = self.job({"QDX.CTL": ctl, "QDX.STA": b"A.ZIP\r\n"}, *args)
                self.check(result, console(*BANNER, *USAGE_SCREEN),
                           {"QDX.CTL": ctl, "QDX.STA": b"A.ZIP\r\n"})

    def test_usage_without_control_file_does_not_report_it(self):
        result = self.job({}, "/Cmissing.ctl", "/?")
        self.check(result, console(*BANNER, *USAGE_SCREEN), {})

    def test_control_file_named_on_the_command_line(self):
        mine = b"TOPTEN mine.bbs\r\nTOP 1\r\n"
        default = b"TOPTEN default.bbs\r\n"
        for args in (["/cmy.ctl"], ["/Cmy.ctl"], ["-Cmy.ctl"], ["/Cother.ctl", "/Cmy.ctl"], ["ignored", "/cmy.ctl"]):
            with self.subTest(args=args):
                result = self.job({"QDX.CTL": default, "my.ctl": mine}, *args)
                self.check(result, run_console(*scanning(1, b"mine.bbs")),
                           {"QDX.CTL": default, "my.ctl": mine, "mine.bbs": display_file(1)})

    def test_missing_control_file_named_on_the_command_line(self):
        # Linux keeps the name as written: MY.CTL is another file.
        other = {} if h.WINDOWS else {"MY.CTL": b"TOPTEN top.bbs\r\n"}
        result = self.job({"QDX.CTL": b"TOPTEN top.bbs\r\n", **other}, "/cmy.ctl")
        self.check(result, console(*BANNER, b"! Unable to open " + native(b"my.ctl"), b""),
                   {"QDX.CTL": b"TOPTEN top.bbs\r\n", **other})

    def test_bare_c_switch_reads_the_control_lines_from_standard_input(self):
        lines = b"TOPTEN top.bbs\nTOP 2\r\n\x1aTOPTEN other.bbs\r\n"
        for args in (["/C"], ["-c"], ["/C", "ignored.ctl"]):
            with self.subTest(args=args):
                result = self.job({"QDX.CTL": b"TOPTEN default.bbs\r\n"}, *args,
                                  stdin=self.aside("stdin", lines))
                self.check(result, run_console(*scanning(2)),
                           {"QDX.CTL": b"TOPTEN default.bbs\r\n", "top.bbs": display_file(2)})

    def test_bare_c_switch_with_empty_standard_input_keeps_the_defaults(self):
        result = self.job({}, "/C")
        self.check(result, run_console(), {})

    def test_control_lines_end_at_cr_lf_cr_or_lf(self):
        for end in (b"\r\n", b"\n", b"\r"):
            with self.subTest(end=end):
                ctl = end.join([b"QDXSTATFILE stats.dat", b"TOPTEN top.bbs", b"TOP 3", b""])
                result = self.job({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n"}, "/M")
                self.check(result, run_console(reading(b"stats.dat"), *scanning(3)),
                           {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n",
                            "top.bbs": display_file(3, [(b"A.ZIP", 1)])})

    def test_keywords_values_and_the_last_line_that_wins(self):
        ctl = (b"; the board's settings\r\n"
               b"  qdxstatfile\tstats.dat further words\r\n"
               b"TopTen top.bbs\r\n"
               b"TOP 3\r\n"
               b"TOP 101\r\n"
               b"TOP 2x\r\n"
               b"TOP=5\r\n"
               b"TOPTENS other.bbs\r\n"
               b"LOGLEVEL 0\r\n"
               b"LOGFILE run.log\r\n"
               b"\r\n")
        result = self.job({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n"}, "/m")
        messages = [reading(b"stats.dat"), *scanning(3)]
        self.check(result, run_console(*messages),
                   {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n",
                    "top.bbs": display_file(3, [(b"A.ZIP", 1)]),
                    "run.log": Log(log_section(*messages))})

    def test_name_keyword_without_value_cancels_the_name(self):
        ctl = b"TOPTEN top.bbs\r\nLOGFILE run.log\r\nTOPTEN\r\nLOGFILE\r\n"
        result = self.job({"QDX.CTL": ctl})
        self.check(result, run_console(), {"QDX.CTL": ctl})

    def test_hexadecimal_rank_count(self):
        ctl = b"TOPTEN top.bbs\r\nTOP $19\r\n"
        result = self.job({"QDX.CTL": ctl})
        self.check(result, run_console(*scanning(25)), {"QDX.CTL": ctl, "top.bbs": display_file(25)})


# ---- The activity log -------------------------------------------------------------


class LogTest(BoardTest):
    CTL = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nLOGFILE qdx.log\r\n"

    def test_level_filter(self):
        # The first character of a message decides: "+" from level 1, "*" from
        # 2, "#" from 4, ":" from 5. The console shows everything.
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", b": Adding B.ZIP",
                    writing(b"stats.dat"), *scanning(10)]
        for level, kept in ((b"1", b"+"), (b"2", b"+*"), (b"3", b"+*"), (b"4", b"+*#"),
                            (b"5", b"+*#:"), (None, b"+*#:"), (b"32767", b"+*#:")):
            with self.subTest(level=level):
                ctl = self.CTL + (b"LOGLEVEL " + level + b"\r\n" if level else b"")
                result = self.job({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n",
                                   "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n"})
                logged = [m for m in messages if m[:1] in kept]
                self.check(result, run_console(*messages),
                           {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 2\r\nB.ZIP 1\r\n",
                            "top.bbs": display_file(10, [(b"A.ZIP", 2), (b"B.ZIP", 1)]),
                            "qdx.log": Log(log_section(*logged))})

    def test_level_one_keeps_failures(self):
        ctl = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\nLOGLEVEL 1\r\n"
        result = self.job({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n"})
        self.check(result, run_console(reading(b"stats.dat"), NO_UPDATE_FILE),
                   {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n",
                    "qdx.log": Log(log_section(NO_UPDATE_FILE))})

    def test_existing_log_is_appended_after_its_end_mark(self):
        ctl = b"LOGFILE qdx.log\r\n"
        for old, kept in (
                (b"", b""),
                (b"earlier run\r\n", b"earlier run\r\n"),
                (b"earlier run\r\n\x1a", b"earlier run\r\n"),
                (b"earlier\r\n\x1a\x1a tail\r\n", b"earlier\r\n"),
                # Only the last 128 bytes are looked at.
                (b"x" * 100 + b"\x1a" + b"y" * 127, b"x" * 100),
                (b"x" * 100 + b"\x1a" + b"y" * 128, b"x" * 100 + b"\x1a" + b"y" * 128),
                (b"A\x1aB" + b"z" * 200 + b"\r\n", b"A\x1aB" + b"z" * 200 + b"\r\n")):
            with self.subTest(old=old[:20], size=len(old)):
                result = self.job({"QDX.CTL": ctl, "qdx.log": old})
                self.check(result, run_console(), {"QDX.CTL": ctl, "qdx.log": Log(kept + log_section())})

    def test_messages_are_cut_to_82_characters(self):
        name = b"N" * 100
        ctl = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\n"
        result = self.job({"QDX.CTL": ctl, "QDX.STA": name + b"\r\n"})
        messages = [reading(b"stats.dat"), READING_UPDATE, (b": Adding " + name)[:82], writing(b"stats.dat")]
        self.check(result, run_console(*messages),
                   {"QDX.CTL": ctl, "stats.dat": name + b" 1\r\n", "qdx.log": Log(log_section(*messages))})

    def test_no_log_file_named_means_console_only(self):
        ctl = b"QDXSTATFILE stats.dat\r\n"
        result = self.job({"QDX.CTL": ctl, "QDX.STA": b"A.ZIP\r\n"})
        self.check(result, run_console(reading(b"stats.dat"), READING_UPDATE, b": Adding A.ZIP",
                                       writing(b"stats.dat")),
                   {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n"})

    def test_log_that_cannot_be_opened_leaves_the_console_alone(self):
        # A directory under the log's name: the line after Begin says so.
        ctl = b"LOGFILE qdx.log\r\nTOPTEN top.bbs\r\n"
        result = self.job({"QDX.CTL": ctl, "qdx.log/": DIR})
        reason = os.strerror(errno.EISDIR).encode()
        if h.WINDOWS:
            reason = b"Access denied" if os.environ.get("QDXTOP_UNDER_WINE") == "1" else b"Access is denied"
        self.check(result, run_console(b"! Unable to log to " + native(b"qdx.log") + b": " + reason, *scanning(10)),
                   {"QDX.CTL": ctl, "qdx.log/": DIR, "top.bbs": display_file(10)})

    @unittest.skipIf(AS_ROOT, "root may write a read-only log")
    def test_read_only_log_is_not_emptied_and_says_so(self):
        ctl = b"LOGFILE qdx.log\r\n"
        self.board({"QDX.CTL": ctl, "qdx.log": b"earlier run\r\n"})
        os.chmod(self.path("qdx.log"), 0o444)
        result = self.run_program()
        reason = os.strerror(errno.EACCES).encode()
        if h.WINDOWS:
            reason = b"Access denied" if os.environ.get("QDXTOP_UNDER_WINE") == "1" else b"Access is denied"
        self.check(result, run_console(b"! Unable to log to " + native(b"qdx.log") + b": " + reason),
                   {"QDX.CTL": ctl, "qdx.log": b"earlier run\r\n"})


# ---- The statistics pass and the merge ------------------------------------------


class StatisticsTest(BoardTest):
    CTL = b"QDXSTATFILE stats.dat\r\n"

    def test_road_of_one_download(self):
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nLOGFILE qdx.log\r\n"
        result = self.job({"QDX.CTL": ctl, "stats.dat": b"GAME.ZIP 4\r\n", "QDX.STA": b"GAME.ZIP\r\n"})
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating GAME.ZIP to 5", writing(b"stats.dat"),
                    *scanning(10)]
        self.check(result, run_console(*messages),
                   {"QDX.CTL": ctl, "stats.dat": b"GAME.ZIP 5\r\n",
                    "top.bbs": display_file(10, [(b"GAME.ZIP", 5)]),
                    "qdx.log": Log(log_section(*messages))})
        rank_one = b" " * 12 + attr(0x8A) + b" 1" + b" " * 6 + attr(0x8B) + b"GAME.ZIP" + b" " * 16 + attr(0x8D) + b"5\r\n"
        with open(self.path("top.bbs"), "rb") as handle:
            self.assertIn(CRLF + rank_one, handle.read())

    def test_merge(self):
        # (what, data file before or None, QDX.STA before, console messages
        # between reading the update file and writing the data file, data file after)
        cases = [
            ("no data file yet", None, b"B.ZIP\r\nA.ZIP\r\nB.ZIP\r\n",
             [b": Adding B.ZIP", b": Adding A.ZIP", b": Updating B.ZIP to 2"], b"A.ZIP 1\r\nB.ZIP 2\r\n"),
            ("empty update file rewrites in written form",
             b"  B.ZIP\t 0012  more words\r\nA.ZIP +3\nC.ZIP $1f\rD.ZIP\r\n\r\nE.ZIP many\r\nF.ZIP -3\r\n",
             b"", [], b" 0\r\nA.ZIP 3\r\nB.ZIP 12\r\nC.ZIP 31\r\nD.ZIP 0\r\nE.ZIP 0\r\nF.ZIP -3\r\n"),
            ("saved sorted", b"B.ZIP 2\r\nA.ZIP 7\r\nC.ZIP 1\r\n", b"", [], b"A.ZIP 7\r\nB.ZIP 2\r\nC.ZIP 1\r\n"),
            ("equal names reverse", b"A.ZIP 3\r\nA.ZIP 5\r\n", b"", [], b"A.ZIP 5\r\nA.ZIP 3\r\n"),
            ("one name three times", b"A.ZIP 4\r\n", b"A.ZIP\r\nA.ZIP\r\nA.ZIP\r\n",
             [b": Updating A.ZIP to 5", b": Updating A.ZIP to 6", b": Updating A.ZIP to 7"], b"A.ZIP 7\r\n"),
            ("new name twice", b"A.ZIP 4\r\n", b"NEW.ZIP\r\nNEW.ZIP\r\n",
             [b": Adding NEW.ZIP", b": Updating NEW.ZIP to 2"], b"A.ZIP 4\r\nNEW.ZIP 2\r\n"),
            ("blanks around the name are no part of it", b"GAME.ZIP 1\r\n", b" GAME.ZIP\r\nGAME.ZIP \t\r\n",
             [b": Updating GAME.ZIP to 2", b": Updating GAME.ZIP to 3"], b"GAME.ZIP 3\r\n"),
            ("the whole line is the name", None, b"MY FILE.ZIP\r\nMY 5\r\n",
             [b": Adding MY FILE.ZIP", b": Adding MY 5"], b"MY 5 1\r\nMY FILE.ZIP 1\r\n"),
            ("empty lines are no downloads", None, b"\r\nA.ZIP\r\n \t\r\n",
             [b": Adding A.ZIP"], b"A.ZIP 1\r\n"),
            ("case counts", b"GAME.ZIP 3\r\n", b"game.zip\r\n", [b": Adding game.zip"],
             b"GAME.ZIP 3\r\ngame.zip 1\r\n"),
            ("first of equal names is raised", b"A.ZIP 3\r\nA.ZIP 5\r\n", b"A.ZIP\r\n",
             [b": Updating A.ZIP to 6"], b"A.ZIP 6\r\nA.ZIP 3\r\n"),
            ("count held at the top", b"BIG.ZIP 2147483647\r\n", b"BIG.ZIP\r\nBIG.ZIP\r\n",
             [b": Updating BIG.ZIP to 2147483647", b"! Count of BIG.ZIP held at 2147483647",
              b": Updating BIG.ZIP to 2147483647"], b"BIG.ZIP 2147483647\r\n"),
            ("lone LF and lone CR end lines", b"A.ZIP 1\nB.ZIP 2\rC.ZIP 3", b"A.ZIP\nC.ZIP\rD.ZIP",
             [b": Updating A.ZIP to 2", b": Updating C.ZIP to 4", b": Adding D.ZIP"],
             b"A.ZIP 2\r\nB.ZIP 2\r\nC.ZIP 4\r\nD.ZIP 1\r\n"),
            ("0x1A ends a line, and at a line's start is skipped", b"A.ZIP 1\r\n\x1aB.ZIP 2\r\n",
             b"A.ZIP\r\n\x1aB.ZIP\x1aC.ZIP\r\n\x1a",
             [b": Updating A.ZIP to 2", b": Updating B.ZIP to 3", b": Adding C.ZIP"],
             b"A.ZIP 2\r\nB.ZIP 3\r\nC.ZIP 1\r\n"),
        ]
        for what, data, sta, entries, after in cases:
            with self.subTest(what):
                before = {"QDX.CTL": self.CTL, "QDX.STA": sta}
                if data is not None:
                    before["stats.dat"] = data
                result = self.job(before)
                self.check(result, run_console(reading(b"stats.dat"), READING_UPDATE, *entries,
                                               writing(b"stats.dat")),
                           {"QDX.CTL": self.CTL, "stats.dat": after})

    def test_file_areas_count_each_file_under_its_own_name(self):
        # vsftpd's spelling and another case of one file count as the file;
        # EXCLUDE's name is counted but not ranked; a TOPAREA of no area
        # leaves the display file.
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nFILEAREA files\r\nEXCLUDE files.bbs\r\n"
        area = {"files/": DIR, "files/Big Movie.mkv": b"x", "files/FILES.BBS": b"NONE.ZIP not here\r\n"}
        result = self.job({"QDX.CTL": ctl, **area, "QDX.STA": b"Big_Movie.mkv\r\nbig movie.MKV\r\nFILES.BBS\r\nNONE.ZIP\r\n"})
        counted = b"Big Movie.mkv 2\r\nFILES.BBS 1\r\nNONE.ZIP 1\r\n"
        top = display_file(10, [(b"Big Movie.mkv", 2), (b"NONE.ZIP", 1)])
        self.check(result, run_console(reading(b"stats.dat"), READING_UPDATE, b": Adding Big Movie.mkv",
                                       b": Updating Big Movie.mkv to 2", b": Adding FILES.BBS", b": Adding NONE.ZIP",
                                       writing(b"stats.dat"), *scanning(10)),
                   {"QDX.CTL": ctl, **area, "stats.dat": counted, "top.bbs": top})
        other = ctl + b"TOPAREA Games\r\n"
        result = self.job({"QDX.CTL": ctl, "other.ctl": other, **area, "stats.dat": counted, "top.bbs": top},
                          "/M", "/Cother.ctl")
        self.check(result, run_console(reading(b"stats.dat"), b"! TOPAREA names no file area: Games"),
                   {"QDX.CTL": ctl, "other.ctl": other, **area, "stats.dat": counted, "top.bbs": top})

    def test_saved_name_with_blanks_reads_back_whole(self):
        result = self.job({"QDX.CTL": self.CTL, "stats.dat": b"MY FILE.ZIP 1\r\nMY 5 1\r\n", "QDX.STA": b""})
        self.check(result, run_console(reading(b"stats.dat"), READING_UPDATE, writing(b"stats.dat")),
                   {"QDX.CTL": self.CTL, "stats.dat": b"MY 5 1\r\nMY FILE.ZIP 1\r\n"})

    def test_no_delete_keeps_the_update_file(self):
        for args in (["/ND"], ["/nd"], ["-ND"], ["/NDX"]):
            with self.subTest(args=args):
                result = self.job({"QDX.CTL": self.CTL, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"}, *args)
                self.check(result, run_console(reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2",
                                               writing(b"stats.dat")),
                           {"QDX.CTL": self.CTL, "stats.dat": b"A.ZIP 2\r\n", "QDX.STA": b"A.ZIP\r\n"})

    def test_n_alone_is_no_switch(self):
        result = self.job({"QDX.CTL": self.CTL, "QDX.STA": b"A.ZIP\r\n"}, "/N")
        self.check(result, run_console(reading(b"stats.dat"), READING_UPDATE, b": Adding A.ZIP",
                                       writing(b"stats.dat")),
                   {"QDX.CTL": self.CTL, "stats.dat": b"A.ZIP 1\r\n"})

    def test_mecca_only_leaves_data_file_and_update_file(self):
        data = b"B.ZIP\t2 extra words\r\n\r\nA.ZIP   7\r\n"
        for args in (["/M"], ["/mecca"], ["-m"], ["/ND", "/M"]):
            with self.subTest(args=args):
                result = self.job({"QDX.CTL": self.CTL, "stats.dat": data, "QDX.STA": b"A.ZIP\r\n"}, *args)
                self.check(result, run_console(reading(b"stats.dat")),
                           {"QDX.CTL": self.CTL, "stats.dat": data, "QDX.STA": b"A.ZIP\r\n"})

    def test_missing_update_file_leaves_the_data_file(self):
        data = b"B.ZIP\t2 extra words\r\nA.ZIP 7\r\n"
        # A QDX.STA that is there but no regular file says what it is, and
        # stays as it is.
        reason = os.strerror(errno.EISDIR).encode()
        if h.WINDOWS:
            reason = b"Access denied" if os.environ.get("QDXTOP_UNDER_WINE") == "1" else b"Access is denied"
        for sta, message in (({}, NO_UPDATE_FILE), ({"QDX.STA/": DIR}, b"! Unable to read QDX.STA: " + reason)):
            with self.subTest(sta=sta):
                result = self.job({"QDX.CTL": self.CTL, "stats.dat": data, **sta})
                self.check(result, run_console(reading(b"stats.dat"), message),
                           {"QDX.CTL": self.CTL, "stats.dat": data, **sta})

    def test_missing_data_file_is_created_empty(self):
        for args, sta in (([], {}), (["/M"], {"QDX.STA": b"A.ZIP\r\n"})):
            with self.subTest(args=args):
                result = self.job({"QDX.CTL": self.CTL, **sta}, *args)
                messages = [reading(b"stats.dat")] + ([] if args else [NO_UPDATE_FILE])
                self.check(result, run_console(*messages), {"QDX.CTL": self.CTL, "stats.dat": b"", **sta})

    def test_data_file_that_cannot_be_created_leaves_the_update_file(self):
        ctl = b"QDXSTATFILE nodir/stats.dat\r\nTOPTEN top.bbs\r\n"
        for args in ([], ["/M"]):
            with self.subTest(args=args):
                result = self.job({"QDX.CTL": ctl, "QDX.STA": b"A.ZIP\r\n"}, *args)
                self.check(result, run_console(b"! Unable to create " + native(b"nodir/stats.dat") + b"!",
                                               *scanning(10)),
                           {"QDX.CTL": ctl, "QDX.STA": b"A.ZIP\r\n", "top.bbs": display_file(10)})

    def test_no_data_file_named_does_nothing(self):
        for ctl in (b"TOPTEN top.bbs\r\n", b"QDXSTATFILE stats.dat\r\nQDXSTATFILE\r\nTOPTEN top.bbs\r\n"):
            with self.subTest(ctl=ctl):
                result = self.job({"QDX.CTL": ctl, "QDX.STA": b"A.ZIP\r\n"})
                self.check(result, run_console(*scanning(10)),
                           {"QDX.CTL": ctl, "QDX.STA": b"A.ZIP\r\n", "top.bbs": display_file(10)})

    def test_data_file_in_a_directory(self):
        ctl = b"QDXSTATFILE data/stats.dat\r\n"
        result = self.job({"QDX.CTL": ctl, "data/stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        self.check(result, run_console(reading(b"data/stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2",
                                       writing(b"data/stats.dat")),
                   {"QDX.CTL": ctl, "data/": DIR, "data/stats.dat": b"A.ZIP 2\r\n"})

    def test_replaced_data_file_keeps_its_permission_bits(self):
        if h.WINDOWS:
            self.skipTest("Windows files have no permission bits")
        for mode in (0o640, 0o604, 0o600):
            with self.subTest(mode=oct(mode)):
                self.board({"QDX.CTL": self.CTL, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
                os.chmod(self.path("stats.dat"), mode)
                result = self.run_program()
                self.check(result, run_console(reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2",
                                               writing(b"stats.dat")),
                           {"QDX.CTL": self.CTL, "stats.dat": b"A.ZIP 2\r\n"})
                self.assertEqual(stat.S_IMODE(os.stat(self.path("stats.dat")).st_mode), mode)

    @unittest.skipIf(AS_ROOT, "root may write where the permission bits say no")
    def test_data_file_that_cannot_be_saved_keeps_the_update_file(self):
        # A read-only data file, and a data file in a read-only directory.
        ctl = b"QDXSTATFILE data/stats.dat\r\nTOPTEN top.bbs\r\n"
        for read_only in ("data/stats.dat", "data"):
            with self.subTest(read_only=read_only):
                self.board({"QDX.CTL": ctl, "data/stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n"})
                os.chmod(self.path(read_only), 0o555 if read_only == "data" else 0o444)
                result = self.run_program()
                self.check(result, run_console(reading(b"data/stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2",
                                               b": Adding B.ZIP", b"! Unable to save new stats", *scanning(10)),
                           {"QDX.CTL": ctl, "data/": DIR, "data/stats.dat": b"A.ZIP 1\r\n",
                            "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n",
                            "top.bbs": display_file(10, [(b"A.ZIP", 2), (b"B.ZIP", 1)])})


# ---- The display file -------------------------------------------------------------


class DisplayTest(BoardTest):
    # Ten empty ranks, written out byte by byte.
    EMPTY_TOP_TEN = (
        b"\x0c\x16\x01\x10\x8eTop 10 downloads as of \x06\x04\x16\x01\x10\x87\r\n"
        + b"\x16\x01\x10\x81" + b"\xc4" * 70 + b"\x16\x01\x10\x87\r\n"
        + b"\r\n"
        + b"          \x16\x01\x10\x8fRanking   Filename            Downloads\r\n"
        + b"".join(b"            \x16\x01\x10\x8a%2d      \r\n" % r for r in range(1, 11))
        + b"\r\n"
        + b"\x16\x01\x10\x87" + CREDIT + b"\r\n"
        + b"\x16\x01\x10\x81" + b"\xc4" * 70 + b"\x16\x01\x10\x87\r\n"
        + b"\x16\x01\x10\x8f\x01\x0c\r\n")

    def display(self, n, data, args=("/M",)):
        """Runs /M on a data file with N ranks; returns the display file's bytes."""
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nTOP %d\r\n" % n
        result = self.job({"QDX.CTL": ctl, "stats.dat": data}, *args)
        with open(self.path("top.bbs"), "rb") as handle:
            written = handle.read()
        self.check(result, run_console(reading(b"stats.dat"), *scanning(n)),
                   {"QDX.CTL": ctl, "stats.dat": data, "top.bbs": written})
        return written

    def test_credit_line_fills_seventy_columns(self):
        self.assertEqual(len(CREDIT), 70)
        self.assertTrue(CREDIT.startswith(b" " * 8) and not CREDIT[8:9].isspace())
        self.assertIn(b"QDXTOP", CREDIT)

    def test_empty_list_gives_the_whole_file(self):
        ctl = b"TOPTEN top.bbs\r\n"
        result = self.job({"QDX.CTL": ctl})
        self.check(result, run_console(*scanning(10)), {"QDX.CTL": ctl, "top.bbs": self.EMPTY_TOP_TEN})
        self.assertEqual(len(self.EMPTY_TOP_TEN), 599)
        self.assertEqual(display_file(10), self.EMPTY_TOP_TEN)

    def test_existing_display_file_is_replaced_entirely(self):
        ctl = b"TOPTEN top.bbs\r\n"
        result = self.job({"QDX.CTL": ctl, "top.bbs": b"old ranking\r\n" * 1000})
        self.check(result, run_console(*scanning(10)), {"QDX.CTL": ctl, "top.bbs": self.EMPTY_TOP_TEN})

    def test_one_rank(self):
        written = self.display(1, b"A.ZIP 1\r\nB.ZIP 2\r\n")
        self.assertEqual(written, display_file(1, [(b"B.ZIP", 2)]))
        self.assertEqual(written.count(CRLF), 9)
        self.assertTrue(written.startswith(b"\x0c" + attr(0x8E) + b"Top 1 downloads as of "))

    def test_twenty_five_ranks(self):
        data = b"".join(b"F%02d.ZIP %d\r\n" % (i, 100 - i) for i in range(1, 13))
        written = self.display(25, data)
        self.assertEqual(written, display_file(25, [(b"F%02d.ZIP" % i, 100 - i) for i in range(1, 13)]))
        self.assertEqual(written.count(CRLF), 33)
        self.assertIn(CRLF + b" " * 12 + attr(0x8A) + b"12      " + attr(0x8B) + b"F12.ZIP" + b" " * 17
                      + attr(0x8D) + b"88\r\n", written)
        self.assertIn(CRLF + b" " * 12 + attr(0x8A) + b"25      \r\n", written)

    def test_ties(self):
        for n, data, ranked in (
                (3, b"ALPHA 5\r\nBETA 5\r\nGAMMA 7\r\n", [(b"GAMMA", 7), (b"BETA", 5), (b"ALPHA", 5)]),
                (2, b"ALPHA 5\r\nBETA 5\r\nGAMMA 7\r\n", [(b"GAMMA", 7), (b"BETA", 5)]),
                (3, b"A 1\r\nB 2\r\nC 2\r\nD 3\r\nE 1\r\n", [(b"D", 3), (b"C", 2), (b"B", 2)]),
                (3, b"A 2\r\nB 2\r\nC 2\r\nD 2\r\n", [(b"A", 2), (b"B", 2), (b"C", 2)])):
            with self.subTest(n=n, data=data):
                self.assertEqual(self.display(n, data), display_file(n, ranked))

    def test_shown_names(self):
        data = (b"C:\\FILES\\GAME.ZIP 9\r\nFILES\\ 8\r\nC:GAME.ZIP 7\r\nfiles/a/b.zip 6\r\n\\ROOT.ZIP 5\r\n"
                b"ABCDEFGHIJKLMNOPQRSTU.ZIP 4\r\nABCDEFGHIJKLMNOPQRST.ZIP 3\r\nX:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP 2\r\n")
        ranked = [(b"GAME.ZIP", 9), (b"", 8), (b"C:GAME.ZIP", 7), (b"b.zip", 6), (b"ROOT.ZIP", 5),
                  (b"ABCDEFGHIJKLMNOPQRSTU.ZIP", 4), (b"ABCDEFGHIJKLMNOPQRST.ZIP", 3),
                  (b"ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP", 2)]
        written = self.display(10, data)
        self.assertEqual(written, display_file(10, ranked))
        # A name of 25 or more characters is followed by the count's colour at once.
        self.assertIn(attr(0x8B) + b"ABCDEFGHIJKLMNOPQRSTUVWXYZ.ZIP" + attr(0x8D) + b"2\r\n", written)
        self.assertIn(attr(0x8B) + b" " * 24 + attr(0x8D) + b"8\r\n", written)

    def test_zero_and_negative_counts(self):
        written = self.display(3, b"NEG.ZIP -5\r\nZERO.ZIP 0\r\n")
        self.assertEqual(written, display_file(3, [(b"ZERO.ZIP", 0), (b"NEG.ZIP", -5)]))
        self.assertIn(attr(0x8D) + b"-5\r\n", written)

    def test_display_shows_the_merged_counts(self):
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nTOP 2\r\n"
        result = self.job({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 3\r\nB.ZIP 2\r\n", "QDX.STA": b"B.ZIP\r\nB.ZIP\r\nC.ZIP\r\n"})
        self.check(result, run_console(reading(b"stats.dat"), READING_UPDATE, b": Updating B.ZIP to 3",
                                       b": Updating B.ZIP to 4", b": Adding C.ZIP", writing(b"stats.dat"), *scanning(2)),
                   {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 3\r\nB.ZIP 4\r\nC.ZIP 1\r\n",
                    "top.bbs": display_file(2, [(b"B.ZIP", 4), (b"A.ZIP", 3)])})


# ---- Fatal failures ---------------------------------------------------------------


class FailureTest(BoardTest):
    CTL = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\n"

    def test_display_file_in_a_missing_directory(self):
        ctl = self.CTL + b"TOPTEN nodir/TOP.BBS\r\n"
        result = self.job({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        report, code = fatal(2, b"No such file or directory", b"creating " + native(b"nodir/TOP.BBS"), 3)
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10, b"nodir/TOP.BBS")]
        self.check(result, console(*BANNER, b"", BEGIN, *messages), out=report + console_end(), code=code,
                   files={"QDX.CTL": ctl, "stats.dat": b"A.ZIP 2\r\n",
                          "qdx.log": Log(log_lines(BEGIN, *messages, b"! " + report))})

    def test_display_file_that_is_a_directory(self):
        ctl = self.CTL + b"TOPTEN top.bbs\r\n"
        result = self.job({"QDX.CTL": ctl, "top.bbs/": DIR})
        report, code = fatal(21, b"Is a directory", b"creating " + native(b"top.bbs"), 5)
        messages = [reading(b"stats.dat"), NO_UPDATE_FILE, *scanning(10)]
        self.check(result, console(*BANNER, b"", BEGIN, *messages), out=report + console_end(), code=code,
                   files={"QDX.CTL": ctl, "stats.dat": b"", "top.bbs/": DIR,
                          "qdx.log": Log(log_lines(BEGIN, *messages, b"! " + report))})

    @unittest.skipIf(AS_ROOT, "root may write a read-only file")
    def test_read_only_display_file(self):
        ctl = self.CTL + b"TOPTEN top.bbs\r\n"
        self.board({"QDX.CTL": ctl, "top.bbs": b"old\r\n"})
        os.chmod(self.path("top.bbs"), 0o444)
        result = self.run_program("/M")
        report, code = fatal(13, b"Permission denied", b"opening " + native(b"top.bbs"), 5)
        messages = [reading(b"stats.dat"), *scanning(10)]
        self.check(result, console(*BANNER, b"", BEGIN, *messages), out=report + console_end(), code=code,
                   files={"QDX.CTL": ctl, "stats.dat": b"", "top.bbs": b"old\r\n",
                          "qdx.log": Log(log_lines(BEGIN, *messages, b"! " + report))})

    @unittest.skipIf(AS_ROOT, "root may read an unreadable file")
    def test_unreadable_control_file(self):
        self.board({"QDX.CTL": b"TOPTEN top.bbs\r\n"})
        os.chmod(self.path("QDX.CTL"), 0)
        result = self.run_program()
        os.chmod(self.path("QDX.CTL"), 0o644)
        self.check(result, console(*BANNER, b"! Unable to open QDX.CTL", b""), {"QDX.CTL": b"TOPTEN top.bbs\r\n"})

    def test_closed_standard_error(self):
        # Nothing can be shown, so nothing is done; no file may take the
        # console's place.
        ctl = self.CTL + b"TOPTEN top.bbs\r\n"
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        result = self.run_program(stderr=None, preexec_fn=lambda: os.close(2))
        self.assertIsNone(result.err)
        report, code = fatal(9, b"Bad file descriptor", b"writing console", 6)
        self.check_report(result, report + console_end(), code)
        self.check_files(result.masker, {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})

    def closed_pipe_run(self, before):
        """Runs with standard error a pipe whose reader has gone."""
        self.board(before)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return self.run_program(stderr=writer)
        finally:
            os.close(writer)

    def test_console_pipe_closed_early(self):
        ctl = self.CTL + b"TOPTEN top.bbs\r\n"
        result = self.closed_pipe_run({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        # Windows' number for it differs between its versions and Wine.
        report, code = fatal(32, b"Broken pipe", b"writing console")
        self.check_report(result, report + console_end(), code)
        # The console may be written in blocks, so the failure may come late;
        # the log then ends with the report, never with an End line.
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10)]
        self.check_files(result.masker, {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 2\r\n",
                                         "top.bbs": display_file(10, [(b"A.ZIP", 2)]),
                                         "qdx.log": Log(log_lines(BEGIN, *messages, b"! " + report))})

    def test_console_pipe_closed_during_the_merge_loses_no_download(self):
        sta = b"".join(b"FILE%05d.ZIP\r\n" % i for i in range(5000))
        result = self.closed_pipe_run({"QDX.CTL": self.CTL, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": sta})
        # Windows' number for it differs between its versions and Wine.
        report, code = fatal(32, b"Broken pipe", b"writing console")
        self.check_report(result, report + console_end(), code)
        with open(self.path("qdx.log"), "rb") as handle:
            log = result.masker.log(handle.read())
        self.check_files(result.masker, {"QDX.CTL": self.CTL, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": sta,
                                         "qdx.log": Log(log)})
        # Where the console fails depends on its block size: the log holds the
        # merge's lines up to some point, then the report.
        head = log_lines(BEGIN, reading(b"stats.dat"), READING_UPDATE)
        self.assertTrue(log.startswith(head), log[:300])
        lines = log[len(head):].split(CRLF)
        self.assertEqual(lines[-2:], [stamped(b"! " + report), b""])
        adding = lines[:-2]
        self.assertLess(len(adding), 5000)
        self.assertEqual(adding, [stamped(b": Adding FILE%05d.ZIP" % i) for i in range(len(adding))])

    def test_interruption_while_reading_the_control_lines(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("waits on /proc for the program itself")
        if h.WINDOWS:
            # Tried: a Ctrl-C sent at the first sleep often lands in Wine's own start-up.
            self.skipTest("under Wine, /proc cannot tell the program's read from Wine's start-up")
        self.board({"QDX.CTL": b"TOPTEN top.bbs\r\n"})
        reader, writer = os.pipe()
        started = time.time()
        # Under qemu-user the emulator's process is the program's, and sleeps
        # in the program's read.
        child = subprocess.Popen(h.EMULATOR + [h.PROGRAM, "/C"], cwd=self.dir, stdin=reader, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, preexec_fn=interrupt_at_default)
        os.close(reader)
        try:
            os.write(writer, b"TOPTEN top.bbs\r\n")
            # Wait until the program sleeps in its read of standard input.
            deadline = time.time() + 30
            while time.time() < deadline:
                with open("/proc/%d/stat" % child.pid) as handle:
                    if handle.read().rsplit(")", 1)[1].split()[0] == "S":
                        break
                time.sleep(0.01)
            time.sleep(0.05)
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=60)
        finally:
            os.close(writer)
            if child.poll() is None:
                child.kill()
                child.wait()
        result = Result(child.returncode, out, err, Masker(started, time.time()))
        self.check(result, console(*BANNER, b"^C"), {"QDX.CTL": b"TOPTEN top.bbs\r\n"}, code=255)


if __name__ == "__main__":
    sys.exit(h.main())
