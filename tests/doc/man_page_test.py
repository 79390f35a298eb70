#!/usr/bin/env python3
"""The man page against the sources: every message, keyword and switch.

The man page (doc/qdxtop.1) is the reference a sysop looks a message up in,
so it must hold every line the program can print, every keyword of the
control file and every switch, each as the program has it today.

- Messages: every string literal of app/, log/, stats/ and topten/ that
  begins a message (a level character and a blank, then a capital:
  "! Unable to ", "# Reading ") is followed through the expression that
  builds the line: each literal joined to it with + (or .append) is fixed
  text, anything else a variable part. That pattern must match an entry of
  DIAGNOSTICS, where the bold text is fixed and the italic text a variable
  part; and every entry of DIAGNOSTICS must be matched by some message of
  the sources, so that a message taken out or reworded leaves no stale
  entry behind. The lines whose text is made in one place and given its
  level in another (the fatal report, a refused format word, the long
  options' own lines) are in COMPOSED below.
- Keywords: every row of the keyword table in app/control_file.cpp is the
  tag of an entry of CONTROL FILE.
- Switches: every switch and option the parser in app/driver.cpp compares
  an argument with is the tag of an entry of OPTIONS.

usage: man_page_test.py [SOURCE-DIRECTORY] [-- UNITTEST-ARGUMENTS...]
"""

import os
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The rooms whose messages reach the console and the log.
MESSAGE_ROOMS = ("app", "log", "stats", "topten")

# Lines whose text is made in one place and given its level (or the
# program's name) in another: the file that makes the text, the literal it
# begins with, and what stands before it when printed (a regular expression).
COMPOSED = [
    ("platform/status.cpp", "Runtime error ", re.escape("! ")),
    ("stats/logs/formats.cpp", "Unknown download log format ", re.escape("! ")),
    ("stats/logs/formats.cpp", "A log template needs one {name}", re.escape("! ")),
    ("platform/console.cpp", "^C", ""),
    ("app/driver.cpp", "unknown option \"", re.escape("qdxtop: ")),
    ("app/driver.cpp", "--show needs the name of a display file", re.escape("qdxtop: ")),
    ("app/driver.cpp", ": cannot show ", re.escape("qdxtop")),
    ("app/driver.cpp", " is a web page (HTML): open it in a web browser", r"qdxtop: .+?"),
    ("app/driver.cpp", " is data for scripts (JSON): read it with jq or a JSON library", r"qdxtop: .+?"),
]

# A literal that begins a message: a level character, a blank and a capital,
# or the program's name that begins the long options' lines.
MESSAGE_START = re.compile(r"[!#*+:] [A-Z]|qdxtop: ")

VARIABLE = None  # a part of a message that is no literal

# ---- The sources ----------------------------------------------------------

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*.*?\*/)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*|[0-9][0-9A-Za-z_.]*)
  | (?P<scope>::)
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", "\"": "\"", "'": "'", "?": "?"}


def unescape(body):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), body)


def tokens_of(text):
    """The C++ text as tokens: ("s", value) for a string literal (adjacent
    ones joined, as the compiler joins them), ("t", text) for the rest.
    Comments and character literals are left out."""
    tokens = []
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("space", "line_comment", "block_comment", "char"):
            continue
        if kind == "string":
            value = unescape(m.group()[1:-1])
            if tokens and tokens[-1][0] == "s":
                tokens[-1] = ("s", tokens[-1][1] + value)
            else:
                tokens.append(("s", value))
        else:
            tokens.append(("t", m.group()))
    return tokens


STOPS = {",", ")", ";", "?", ":", "}", "]"}
OPENS = {"(": ")", "[": "]", "{": "}"}
# Wrappers that only turn a literal into a string: "std::string("! ") + x".
WRAPPERS = (["std", "::", "string", "("], ["ShortText", "("], ["std", "::", "string_view", "("])


def skip_operand(tokens, at):
    """The index after one operand of a +: up to the next +, or the end of
    the expression, at the same depth of brackets."""
    depth = []
    while at < len(tokens):
        kind, text = tokens[at]
        if kind == "t":
            if not depth and (text in STOPS or text == "+"):
                return at
            if text in OPENS:
                depth.append(OPENS[text])
            elif depth and text == depth[-1]:
                depth.pop()
        at += 1
    return at


def chain_at(tokens, at):
    """The parts of the message whose first literal is tokens[at]: each
    literal that the expression joins to it, and VARIABLE for each other
    part, up to where the expression ends."""
    parts = [tokens[at][1]]
    at += 1
    for wrapper in WRAPPERS:
        n = len(wrapper)
        if [t for _, t in tokens[at - 1 - n:at - 1]] == wrapper and tokens[at:at + 1] == [("t", ")")]:
            at += 1
            break
    while at < len(tokens):
        if tokens[at] == ("t", "+"):
            start = at + 1
            end = after = skip_operand(tokens, start)
        elif tokens[at:at + 3] == [("t", "."), ("t", "append"), ("t", "(")]:
            start = at + 3
            end = skip_operand(tokens, start)
            if tokens[end:end + 1] != [("t", ")")]:
                break
            after = end + 1
        else:
            break
        if end == start + 1 and tokens[start][0] == "s":
            parts.append(tokens[start][1])
        elif parts[-1] is not VARIABLE:
            parts.append(VARIABLE)
        at = after
    return parts


def pattern_of(parts, lead=""):
    """A regular expression that matches the beginning of each line the
    parts can make (a variable part is at least one character)."""
    return lead + "".join(r".+?" if part is VARIABLE else re.escape(part) for part in parts)


def source_files(root):
    for room in MESSAGE_ROOMS:
        for directory, _, names in os.walk(os.path.join(root, room)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")) and not name.endswith("_test.cpp"):
                    yield os.path.join(directory, name)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def shown(parts):
    """The parts as a failure names them."""
    return "".join("..." if part is VARIABLE else part for part in parts)


def messages_in(text, where):
    """(where, pattern, shown) for each message that the C++ text begins
    with a literal of its own."""
    found = []
    tokens = tokens_of(text)
    for at, (kind, value) in enumerate(tokens):
        if kind == "s" and MESSAGE_START.match(value):
            parts = chain_at(tokens, at)
            found.append((where, pattern_of(parts), shown(parts)))
    return found


def source_messages(root):
    found = []
    for path in source_files(root):
        found += messages_in(read(path), os.path.relpath(path, root))
    for where, literal, lead in COMPOSED:
        tokens = tokens_of(read(os.path.join(root, where)))
        at = next((i for i, (kind, value) in enumerate(tokens) if kind == "s" and value.startswith(literal)), None)
        if at is None:
            raise AssertionError("%s no longer makes the text %r: correct COMPOSED in %s"
                                 % (where, literal, os.path.basename(__file__)))
        parts = chain_at(tokens, at)
        found.append((where, pattern_of(parts, lead), shown(parts)))
    return found


def keywords(root):
    text = read(os.path.join(root, "app", "control_file.cpp"))
    table = re.search(r"kKeywords\[\]\s*=\s*\{(.*?)\n\};", text, re.DOTALL)
    if table is None:
        raise AssertionError("app/control_file.cpp: the keyword table kKeywords is not found")
    return re.findall(r"\{\s*\"([A-Z0-9]+)\"", table.group(1))


SWITCH = re.compile(r"--[A-Z][A-Z-]*=?|-[A-Z?]|/[A-Z?]+")


def switches(root):
    """Every argument the parser compares with (== or starts_with)."""
    text = read(os.path.join(root, "app", "driver.cpp"))
    tokens = tokens_of(text)
    found = []
    for at, (kind, value) in enumerate(tokens):
        if kind != "s" or not SWITCH.fullmatch(value):
            continue
        before = [t for _, t in tokens[max(0, at - 3):at]]
        if before[-2:] == ["=", "="] or before[-2:] == ["starts_with", "("]:
            if value not in found:
                found.append(value)
    return found

# ---- The man page ----------------------------------------------------------

ROFF_ESCAPES = [("\\(aq", "'"), ("\\(dq", "\""), ("\\(em", "\u2014"), ("\\-", "-"), ("\\&", ""),
                ("\\c", ""), ("\\e", "\\"), ("\\ ", " "), ("\\~", " ")]
FONTS = {"B": "B", "I": "I", "R": "R", "P": None}
ALTERNATING = {"BI", "IB", "BR", "RB", "IR", "RI"}


def roff_arguments(text):
    """A request's arguments: split at blanks, a double-quoted argument
    whole ("" in it is a quote)."""
    args, at = [], 0
    while at < len(text):
        if text[at] == " ":
            at += 1
        elif text[at] == "\"":
            arg, at = "", at + 1
            while at < len(text):
                if text.startswith("\"\"", at):
                    arg, at = arg + "\"", at + 2
                elif text[at] == "\"":
                    at += 1
                    break
                else:
                    arg, at = arg + text[at], at + 1
            args.append(arg)
        else:
            end = text.find(" ", at)
            end = len(text) if end < 0 else end
            args.append(text[at:end])
            at = end
    return args


def segments(text, font):
    """Text with its font escapes as [(text, font)]; font is "B", "I" or "R"."""
    out, previous = [], font
    for piece in re.split(r"(\\f[BIRP])", text):
        if re.fullmatch(r"\\f[BIRP]", piece):
            new = FONTS[piece[2]]
            font, previous = (previous, font) if new is None else (new, font)
            continue
        for escape, value in ROFF_ESCAPES:
            piece = piece.replace(escape, value)
        if piece:
            out.append((piece, font))
    return out


def render(line):
    """One line of the page as [(text, font)]; None for a request that
    prints nothing of its own."""
    if not line.startswith("."):
        return segments(line, "R")
    request, _, rest = line[1:].partition(" ")
    args = roff_arguments(rest)
    if request in ("B", "I", "R"):
        return segments(" ".join(args), request)
    if request in ALTERNATING:
        out = []
        for i, arg in enumerate(args):
            out += segments(arg, request[i % 2])
        return out
    return None


def plain(segs):
    return "".join(text for text, _ in segs)


def man_sections(root):
    """The page's sections by name, each a list of its lines."""
    sections, name = {}, None
    for line in read(os.path.join(root, "doc", "qdxtop.1")).splitlines():
        if line.startswith(".SH "):
            name = roff_arguments(line[4:])[0] if line[4:].strip() else ""
            sections[name] = []
        elif name is not None:
            sections[name].append(line)
    return sections


def tags(lines):
    """The tag of each .TP entry, as [(text, font)]."""
    found = []
    for i, line in enumerate(lines[:-1]):
        if line.startswith(".TP"):
            segs = render(lines[i + 1])
            if segs:
                found.append(segs)
    return found


def tag_words(segs):
    """The bold words of a tag: "/C" and "-C" of "/Cfile, -Cfile"."""
    words = []
    for text, font in segs:
        if font == "B":
            words += [w for w in re.split(r"[ ,|]+", text) if w]
    return words

# ---- The tests -----------------------------------------------------------


class ExtractionTest(unittest.TestCase):
    """The reading of the sources on a small fixture of the ways the code
    builds a line."""

    FIXTURE = r'''
      // "! Not a message: only a comment"
      Say(pass, "! Log changed before byte " + ByteText(Offset(a, b)) + ", read on from its end: " + path);
      const char* what = compressed ? "! Log compressed, " : "! Log gone, ";
      LogMessage(std::string("! Remove ") + kCountedFile + " once every control file has run");
      LogMessage(std::string("! Count of ").append(name).append(" held at 2147483647"));
      LogMessage("! Unable to create " + data_file + "!");
      ShortText end = "+ End.  (length=" + ZeroPad(e / 60, 0) + ":" + ZeroPad(e % 60, 2) + ", mem=" +
                      FreeKib() + "K)";
      report->Fine(name + ": read");
      return "! Split " "in two";
    '''

    def test_each_way_of_building_a_line(self):
        got = [s for _, _, s in messages_in(self.FIXTURE, "fixture")]
        self.assertEqual(got, [
            "! Log changed before byte ..., read on from its end: ...",
            "! Log compressed, ",
            "! Log gone, ",
            "! Remove ... once every control file has run",
            "! Count of ... held at 2147483647",
            "! Unable to create ...!",
            "+ End.  (length=...:..., mem=...K)",
            "! Split in two",
        ])

    def test_a_pattern_matches_the_entry_and_not_another(self):
        [(_, pattern, _)] = messages_in('Say("! Unable to read download log " + p + ": " + r);', "fixture")
        self.assertTrue(re.match(pattern, "! Unable to read download log PATH: REASON"))
        self.assertFalse(re.match(pattern, "! Unable to read NAME: REASON"))

    def test_man_page_fonts(self):
        segs = render('.BI "! Run qdxtop with the control file that names " X ", for " NAME')
        self.assertEqual(segs, [("! Run qdxtop with the control file that names ", "B"), ("X", "I"),
                                (", for ", "B"), ("NAME", "I")])
        segs = render(r"\fB/C\fP\fIfile\fP, \fB\-C\fP\fIfile\fP")
        self.assertEqual(tag_words(segs), ["/C", "-C"])
        self.assertEqual(plain(render(r'.B "qdxtop: \-\-show needs it (\(dqx\(dq)"')),
                         'qdxtop: --show needs it ("x")')


class ManPageTest(unittest.TestCase):
    """doc/qdxtop.1 against the sources."""

    def assertNone(self, found, what):
        if found:
            self.fail("%s:\n  %s" % (what, "\n  ".join(found)))

    @classmethod
    def setUpClass(cls):
        cls.sections = man_sections(ROOT)
        cls.diagnostics = [plain(segs) for segs in tags(cls.sections.get("DIAGNOSTICS", []))]

    def test_every_message_is_in_diagnostics(self):
        messages = source_messages(ROOT)
        self.assertGreater(len(messages), 30, "the messages of the sources were not found")
        missing = ["%s: %s" % (where, text) for where, pattern, text in messages
                   if not any(re.match(pattern, entry) for entry in self.diagnostics)]
        self.assertNone(missing, "messages that DIAGNOSTICS in doc/qdxtop.1 lacks or words otherwise")

    def test_every_entry_of_diagnostics_is_a_message(self):
        patterns = [pattern for _, pattern, _ in source_messages(ROOT)]
        self.assertGreater(len(self.diagnostics), 30, "DIAGNOSTICS in doc/qdxtop.1 was not read")
        stale = [entry for entry in self.diagnostics if not any(re.match(p, entry) for p in patterns)]
        self.assertNone(stale, "entries of DIAGNOSTICS that no message of the sources matches")

    def test_every_keyword_is_in_control_file(self):
        words = set()
        for segs in tags(self.sections.get("CONTROL FILE", [])):
            words.update(tag_words(segs))
        found = keywords(ROOT)
        self.assertIn("QDXSTATFILE", found)
        self.assertNone([k for k in found if k not in words],
                        "keywords of app/control_file.cpp that CONTROL FILE in doc/qdxtop.1 lacks")

    def test_every_switch_is_in_options(self):
        words = set()
        for segs in tags(self.sections.get("OPTIONS", [])):
            words.update(w.upper() for w in tag_words(segs))
        found = switches(ROOT)
        self.assertIn("/ND", found)
        self.assertIn("--CHECK", found)
        self.assertNone([s for s in found if s not in words],
                        "switches of app/driver.cpp that OPTIONS in doc/qdxtop.1 lacks")


if __name__ == "__main__":
    args = sys.argv[1:]
    rest = []
    if "--" in args:
        at = args.index("--")
        args, rest = args[:at], args[at + 1:]
    if args:
        ROOT = os.path.abspath(args[0])
    unittest.main(argv=[sys.argv[0]] + rest)
