#!/usr/bin/env python3
"""End-to-end tests of a live board: downloads counted while the program runs,
two runs at once, Ctrl-C while a run waits for another, links in the place of
the program's own files, and runs killed at random moments.

The download counter is imitated as the real one works: for each download it
opens QDX.STA, appends one line and closes it, at any moment. Whatever
happens, the data file must end up holding every line ever written to QDX.STA
exactly once, and the board must hold no file that was not there before.

usage: live_board_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
"""

import collections
import fcntl
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BoardTest, console  # noqa: E402

CONTROL = b"QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\n"
# The files a board has after its first run; nothing else may stay.
BOARD_FILES = {"QDX.CTL", "STATS.DAT", "TOP.BBS", "QDXTOP.LOG"}
WAITED = b"# Waited for another run on this board"
NO_UPDATE = b"\n! Unable to Open QDX.STA file, run QDX /S"


def large_board(entries, seed=1993):
    """A data file of `entries` names; the counts as a dict."""
    rng = random.Random(seed)
    counts = {"F%06d.ZIP" % i: rng.randrange(5000) for i in range(entries)}
    data = "".join("%s %d\r\n" % item for item in counts.items()).encode()
    return data, counts


def data_of(counts):
    # Plain ASCII names: sorting the texts sorts them bytewise.
    return "".join("%s %d\r\n" % (name, counts[name]) for name in sorted(counts)).encode()


def counted(counts, lines):
    total = dict(counts)
    for name in lines:
        total[name] = total.get(name, 0) + 1
    return total


def download_name(rng, entries):
    return "F%06d.ZIP" % rng.randrange(entries) if rng.random() < 0.9 else "NEW%04d.ZIP" % rng.randrange(500)


class Counter:
    """The download counter: open, append one line, close, about `rate` times a second."""

    def __init__(self, board, entries, rate=2000, seed=7):
        self.path = os.path.join(board, "QDX.STA")
        self.entries, self.rate = entries, rate
        self.rng = random.Random(seed)
        self.written = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def loop(self):
        pause = 1.0 / self.rate
        while not self.stop.is_set():
            name = download_name(self.rng, self.entries)
            with open(self.path, "ab") as f:
                f.write(name.encode() + b"\r\n")
            self.written.append(name)
            time.sleep(pause)

    def __enter__(self):
        self.thread.start()
        return self

    def wait_for_lines(self, count):
        """Until `count` more lines than now are written (a state, not a time)."""
        target = len(self.written) + count
        while len(self.written) < target and self.thread.is_alive():
            time.sleep(0.001)

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


class SplitCounter(Counter):
    """A counter that writes a line's name and its end in two writes, with a pause between."""

    def loop(self):
        while not self.stop.is_set():
            name = download_name(self.rng, self.entries).encode()
            cut = self.rng.randrange(1, len(name))
            with open(self.path, "ab", buffering=0) as f:
                f.write(name[:cut])
                time.sleep(0.0005)
                f.write(name[cut:] + b"\r\n")
            self.written.append(name.decode())


class KeptOpenCounter(Counter):
    """A counter that opens QDX.STA once and keeps that descriptor across many downloads and runs."""

    def loop(self):
        pause = 1.0 / self.rate
        with open(self.path, "ab", buffering=0) as f:
            while not self.stop.is_set():
                name = download_name(self.rng, self.entries)
                f.write(name.encode() + b"\r\n")
                self.written.append(name)
                time.sleep(pause)


class LiveBoardTest(BoardTest):
    # Large enough for a run to take a few hundred milliseconds.
    ENTRIES = 600_000

    def run_together(self, count):
        """Starts `count` runs at once; (standard output, console, exit code) of each.

        Their output goes to files: a run that holds the lock must not block
        on a full pipe while the test reads the other one's.
        """
        command = harness.EMULATOR + [harness.PROGRAM]
        env = dict(os.environ)
        env.setdefault("WINEDEBUG", "-all")
        outputs = [(tempfile.TemporaryFile(), tempfile.TemporaryFile()) for _ in range(count)]
        children = [subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                     env=env) for out, err in outputs]
        results = []
        for child, (out, err) in zip(children, outputs):
            code = child.wait(timeout=120)
            out.seek(0)
            err.seek(0)
            results.append((out.read(), err.read(), code))
            out.close()
            err.close()
        return results

    def waiting(self):
        """QDX.STA, and the counted files kept while a counter held them."""
        return [name for name in os.listdir(self.dir) if name == "QDX.STA" or name.endswith(".counted")]

    def runs_until_counted(self, limit=5):
        """Runs until QDX.STA is gone (each run claims what came before it)."""
        for _ in range(limit):
            if not self.waiting():
                return
            result = self.run_program()
            self.assertEqual(result.code, 0, result.out)
            # A run for a counted file alone finds no QDX.STA.
            self.assertNotIn(b"\n! ", result.err.replace(NO_UPDATE, b""))
        self.assertFalse(self.waiting(), "QDX.STA never counted")

    def check_counts(self, expected):
        with open(self.path("STATS.DAT"), "rb") as f:
            self.assertEqual(f.read(), data_of(expected), "data file: every download once")
        self.assertEqual(set(os.listdir(self.dir)), BOARD_FILES, "files left")

    def test_downloads_during_runs_are_all_counted_once(self):
        data, counts = large_board(self.ENTRIES)
        self.board({"QDX.CTL": CONTROL, "STATS.DAT": data})
        runs = 0
        with Counter(self.dir, self.ENTRIES) as counter:
            time.sleep(0.2)
            deadline = time.time() + 3
            while time.time() < deadline:
                result = self.run_program()
                runs += 1
                self.assertEqual(result.code, 0, result.out)
                self.assertNotIn(b"\n! ", result.err)
        self.runs_until_counted()
        self.check_counts(counted(counts, counter.written))
        print("\n[ live     ] %d runs, %d lines appended during them, none lost" % (runs, len(counter.written)),
              file=sys.stderr)

    def test_a_line_written_in_two_parts_is_one_download(self):
        # A run that took a last line without its end would count GAME. and
        # ZIP as two downloads: the totals would then not add up.
        entries = 20_000
        data, counts = large_board(entries)
        self.board({"QDX.CTL": CONTROL, "STATS.DAT": data})
        # A claim is taken for one that can grow while another program holds
        # it open; Wine does not see a host program's open files (on Windows
        # itself the claim's rename waits until the counter has let go).
        if not harness.WINDOWS:
            with SplitCounter(self.dir, entries, rate=1000, seed=13) as counter:
                for _ in range(12):
                    counter.wait_for_lines(20)
                    result = self.run_program()
                    self.assertEqual(result.code, 0, result.out)
                    self.assertNotIn(b"\n! ", result.err)
            self.runs_until_counted()
            self.check_counts(counted(counts, counter.written))
        # /ND counts QDX.STA where it stands: each run, from the same data
        # file, must have counted the lines written so far, none cut.
        with SplitCounter(self.dir, entries, rate=1000, seed=17) as counter:
            for _ in range(8):
                counter.wait_for_lines(20)
                with open(self.path("STATS.DAT"), "wb") as f:
                    f.write(data)
                result = self.run_program("/ND")
                self.assertEqual(result.code, 0, result.out)
                self.assertNotIn(b"\n! ", result.err)
                with open(self.path("STATS.DAT"), "rb") as f:
                    after = dict(line.rsplit(" ", 1) for line in f.read().decode().split("\r\n") if line)
                added = {name: int(n) - counts.get(name, 0) for name, n in after.items()}
                added = {name: n for name, n in added.items() if n}
                taken = sum(added.values())
                self.assertEqual(added, collections.Counter(counter.written[:taken]), "a prefix of whole lines")

    def test_a_counter_that_keeps_its_descriptor_open_loses_nothing(self):
        if harness.WINDOWS:
            self.skipTest("Wine does not see a host program's open files")
        # After the first claim every line goes into the claimed file, which
        # the runs keep (as a counted file) while the counter holds it, and
        # carry back from each time.
        entries = 20_000
        data, counts = large_board(entries)
        self.board({"QDX.CTL": CONTROL, "STATS.DAT": data})
        with KeptOpenCounter(self.dir, entries, rate=1000, seed=19) as counter:
            for _ in range(10):
                counter.wait_for_lines(30)
                result = self.run_program()
                self.assertEqual(result.code, 0, result.out)
                # The counter writes QDX.STA no more: its lines are in the file it holds.
                self.assertNotIn(b"\n! ", result.err.replace(NO_UPDATE, b""))
            held = [name for name in os.listdir(self.dir) if name.endswith(".counted")]
            self.assertEqual(len(held), 1, "the file the counter holds is kept")
        self.runs_until_counted()
        self.check_counts(counted(counts, counter.written))

    def test_two_runs_at_once_count_everything_once(self):
        data, counts = large_board(self.ENTRIES)
        rng = random.Random(3)
        update = [download_name(rng, self.ENTRIES) for _ in range(20_000)]
        tried = waited = 0
        for with_counter in (False, True):
            self.board({"QDX.CTL": CONTROL, "STATS.DAT": data,
                        "QDX.STA": "".join(name + "\r\n" for name in update).encode()})
            counter = Counter(self.dir, self.ENTRIES, seed=11)
            if with_counter:
                counter.thread.start()
            try:
                for _ in range(3):
                    results = self.run_together(2)
                    tried += 1
                    for out, err, code in results:
                        self.assertEqual(code, 0, out)
                        # The later of the two may find QDX.STA counted already.
                        self.assertNotIn(b"\n! ", err.replace(NO_UPDATE, b""))
                    waited += sum(WAITED in err for _, err, _ in results)
            finally:
                counter.stop.set()
                if with_counter:
                    counter.thread.join()
            self.runs_until_counted()
            self.check_counts(counted(counts, update + counter.written))
        # The runs overlap: one of each pair has to wait for the other.
        self.assertGreater(waited, 0)
        print("\n[ live     ] %d overlapping pairs, %d runs waited" % (tried, waited), file=sys.stderr)

    def test_a_link_as_the_new_data_file_is_never_written_through(self):
        if harness.WINDOWS:
            # Wine shows a host link as the file it points to, with no mark
            # of a link (a Windows link is a reparse point).
            self.skipTest("host links are no Windows links")
        target = os.path.join(self.root, "outside.dat")
        for exists in (False, True):
            if exists:
                with open(target, "wb") as f:
                    f.write(b"SOMEONE ELSE'S FILE\r\n")
            self.board({"QDX.CTL": CONTROL, "STATS.DAT": b"A.ZIP 4\r\n", "QDX.STA": b"A.ZIP\r\n"})
            os.symlink(target, self.path("STATS.DAT.new"))
            result = self.run_program()
            self.assertEqual(result.code, 0, result.out)
            self.assertIn(console(b"! Unable to save new stats"), result.err)
            self.assertTrue(os.path.islink(self.path("STATS.DAT.new")))
            with open(self.path("STATS.DAT"), "rb") as f:
                self.assertEqual(f.read(), b"A.ZIP 4\r\n")
            with open(self.path("QDX.STA"), "rb") as f:
                self.assertEqual(f.read(), b"A.ZIP\r\n", "QDX.STA kept for the next run")
            if exists:
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"SOMEONE ELSE'S FILE\r\n")
            else:
                self.assertFalse(os.path.lexists(target))
            self.assertEqual(set(os.listdir(self.dir)), BOARD_FILES | {"QDX.STA", "STATS.DAT.new"})


class KilledRunTest(BoardTest):
    def test_a_run_killed_at_any_moment_loses_and_doubles_nothing(self):
        if harness.WINDOWS or harness.EMULATOR:
            self.skipTest("SIGKILL goes to the real binary")
        entries = 100_000
        data, counts = large_board(entries)
        rng = random.Random(5)
        update = [download_name(rng, entries) for _ in range(50_000)]
        board = {"QDX.CTL": CONTROL, "STATS.DAT": data, "QDX.STA": "".join(n + "\r\n" for n in update).encode()}
        expected = data_of(counted(counts, update))
        self.board(board)
        started = time.time()
        self.assertEqual(self.run_program().code, 0)
        length = time.time() - started
        kills = 0
        for attempt in range(25):
            self.board(board)
            child = self.start_plain()
            time.sleep(rng.uniform(0, length * 1.2))
            if child.poll() is None:
                child.send_signal(signal.SIGKILL)
                kills += 1
            child.communicate(timeout=120)
            result = self.run_program()
            self.assertEqual(result.code, 0, result.out)
            with open(self.path("STATS.DAT"), "rb") as f:
                self.assertEqual(f.read(), expected, "kill %d" % attempt)
            self.assertEqual(set(os.listdir(self.dir)), BOARD_FILES)
        print("\n[ live     ] %d kills sent" % kills, file=sys.stderr)

    def start_plain(self):
        return subprocess.Popen([harness.PROGRAM], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class LockTest(BoardTest):
    """Another run holds the board: here this test holds its lock."""

    def hold_lock(self):
        self.lock = os.open(self.dir, os.O_RDONLY)
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.addCleanup(self.release)

    def release(self):
        if self.lock is not None:
            os.close(self.lock)
            self.lock = None

    def setUp(self):
        super().setUp()
        if harness.WINDOWS:
            self.skipTest("the Windows lock is a named mutex")
        self.before = {"QDX.CTL": CONTROL, "STATS.DAT": b"A.ZIP 4\r\n", "QDX.STA": b"A.ZIP\r\n"}
        self.board(self.before)
        self.hold_lock()

    def test_ctrl_c_ends_the_wait_at_once_and_touches_nothing(self):
        child = subprocess.Popen(harness.EMULATOR + [harness.PROGRAM], cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 preexec_fn=harness.interrupt_at_default)
        # Asleep between its tries of the lock; under an emulator, which /proc
        # does not show the same way, given the time to get there.
        if harness.EMULATOR:
            time.sleep(2)
        deadline = time.time() + 30
        while not harness.EMULATOR and child.poll() is None and not harness.waiting_in_the_system(child.pid) and time.time() < deadline:
            time.sleep(0.01)
        self.assertIsNone(child.poll(), "the run did not wait")
        child.send_signal(signal.SIGINT)
        # A missed Ctrl-C would wait for the lock's 60 s and end otherwise.
        out, err = child.communicate(timeout=120)
        self.assertEqual(child.returncode, 255)
        self.assertEqual(out, b"")
        self.assertEqual(err, console(*harness.BANNER, b"^C"))
        self.check_files(None, self.before)

    # The limit itself (60 s) is tested with a short wait in its place, in
    # app/driver_test.cpp (BoardWait), so that the suite need not wait a minute.

    def test_a_run_that_waited_says_so_once(self):
        timer = threading.Timer(0.3, self.release)
        timer.start()
        result = self.run_program()
        timer.join()
        self.assertEqual(result.code, 0, result.out)
        self.assertEqual(result.err.count(WAITED), 1)
        self.assertIn(WAITED + b"\n# Reading data file STATS.DAT\n", result.err)
        with open(self.path("STATS.DAT"), "rb") as f:
            self.assertEqual(f.read(), b"A.ZIP 5\r\n")
        self.assertEqual(set(os.listdir(self.dir)), BOARD_FILES)


if __name__ == "__main__":
    sys.exit(harness.main())
