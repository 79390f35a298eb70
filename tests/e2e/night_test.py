#!/usr/bin/env python3
"""End-to-end tests of a night nobody watches: --check on boards with every
mistake a sysop makes, --quiet on every outcome of the nightly run, and the
refusal of guessed options.

--check is compared byte for byte (standard output, exit code, an empty
console) and every file of the board must be left exactly as it was.

usage: night_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
(the arguments of every script of harness.py)
"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from harness import (AS_ROOT, BEGIN, DIR, END, NO_UPDATE_FILE, READING_UPDATE, BoardTest, Log,  # noqa: E402
                     console, console_end, display_file, fatal, log_lines, log_section, native, reading,
                     scanning, snapshot, writing)
from signals_test import WaitTest  # noqa: E402

CHECK_FAILED = 1
REFUSED = 250
CTL = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nLOGFILE qdx.log\r\n"
WHOLE_JOB = b"Tonight's run would do its whole job."
NOT_WHOLE_JOB = b"Tonight's run would not do its whole job: see the lines that begin with \"!\"."


def out(*lines):
    return b"".join(line + b"\n" for line in lines)


# The constants below name files as the program does, which on Windows is
# upper case; they are made at import, before the harness reads its arguments.
WIN = len(sys.argv) > 1 and sys.argv[1].lower().endswith(".exe")
# What the system says of a file or directory that is not there.
MISSING = b"File not found" if WIN else b"No such file or directory"


def n(name):
    name = name if isinstance(name, bytes) else name.encode()
    return name.upper() if WIN else name


def settings(data=None, top=None, ansi=None, log=None, level=b"6", ranks=b"10", switches=None, logs=None):
    def value(name):
        return b"(none)" if name is None else n(name)

    lines = [b"Settings as read:",
             b"  QDXSTATFILE " + value(data),
             b"  TOPTEN      " + value(top),
             b"  TOPTENANSI  " + value(ansi),
             b"  LOGFILE     " + value(log),
             b"  LOGLEVEL    " + level,
             b"  TOP         " + ranks]
    if logs:
        lines.append(b"  DOWNLOADLOG " + logs)
    if switches:
        lines.append(b"  switches    " + switches)
    return lines


HEAD = b"Checking the board with QDX.CTL; nothing is changed."
STANDARD = settings(b"stats.dat", b"top.bbs", log=b"qdx.log")
DATA_REPLACED = b"  data file " + n(b"stats.dat") + b": read, then replaced through " + n(b"stats.dat") + b".new"
CLAIMED = b"; claimed, then deleted once the counts are saved"
NO_DOWNLOADS = b"  update file QDX.STA: missing: no downloads to count yet"
# A board that counts its own logs needs no QDX.STA.
NOT_NEEDED = b"  update file QDX.STA: missing, not needed: the download logs are counted"
TOP_CREATED = b"  display file " + n(b"top.bbs") + b": created"
NO_ANSI = b"  ANSI file: none is named (TOPTENANSI)"
LOG_CREATED = b"  log file " + n(b"qdx.log") + b": created"
KEPT = b"; the run would leave QDX.STA and the display files as they are"


class CheckTest(BoardTest):
    def checked(self, before, expected, code, *args):
        """--check on a board: the report, its exit code, and not a byte of the board changed."""
        self.board(before)
        files = snapshot(self.dir)
        result = self.run_program("--check", *args)
        self.assertEqual(result.out.splitlines(), expected.splitlines(), "report")
        self.assertEqual(result.out, expected, "report")
        self.assertEqual(result.err, b"", "console")
        self.assertEqual(result.code, code, "exit code")
        self.assertEqual(snapshot(self.dir), files, "files")

    def test_boards_a_sysop_sets_up(self):
        sta = b"A.ZIP\r\n  B.ZIP \r\n\r\n \t\r\nA.ZIP\r\n"
        cases = [
            ("a good board", {"QDX.CTL": CTL, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": sta,
                              "top.bbs": b"old\r\n", "qdx.log": b"earlier\r\n"},
             [*STANDARD, b"Files:", DATA_REPLACED, b"  update file QDX.STA: 3 lines to count" + CLAIMED,
              b"  display file " + n(b"top.bbs") + b": replaced", NO_ANSI,
              b"  log file " + n(b"qdx.log") + b": appended to", WHOLE_JOB], 0),
            ("the first night: no data file, no QDX.STA", {"QDX.CTL": CTL},
             [*STANDARD, b"Files:",
              b"  data file " + n(b"stats.dat") + b": missing, will be created: the ranking starts empty",
              NO_DOWNLOADS, TOP_CREATED, NO_ANSI, LOG_CREATED, WHOLE_JOB], 0),
            ("a typo in the data file's name",
             {"QDX.CTL": CTL.replace(b"stats.dat", b"stats.dta"), "stats.dat": b"A.ZIP 9\r\n", "QDX.STA": b"A.ZIP\r\n"},
             [*settings(b"stats.dta", b"top.bbs", log=b"qdx.log"), b"Files:",
              b"  data file " + n(b"stats.dta") + b": missing, will be created: the ranking starts empty",
              b"  update file QDX.STA: 1 line to count" + CLAIMED, TOP_CREATED, NO_ANSI, LOG_CREATED, WHOLE_JOB], 0),
            ("a misspelt keyword", {"QDX.CTL": b"QDXSTATSFILE stats.dat\r\nTOPTEN top.bbs\r\n", "QDX.STA": sta},
             [*settings(top=b"top.bbs"), b"Lines that set nothing:",
              b'  line 1 sets nothing: "QDXSTATSFILE" is not a keyword of this program (did you mean QDXSTATFILE?)',
              b"Files:", b"! data file: none is named (QDXSTATFILE); the run keeps no counts",
              b"  update file QDX.STA: not read, since no data file is named", TOP_CREATED, NO_ANSI,
              b"  log file: none is named (LOGFILE); messages go to the console only", NOT_WHOLE_JOB], CHECK_FAILED),
            ("a keyword glued to its value", {"QDX.CTL": b"QDXSTATFILE stats.dat\r\nTOPTEN=TOPTEN.BBS\r\n"},
             [*settings(b"stats.dat"), b"Lines that set nothing:",
              b'  line 2 sets nothing: "TOPTEN=TOPTEN.BBS" is not a keyword of this program; if TOPTEN is meant, '
              b"put a blank between it and its value",
              b"Files:", b"  data file " + n(b"stats.dat") + b": missing, will be created: the ranking starts empty",
              NO_DOWNLOADS, b"  display file: none is named (TOPTEN)", NO_ANSI,
              b"  log file: none is named (LOGFILE); messages go to the console only",
              b"! no display file is named (TOPTEN, TOPTENANSI); the run writes none", NOT_WHOLE_JOB], CHECK_FAILED),
            ("a refused value, the download counter's lines and a comment",
             {"QDX.CTL": CTL + b"TOP 500\r\n\r\n  \t\r\nDLPATH /srv/files\r\n; nightly\r\nLOGLEVEL 0\r\nTOP\r\n",
              "stats.dat": b""},
             [*STANDARD, b"Lines that set nothing:",
              b'! line 4 sets nothing: TOP takes a number from 1 to 100, not "500"',
              b'  line 7 sets nothing: "DLPATH" is not a keyword of this program (perhaps one of the download counter\'s)',
              b'! line 9 sets nothing: LOGLEVEL takes a number from 1 to 32767, not "0"',
              b"! line 10 sets nothing: TOP takes a number from 1 to 100, and the line has none",
              b"Files:", DATA_REPLACED, NO_DOWNLOADS, TOP_CREATED, NO_ANSI, LOG_CREATED, NOT_WHOLE_JOB], CHECK_FAILED),
            ("a log in a missing directory", {"QDX.CTL": CTL.replace(b"qdx.log", b"logs/qdx.log"), "stats.dat": b""},
             [*settings(b"stats.dat", b"top.bbs", log=b"logs/qdx.log"), b"Files:", DATA_REPLACED, NO_DOWNLOADS,
              TOP_CREATED, NO_ANSI,
              b"! log file " + n(b"logs/qdx.log") + b": missing, and cannot be created: " + MISSING,
              NOT_WHOLE_JOB], CHECK_FAILED),
        ]
        for name, before, lines, code in cases:
            with self.subTest(name):
                self.checked(before, out(HEAD, *lines), code)

    def test_download_logs(self):
        """Each log as tonight's run would read it, from where, and the
        downloads among its lines; the logs themselves are only read."""
        def sbbs(name):
            return b"D- downloaded " + name + b" (10 bytes) from Main\n"

        old = sbbs(b"OLD.ZIP") + b"D! failed to send X.ZIP\n" + sbbs(b"OLD.ZIP")
        new = sbbs(b"A.ZIP") + b"@ logon\n" + sbbs(b"B.ZIP") + b"D- downloaded HA"
        board = {"QDX.CTL": CTL + b"DOWNLOADLOG synchronet node.log\r\n", "stats.dat": b"", "node.log": old}
        head = [DATA_REPLACED, NOT_NEEDED, TOP_CREATED, NO_ANSI, LOG_CREATED, b"Download logs:"]
        positions = n(b"stats.dat") + b".logs"
        unknown = b"  positions file " + positions + b": missing, will be created with the data file"
        line = b"  DOWNLOADLOG synchronet " + n(b"node.log") + b": read in the synchronet format"

        def tonight(board_test):
            """A night run that starts following the log, and downloads since."""
            result = board_test.run_program("-q")
            board_test.assertEqual((result.code, result.out, result.err), (0, b"", b""))
            with open(board_test.path("node.log"), "ab") as handle:
                handle.write(new)

        cases = [
            ("the first night", board, None, [], [
                *head, unknown, line,
                b"  download log node.log: first night: counting starts at its end"], 0),
            ("a later night, from the stored position", board, tonight, [], [
                DATA_REPLACED, NOT_NEEDED, b"  display file " + n(b"top.bbs") + b": replaced", NO_ANSI,
                b"  log file " + n(b"qdx.log") + b": appended to", b"Download logs:",
                b"  positions file " + positions + b": read", line,
                b"  download log node.log: 3 lines to count from byte %d, 2 of them downloads" % len(old)], 0),
            ("--from-start", board, None, ["--from-start"], [
                *head, unknown, line,
                b"  download log node.log: 3 lines to count from its start (--from-start), 2 of them downloads"], 0),
            ("a glob, and one that matches nothing",
             {"QDX.CTL": CTL + b"DOWNLOADLOG Synchronet logs/*.log\r\nDOWNLOADLOG synchronet old/*.log\r\n",
              "stats.dat": b"", "logs/081326.log": old, "logs/081426.log": new, "logs/notes.txt": old}, None,
             ["--from-start"], [
                *head, unknown,
                b"  DOWNLOADLOG Synchronet " + n(b"logs/*.log") + b": read in the synchronet format",
                b"  download log " + n(b"logs/") + b"081326.log: 3 lines to count from its start (--from-start)"
                b", 2 of them downloads",
                b"  download log " + n(b"logs/") + b"081426.log: 3 lines to count from its start (--from-start)"
                b", 2 of them downloads",
                b"  DOWNLOADLOG synchronet " + n(b"old/*.log") + b": read in the synchronet format",
                # A glob whose directory is not there counts nothing, night after night: it is said.
                b"! Download log directory missing: " + n(b"old/*.log")], CHECK_FAILED),
            ("a missing log", {"QDX.CTL": board["QDX.CTL"], "stats.dat": b""}, None, [], [
                *head, unknown, line, b"  download log " + n(b"node.log") + b": missing: nothing to count"], 0),
            ("an unknown format and a template without its name",
             {**board, "QDX.CTL": CTL + b"DOWNLOADLOG sbbs node.log\r\nDOWNLOADLOG template:*SENT {file}* node.log\r\n"},
             None, [], [
                *head, unknown, b"! Unknown download log format sbbs: " + n(b"node.log"),
                b"! A log template needs one {name}: " + n(b"node.log")], CHECK_FAILED),
        ]
        if not h.WINDOWS:
            cases.append(("a directory and a link where logs are named",
                          {"QDX.CTL": CTL + b"DOWNLOADLOG synchronet node.log\r\nDOWNLOADLOG wwiv link.log\r\n",
                           "stats.dat": b"", "node.log/": DIR, "real.log": old}, None, [], [
                              *head, unknown, line, b"! Unable to read download log node.log: Is a directory",
                              b"  DOWNLOADLOG wwiv link.log: read in the wwiv format",
                              b"! Unable to read download log link.log: a symbolic link, not a regular file"],
                          CHECK_FAILED))
            cases.append(("a directory in the positions file's place", {**board, "stats.dat.logs/": DIR}, None, [], [
                *head, b"! positions file stats.dat.logs: cannot be read: Is a directory"
                       b"; the run would count no download log"], CHECK_FAILED))
        for name, before, prepare, args, lines, code in cases:
            with self.subTest(name):
                ctl = before["QDX.CTL"].split(b"\r\n")[3:-1]
                logs = b", ".join(b"%s %s" % (c[12:].rsplit(None, 1)[0], n(c.rsplit(None, 1)[1])) for c in ctl)
                switches = b"--from-start" if args else None
                self.board(before)
                if "link.log" in before["QDX.CTL"].decode():
                    os.symlink("real.log", self.path("link.log"))
                if prepare:
                    prepare(self)
                files = snapshot(self.dir)
                result = self.run_program("--check", *args)
                expected = out(HEAD, *settings(b"stats.dat", b"top.bbs", log=b"qdx.log", logs=logs, switches=switches),
                               b"Files:", *lines, WHOLE_JOB if code == 0 else NOT_WHOLE_JOB)
                self.assertEqual(result.out.splitlines(), expected.splitlines(), "report")
                self.assertEqual(result.out, expected, "report")
                self.assertEqual((result.err, result.code), (b"", code))
                self.assertEqual(snapshot(self.dir), files, "files")

    def test_files_in_the_way(self):
        if h.WINDOWS:
            self.skipTest("the system's texts differ under Wine")
        cases = [
            ("the data file a directory", {"QDX.CTL": CTL, "stats.dat/": DIR},
             [b"! data file stats.dat: a directory, which the run cannot read" + KEPT, NO_DOWNLOADS, TOP_CREATED,
              NO_ANSI, LOG_CREATED], CHECK_FAILED),
            ("QDX.STA a directory", {"QDX.CTL": CTL, "stats.dat": b"", "QDX.STA/": DIR},
             [DATA_REPLACED, b"! update file QDX.STA: a directory, which the run cannot read", TOP_CREATED, NO_ANSI,
              LOG_CREATED], CHECK_FAILED),
            ("the display file a directory, the log's directory a file",
             {"QDX.CTL": CTL.replace(b"qdx.log", b"logs/qdx.log"), "stats.dat": b"", "top.bbs/": DIR, "logs": b""},
             [DATA_REPLACED, NO_DOWNLOADS, b"! display file top.bbs: a directory, which the run cannot write", NO_ANSI,
              b"! log file logs/qdx.log: cannot be looked at: Not a directory"], CHECK_FAILED),
            ("the data file in a missing directory", {"QDX.CTL": CTL.replace(b"stats.dat", b"data/stats.dat")},
             [b"! data file data/stats.dat: missing, and cannot be created: No such file or directory",
              NO_DOWNLOADS, TOP_CREATED, NO_ANSI, LOG_CREATED], CHECK_FAILED),
            ("a directory where the new data file goes", {"QDX.CTL": CTL, "stats.dat": b"", "stats.dat.new/": DIR},
             [b"! data file stats.dat: read, but cannot be replaced: stats.dat.new stands in the way, a directory"
              b"; QDX.STA would be kept for a later run", NO_DOWNLOADS, TOP_CREATED, NO_ANSI, LOG_CREATED],
             CHECK_FAILED),
            ("what a run that stopped left", {"QDX.CTL": CTL, "stats.dat": b"", "stats.dat.new": b"A.ZIP 1\r\n",
                                              "QDX.STA.claimed": b"A.ZIP\r\nB.ZIP\r\n"},
             [DATA_REPLACED,
              b"  stats.dat.new: left by a run that stopped; the run finishes or undoes that save first",
              NO_DOWNLOADS, TOP_CREATED, NO_ANSI, LOG_CREATED,
              b"  QDX.STA.claimed: 2 lines that a run which stopped claimed; counted first"], 0),
            ("what runs of this data file and of another that stopped left",
             {"QDX.CTL": CTL, "stats.dat": b"", "QDX.STA.stats.dat.claimed": b"A.ZIP\r\n",
              "stats.dat.commit": b"QDXTOP COMMIT\r\n", "stats.dat.logs.new": b"",
              "QDX.STA.stats.dat.7.counted": b"A.ZIP\r\nB.ZIP\r\nC.ZIP\r\n",
              "QDX.STA.stats.dat.14.counted": b"A.ZIP\r\nB.ZIP\r\n", "QDX.STA.B.DAT.claimed": b"X.ZIP\r\n"},
             [DATA_REPLACED, NO_DOWNLOADS, TOP_CREATED, NO_ANSI, LOG_CREATED,
              b"  QDX.STA.stats.dat.claimed: 1 line that a run which stopped claimed; counted first",
              b"  stats.dat.commit: left by a run that stopped; the run finishes or undoes that save first",
              b"  stats.dat.logs.new: left by a run that stopped; the run finishes or undoes that save first",
              b"  QDX.STA.B.DAT.claimed: left for the control file that names B.DAT; the run leaves it alone",
              b"  QDX.STA.stats.dat.14.counted: counted; the run deletes it once QDX no longer holds it open",
              b"  QDX.STA.stats.dat.7.counted: 2 lines past the 7 bytes counted; counted first"], 0),
        ]
        for name, before, files, code in cases:
            with self.subTest(name):
                lines = [*settings(before["QDX.CTL"].split(b"\r\n")[0].split()[1], b"top.bbs",
                                   log=before["QDX.CTL"].split(b"\r\n")[2].split()[1]), b"Files:", *files]
                self.checked(before, out(HEAD, *lines, WHOLE_JOB if code == 0 else NOT_WHOLE_JOB), code)

    def test_links(self):
        if h.WINDOWS:
            self.skipTest("links are Linux's here")
        self.board({"QDX.CTL": CTL, "real.dat": b"A.ZIP 1\r\n", "real.bbs": b"old\r\n"})
        os.symlink("real.dat", self.path("stats.dat"))
        os.symlink("real.bbs", self.path("top.bbs"))
        files = snapshot(self.dir)
        result = self.run_program("-n")
        other = b"a symbolic link, not a regular file"
        self.assertEqual(result.out, out(HEAD, *STANDARD, b"Files:",
                                         b"! data file stats.dat: " + other + b", which the run cannot read" + KEPT,
                                         NO_DOWNLOADS, b"! display file top.bbs: " + other + b", which the run will not write",
                                         NO_ANSI, LOG_CREATED, NOT_WHOLE_JOB))
        self.assertEqual(result.code, CHECK_FAILED)
        self.assertEqual(snapshot(self.dir), files)

    @unittest.skipIf(AS_ROOT, "root may read and write where the permission bits say no")
    def test_permissions(self):
        cases = [("stats.dat", 0o000, b"! data file stats.dat: cannot be read: Permission denied" + KEPT),
                 ("stats.dat", 0o444, b"! data file stats.dat: read, but cannot be replaced: Permission denied"
                                      b"; QDX.STA would be kept for a later run"),
                 ("QDX.STA", 0o000, b"! update file QDX.STA: cannot be read: Permission denied"
                                    b"; the run would leave it as it is"),
                 ("top.bbs", 0o444, b"! display file top.bbs: cannot be written: Permission denied")]
        for name, mode, line in cases:
            with self.subTest(name=name, mode=oct(mode)):
                self.board({"QDX.CTL": CTL, "stats.dat": b"", "QDX.STA": b"A.ZIP\r\n", "top.bbs": b""})
                os.chmod(self.path(name), mode)
                result = self.run_program("--check")
                os.chmod(self.path(name), 0o644)
                self.assertIn(line + b"\n", result.out)
                self.assertTrue(result.out.endswith(NOT_WHOLE_JOB + b"\n"), result.out)
                self.assertEqual(result.code, CHECK_FAILED)

    def test_switches_and_the_control_file(self):
        sta = b"A.ZIP\r\n"
        before = {"QDX.CTL": CTL, "other.ctl": b"TOPTEN top.bbs\r\n", "stats.dat": b"", "QDX.STA": sta}
        files = [TOP_CREATED, NO_ANSI, LOG_CREATED]
        for args, lines, code in (
                (["/M"], [*settings(b"stats.dat", b"top.bbs", log=b"qdx.log", switches=b"/M"), b"Files:",
                          b"  data file " + n(b"stats.dat") + b": read, not replaced (/M)",
                          b"  update file QDX.STA: not read (/M)", *files], 0),
                (["-ND"], [*settings(b"stats.dat", b"top.bbs", log=b"qdx.log", switches=b"/ND"), b"Files:",
                           DATA_REPLACED, b"  update file QDX.STA: 1 line to count; read in place and kept (/ND)",
                           *files], 0),
                (["/Cmissing.ctl"], [b"! control file " + n(b"missing.ctl") + b": cannot be opened: "
                                     + MISSING + b"; the run would stop there"], CHECK_FAILED)):
            with self.subTest(args=args):
                head = HEAD.replace(b"QDX.CTL", n(b"missing.ctl")) if args[0].startswith("/C") else HEAD
                self.checked(before, out(head, *lines, WHOLE_JOB if code == 0 else NOT_WHOLE_JOB), code, *args)

    def test_every_spelling_checks_and_the_usage_screen_wins(self):
        for args in (["--check"], ["-n"], ["-N"], ["--dry-run"], ["--Check", "--quiet"]):
            with self.subTest(args=args):
                self.board({"QDX.CTL": CTL, "stats.dat": b"", "QDX.STA": b"A.ZIP\r\n"})
                result = self.run_program(*args)
                self.assertTrue(result.out.startswith(HEAD + b"\n"), result.out)
                self.assertEqual((result.code, result.err), (0, b""))
                self.assertEqual(snapshot(self.dir), {"QDX.CTL": CTL, "stats.dat": b"", "QDX.STA": b"A.ZIP\r\n"})
        result = self.job({"QDX.CTL": CTL}, "-n", "/?")
        self.assertEqual(result.out, b"")
        self.assertIn(b"Usage: QDXTOP", result.err)


class QuietTest(BoardTest):
    """--quiet on every outcome of the nightly run: the console shows exactly
    the lines that ask for the sysop, and the log is as without it."""

    def quiet(self, before, err, files, out=b"", code=0, args=()):
        for quiet in ("--quiet", "-q", "-Q"):
            with self.subTest(quiet=quiet):
                result = self.job(before, quiet, *args)
                self.check(result, console(*err), files, out=out, code=code)

    def test_a_normal_night_is_silent(self):
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", b": Adding B.ZIP",
                    writing(b"stats.dat"), *scanning(10)]
        self.quiet({"QDX.CTL": CTL, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n"}, [],
                   {"QDX.CTL": CTL, "stats.dat": b"A.ZIP 2\r\nB.ZIP 1\r\n",
                    "top.bbs": display_file(10, [(b"A.ZIP", 2), (b"B.ZIP", 1)]), "qdx.log": Log(log_section(*messages))})

    def test_a_night_without_downloads_is_silent(self):
        messages = [reading(b"stats.dat"), NO_UPDATE_FILE, *scanning(10)]
        self.quiet({"QDX.CTL": CTL, "stats.dat": b"A.ZIP 1\r\n"}, [],
                   {"QDX.CTL": CTL, "stats.dat": b"A.ZIP 1\r\n", "top.bbs": display_file(10, [(b"A.ZIP", 1)]),
                    "qdx.log": Log(log_section(*messages))})

    def test_every_failure_line_is_shown(self):
        created = CTL.replace(b"stats.dat", b"nodir/stats.dat")
        cannot_create = b"! Unable to create " + n(b"nodir/stats.dat") + b"!"
        self.quiet({"QDX.CTL": created, "QDX.STA": b"A.ZIP\r\n"}, [cannot_create],
                   {"QDX.CTL": created, "QDX.STA": b"A.ZIP\r\n", "top.bbs": display_file(10),
                    "qdx.log": Log(log_section(cannot_create, *scanning(10)))})
        unsaved = b"! Unable to save new stats"
        self.quiet({"QDX.CTL": CTL, "stats.dat": b"A.ZIP 1\r\n", "stats.dat.new/": DIR, "QDX.STA": b"A.ZIP\r\n"},
                   [unsaved],
                   {"QDX.CTL": CTL, "stats.dat": b"A.ZIP 1\r\n", "stats.dat.new/": DIR, "QDX.STA": b"A.ZIP\r\n",
                    "top.bbs": display_file(10, [(b"A.ZIP", 2)]),
                    "qdx.log": Log(log_section(reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2",
                                               unsaved, *scanning(10)))})
        if not h.WINDOWS:
            unreadable = b"! Unable to read stats.dat: Is a directory"
            self.quiet({"QDX.CTL": CTL, "stats.dat/": DIR, "QDX.STA": b"A.ZIP\r\n"}, [unreadable],
                       {"QDX.CTL": CTL, "stats.dat/": DIR, "QDX.STA": b"A.ZIP\r\n",
                        "qdx.log": Log(log_section(unreadable))})

    def test_no_control_file_is_one_line(self):
        self.quiet({}, [b"! Unable to open QDX.CTL"], {})

    def test_a_fatal_error_is_its_report(self):
        ctl = CTL.replace(b"top.bbs", b"nodir/TOP.BBS")
        report, code = fatal(2, b"No such file or directory", b"creating " + n(b"nodir/TOP.BBS"), 3)
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10, b"nodir/TOP.BBS")]
        self.quiet({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"}, [],
                   {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 2\r\n",
                    "qdx.log": Log(log_lines(BEGIN, *messages, b"! " + report))},
                   out=report + console_end(), code=code)

    def test_the_usage_screen_comes_without_the_banner(self):
        result = self.job({"QDX.CTL": CTL}, "-q", "/?")
        self.check(result, console(*h.USAGE_SCREEN), {"QDX.CTL": CTL})


class QuietInterruptTest(WaitTest):
    def test_ctrl_c_shows_nothing(self):
        ctl = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\nTOPTEN top.bbs\r\n"
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        os.mkfifo(self.path("top.bbs"))
        result = self.interrupt(self.start("--quiet"), time.time())
        self.check_report(result, b"", 255)
        self.assertEqual(result.err, b"")
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10)]
        with open(self.path("qdx.log"), "rb") as handle:
            self.assertEqual(result.masker.log(handle.read()), log_lines(BEGIN, *messages))


class RefusedTest(BoardTest):
    BOARD = {"QDX.CTL": CTL + b"TOPTENANSI top.ans\r\n", "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"}

    def test_guesses_touch_nothing(self):
        for args in (["-v"], ["-help"], ["-version"], ["-dry-run"], ["-"], ["--"], ["-x", "/?"], ["/?", "-x"],
                     ["/ND", "-quiet"], ["--check", "--checks"], ["-q", "-nq"]):
            with self.subTest(args=args):
                refused = next(a for a in args if a not in ("/?", "/ND", "--check", "-q"))
                result = self.job(self.BOARD, *args)
                self.check(result, console(b'qdxtop: unknown option "' + refused.encode() + b'" (see qdxtop --help)'),
                           dict(self.BOARD), code=REFUSED)

    def test_check_is_c_with_a_name_and_from_start_is_an_option(self):
        result = self.job(self.BOARD, "-check", "-q")
        self.check(result, console(b"! Unable to open " + n(b"heck")), dict(self.BOARD))
        result = self.job(self.BOARD, "--from-start", "/M", "-q")
        self.check(result, b"", {**self.BOARD, "top.bbs": display_file(10, [(b"A.ZIP", 1)]),
                                 "top.ans": self.read_back("top.ans"),
                                 "qdx.log": Log(log_section(reading(b"stats.dat"), *scanning(10),
                                                            b"* Creating " + n(b"top.ans")))})

    def read_back(self, name):
        with open(self.path(name), "rb") as handle:
            return handle.read()


if __name__ == "__main__":
    sys.exit(h.main())
