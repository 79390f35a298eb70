#!/usr/bin/env python3
"""End-to-end tests of download logs rotated by the real logrotate.

A writer appends download lines to a board's access log, as a web server
does, and keeps a ledger of every complete line it wrote. Between nightly
runs of the program, logrotate rotates the log in each of its modes (the log
renamed and a new one created, copied and truncated, renamed with the writer
starting the next one itself), with and without compression, delayed or not,
with and without a date in the rotated names, once or twice between two
runs, keeping so few old files that logrotate deletes some along the way;
some runs take place while the writer writes. After every run the data file
holds every line written before it began and none twice; no run says `!`
where nothing was missing.

Then the nights where the control file is wrong for a night, and two boards
that share one data file.

usage: rotation_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
"""

import collections
import itertools
import os
import random
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BoardTest  # noqa: E402

LOGROTATE = shutil.which("logrotate") or next(
    (p for p in ("/usr/sbin/logrotate", "/sbin/logrotate") if os.path.exists(p)), None)

# Every line of every log differs from every other, as a server's lines do
# (each has its time, its client, its size): the number in the size field
# counts the lines written. Two files that begin alike are then one file.
DOWNLOAD = b'127.0.0.1 - - [02/Jan/2027:21:05:00 +0000] "GET /files/%s HTTP/1.1" 200 %d "-" "curl/7.88.1"\n'
# Lines of the same log that are no download.
NOISE = [
    b'127.0.0.1 - - [02/Jan/2027:21:05:01 +0000] "GET /files/GONE.ZIP HTTP/1.1" 404 %d "-" "curl/7.88.1"\n',
    b'127.0.0.1 - - [02/Jan/2027:21:05:02 +0000] "GET /files/PART.ZIP HTTP/1.1" 206 %d "-" "curl/7.88.1"\n',
    b'127.0.0.1 - - [02/Jan/2027:21:05:03 +0000] "GET /files/SAME.ZIP HTTP/1.1" 304 %d "-" "curl/7.88.1"\n',
    b'127.0.0.1 - - [02/Jan/2027:21:05:04 +0000] "HEAD /files/HEAD.ZIP HTTP/1.1" 200 %d "-" "curl/7.88.1"\n',
]
SERIAL = itertools.count(1000)


def bang_lines(err):
    return [line for line in err.splitlines() if line.startswith(b"! ")]


class Writer:
    """Appends to a log as a server does: one write per line (now and then a
    line in two writes), through a handle opened for appending, so that a
    truncation puts the next line at the start. The ledger holds every
    complete download line written."""

    def __init__(self, path, prefix, seed):
        self.path = path
        self.prefix = prefix
        self.rng = random.Random(seed)
        self.ledger = collections.Counter()
        self.lock = threading.Lock()
        self.handle = None
        self.stale = False  # the log was renamed and the writer opens a new one at its next line

    def open(self):
        with self.lock:
            if self.handle:
                self.handle.close()
            self.handle = open(self.path, "ab", buffering=0)
            self.stale = False

    def close(self):
        with self.lock:
            if self.handle:
                self.handle.close()
                self.handle = None

    def line(self):
        with self.lock:
            if self.stale or self.handle is None:
                if self.handle:
                    self.handle.close()
                self.handle = open(self.path, "ab", buffering=0)
                self.stale = False
            if self.rng.random() < 0.15:
                self.handle.write(self.rng.choice(NOISE) % next(SERIAL))
            name = b"%s-%02d.ZIP" % (self.prefix, self.rng.randrange(30))
            data = DOWNLOAD % (name, next(SERIAL))
            if self.rng.random() < 0.2:
                cut = self.rng.randrange(1, len(data))
                self.handle.write(data[:cut])
                self.handle.write(data[cut:])
            else:
                self.handle.write(data)
            self.ledger[name] += 1

    def lines(self, n):
        for _ in range(n):
            self.line()

    def snapshot(self):
        with self.lock:
            return collections.Counter(self.ledger)


class During:
    """Writes lines from a thread of its own while a run goes on."""

    def __init__(self, writer):
        self.writer = writer
        self.stop = threading.Event()
        self.started = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def loop(self):
        for _ in range(2000):
            self.writer.line()
            self.started.set()
            if self.stop.wait(0.0005):
                break
        self.started.set()

    def __enter__(self):
        self.thread.start()
        self.started.wait(60)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(60)


def logrotate_conf(path, options):
    return "%s {\n%s\n}\n" % (path, "\n".join("    " + o for o in options))


class Rotated:
    """One board, its log, its writer and its logrotate set-up."""

    def __init__(self, test, name, dir, options, log="logs/access.log", line=b"clf logs/access.log",
                 reopen="at once", seed=0):
        self.test, self.name, self.dir = test, name, dir
        self.log = os.path.join(dir, log)
        self.reopen = reopen  # "at once" (postrotate), "next line" (nocreate) or "next night"
        os.makedirs(os.path.dirname(self.log), exist_ok=True)
        self.conf = os.path.join(dir, "logrotate.conf")
        self.state = os.path.join(dir, "logrotate.state")
        with open(self.conf, "w") as f:
            f.write(logrotate_conf(self.log, options))
        os.chmod(self.conf, 0o644)
        ctl = b"QDXSTATFILE STATS.DAT\r\nDOWNLOADLOG %s\r\n" % line
        with open(os.path.join(dir, "QDX.CTL"), "wb") as f:
            f.write(ctl)
        self.writer = Writer(self.log, b"R%02d" % seed, seed)
        test.addCleanup(self.writer.close)
        self.rng = random.Random(1000 + seed)
        self.dateext = "dateext" in options
        self.last_second = 0
        self.rotations = 0
        self.problems = []  # one line for each run that went wrong
        self.console = ""  # the console of the first of them
        self.runs = 0
        # What the board logged before the program was set up: never counted.
        with open(self.log, "wb") as f:
            f.write(b"".join(DOWNLOAD % (b"HISTORY.ZIP", next(SERIAL)) for _ in range(3)))
        self.writer.open()
        self.late = False

    def rotate(self):
        if self.dateext:
            # The rotated name holds the second: a second rotation waits for
            # the next one, and a little more, for logrotate's time() is the
            # system's coarse clock, a few milliseconds behind.
            while time.time() < self.last_second + 1.05:
                time.sleep(0.02)
        # The writer is still between two lines when logrotate comes (a
        # server writes a line whole); copytruncate would lose a line written
        # between its copy and its truncation, whatever reads the log after.
        with self.writer.lock:
            done = subprocess.run([LOGROTATE, "-f", "-s", self.state, self.conf], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=60)
            self.test.assertEqual(done.returncode, 0, "%s: logrotate: %s" % (self.name, done.stdout))
            self.rotations += 1
            self.last_second = int(time.time())
            if self.reopen == "next line":
                self.writer.stale = True
            elif self.reopen == "next night":
                self.late = True
        if self.reopen == "at once":
            self.writer.open()

    def run(self, during=False, quiet=False, night=0):
        """A run, checked: it counts every line written before it began, and
        no line it did not see written."""
        before = self.writer.snapshot()
        args = ["--quiet"] if quiet else []
        saved = self.test.dir
        self.test.dir = self.dir
        try:
            if during:
                with During(self.writer):
                    before = self.writer.snapshot()
                    result = self.test.run_program(*args)
                    after = self.writer.snapshot()
            else:
                result = self.test.run_program(*args)
                after = before
        finally:
            self.test.dir = saved
        self.runs += 1
        counted = harness.read_counts(os.path.join(self.dir, "STATS.DAT"))
        lost = {n: before[n] - counted.get(n, 0) for n in before if counted.get(n, 0) < before[n]}
        twice = {n: counted[n] - after.get(n, 0) for n in counted if counted[n] > after.get(n, 0)}
        folder = os.path.dirname(self.log)
        where = "night %d (%d rotations so far, files %s)" % (
            night, self.rotations, " ".join("%s#%d" % (n, os.lstat(os.path.join(folder, n)).st_ino)
                                            for n in sorted(os.listdir(folder))))
        found = []
        if result.code != 0:
            found.append("exit code %d" % result.code)
        if bang_lines(result.err):
            found.append("'!' where nothing was missing: %s"
                         % b" / ".join(bang_lines(result.err)).decode("latin-1"))
        if lost:
            found.append("%d downloads lost (%s)" % (sum(lost.values()), b" ".join(sorted(lost)).decode()))
        if twice:
            found.append("%d downloads counted twice (%s)" % (sum(twice.values()), b" ".join(sorted(twice)).decode()))
        if found:
            if not self.problems:
                self.console = "the console of %s:\n%s" % (where, result.err.decode("latin-1"))
            self.problems.append("%s: %s" % (where, "; ".join(found)))
        return result

    def check(self):
        if self.problems:
            self.test.fail("%s:\n%s\n%s" % (self.name, "\n".join(self.problems), self.console))


def needs_logrotate(test):
    if LOGROTATE is None:
        test.skipTest("logrotate is not installed (scripts/test.sh installs it)")


# ---- Every rotation mode ----------------------------------------------------

# Each board's rotation, as the lines of its logrotate entry. A postrotate
# makes a server reopen its log: the writer does so right after logrotate
# ("at once"); with nocreate it starts the next log itself at its next line.
C, D, X = ["compress"], ["delaycompress"], ["dateext", "dateformat -%Y%m%d%H%M%S"]
#            name                       rotate  options                                  reopen
MATRIX = [
    ("create",                          2, ["create"],                                   "at once"),
    ("create compress",                 2, ["create"] + C,                               "at once"),
    ("create compress delay",           3, ["create"] + C + D,                           "at once"),
    ("create dateext",                  2, ["create"] + X,                               "at once"),
    ("create compress dateext",         2, ["create"] + C + X,                           "at once"),
    ("create compress delay dateext",   3, ["create", "notifempty"] + C + D + X,         "at once"),
    ("copytruncate",                    2, ["copytruncate"],                             "at once"),
    ("copytruncate compress",           2, ["copytruncate"] + C,                         "at once"),
    ("copytruncate compress delay",     3, ["copytruncate", "notifempty"] + C + D,       "at once"),
    ("copytruncate dateext",            2, ["copytruncate"] + X,                         "at once"),
    ("copytruncate compress dateext",   2, ["copytruncate"] + C + X,                     "at once"),
    ("copytruncate compress delay dateext", 3, ["copytruncate"] + C + D + X,             "at once"),
    ("nocreate",                        2, ["nocreate", "missingok"],                    "next line"),
    ("nocreate compress",               2, ["nocreate", "missingok"] + C,                "next line"),
    ("nocreate compress delay",         3, ["nocreate", "missingok"] + C + D,            "next line"),
    ("nocreate dateext",                2, ["nocreate", "missingok"] + X,                "next line"),
    ("nocreate compress dateext",       2, ["nocreate", "missingok"] + C + X,            "next line"),
    ("nocreate compress delay dateext", 3, ["nocreate", "missingok"] + C + D + X,        "next line"),
    # A writer that goes on writing to the renamed log until the next night:
    # the run after the rotation and the one after that read what it gained.
    ("create, reopened a night late",   3, ["create"],                                   "next night"),
]
# A glob over the log's directory, with the date put before the extension
# (access-20270102210500.log), so that the glob matches the rotated files too.
GLOB_MATRIX = [
    ("glob create dateext extension",   2, ["create", "extension .log"] + X,             "at once"),
    ("glob create compress delay dateext extension", 3, ["create", "extension .log"] + C + D + X, "at once"),
    ("glob copytruncate compress dateext extension", 2, ["copytruncate", "extension .log"] + C + X, "at once"),
]
# The nights: rotations since the last run, whether the writer writes
# during the run, and whether the run is a quiet one.
NIGHTS = [(1, False, False), (1, True, False), (2, False, True), (0, True, False), (1, False, False),
          (2, True, True), (1, False, False), (2, False, False), (0, False, True), (1, True, False),
          (2, False, False), (1, True, True)]


class RotationTest(BoardTest):
    def setUp(self):
        needs_logrotate(self)
        super().setUp()

    def test_every_rotation_mode_counts_every_line_once(self):
        boards = []
        for index, (name, keep, options, reopen) in enumerate(MATRIX + GLOB_MATRIX):
            glob = index >= len(MATRIX)
            dir = self.board({})
            boards.append(Rotated(self, name, dir, ["rotate %d" % keep] + options,
                                  line=b"clf logs/*.log" if glob else b"clf logs/access.log",
                                  reopen=reopen, seed=index))
        for board in boards:
            board.run()  # the first run: from the log's end
        for night, (rotations, during, quiet) in enumerate(NIGHTS, 1):
            # Each board in turn, rotation by rotation: a board's two
            # rotations with dateext are then apart in time, and seldom wait
            # for the next second.
            for board in boards:
                if board.late:
                    board.writer.open()
                    board.late = False
                board.writer.lines(board.rng.randrange(0, 12))
            for turn in range(rotations):
                for board in boards:
                    if board.reopen == "next night" and turn > 0:
                        # Its writer would be left on a file two generations
                        # old: one rotation a night for it.
                        continue
                    board.rotate()
                    board.writer.lines(board.rng.randrange(0, 6))
            for board in boards:
                board.run(during=during, quiet=quiet, night=night)
        for board in boards:
            if board.late:
                board.writer.open()
            board.writer.lines(3)
            board.run(night=len(NIGHTS) + 1)
            board.writer.close()
        for board in boards:
            with self.subTest(rotation=board.name):
                # Old files were deleted along the way.
                self.assertGreater(board.rotations, 3)
                board.check()
                counted = harness.read_counts(os.path.join(board.dir, "STATS.DAT"))
                self.assertEqual(counted, dict(board.writer.ledger))

    def test_stock_nginx_rotation_gives_no_alarm_night_after_night(self):
        """One line a night, rotated with rotate 9, compress, delaycompress and
        create before each run: from the third night on the compressed file
        is one that two runs have read whole."""
        board = Rotated(self, "rotate 9 compress delaycompress create", self.board({}),
                        ["rotate 9", "compress", "delaycompress", "create"])
        board.run()
        for night in range(1, 9):
            board.writer.lines(1)
            board.rotate()
            board.run(quiet=night % 2 == 0, night=night)
        board.check()
        self.assertEqual(harness.read_counts(self.path("STATS.DAT")), dict(board.writer.ledger))

    def test_a_log_compressed_at_once_is_counted_from_the_gzip_file(self):
        """compress without delaycompress: what the log gained since the last
        run is only in the .gz file by the time the run comes."""
        for extra in ([], X):
            with self.subTest(options=extra):
                board = Rotated(self, "compress", self.board({}), ["rotate 4", "compress", "create"] + extra)
                board.run()
                for night in range(1, 6):
                    board.writer.lines(5)
                    board.rotate()
                    if night == 3:
                        # Two rotations between runs: two gzip files to read.
                        board.writer.lines(4)
                        board.rotate()
                    board.run(night=night)
                board.check()
                self.assertEqual(harness.read_counts(self.path("STATS.DAT")), dict(board.writer.ledger))
                # The gzip files were there to be read, and the log is left as it was.
                names = os.listdir(self.path("logs"))
                self.assertTrue(any(n.endswith(".gz") for n in names), names)


# ---- Bad nights --------------------------------------------------------------


def write_control(dir, text):
    with open(os.path.join(dir, "QDX.CTL"), "wb") as f:
        f.write(b"QDXSTATFILE STATS.DAT\r\n" + text)


class BadNightTest(BoardTest):
    """A control file wrong for a night, then right again: the positions of
    the night before still hold, nothing is lost and nothing counted twice."""

    def test_a_wrong_night_loses_nothing(self):
        dir = self.board({"logs/": harness.DIR})
        good = b"DOWNLOADLOG clf logs/*.log\r\n"
        writer = Writer(os.path.join(dir, "logs", "access.log"), b"A", 1)
        self.addCleanup(writer.close)
        writer.lines(2)
        history = writer.snapshot()  # before the first run: never counted
        write_control(dir, good)
        first = self.run_program()
        self.assertEqual(first.code, 0, first.err)
        writer.lines(5)
        result = self.run_program()
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(bang_lines(result.err), [])
        # Each bad night (the control file's line, and whether the run must
        # say '!'), with downloads logged meanwhile.
        bad = [
            (b"DOWNLOADLOG clfx logs/*.log\r\n", True),   # the format word mistyped
            (b"DOWNLOADLOG clf lgos/*.log\r\n", True),    # the glob's directory mistyped
            (b"; DOWNLOADLOG clf logs/*.log\r\n", False),  # the line taken out for a night
        ]
        newday = Writer(os.path.join(dir, "logs", "other.log"), b"B", 2)
        self.addCleanup(newday.close)
        for index, (line, said) in enumerate(bad):
            writer.lines(4)
            if index == 1:
                # A new log that the glob matches appears meanwhile: counted
                # from its start once the line is back.
                newday.lines(3)
            write_control(dir, line)
            result = self.run_program("--quiet")
            self.assertEqual(result.code, 0, result.err)
            with self.subTest(night=line):
                if said:
                    self.assertNotEqual(bang_lines(result.err), [], "the night's mistake goes unsaid")
        writer.lines(3)
        write_control(dir, good)
        result = self.run_program()
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(bang_lines(result.err), [], result.err)
        expected = writer.snapshot() - history + newday.snapshot()
        self.assertEqual(harness.read_counts(self.path("STATS.DAT")), dict(expected), result.err.decode("latin-1"))


class SharedDataFileTest(BoardTest):
    """Two nodes, each with its own directory, control file and log, naming
    one data file: each run keeps the other board's positions."""

    def test_two_boards_on_one_data_file_count_every_download_once(self):
        # The nodes' logs under other names, and under one name (each
        # node's control file a copy of the other's).
        for logs in ((b"logs/node1.log", b"logs/node2.log"), (b"logs/access.log", b"logs/access.log")):
            with self.subTest(logs=logs):
                shared = os.path.join(self.root, "shared%d" % self.boards)
                os.mkdir(shared)
                boards = []
                for node, log in enumerate(logs, 1):
                    dir = self.board({"logs/": harness.DIR})
                    writer = Writer(os.path.join(dir, log.decode()), b"N%d" % node, node)
                    self.addCleanup(writer.close)
                    writer.lines(2)  # before the first run: never counted
                    with open(os.path.join(dir, "QDX.CTL"), "wb") as f:
                        f.write(b"QDXSTATFILE ../%s/STATS.DAT\r\nDOWNLOADLOG clf %s\r\n"
                                % (os.path.basename(shared).encode(), log))
                    boards.append((dir, writer, writer.snapshot()))
                problems = []
                # Each node's first run, then the nodes' runs in any order,
                # with downloads on both between them.
                for turn, which in enumerate([0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1]):
                    dir, writer, _ = boards[which]
                    if turn >= 2:
                        boards[0][1].lines(3)
                        boards[1][1].lines(2)
                    self.dir = dir
                    result = self.run_program()
                    if result.code != 0 or bang_lines(result.err):
                        problems.append("run %d, node %d (exit code %d):\n%s"
                                        % (turn, which + 1, result.code, result.err.decode("latin-1")))
                # A last run of each, so that both have read what was written.
                for dir, _, _ in boards:
                    self.dir = dir
                    result = self.run_program()
                    if result.code != 0 or bang_lines(result.err):
                        problems.append("last run in %s:\n%s" % (dir, result.err.decode("latin-1")))
                expected = collections.Counter()
                for _, writer, history in boards:
                    expected += writer.snapshot() - history
                self.assertEqual(problems, [])
                self.assertEqual(harness.read_counts(os.path.join(shared, "STATS.DAT")), dict(expected))


if __name__ == "__main__":
    sys.exit(harness.main())
