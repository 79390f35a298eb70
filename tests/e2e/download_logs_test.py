#!/usr/bin/env python3
"""End-to-end tests of DOWNLOADLOG: the boards' and servers' own logs.

For each format, a log with completed, failed, partial and unrelated lines
is counted exactly, and a second run counts only what came since. In the
live test a writer appends to a log of every format and rotates them, as
the boards and logrotate do, while runs come one after the other; at the
end the data file holds every download written exactly once, and the logs
are as the writer left them.

usage: download_logs_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
"""

import json
import os
import random
import re
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BANNER, BEGIN, END, READING_UPDATE, BoardTest, console, native  # noqa: E402

POSITIONS_RE = re.compile(rb"\AQDXTOP LOG POSITIONS 2\r\n(LOG [^\r\n]+\r\n(FILE \d+ \d+ \d+ \d+ [0-9a-f]{16} [0-9a-f]{16} [01][012] "
                          rb"(-|\d+:[0-9a-f]{16}(,\d+:[0-9a-f]{16})*) [^\r\n]+\r\n)*)+END\r\n\Z")


def sbbs(name):
    return b"D- downloaded %s (1,234 bytes) from Main Games\r\n" % name


# One log per format: its lines, what a run counts of them (in order), and
# how a download of NAME is written (for the live test), with lines that
# must not count.
FORMATS = [
    ("synchronet", b"".join([
        b"@  21:05  Thu Aug 14 2026  Node   1\r\n",
        sbbs(b"GAME.ZIP"),
        b"D- downloaded from Main Games: /sbbs/files/games/DEMO.ZIP (123,456 bytes)\r\n",
        b"D! attempted to download from Main Games: GAME.ZIP\r\n",
        b"U- uploaded NEW.ZIP (10 bytes) to Uploads\r\n",
        b"D- downloaded GAME.ZIP (12 bytes) from Main Games\n",
     ]), [b"GAME.ZIP", b"DEMO.ZIP", b"GAME.ZIP"],
     lambda n: sbbs(n), [b"D! attempted to download from Main: X.ZIP\r\n", b"@  Node 1  logon\r\n"]),
    ("mystic", b"".join([
        b"Nov 10 2013 13:16 User BOB logged in\r\n",
        b"Nov 10 2013 13:16 Downloaded: GAME.ZIP\r\n",
        b"Nov 10 2013 13:17 Download: DEMO.ZIP\r\n",
        b"Nov 10 2013 13:17 Download: LOST.ZIP FAILED\r\n",
        b"Nov 10 2013 13:18 Download of BAD.ZIP FAILED\r\n",
     ]), [b"GAME.ZIP", b"DEMO.ZIP"],
     lambda n: b"Nov 10 2013 13:16 Downloaded: %s\r\n" % n, [b"Nov 10 2013 13:16 Download: X.ZIP FAILED\r\n"]),
    ("wwiv", b"".join([
        b"   Logon as BOB\r\n",
        b"   Downloaded 'GAME.ZIP' (2345 cps).\r\n",
        b"   Downloaded 'DEMO.ZIP'.\r\n",
        b"   Uploaded 'NEW.ZIP' (100 cps).\r\n",
     ]), [b"GAME.ZIP", b"DEMO.ZIP"],
     lambda n: b"   Downloaded '%s' (2345 cps).\r\n" % n, [b"   Uploaded 'X.ZIP'.\r\n"]),
    ("icyboard", b"".join([
        b"(D),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150\r\n",
        b"(U),JOHN DOE,08-14-2026,21:06,NEW.ZIP,Z,0,1150\r\n",
        b"(D),JANE DOE,08-14-2026,21:07,C:\\ICY\\FILES\\DEMO.ZIP,Z,0,990\r\n",
     ]), [b"GAME.ZIP", b"DEMO.ZIP"],
     lambda n: b"(D),JOHN DOE,08-14-2026,21:05,%s,Z,0,1150\r\n" % n, [b"(U),JOHN DOE,08-14-2026,21:05,X.ZIP,Z,0,1\r\n"]),
    ("maximus", b"".join([
        b"+ 23 Nov 14:19:00 MAX  Caller BOB on line 1\r\n",
        b"= 23 Nov 14:20:00 MAX  DL-Z /var/max/file/games/GAME.ZIP\r\n",
        b"= 23 Nov 14:21:00 MAX  UL-Z /var/max/file/up/NEW.ZIP\r\n",
        b"= 23 Nov 14:22:00 MAX  DL-X /var/max/file/games/DEMO.ZIP\n",
     ]), [b"GAME.ZIP", b"DEMO.ZIP"],
     lambda n: b"= 23 Nov 14:20:00 MAX  DL-Z /var/max/file/%s\r\n" % n, [b"= 23 Nov 14:20:00 MAX  UL-Z /up/X.ZIP\r\n"]),
    ("enigma", b"".join([
        b'{"name":"ENiGMA\xc2\xbd BBS","level":30,"msg":"User \\"bob\\" logged in","v":0}\n',
        b'{"level":30,"sentFiles":["/bbs/file/a/GAME.ZIP","/bbs/file/b/DEMO.ZIP"],'
        b'"msg":"User \\"bob\\" downloaded 2 file(s)","v":0}\n',
        b'{"level":30,"recvFiles":["/bbs/up/NEW.ZIP"],"msg":"User \\"bob\\" uploaded 1 file(s)","v":0}\n',
     ]), [b"GAME.ZIP", b"DEMO.ZIP"],
     lambda n: json.dumps({"level": 30, "sentFiles": ["/bbs/file/" + n.decode()], "msg": "User \"bob\" downloaded",
                           "v": 0}).encode() + b"\n",
     [b'{"level":30,"recvFiles":["/up/X.ZIP"],"msg":"x"}\n']),
    ("xferlog", b"".join([
        b"Mon May 27 10:23:52 2024 0 8.8.8.8 60893 /pub/GAME.ZIP b _ o r bob ftp 0 * c\n",
        b"Mon May  7 10:23:53 2024 3 8.8.8.8 5 /pub/DEMO.ZIP b _ o a guest pass word ftp 0 * c\n",
        b"Mon May 27 10:23:54 2024 0 8.8.8.8 60893 /pub/CUT.ZIP b _ o r bob ftp 0 * i\n",
        b"Mon May 27 10:23:55 2024 0 8.8.8.8 60893 /pub/NEW.ZIP b _ i r bob ftp 0 * c\n",
     ]), [b"GAME.ZIP", b"DEMO.ZIP"],
     lambda n: b"Mon May 27 10:23:52 2024 0 8.8.8.8 60893 /pub/%s b _ o r bob ftp 0 * c\n" % n,
     [b"Mon May 27 10:23:52 2024 0 8.8.8.8 1 /pub/X.ZIP b _ o r bob ftp 0 * i\n"]),
    ("clf", b"".join([
        b'127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /files/GAME.ZIP HTTP/1.0" 200 2326\n',
        b'127.0.0.1 - - [10/Oct/2000:13:55:37 -0700] "GET /files/My%20Demo.zip?x=1 HTTP/1.1" 200 9 '
        b'"http://bbs/" "Agent/1.0"\n',
        b'127.0.0.1 - - [10/Oct/2000:13:55:38 -0700] "GET /files/GAME.ZIP HTTP/1.1" 206 1000\n',
        b'127.0.0.1 - - [10/Oct/2000:13:55:39 -0700] "GET /index.html HTTP/1.1" 404 10\n',
     ]), [b"GAME.ZIP", b"My Demo.zip"],
     lambda n: b'1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] "GET /files/%s HTTP/1.1" 200 5\n' % n,
     [b'1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] "GET /files/X.ZIP HTTP/1.1" 206 5\n']),
    ("template:* SENT {name} OK", b"".join([
        b"21:05 SENT /files/GAME.ZIP OK\r\n",
        b"21:06 SENT DEMO.ZIP FAILED\r\n",
        b"21:07 GOT NEW.ZIP OK\r\n",
        b"21:08 SENT DEMO.ZIP OK\r\n",
     ]), [b"GAME.ZIP", b"DEMO.ZIP"],
     lambda n: b"21:05 SENT %s OK\r\n" % n, [b"21:05 SENT X.ZIP FAILED\r\n"]),
]


def shown(path):
    """A log's name in messages: the directory as the control file gives it
    (upper-cased on Windows), the name as the directory holds it."""
    folder, _, name = path.rpartition(b"/")
    return native(folder + b"/") + name


def data_file(counts):
    return b"".join(b"%s %d\r\n" % (name, counts[name]) for name in sorted(counts))


def adding(counts_before, names):
    """The messages of counting names onto counts, and the counts after."""
    counts = dict(counts_before)
    lines = []
    for name in names:
        if name in counts:
            counts[name] += 1
            lines.append(b": Updating %s to %d" % (name, counts[name]))
        else:
            counts[name] = 1
            lines.append(b": Adding " + name)
    return lines, counts


def control(*logs):
    return b"QDXSTATFILE STATS.DAT\r\n" + b"".join(b"DOWNLOADLOG %s %s\r\n" % (f, p) for f, p in logs)


class DownloadLogTest(BoardTest):
    def positions(self):
        with open(self.path("STATS.DAT.logs"), "rb") as f:
            text = f.read()
        self.assertRegex(text, POSITIONS_RE)
        return text

    def test_each_format_counts_its_completed_downloads_exactly(self):
        for fmt, log, names, line_of, _ in FORMATS:
            with self.subTest(format=fmt):
                path = b"logs/board.log"
                ctl = control((fmt.encode(), path))
                partial = line_of(b"PARTIAL.ZIP")
                log += partial[:len(partial) // 2]
                self.board({"QDX.CTL": ctl, "STATS.DAT": b"GAME.ZIP 5\r\n", "logs/board.log": log})
                result = self.run_program("--from-start")
                messages, counts = adding({b"GAME.ZIP": 5}, names)
                files = {"QDX.CTL": ctl, "STATS.DAT": data_file(counts), "logs/": harness.DIR,
                         "logs/board.log": log}
                files["STATS.DAT.logs"] = self.positions()
                self.check(result, console(*BANNER, b"", BEGIN, b"# Reading data file STATS.DAT",
                                           b"# Reading download log " + shown(path), *messages,
                                           b"# Writing data file STATS.DAT", END), files)
                # The line that was being written counts once it is whole;
                # nothing before it counts again.
                more = log + partial[len(partial) // 2:] + line_of(b"LATER.ZIP")
                with open(self.path("logs/board.log"), "wb") as f:
                    f.write(more)
                result = self.run_program()
                messages, counts = adding(counts, [b"PARTIAL.ZIP", b"LATER.ZIP"])
                files.update({"STATS.DAT": data_file(counts), "logs/board.log": more})
                files["STATS.DAT.logs"] = self.positions()
                self.check(result, console(*BANNER, b"", BEGIN, b"# Reading data file STATS.DAT",
                                           b"# Reading download log " + shown(path), *messages,
                                           b"# Writing data file STATS.DAT", END), files)

    def test_the_first_run_starts_at_the_end_and_the_next_counts_what_came(self):
        log = sbbs(b"OLD.ZIP")
        ctl = control((b"synchronet", b"logs/*.log"))
        self.board({"QDX.CTL": ctl, "logs/081326.log": log})
        result = self.run_program()
        files = {"QDX.CTL": ctl, "STATS.DAT": b"", "logs/": harness.DIR, "logs/081326.log": log}
        files["STATS.DAT.logs"] = self.positions()
        self.check(result, console(*BANNER, b"", BEGIN, b"# Reading data file STATS.DAT",
                                   b"# Following download log from its end: " + shown(b"logs/081326.log"),
                                   b"# Writing data file STATS.DAT", END), files)
        with open(self.path("logs/081426.log"), "wb") as f:
            f.write(sbbs(b"NEW.ZIP"))
        result = self.run_program()
        self.assertEqual(result.code, 0)
        with open(self.path("STATS.DAT"), "rb") as f:
            self.assertEqual(f.read(), b"NEW.ZIP 1\r\n")

    def test_a_run_without_downloadlog_lines_leaves_no_positions(self):
        self.board({"QDX.CTL": b"QDXSTATFILE STATS.DAT\r\n", "QDX.STA": b"A.ZIP\r\n"})
        result = self.run_program()
        self.assertEqual(result.code, 0)
        self.assertEqual(sorted(os.listdir(self.dir)), ["QDX.CTL", "STATS.DAT"])


class DamagedPositionsTest(BoardTest):
    """A positions file cut short, emptied or garbled: the run cannot know
    where its logs were counted up to, so it counts none of them that night
    (nothing twice), says so once, leaves the file as it found it for the
    sysop, and still counts QDX.STA; --check says the run would not do its
    whole job."""

    def test_a_positions_file_that_does_not_read_as_written_stops_the_logs_for_the_night(self):
        ctl = control((b"synchronet", b"logs/node.log"))
        log = sbbs(b"OLD.ZIP")
        # The data file's name as the system keeps it, and the suffix as the program adds it.
        name = native(b"STATS.DAT") + b".logs"

        def cut(at):
            return lambda text: text[:at(text)]

        def garbled(text):
            # A hash digit that no run writes.
            at = text.index(b"FILE ")
            line_end = text.index(b"\r\n", at)
            hashes = text.rindex(b" 00 ", at, line_end) - 33
            return text[:hashes] + b"g" + text[hashes + 1:]

        cases = [
            ("cut within its version line", cut(lambda t: 10), b"line 1 is not as a run writes it"),
            ("cut after its version line", cut(lambda t: t.index(b"\r\n") + 2), b"it is cut short"),
            ("cut within a FILE line", cut(lambda t: t.index(b"FILE ") + 20), b"line 3 is not as a run writes it"),
            ("cut before its END line", cut(lambda t: t.index(b"END\r\n")), b"it is cut short"),
            ("cut within its last line end", cut(lambda t: len(t) - 1), b"line 4 is not as a run writes it"),
            ("emptied", lambda t: b"", b"it is empty"),
            ("a hash garbled", garbled, b"line 3 is not as a run writes it"),
            ("lines in another order", lambda t: b"\r\n".join([t.split(b"\r\n")[i] for i in (0, 2, 1, 3, 4)]),
             b"line 2 is not as a run writes it"),
        ]
        for what, damage, reason in cases:
            with self.subTest(what):
                self.board({"QDX.CTL": ctl, "logs/node.log": log})
                self.assertEqual(self.run_program().code, 0)
                grown = log + sbbs(b"LATE.ZIP")
                with open(self.path("logs/node.log"), "wb") as f:
                    f.write(grown)
                with open(self.path("QDX.STA"), "wb") as f:
                    f.write(b"NEW.ZIP\r\n")
                with open(self.path("STATS.DAT.logs"), "rb") as f:
                    damaged = damage(f.read())
                with open(self.path("STATS.DAT.logs"), "wb") as f:
                    f.write(damaged)
                checked = self.run_program("--check")
                self.assertEqual(checked.code, 1, checked.out)
                self.assertIn(b"! positions file " + name + b": cannot be read: " + reason, checked.out)
                result = self.run_program()
                files = {"QDX.CTL": ctl, "STATS.DAT": b"NEW.ZIP 1\r\n", "logs/": harness.DIR,
                         "logs/node.log": grown, "STATS.DAT.logs": damaged}
                self.check(result, console(*BANNER, b"", BEGIN, b"# Reading data file STATS.DAT",
                                           b"! Unable to read " + name + b": " + reason, READING_UPDATE,
                                           b": Adding NEW.ZIP", b"# Writing data file STATS.DAT", END), files)


# ---- The live test ----------------------------------------------------------

# How each log is rotated while the runs go on: renamed (logrotate's
# create, with a number or a date), copied and truncated, or a new daily
# file of a glob.
ROTATIONS = ["daily", "copytruncate", "rename", "dateext", "copytruncate", "rename", "dateext", "copytruncate",
             "daily"]


class Writer:
    """A board for each format: appends download lines (sometimes a line in
    two writes, with a run free to come in between) and other lines, and
    rotates its log now and then, but once at most between two runs."""

    def __init__(self, board, seed=17):
        self.board = board
        self.rng = random.Random(seed)
        self.written = {}
        self.stop = threading.Event()
        self.ran = [True] * len(FORMATS)  # a run came since the log's last rotation
        self.lock = threading.Lock()
        self.logs = []
        for index, (fmt, _, _, _, _) in enumerate(FORMATS):
            rotation = ROTATIONS[index]
            stem = "f%d" % index
            self.logs.append({"rotation": rotation, "stem": stem, "day": 1, "turns": 0})
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def current(self, index):
        log = self.logs[index]
        if log["rotation"] == "daily":
            return os.path.join(self.board, "logs", "%s-%04d.log" % (log["stem"], log["day"]))
        return os.path.join(self.board, "logs", log["stem"] + ".log")

    def control_lines(self):
        lines = []
        for index, (fmt, _, _, _, _) in enumerate(FORMATS):
            log = self.logs[index]
            name = "logs/%s-*.log" % log["stem"] if log["rotation"] == "daily" else "logs/%s.log" % log["stem"]
            lines.append((fmt.encode(), name.encode()))
        return lines

    def rotate(self, index):
        log = self.logs[index]
        path = self.current(index)
        log["turns"] += 1
        if log["rotation"] == "daily":
            log["day"] += 1
        elif log["rotation"] == "rename":
            for n in range(log["turns"] - 1, 0, -1):
                if os.path.exists("%s.%d" % (path, n)):
                    os.rename("%s.%d" % (path, n), "%s.%d" % (path, n + 1))
            os.rename(path, path + ".1")
        elif log["rotation"] == "dateext":
            os.rename(path, "%s-2026%04d" % (path, log["turns"]))
        else:
            shutil.copyfile(path, "%s.%d" % (path, log["turns"]))
            with open(path, "r+b") as f:
                f.truncate(0)

    def loop(self):
        while not self.stop.is_set():
            index = self.rng.randrange(len(FORMATS))
            _, _, _, line_of, others = FORMATS[index]
            with self.lock:
                if self.ran[index] and self.rng.random() < 0.01:
                    self.ran[index] = False
                    self.rotate(index)
                name = b"F%d-%04d.ZIP" % (index, self.rng.randrange(300))
                with open(self.current(index), "ab") as f:
                    if self.rng.random() < 0.2:
                        f.write(self.rng.choice(others))
                    line = line_of(name)
                    if self.rng.random() < 0.1:
                        cut = self.rng.randrange(1, len(line))
                        f.write(line[:cut])
                        f.flush()
                        time.sleep(0.002)
                        line = line[cut:]
                    f.write(line)
                self.written[name] = self.written.get(name, 0) + 1
            time.sleep(0.0005)

    def after_run(self):
        with self.lock:
            self.ran = [True] * len(FORMATS)


class LiveLogTest(BoardTest):
    def test_logs_written_and_rotated_during_runs_are_counted_once(self):
        self.board({"logs/": harness.DIR})
        writer = Writer(self.dir)
        for index in range(len(FORMATS)):
            open(writer.current(index), "wb").close()
        ctl = control(*writer.control_lines())
        with open(self.path("QDX.CTL"), "wb") as f:
            f.write(ctl)
        result = self.run_program()
        self.assertEqual(result.code, 0, result.out)
        runs = 0
        writer.thread.start()
        try:
            deadline = time.time() + 4
            while time.time() < deadline:
                result = self.run_program()
                runs += 1
                writer.after_run()
                self.assertEqual(result.code, 0, result.out)
                self.assertNotIn(b"\n! ", result.err)
        finally:
            writer.stop.set()
            writer.thread.join()
        result = self.run_program()
        self.assertEqual(result.code, 0, result.out)
        self.assertNotIn(b"\n! ", result.err)
        with open(self.path("STATS.DAT"), "rb") as f:
            saved = f.read()
        if saved != data_file(writer.written):
            counted = {}
            for line in saved.split(b"\r\n")[:-1]:
                name, count = line.rsplit(b" ", 1)
                counted[name] = int(count)
            parted = []
            for index, (fmt, _, _, _, _) in enumerate(FORMATS):
                prefix = b"F%d-" % index
                wrote = sum(c for n, c in writer.written.items() if n.startswith(prefix))
                got = sum(c for n, c in counted.items() if n.startswith(prefix))
                if wrote != got:
                    parted.append("%s (%s): %d written, %d counted"
                                  % (fmt, writer.logs[index]["rotation"], wrote, got))
            self.fail("not every download once: " + "; ".join(parted) + "; logs: %s"
                      % sorted(os.listdir(self.path("logs"))))
        rotations = sum(log["turns"] for log in writer.logs)
        print("\n[ live     ] %d runs, %d downloads in %d logs, %d rotations, none lost"
              % (runs, sum(writer.written.values()), len(FORMATS), rotations), file=sys.stderr)


if __name__ == "__main__":
    sys.exit(harness.main())
