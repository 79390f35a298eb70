#!/usr/bin/env python3
"""End-to-end tests of the display's further forms: the terminal forms (UTF-8,
Ctrl-A, pipe, @X, ASCII) checked against the display file of the same run
through each form's rule, the web page through tidy and a real browser, the
JSON data through Python's json and jq, and --show of each form in tmux.

usage: forms_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
"""

import html
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from harness import (BANNER, BEGIN, console, console_end, display_file, fatal, native, reading,  # noqa: E402
                     run_console)
import ansi_test  # noqa: E402
from ansi_test import AnsiBoardTest, ansi_by_rule, row_text, sgr  # noqa: E402

REFUSED = 250
# Every display file in the order a run writes them.
FORMS = [(b"TOPTEN", "top.bbs"), (b"TOPTENANSI", "top.ans"), (b"TOPTENUTF8", "top.utf8"),
         (b"TOPTENCTRLA", "top.msg"), (b"TOPTENPIPE", "top.pip"), (b"TOPTENPCB", "top.pcb"),
         (b"TOPTENASCII", "top.txt"), (b"TOPTENHTML", "top.html"), (b"TOPTENJSON", "top.json")]
TERMINAL = ["top.ans", "top.utf8", "top.msg", "top.pip", "top.pcb", "top.txt"]
ANSI_NUMBER = [0, 4, 2, 6, 1, 5, 3, 7]


def control(n, forms=FORMS, extra=b""):
    lines = b"QDXSTATFILE stats.dat\r\n" + b"".join(b"%s %s\r\n" % (k, f.encode()) for k, f in forms)
    return lines + extra + b"TOP %d\r\n" % n


# ---- The rules, from the bytes of the display file ----------------------------------


def colour(form, c):
    a = c & 0x7F
    f, b = a & 15, (a >> 4) & 7
    if form in ("top.ans", "top.utf8"):
        return sgr(c)
    if form == "top.msg":
        return (b"\x01N" + (b"\x01H" if f >= 8 else b"") + b"\x01" + b"KBGCRMYW"[f & 7:(f & 7) + 1] +
                (b"\x01%d" % ANSI_NUMBER[b] if b else b""))
    if form == "top.pip":
        return b"|%02d|%02d" % (f, 16 + b)
    if form == "top.pcb":
        return b"@X%X%X" % (b, f)
    return b""


CLEAR = {"top.ans": b"\x1b[2J\x1b[H", "top.utf8": b"\x1b[2J\x1b[H", "top.msg": b"\x01L", "top.pip": b"",
         "top.pcb": b"@CLS@", "top.txt": b""}
RULE_CHAR = {"top.utf8": "\u2500".encode(), "top.txt": b"-"}
END = {"top.ans": b"\x1b[0m", "top.utf8": b"\x1b[0m", "top.msg": b"\x01N", "top.pip": b"|07|16",
       "top.pcb": b"@X07", "top.txt": b""}


def printable(name):
    """A name with its control bytes as '?', as every form writes it."""
    return bytes(b"?"[0] if c < 0x20 or c == 0x7F else c for c in name)


def name_by_rule(form, name):
    name = printable(name)
    if form == "top.utf8":
        try:
            text = name.decode("utf-8")
            return "".join("?" if 0x80 <= ord(ch) <= 0x9F or 0x202A <= ord(ch) <= 0x202E or 0x2066 <= ord(ch) <= 0x2069
                           else ch for ch in text).encode()
        except UnicodeDecodeError:
            return name.decode("cp437").encode()
    if form == "top.pip":
        return name.replace(b"|", b"\xb3")
    if form in ("top.pcb", "top.msg"):
        return name.replace(b"@", b"?")
    if form == "top.txt":
        return bytes(b"?"[0] if c >= 0x80 else c for c in name)
    return name


def columns_of(text):
    """The columns a terminal gives text: none for a combining mark, two for a wide character."""
    return sum(0 if unicodedata.combining(ch) else 2 if unicodedata.east_asian_width(ch) in "WF" else 1
               for ch in text)


def codes_by_rule(form, text, date):
    out, i = b"", 0
    while i < len(text):
        if text[i:i + 3] == b"\x16\x01\x10":
            out += colour(form, text[i + 3])
            i += 4
        elif text[i:i + 2] == b"\x06\x04":
            out += date
            i += 2
        elif text[i] == 0xC4:
            out += RULE_CHAR.get(form, b"\xc4")
            i += 1
        else:
            out += text[i:i + 1]
            i += 1
    return out


def form_by_rule(form, display, date):
    """A terminal form of a display file, by the form's rule."""
    lines = display.split(b"\r\n")
    assert lines.pop() == b""
    out = []
    for i, line in enumerate(lines):
        if i == 0:
            line = line[1:]
        if i == len(lines) - 1:
            line = line[:-2]
        count = line.rfind(b"\x16\x01\x10\x8d")
        if i >= 4 and line[24:28] == b"\x16\x01\x10\x8b" and count > 28:
            field = line[28:count]
            name = field.rstrip(b" ")
            written = name_by_rule(form, name)
            # A UTF-8 terminal gives a character one column, whatever its bytes.
            columns = columns_of(written.decode()) if form == "top.utf8" else len(name)
            spelt = codes_by_rule(form, line[:28], date) + written + b" " * max(0, 24 - columns)
            # Only the board's own form lets a long name run into its count.
            if columns >= 24:
                spelt += b" "
            spelt += codes_by_rule(form, line[count:], date)
        else:
            spelt = codes_by_rule(form, line, date)
        if i == 0:
            spelt = CLEAR[form] + spelt
        if i == len(lines) - 1 and form == "top.txt" and not spelt:
            continue
        out.append(spelt + b"\r\n")
    return b"".join(out) + END[form]


def shown_utf8(name):
    return name_by_rule("top.utf8", name.replace(b"\\", b"/").rsplit(b"/", 1)[-1]).decode()


# A board with names of every kind: directories, 24 and 25 characters,
# control bytes, codes of the forms, upper-half bytes, valid and invalid UTF-8,
# a direction control.
NAMES = [
    (b"C:\\FILES\\GAME.ZIP", 90), (b"files/games/doom.zip", 80), (b"N" * 24, 70), (b"D:\\" + b"L" * 25, 60),
    (b"CTRL\x1b[2J\x07\x7f.ZIP", 50), (b"PIPE|15|16.ZIP", 40), (b"@X1F@SYSOP@.ZIP", 30),
    (b"\x80\xc4\xff.ZIP", 20), (b"CAF\xc3\x89.ZIP", 10), (b"C1\xc2\x9b31m.ZIP", 5), (b"<b>&\"'.ZIP", 3),
    ("RLO\u202egpj.exe".encode(), 2),
]


def data_of(names):
    return b"".join(b"%s %d\r\n" % (name, count) for name, count in sorted(names))


def shown(name):
    return name.replace(b"\\", b"/").rsplit(b"/", 1)[-1]


class FormsBoardTest(AnsiBoardTest):
    def all_forms_run(self, n, names, ranked):
        data = data_of(names)
        ctl = control(n)
        self.board({"QDX.CTL": ctl, "stats.dat": data})
        result = self.run_timed("/M")
        display = display_file(n, [(shown(name), count) for name, count in ranked])
        files = {"QDX.CTL": ctl, "stats.dat": data, "top.bbs": display}
        for form in TERMINAL:
            written = self.read(form)
            rules = {form_by_rule(form, display, d) for d in result.dates}
            self.assertIn(written, rules, form)
            files[form] = written
        # The ANSI form as it always was, for names without control bytes.
        self.assertIn(self.read("top.ans"), {ansi_by_rule(display, d) for d in result.dates})
        files["top.html"] = self.read("top.html")
        files["top.json"] = self.read("top.json")
        creating = [b"* Creating " + native(f.encode()) for _, f in FORMS]
        self.check(result, run_console(reading(b"stats.dat"), b"# Scanning for top %d" % n, *creating), files)
        return result


# ---- The terminal forms ----------------------------------------------------------------


class FormsTest(FormsBoardTest):
    def test_every_form_by_its_rule(self):
        for n, names, ranked in (
                (10, [], []),
                (1, [(b"A.ZIP", 1), (b"B.ZIP", 2)], [(b"B.ZIP", 2)]),
                (25, [(b"F%02d.ZIP" % i, 100 - i) for i in range(1, 13)],
                 [(b"F%02d.ZIP" % i, 100 - i) for i in range(1, 13)]),
                (3, [(b"ALPHA", 5), (b"BETA", 5), (b"GAMMA", 7)], [(b"GAMMA", 7), (b"BETA", 5), (b"ALPHA", 5)]),
                (2, [(b"ALPHA", 5), (b"BETA", 5), (b"GAMMA", 7)], [(b"GAMMA", 7), (b"BETA", 5)])):
            with self.subTest(n=n, names=len(names)):
                self.all_forms_run(n, names, ranked)

    def test_names_of_every_kind(self):
        ranked = sorted(NAMES, key=lambda item: -item[1])
        data = data_of(NAMES)
        ctl = control(12)
        self.board({"QDX.CTL": ctl, "stats.dat": data})
        result = self.run_timed("/M")
        self.assertEqual(result.code, 0, result.err)
        display = display_file(12, [(printable(shown(name)), count) for name, count in ranked])
        self.assertEqual(self.read("top.bbs"), display)
        for form in TERMINAL:
            with self.subTest(form=form):
                self.assertIn(self.read(form), {form_by_rule(form, display, d) for d in result.dates})
        # Written out: what each form makes of the names that hold its codes.
        self.assertIn(b"CTRL?[2J??.ZIP", self.read("top.bbs"))
        self.assertIn(b"CTRL?[2J??.ZIP", self.read("top.ans"))
        self.assertIn(b"PIPE\xb315\xb316.ZIP", self.read("top.pip"))
        self.assertIn(b"?X1F?SYSOP?.ZIP", self.read("top.pcb"))
        self.assertIn(b"?X1F?SYSOP?.ZIP", self.read("top.msg"))
        self.assertIn("CAFÉ.ZIP".encode(), self.read("top.utf8"))
        self.assertIn("Ç─\u00a0.ZIP".encode(), self.read("top.utf8"))
        self.assertIn(b"N" * 24 + b" 70\r\n", self.read("top.txt"))
        self.assertIn(b"L" * 25 + b" 60\r\n", self.read("top.txt"))
        self.assertIn(b"L" * 25 + b" |13|1660\r\n", self.read("top.pip"))
        self.assertIn(b"L" * 25 + b"\x16\x01\x10\x8d60\r\n", self.read("top.bbs"))
        self.assertIn(b"RLO?gpj.exe", self.read("top.utf8"))
        self.assertTrue(all(c < 0x80 for c in self.read("top.txt")))

    def test_a_form_named_alone_runs_the_display_pass(self):
        for keyword, name in FORMS[2:]:
            with self.subTest(keyword=keyword):
                ctl = b"QDXSTATFILE stats.dat\r\n%s %s\r\ntop 2\r\n" % (keyword.lower(), name.encode())
                result = self.job({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 4\r\n"}, "/M")
                self.assertEqual(result.code, 0, result.err)
                left = {n.upper() for n in h.snapshot(self.dir)}
                self.assertEqual(left, {"QDX.CTL", "STATS.DAT", name.upper()})
                self.assertIn(b"* Creating " + native(name.encode()) + console_end(), result.err)

    def test_keyword_without_value_cancels_it(self):
        ctl = control(10, forms=[(b"TOPTEN", "top.bbs"), (b"TOPTENPIPE", "top.pip")], extra=b"TOPTENPIPE\r\n")
        data = b"A.ZIP 1\r\n"
        result = self.job({"QDX.CTL": ctl, "stats.dat": data}, "/M")
        self.check(result, run_console(reading(b"stats.dat"), b"# Scanning for top 10",
                                       b"* Creating " + native(b"top.bbs")),
                   {"QDX.CTL": ctl, "stats.dat": data, "top.bbs": display_file(10, [(b"A.ZIP", 1)])})

    def test_a_form_in_a_missing_directory_is_fatal_after_the_earlier_forms(self):
        forms = [(b"TOPTEN", "top.bbs"), (b"TOPTENCTRLA", "top.msg"), (b"TOPTENPCB", "nodir/top.pcb"),
                 (b"TOPTENJSON", "top.json")]
        ctl = control(10, forms=forms)
        data = b"A.ZIP 1\r\n"
        result = self.job({"QDX.CTL": ctl, "stats.dat": data}, "/M")
        report, code = fatal(2, b"No such file or directory", b"creating " + native(b"nodir/top.pcb"), 3)
        messages = [reading(b"stats.dat"), b"# Scanning for top 10", b"* Creating " + native(b"top.bbs"),
                    b"* Creating " + native(b"top.msg"), b"* Creating " + native(b"nodir/top.pcb")]
        self.check(result, console(*BANNER, b"", BEGIN, *messages), out=report + console_end(), code=code,
                   files={"QDX.CTL": ctl, "stats.dat": data, "top.bbs": display_file(10, [(b"A.ZIP", 1)]),
                          "top.msg": self.read("top.msg")})
        self.assertTrue(self.read("top.msg").endswith(b"\x01N\x01H\x01W\r\n\x01N"))


# ---- What the display says: TITLE, CREDIT, EMPTYRANKS, TOP up to 100 ------------------


def own_display(n, ranked, title, credit):
    """The display file with the board's title (its {N} and {DATE} filled)
    and credit (None: no credit line), and no empty ranks; rank 100 ends in
    the column of the others."""
    lines = display_file(n, ranked).replace(b" " * 12 + h.attr(0x8A) + b"100", b" " * 11 + h.attr(0x8A) + b"100")
    lines = lines.split(b"\r\n")
    lines[0] = (b"\x0c" + h.attr(0x8E) + title.replace(b"{N}", b"%d" % n).replace(b"{DATE}", b"\x06\x04") +
                h.attr(0x87))
    credit_at = 5 + n
    lines[credit_at] = None if credit is None else h.attr(0x87) + b" " * 8 + credit
    del lines[4 + len(ranked):4 + n]
    return b"\r\n".join(line for line in lines if line is not None)


class DisplayTextTest(FormsBoardTest):
    TITLE = b"Hot files on My BBS: {N} of them, {DATE} {DAYS}"

    def run_with(self, n, names, extra):
        ctl = control(n, extra=extra)
        data = data_of(names)
        self.board({"QDX.CTL": ctl, "stats.dat": data})
        result = self.run_timed("/M")
        creating = [b"* Creating " + native(f.encode()) for _, f in FORMS]
        files = {"QDX.CTL": ctl, "stats.dat": data}
        for _, form in FORMS:
            files[form] = self.read(form)
        self.check(result, run_console(reading(b"stats.dat"), b"# Scanning for top %d" % n, *creating), files)
        return result

    def test_title_credit_and_no_empty_ranks_in_every_form(self):
        ranked = [(b"GAME.ZIP", 9), (b"N" * 30, 4)]
        result = self.run_with(100, ranked, b"TITLE  " + self.TITLE + b"  \r\nCREDIT Call  555-1234 any time\r\n"
                                             b"EMPTYRANKS no\r\n")
        display = own_display(100, ranked, self.TITLE.replace(b" {DAYS}", b" "), b"Call  555-1234 any time")
        self.assertEqual(self.read("top.bbs"), display)
        for form in TERMINAL:
            with self.subTest(form=form):
                self.assertIn(self.read(form), {form_by_rule(form, display, d) for d in result.dates})
        page = self.read("top.html").decode("utf-8")
        self.assertRegex(page, r"<title>Hot files on My BBS: 100 of them, \d\d [A-Z][a-z]{2} \d{4} </title>")
        self.assertRegex(page, r'<h1>Hot files on My BBS: 100 of them, <time datetime="[-\d]+">[^<]+</time> </h1>')
        self.assertIn("<footer>Call  555-1234 any time</footer>", page)
        cells = Cells()
        cells.feed(page)
        self.assertEqual(cells.rows, [["1", "GAME.ZIP", "9"], ["2", "N" * 30, "4"]])
        data = json.loads(self.read("top.json"))
        self.assertRegex(data["title"], r"^Hot files on My BBS: 100 of them, \d\d [A-Z][a-z]{2} \d{4} $")
        self.assertEqual((data["top"], data["credit"], len(data["ranks"])), (100, "Call  555-1234 any time", 2))

    def test_no_credit_and_a_hundred_ranks(self):
        names = [(b"F%03d.ZIP" % i, 1000 - i) for i in range(1, 121)]
        ranked = sorted(names, key=lambda item: -item[1])[:100]
        self.run_with(100, names, b"CREDIT\r\n")
        display = own_display(100, ranked, b"Top {N} downloads as of {DATE}", None)
        self.assertEqual(self.read("top.bbs"), display)
        self.assertIn(b"\r\n" + b" " * 11 + h.attr(0x8A) + b"100" + b" " * 6 + h.attr(0x8B) + b"F100.ZIP", display)
        page = self.read("top.html").decode("utf-8")
        self.assertNotIn("<footer", page)
        self.assertIn("<tr><td>100</td><td>F100.ZIP</td><td>900</td></tr>", page)
        self.assertEqual(json.loads(self.read("top.json"))["credit"], "")
        if shutil.which("tidy"):
            done = subprocess.run(["tidy", "-e", "-q", self.path("top.html")], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=60)
            self.assertEqual((done.returncode, done.stdout), (0, b""))


# ---- The web page and the data ---------------------------------------------------------


def browser():
    for name in ("chromium-headless-shell", "chromium"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Cells(html.parser.HTMLParser):
    """The text of every cell of the table's body, row by row."""

    def __init__(self):
        super().__init__()
        self.rows, self.body, self.cell = [], False, None

    def handle_starttag(self, tag, attrs):
        if tag == "tbody":
            self.body = True
        elif self.body and tag == "tr":
            self.rows.append([])
        elif self.body and tag == "td":
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.body = False
        elif tag == "td" and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


class WebPageTest(FormsBoardTest):
    def names_board(self):
        ctl = control(15)
        self.board({"QDX.CTL": ctl, "stats.dat": data_of(NAMES)})
        result = self.run_timed("/M")
        self.assertEqual(result.code, 0, result.err)
        ranked = sorted(NAMES, key=lambda item: -item[1])
        expected = [[str(r + 1), shown_utf8(name), str(count)] for r, (name, count) in enumerate(ranked)]
        return result, expected + [[str(r), "", ""] for r in range(len(ranked) + 1, 16)]

    @unittest.skipIf(shutil.which("tidy") is None, "tidy is not installed")
    def test_page_passes_tidy_without_a_warning(self):
        result, _ = self.names_board()
        for name in ("top.html",):
            done = subprocess.run(["tidy", "-e", "-q", self.path(name)], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=60)
            self.assertEqual((done.returncode, done.stdout), (0, b""))
        page = self.read("top.html").decode("utf-8")
        self.assertTrue(page.startswith("<!DOCTYPE html>\r\n<html lang=\"en\">\r\n"))
        self.assertRegex(page, r"<title>Top 15 downloads as of \d\d [A-Z][a-z]{2} \d{4}</title>")
        self.assertRegex(page, r'<time datetime="\d{4}-\d\d-\d\d">\d\d [A-Z][a-z]{2} \d{4}</time>')
        for outside in ("<script", "src=", "href=", "url(", "http:", "https:", "@import"):
            self.assertNotIn(outside, page)

    def dump_dom(self, name, *switches):
        """The page as a real browser leaves it, after its scripts ran."""
        found = browser()
        if found is None:
            self.skipTest("no browser installed (chromium-headless-shell or chromium)")
        profile = tempfile.mkdtemp(prefix="qdxtop-browser-", dir=self.root)
        command = [found, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--hide-scrollbars", "--user-data-dir=" + profile, *switches]
        if h.AS_ROOT:
            command.append("--no-sandbox")
        done = subprocess.run(command + ["--dump-dom", "file://" + self.path(name)], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=180)
        self.assertEqual(done.returncode, 0)
        return done.stdout.decode("utf-8")

    @unittest.skipIf(sys.platform == "win32", "the browser runs on POSIX systems")
    def test_page_in_a_real_browser(self):
        _, expected = self.names_board()
        cells = Cells()
        cells.feed(self.dump_dom("top.html"))
        self.assertEqual(cells.rows, expected)

    @unittest.skipIf(sys.platform == "win32", "the browser runs on POSIX systems")
    def test_page_fits_a_phone(self):
        # A phone's 360 CSS pixels: the longest names there are, the largest
        # counts, a long title and credit, and 100 ranks. A copy of the page
        # measures itself (the page has no script of its own): every count
        # must be on the screen, and nothing wider than it.
        names = NAMES + [(b"x" * 60 + b".zip", 2147483647), (b"Very Long Name With Blanks " * 3, 1999999999),
                         ("été-à-la-plage-длинное.zip".encode(), 7)]
        ctl = control(100, forms=[(b"TOPTENHTML", "top.html")],
                      extra=b"TITLE The Hottest Files On The Sunny Side BBS This Week: {N}, {DATE}\r\n"
                            b"CREDIT Call us any time at telnet://sunny.example.org or sunny-side-of-the-street.example\r\n")
        self.board({"QDX.CTL": ctl, "stats.dat": data_of(names)})
        self.assertEqual(self.run_timed("/M").code, 0)
        measure = ("<script>(function () {"
                   " var root = document.documentElement, off = [];"
                   " document.querySelectorAll('tbody td:nth-child(3), th:nth-child(3)').forEach(function (cell) {"
                   "  var box = cell.getBoundingClientRect();"
                   "  if (box.left < 0 || box.right > root.clientWidth) off.push(cell.textContent); });"
                   " var out = document.createElement('pre'); out.id = 'measured';"
                   " out.textContent = JSON.stringify({width: root.clientWidth, scrolls: root.scrollWidth, off: off});"
                   " document.body.appendChild(out); })();</script>")
        page = self.read("top.html").decode("utf-8")
        self.assertNotIn("<script", page)
        with open(self.path("measure.html"), "w", encoding="utf-8") as f:
            f.write(page.replace("</body>", measure + "</body>"))
        for width in (360, 1024):
            with self.subTest(width=width):
                dom = self.dump_dom("measure.html", "--window-size=%d,800" % width)
                found = re.search(r'<pre id="measured">(.*?)</pre>', dom)
                self.assertIsNotNone(found, dom[-400:])
                measured = json.loads(html.unescape(found.group(1)))
                self.assertEqual(measured["width"], width)
                self.assertLessEqual(measured["scrolls"], width)
                self.assertEqual(measured["off"], [])

    def test_json_parses_and_holds_the_ranking(self):
        result, expected = self.names_board()
        raw = self.read("top.json")
        self.assertTrue(raw.endswith(b"]}\r\n"))
        data = json.loads(raw.decode("utf-8"))
        self.assertEqual(list(data), ["title", "date", "top", "generator", "credit", "days", "ranks"])
        self.assertIsNone(data["days"])
        self.assertEqual(data["title"], "Top 15 downloads")
        self.assertEqual(data["credit"], h.CREDIT.decode().strip())
        self.assertEqual(data["top"], 15)
        self.assertEqual(data["generator"], "QDXTOP " + h.VERSION.decode())
        self.assertRegex(data["date"], r"^\d{4}-\d\d-\d\d$")
        ranked = sorted(NAMES, key=lambda item: -item[1])
        self.assertEqual(data["ranks"], [
            {"rank": r + 1, "name": shown_utf8(name), "file": name_by_rule("top.utf8", name).decode(), "count": count,
             "area": None, "description": None}
            for r, (name, count) in enumerate(ranked)])
        if shutil.which("jq"):
            done = subprocess.run(["jq", "-c", "[.ranks[] | [.rank, .name, .count]]", self.path("top.json")],
                                  stdout=subprocess.PIPE, timeout=60, check=True)
            self.assertEqual(json.loads(done.stdout), [row[:3] for row in
                                                       [[int(r), n, int(c)] for r, n, c in expected[:len(ranked)]]])

    def test_show_says_what_a_page_or_data_is(self):
        self.names_board()
        files = h.snapshot(self.dir)
        for name, line in (("top.html", b"is a web page (HTML): open it in a web browser"),
                           ("top.json", b"is data for scripts (JSON): read it with jq or a JSON library")):
            with self.subTest(name=name):
                result = self.run_program("--show", name)
                self.check_printed(result, files, out=b"", err=console(b"qdxtop: " + name.encode() + b" " + line),
                                   code=REFUSED)


# ---- --show of every terminal form ---------------------------------------------------


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
@unittest.skipIf(sys.platform == "win32", "tmux runs on POSIX systems")
class FormsPreviewTest(AnsiBoardTest):
    show_in_tmux = ansi_test.TerminalTest.show_in_tmux

    def test_every_form_shows_as_the_ansi_form(self):
        ctl = control(3)
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 3\r\nC:\\FILES\\B.ZIP 5\r\n" + b"X" * 25 + b" 1\r\n"})
        self.assertEqual(self.run_timed("/M").code, 0)
        screens = {}
        for name in ["top.bbs"] + TERMINAL:
            rows = self.show_in_tmux(name)
            texts = [row_text(row) for row in rows]
            self.assertEqual(texts[0], "BEFORE")
            self.assertIn("[exit 0]", texts)
            screens[name] = rows[1:texts.index("[exit 0]")]
        for name in ["top.utf8", "top.msg", "top.pip", "top.pcb"]:
            with self.subTest(name=name):
                self.assertEqual(screens[name], screens["top.ans"])
        # The board's own form: the same, but that its long name runs into its count.
        self.assertEqual([row_text(row) for row in screens["top.bbs"]],
                         [row_text(row).replace("X" * 25 + " 1", "X" * 25 + "1") for row in screens["top.ans"]])
        # The ASCII form: the same characters, with '-' rules and no last line, in no colour.
        ansi_text = [row_text(row).replace("─", "-") for row in screens["top.ans"]]
        plain = [row_text(row) for row in screens["top.txt"]]
        self.assertEqual(plain, ansi_text[:-1])
        self.assertEqual({cell[1:] for row in screens["top.txt"] for cell in row}, {(None, None, False)})


if __name__ == "__main__":
    sys.exit(h.main())
