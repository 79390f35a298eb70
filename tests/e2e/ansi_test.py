#!/usr/bin/env python3
"""End-to-end tests of the ANSI display file, the preview (--show) and the
Unix-style options (--version, --help, refused long options).

The ANSI file is checked against the display file written in the same run,
through the rule that turns one into the other; the preview is checked
byte for byte, and in a real terminal (tmux) for what a caller sees.

usage: ansi_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from harness import (BANNER, BEGIN, BoardTest, DIR, Log, READING_UPDATE, USAGE_SCREEN, console,  # noqa: E402
                     console_end, display_file, fatal, log_lines, native, reading, run_console, scanning,
                     writing)

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
REFUSED = 250
# The board's colour numbers (blue 1, green 2, red 4) in ANSI's order (red 1, green 2, blue 4).
ANSI_NUMBER = [0, 4, 2, 6, 1, 5, 3, 7]
COLOUR_RE = re.compile(rb"\x16\x01\x10(.)", re.S)


def date_text(seconds):
    t = time.localtime(seconds)
    return b"%02d %s %04d" % (t.tm_mday, MONTHS[t.tm_mon - 1].encode(), t.tm_year)


def sgr(colour):
    bold = b"1;" if colour & 0x08 else b""
    return b"\x1b[0;" + bold + b"3%d;4%dm" % (ANSI_NUMBER[colour & 7], ANSI_NUMBER[(colour >> 4) & 7])


def ansi_by_rule(display, date):
    """The ANSI form of a display file, by the rule of its bytes."""
    lines = display.split(b"\r\n")
    assert lines[-1] == b"" and lines[0].startswith(b"\x0c") and lines[-2].endswith(b"\x01\x0c"), display
    lines[0] = b"\x1b[2J\x1b[H" + lines[0][1:]
    lines[-2] = lines[-2][:-2]
    text = b"\r\n".join(lines)
    assert text.count(b"\x06\x04") == 1
    text = text.replace(b"\x06\x04", date)
    return COLOUR_RE.sub(lambda m: sgr(m.group(1)[0]), text) + b"\x1b[0m"


def preview_of(display, date):
    """What --show prints for a display file of the program's own layout."""
    assert display.startswith(b"\x0c") and display.endswith(b"\x01\x0c\r\n")
    text = (display[1:-4] + b"\r\n").replace(b"\x06\x04", date)
    text = COLOUR_RE.sub(lambda m: sgr(m.group(1)[0]), text).replace(b"\r\n", b"\n")
    # The layout's other bytes are ASCII or of the upper half: the codec is
    # code page 437 as Python knows it.
    return text.decode("cp437").encode("utf-8") + b"\x1b[0m"


# --help says what /M does in today's words; /? keeps the usage screen as it is.
HELP = [line.replace(b"Create Mecca file only.", b"Write the display files from the data file, count nothing.")
        for line in USAGE_SCREEN[:-1]] + [
    b"   --check, -n   = Check the control file and the board's files; change nothing.",
    b"   --quiet, -q   = Show only the lines that ask for the sysop (for cron).",
    b"   --from-start  = Count download logs new to the run from their start.",
    b"   --show <File> = Show a display file (any terminal form) as a caller sees it.",
    b"   --board <Dir> = Run in the board's directory, as the account that owns it.",
    b"   --version     = Show the program's name and version.",
    b"   --help, -h    = Show this help screen on standard output.",
    b"",
]


def stdout_lines(*lines):
    return b"".join(line + b"\n" for line in lines)


class AnsiBoardTest(BoardTest):
    def run_timed(self, *args, stdin=None):
        """A run, with the local dates it may have written (two when it spans midnight)."""
        started = time.time()
        result = self.run_program(*args, stdin=stdin)
        result.dates = {date_text(started), date_text(time.time())}
        return result

    def check_printed(self, result, files, out, err=b"", code=0):
        """A run that printed what it was asked on standard output (no fatal report there)."""
        self.assertEqual(result.out, out, "standard output (exit code %s, console %r)" % (result.code, result.err[:400]))
        self.assertEqual(result.masker.figures(result.err), err, "console")
        self.assertEqual(result.code, code, "exit code")
        self.check_files(result.masker, files)

    def read(self, name):
        with open(self.path(name), "rb") as handle:
            return handle.read()

    def ansi_written(self, result, name, display):
        """The ANSI file left, after checking it against the display file by the rule."""
        written = self.read(name)
        self.assertIn(written, {ansi_by_rule(display, d) for d in result.dates})
        return written


# ---- The ANSI display file --------------------------------------------------------


class AnsiFileTest(AnsiBoardTest):
    def ranked_run(self, n, data, ranked):
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nTOPTENANSI top.ans\r\nTOP %d\r\n" % n
        self.board({"QDX.CTL": ctl, "stats.dat": data})
        result = self.run_timed("/M")
        display = display_file(n, ranked)
        ansi = self.ansi_written(result, "top.ans", display)
        self.check(result, run_console(reading(b"stats.dat"), *scanning(n), b"* Creating " + native(b"top.ans")),
                   {"QDX.CTL": ctl, "stats.dat": data, "top.bbs": display, "top.ans": ansi})
        return ansi

    def test_empty_board(self):
        ctl = b"TOPTEN top.bbs\r\nTOPTENANSI top.ans\r\n"
        self.board({"QDX.CTL": ctl})
        result = self.run_timed()
        ansi = self.ansi_written(result, "top.ans", display_file(10))
        self.check(result, run_console(*scanning(10), b"* Creating " + native(b"top.ans")),
                   {"QDX.CTL": ctl, "top.bbs": display_file(10), "top.ans": ansi})
        # Written out once by hand: the first line, a rank line, the end.
        self.assertTrue(ansi.startswith(b"\x1b[2J\x1b[H\x1b[0;1;33;40mTop 10 downloads as of "))
        self.assertIn(b"\r\n            \x1b[0;1;32;40m10      \r\n", ansi)
        self.assertTrue(ansi.endswith(b"\x1b[0;34;40m" + b"\xc4" * 70 + b"\x1b[0;37;40m\r\n"
                                      b"\x1b[0;1;37;40m\r\n\x1b[0m"))

    def test_one_rank(self):
        ansi = self.ranked_run(1, b"A.ZIP 1\r\nB.ZIP 2\r\n", [(b"B.ZIP", 2)])
        self.assertIn(b"\x1b[0;1;32;40m 1      \x1b[0;1;36;40mB.ZIP" + b" " * 19 + b"\x1b[0;1;35;40m2\r\n", ansi)
        self.assertEqual(ansi.count(b"\r\n"), 9)

    def test_twenty_five_ranks(self):
        data = b"".join(b"F%02d.ZIP %d\r\n" % (i, 100 - i) for i in range(1, 13))
        ansi = self.ranked_run(25, data, [(b"F%02d.ZIP" % i, 100 - i) for i in range(1, 13)])
        self.assertEqual(ansi.count(b"\r\n"), 33)

    def test_ties(self):
        for n, data, ranked in (
                (3, b"ALPHA 5\r\nBETA 5\r\nGAMMA 7\r\n", [(b"GAMMA", 7), (b"BETA", 5), (b"ALPHA", 5)]),
                (2, b"ALPHA 5\r\nBETA 5\r\nGAMMA 7\r\n", [(b"GAMMA", 7), (b"BETA", 5)])):
            with self.subTest(n=n):
                self.ranked_run(n, data, ranked)

    def test_ansi_form_alone_and_its_name(self):
        # No TOPTEN: the display pass writes the ANSI form only. The name
        # keeps its case on Linux, and may hold a directory.
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTENANSI other.ans\r\ntoptenansi art/Top.Ans\r\nTOP 2\r\n"
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 4\r\n", "art/": DIR})
        result = self.run_timed("/M")
        ansi = self.ansi_written(result, "art/Top.Ans", display_file(2, [(b"A.ZIP", 4)]))
        self.check(result, run_console(reading(b"stats.dat"), b"# Scanning for top 2",
                                       b"* Creating " + native(b"art/Top.Ans")),
                   {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 4\r\n", "art/": DIR, "art/Top.Ans": ansi})

    def test_keyword_without_value_cancels_it(self):
        ctl = b"TOPTEN top.bbs\r\nTOPTENANSI top.ans\r\nTOPTENANSI\r\n"
        result = self.job({"QDX.CTL": ctl})
        self.check(result, run_console(*scanning(10)), {"QDX.CTL": ctl, "top.bbs": display_file(10)})

    def test_ansi_file_in_a_missing_directory_is_fatal(self):
        ctl = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\nTOPTEN top.bbs\r\nTOPTENANSI nodir/TOP.ANS\r\n"
        result = self.job({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        report, code = fatal(2, b"No such file or directory", b"creating " + native(b"nodir/TOP.ANS"), 3)
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10), b"* Creating " + native(b"nodir/TOP.ANS")]
        self.check(result, console(*BANNER, b"", BEGIN, *messages), out=report + console_end(), code=code,
                   files={"QDX.CTL": ctl, "stats.dat": b"A.ZIP 2\r\n",
                          "top.bbs": display_file(10, [(b"A.ZIP", 2)]),
                          "qdx.log": Log(log_lines(BEGIN, *messages, b"! " + report))})


# ---- The command line of a Unix tool ----------------------------------------------


class UnixOptionsTest(AnsiBoardTest):
    # A board that a run would change: QDX.STA deleted, the data file, log and
    # display file written.
    BOARD = {"QDX.CTL": b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nLOGFILE qdx.log\r\n",
             "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"}

    def test_version(self):
        for args in (["--version"], ["--VERSION", "/ND"], ["/M", "--version", "--bogus"]):
            with self.subTest(args=args):
                result = self.job(self.BOARD, *args)
                self.check_printed(result, dict(self.BOARD), out=b"QDXTOP 1.06\n")

    def test_help_on_standard_output(self):
        for args in (["--help"], ["-h"], ["-H"], ["--Help", "/ND"]):
            with self.subTest(args=args):
                result = self.job(self.BOARD, *args)
                self.check_printed(result, dict(self.BOARD), out=stdout_lines(*HELP))

    def test_dos_usage_screen_keeps_the_console(self):
        result = self.job(self.BOARD, "/?", "--help")
        self.check(result, console(*BANNER, *USAGE_SCREEN), dict(self.BOARD))

    def test_unknown_long_options_are_refused_before_any_file_is_touched(self):
        for args, named in ((["--dry-runs"], b'unknown option "--dry-runs"'),
                            (["--ND"], b'unknown option "--ND"'),
                            (["/ND", "--"], b'unknown option "--"'),
                            (["--versions"], b'unknown option "--versions"'),
                            (["--show"], b"--show needs the name of a display file"),
                            (["--show="], b"--show needs the name of a display file")):
            with self.subTest(args=args):
                result = self.job(self.BOARD, *args)
                self.check(result, console(b"qdxtop: " + named + b" (see qdxtop --help)"), dict(self.BOARD),
                           code=REFUSED)


# ---- The preview ----------------------------------------------------------------------


class PreviewTest(AnsiBoardTest):
    CTL = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\nTOPTENANSI top.ans\r\nLOGFILE qdx.log\r\nTOP 3\r\n"
    DATA = b"A.ZIP 3\r\nC:\\FILES\\B.ZIP 5\r\n"

    def written_board(self):
        """A board after a run that wrote both forms; its files."""
        self.board({"QDX.CTL": self.CTL, "stats.dat": self.DATA})
        result = self.run_timed("/M")
        self.assertEqual(result.code, 0, result.err)
        return h.snapshot(self.dir), result.dates

    def test_both_forms_show_the_same(self):
        files, dates = self.written_board()
        display = self.read("top.bbs")
        shown = {}
        for name in ("top.bbs", "top.ans", "./top.ans"):
            started = time.time()
            result = self.run_program("--show", name)
            today = {date_text(started), date_text(time.time())}
            # Reads the file and nothing else: no banner, no log, no file changed.
            self.check_printed(result, files, out=result.out)
            self.assertIn(result.out, {preview_of(display, d) for d in today | dates}, name)
            shown[name] = result.out
        self.assertEqual(shown["top.bbs"], shown["top.ans"])
        self.assertIn("─".encode() * 70, shown["top.bbs"])

    def test_code_page_characters_become_utf8(self):
        upper = bytes(range(0x80, 0x100))
        self.board({"art.bbs": b"\x16\x01\x10\x1f" + upper + b"\r\n\x02\x03\r\n"})
        result = self.run_program("--show=art.bbs")
        self.check_printed(result, {"art.bbs": b"\x16\x01\x10\x1f" + upper + b"\r\n\x02\x03\r\n"},
                           out=b"\x1b[0;1;37;44m" + upper.decode("cp437").encode() + "\n☻♥\n".encode() + b"\x1b[0m")

    def test_missing_or_unreadable_file(self):
        for files, name, code, text in (({}, "nothere.bbs", 2, b"No such file or directory"),
                                        ({"top.bbs/": DIR}, "top.bbs", 21, b"Is a directory")):
            with self.subTest(name=name):
                result = self.job(files, "--show", name)
                self.assertEqual(result.out, b"")
                self.assertNotEqual(result.code, 0)
                prefix = b"qdxtop: cannot show " + name.encode() + b": "
                self.assertTrue(result.err.startswith(prefix), result.err)
                self.assertTrue(result.err.endswith(console_end()))
                self.assertEqual(result.err.count(b"\n"), 1)
                self.check_files(result.masker, files)
                if not h.WINDOWS:
                    self.assertEqual(result.code, code)
                    self.assertEqual(result.err, console(prefix + text + b" (opening " + name.encode() + b")"))


# ---- The preview in a real terminal ------------------------------------------------


def screen_cells(captured):
    """The cells of a tmux pane read with capture-pane -e: rows of (char, fg, bg, bold)."""
    fg, bg, bold = None, None, False
    rows = []
    for line in captured.split("\n"):
        row = []
        for token in re.findall(r"\x1b\[([0-9;]*)m|(.)", line):
            params, char = token
            if not char:
                for p in [int(x) if x else 0 for x in params.split(";")]:
                    if p == 0:
                        fg, bg, bold = None, None, False
                    elif p == 1:
                        bold = True
                    elif p == 22:
                        bold = False
                    elif 30 <= p <= 37:
                        fg = p - 30
                    elif p == 39:
                        fg = None
                    elif 40 <= p <= 47:
                        bg = p - 40
                    elif p == 49:
                        bg = None
                continue
            row.append((char, fg, bg, bold))
        rows.append(row)
    return rows


def row_text(row):
    return "".join(cell[0] for cell in row)


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
@unittest.skipIf(sys.platform == "win32", "tmux runs on POSIX systems")
class TerminalTest(AnsiBoardTest):
    def show_in_tmux(self, name):
        """Runs --show in a fresh tmux pane after a line of its own; the pane's cells."""
        socket = os.path.join(self.root, "tmux-%s" % name.replace(".", "-"))
        command = "printf 'BEFORE\\n'; %s --show %s; echo \"[exit $?]\"; sleep 60" % (
            " ".join(h.EMULATOR + [h.PROGRAM]), name)
        # tmux runs the pane's command with $SHELL, or else the user's login
        # shell, which for a service account is nologin: name a real one.
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", WINEDEBUG="-all", SHELL="/bin/sh")
        env.pop("TMUX", None)
        tmux = ["tmux", "-u", "-S", socket, "-f", os.devnull]
        subprocess.run(tmux + ["new-session", "-d", "-x", "100", "-y", "30", "-c", self.dir, command],
                       env=env, check=True, timeout=30)
        try:
            deadline = time.time() + 60
            while True:
                captured = subprocess.run(tmux + ["capture-pane", "-p", "-e"], env=env, check=True, timeout=30,
                                          stdout=subprocess.PIPE).stdout.decode("utf-8")
                if "[exit " in captured or time.time() > deadline:
                    break
                time.sleep(0.05)
        finally:
            subprocess.run(tmux + ["kill-server"], env=env, timeout=30, stderr=subprocess.DEVNULL)
        return screen_cells(captured)

    def test_colours_and_box_characters_on_the_screen(self):
        self.board({"QDX.CTL": PreviewTest.CTL, "stats.dat": PreviewTest.DATA})
        self.assertEqual(self.run_timed("/M").code, 0)
        screens = {}
        for name in ("top.bbs", "top.ans"):
            rows = self.show_in_tmux(name)
            texts = [row_text(row) for row in rows]
            # Nothing cleared the screen; the preview follows the line before it.
            self.assertEqual(texts[0], "BEFORE")
            self.assertRegex(texts[1], r"^Top 3 downloads as of \d\d [A-Z][a-z][a-z] \d{4}$")
            self.assertIn("[exit 0]", texts)
            end = texts.index("[exit 0]")
            screens[name] = rows[1:end]
            # (char, fg, bg, bold) per cell: yellow 3, blue 4, white 7, green 2, cyan 6, magenta 5, black 0.
            self.assertEqual({cell[1:] for cell in rows[1]}, {(3, 0, True)})
            for rule in (rows[2], rows[end - 2]):
                self.assertEqual(rule, [("─", 4, 0, False)] * 70)
            header = rows[4]
            self.assertEqual(row_text(header).strip(), "Ranking   Filename            Downloads")
            self.assertEqual({cell[1:] for cell in header[10:]}, {(7, 0, True)})
            first = rows[5]
            self.assertEqual(row_text(first), "             1      B.ZIP                   5")
            self.assertEqual(first[13][1:], (2, 0, True))
            self.assertEqual(first[20][1:], (6, 0, True))
            self.assertEqual(first[44][1:], (5, 0, True))
            credit = rows[end - 3]
            self.assertTrue(row_text(credit).startswith("        Generated by QDXTOP"))
            self.assertEqual({cell[1:] for cell in credit}, {(7, 0, False)})
            # The colours are reset after the preview.
            self.assertEqual({cell[1:] for cell in rows[end]}, {(None, None, False)})
        self.assertEqual(screens["top.bbs"], screens["top.ans"])


if __name__ == "__main__":
    sys.exit(h.main())
