#!/usr/bin/env python3
"""End-to-end tests of Ctrl-C while the program waits, of a Ctrl-C that the
parent ignores, and of a closed standard output.

usage: signals_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
(the arguments of every script of harness.py)
"""

import errno
import os
import re
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (BANNER, BEGIN, END, READING_UPDATE, BoardTest, Log, Masker, Result, console,  # noqa: E402
                     display_file, fatal, log_lines, native, reading, scanning, waiting_in_the_system, writing)

FIFO = "<FIFO>"  # what a listing shows for a named pipe


class WaitTest(BoardTest):
    """Runs the real program on Linux, where /proc tells when it waits."""

    def setUp(self):
        super().setUp()
        if not sys.platform.startswith("linux") or harness.EMULATOR:
            self.skipTest("waits on /proc for the program itself")

    def listing(self):
        """The board's files, a named pipe shown as FIFO (reading it would wait)."""
        found = {}
        for name in os.listdir(self.dir):
            path = os.path.join(self.dir, name)
            if stat.S_ISFIFO(os.lstat(path).st_mode):
                found[name] = FIFO
            else:
                with open(path, "rb") as handle:
                    found[name] = handle.read()
        return found

    def start(self, *args, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, ignore_interrupt=False,
              close_stdout=False):
        def child_setup():
            # Ctrl-C as a terminal gives it, whatever this test inherited
            # (a background job starts with it ignored).
            signal.signal(signal.SIGINT, signal.SIG_IGN if ignore_interrupt else signal.SIG_DFL)
            if close_stdout:
                os.close(1)

        child = subprocess.Popen([harness.PROGRAM, *args], cwd=self.dir, stdin=stdin,
                                 stdout=None if close_stdout else subprocess.PIPE, stderr=stderr,
                                 preexec_fn=child_setup)
        self.addCleanup(self.reap, child)
        return child

    def reap(self, child):
        if child.poll() is None:
            child.kill()
        child.communicate()

    def wait_until_blocked(self, child):
        deadline = time.time() + 30
        while time.time() < deadline and child.poll() is None and not waiting_in_the_system(child.pid):
            time.sleep(0.01)
        # Settled into its wait, not just between two steps. A wait that
        # retries (a FIFO opened for writing) is awake between its tries, so
        # a busy machine may catch it there: it is asleep again soon.
        # On a machine whose disk is busy, a write the run makes before its
        # wait (the log's) may hold it for seconds in between.
        time.sleep(0.2)
        self.assertIsNone(child.poll(), "the program did not wait")
        # The look that found it asleep is the answer: one more look may
        # catch a retrying wait between two tries.
        deadline = time.time() + 30
        asleep = False
        while child.poll() is None and not asleep and time.time() < deadline:
            asleep = waiting_in_the_system(child.pid)
            if not asleep:
                time.sleep(0.01)
        self.assertIsNone(child.poll(), "the program did not wait")
        self.assertTrue(asleep, "the program did not wait")

    def interrupt(self, child, started):
        """Ctrl-C into a waiting run: it ends at once."""
        self.wait_until_blocked(child)
        child.send_signal(signal.SIGINT)
        # A missed Ctrl-C waits on for ever; one that was seen ends the run
        # well within the bound, even on a busy machine with a slow disk.
        try:
            out, err = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("still running 60 s after Ctrl-C")
        return Result(child.returncode, out, err, Masker(started, time.time()))


class CtrlCWhileWaitingTest(WaitTest):
    def test_control_file_a_pipe_nobody_writes(self):
        self.board({"stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        os.mkfifo(self.path("QDX.CTL"))
        result = self.interrupt(self.start(), time.time())
        self.check_report(result, b"", 255)
        self.assertEqual(result.err, console(*BANNER, b"^C"))
        self.assertEqual(self.listing(), {"QDX.CTL": FIFO, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})

    def test_control_lines_from_standard_input_nobody_writes(self):
        # A pipe and a terminal whose other end stays open and silent.
        for kind in ("pipe", "terminal"):
            with self.subTest(kind):
                self.board({"stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
                held, given = os.pipe()[::-1] if kind == "pipe" else os.openpty()
                try:
                    started = time.time()
                    child = self.start("/C", stdin=given)
                    os.close(given)
                    result = self.interrupt(child, started)
                finally:
                    os.close(held)
                self.check_report(result, b"", 255)
                self.assertEqual(result.err, console(*BANNER, b"^C"))
                self.assertEqual(self.listing(), {"stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})

    def test_display_file_a_pipe_nobody_reads(self):
        ctl = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\nTOPTEN top.bbs\r\n"
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        os.mkfifo(self.path("top.bbs"))
        started = time.time()
        result = self.interrupt(self.start(), started)
        self.check_report(result, b"", 255)
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10)]
        self.assertEqual(result.masker.figures(result.err), console(*BANNER, b"", BEGIN, *messages, b"^C"))
        left = self.listing()
        self.assertEqual(result.masker.log(left.pop("qdx.log")), log_lines(BEGIN, *messages))
        self.assertEqual(left, {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 2\r\n", "top.bbs": FIFO})


class CtrlCWithAFullConsoleTest(WaitTest):
    def test_console_a_pipe_nobody_reads(self):
        # Far more console lines than a pipe holds: the run waits for a
        # reader that never comes, and Ctrl-C ends it with nothing changed.
        ctl = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\nTOPTEN top.bbs\r\n"
        update = b"".join(b"FILE%05d.ZIP\r\n" % i for i in range(20000))
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": update})
        held, given = os.pipe()
        try:
            started = time.time()
            child = self.start(stderr=given)
            os.close(given)
            result = self.interrupt(child, started)
        finally:
            os.close(held)
        self.assertEqual((result.code, result.out), (255, b""))
        left = self.listing()
        log = left.pop("qdx.log")
        self.assertTrue(log.startswith(b"\r\n+ "), log[:40])
        self.assertEqual(left, {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": update})


class PipeTest(WaitTest):
    def test_control_file_and_display_file_pipes_with_a_program_on_the_other_side(self):
        # Waiting for them must not change what goes through them.
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\n"
        self.board({"stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        os.mkfifo(self.path("QDX.CTL"))
        os.mkfifo(self.path("top.bbs"))
        shown = []

        def control_writer():
            time.sleep(0.2)
            with open(self.path("QDX.CTL"), "wb") as handle:
                handle.write(ctl)

        def display_reader():
            with open(self.path("top.bbs"), "rb") as handle:
                shown.append(handle.read())

        threads = [threading.Thread(target=control_writer, daemon=True),
                   threading.Thread(target=display_reader, daemon=True)]
        for thread in threads:
            thread.start()
        started = time.time()
        child = self.start()
        out, err = child.communicate(timeout=60)
        for thread in threads:
            thread.join(timeout=60)
        result = Result(child.returncode, out, err, Masker(started, time.time()))
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10)]
        self.check_report(result, b"", 0)
        self.assertEqual(result.masker.figures(result.err), console(*BANNER, b"", BEGIN, *messages, END))
        self.assertEqual(shown, [display_file(10, [(b"A.ZIP", 2)])])
        self.assertEqual(self.listing(), {"QDX.CTL": FIFO, "stats.dat": b"A.ZIP 2\r\n", "top.bbs": FIFO})


class IgnoredCtrlCTest(WaitTest):
    def test_interruption_ignored_by_the_parent_stays_ignored(self):
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\n"
        self.board({"stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        reader, writer = os.pipe()
        started = time.time()
        child = self.start("/C", stdin=reader, ignore_interrupt=True)
        os.close(reader)
        try:
            self.wait_until_blocked(child)
            child.send_signal(signal.SIGINT)
            time.sleep(0.3)
            self.assertIsNone(child.poll(), "ended by a Ctrl-C that was ignored")
            os.write(writer, ctl)
        finally:
            os.close(writer)
        out, err = child.communicate(timeout=60)
        result = Result(child.returncode, out, err, Masker(started, time.time()))
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10)]
        self.check(result, console(*BANNER, b"", BEGIN, *messages, END),
                   {"stats.dat": b"A.ZIP 2\r\n", "top.bbs": display_file(10, [(b"A.ZIP", 2)])})


class ClosedStandardOutputTest(WaitTest):
    def test_no_file_takes_its_place(self):
        # The run waits to open the display file, with its log open.
        ctl = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\nTOPTEN top.bbs\r\n"
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n"})
        os.mkfifo(self.path("top.bbs"))
        child = self.start("/M", close_stdout=True)
        # Past the log's opening.
        deadline = time.time() + 60
        while child.poll() is None and not os.path.exists(self.path("qdx.log")) and time.time() < deadline:
            time.sleep(0.01)
        self.wait_until_blocked(child)
        self.assertEqual(os.readlink("/proc/%d/fd/1" % child.pid), os.devnull)


class ClosedStandardOutputReportTest(BoardTest):
    def test_fatal_report_does_not_land_in_a_file(self):
        # The log opens after standard output was closed: it must not take
        # its place and receive the report as a line of its own.
        ctl = b"QDXSTATFILE stats.dat\r\nLOGFILE qdx.log\r\nTOPTEN nodir/TOP.BBS\r\n"
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": b"A.ZIP\r\n"})
        env = dict(os.environ)
        env.setdefault("WINEDEBUG", "-all")
        started = time.time()
        done = subprocess.run(harness.EMULATOR + [harness.PROGRAM], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=env, timeout=120, preexec_fn=lambda: os.close(1))
        result = Result(done.returncode, None, done.stderr, Masker(started, time.time()))
        report, _ = fatal(2, b"No such file or directory", b"creating " + native(b"nodir/TOP.BBS"), 3)
        messages = [reading(b"stats.dat"), READING_UPDATE, b": Updating A.ZIP to 2", writing(b"stats.dat"),
                    *scanning(10, b"nodir/TOP.BBS")]
        self.assertEqual(result.masker.figures(result.err), console(*BANNER, b"", BEGIN, *messages))
        self.assertNotEqual(result.code, 0)
        self.check_files(result.masker, {"QDX.CTL": ctl, "stats.dat": b"A.ZIP 2\r\n",
                                         "qdx.log": Log(log_lines(BEGIN, *messages, b"! " + report))})


class FullPipeEverywhereTest(BoardTest):
    """The console and standard output a pipe nobody reads, on every system
    (under Wine too, which passes SIGINT on as the console's Ctrl-C)."""

    def test_ctrl_c_ends_a_run_whose_console_nobody_reads(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("the pipe's fill is looked at with FIONREAD")
        import fcntl
        import struct
        import termios
        ctl = b"QDXSTATFILE stats.dat\r\nTOPTEN top.bbs\r\n"
        update = b"".join(b"FILE%05d.ZIP\r\n" % i for i in range(20000))
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": update})
        env = dict(os.environ)
        env.setdefault("WINEDEBUG", "-all")
        held, given = os.pipe()
        self.addCleanup(os.close, held)
        child = subprocess.Popen(harness.EMULATOR + [harness.PROGRAM], cwd=self.dir, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=given, env=env,
                                 preexec_fn=harness.interrupt_at_default)
        os.close(given)
        self.addCleanup(lambda: child.poll() is None and child.kill())

        def waiting():
            return struct.unpack("i", fcntl.ioctl(held, termios.FIONREAD, struct.pack("i", 0)))[0]
        # The state itself: the pipe full and the run still there.
        deadline = time.time() + 60
        while waiting() < 4096 and child.poll() is None and time.time() < deadline:
            time.sleep(0.02)
        before = -1
        while waiting() != before and child.poll() is None and time.time() < deadline:
            before = waiting()
            time.sleep(0.2)
        self.assertIsNone(child.poll(), "the run did not wait for the console")
        child.send_signal(signal.SIGINT)
        try:
            out, _ = child.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("Ctrl-C did not end a run waiting on its console")
        self.assertEqual((child.returncode, out), (255, b""))
        with open(self.path("stats.dat"), "rb") as handle:
            self.assertEqual(handle.read(), b"A.ZIP 1\r\n")
        with open(self.path("QDX.STA"), "rb") as handle:
            self.assertEqual(handle.read(), update)


class FileSizeLimitTest(BoardTest):
    def test_a_write_past_the_limit_is_a_fatal_error_not_a_silent_end(self):
        if not sys.platform.startswith("linux") or harness.EMULATOR:
            self.skipTest("the host's file-size limit (ulimit -f)")
        import resource
        ctl = b"QDXSTATFILE stats.dat\r\n"
        update = b"".join(b"FILE%05d.ZIP\r\n" % i for i in range(3000))
        self.board({"QDX.CTL": ctl, "stats.dat": b"A.ZIP 1\r\n", "QDX.STA": update})
        limit = 20000  # bytes: the new data file needs more
        result = self.run_program(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual(result.code, errno.EFBIG, "ended by SIGXFSZ" if result.code < 0 else result.out)
        self.assertEqual(result.out, b"Runtime error %d: %s (writing stats.dat.new)\n"
                         % (errno.EFBIG, os.strerror(errno.EFBIG).encode()))
        with open(self.path("stats.dat"), "rb") as handle:
            self.assertEqual(handle.read(), b"A.ZIP 1\r\n")
        with open(self.path("QDX.STA"), "rb") as handle:
            self.assertEqual(handle.read(), update, "QDX.STA kept for the next run")


class WindowsReportTest(BoardTest):
    def test_error_code_above_254_is_named_beside_its_stand_in(self):
        if not harness.WINDOWS:
            self.skipTest("Windows error codes")
        # A link to itself: Windows' error 1921, which no exit code can carry.
        ctl = b"LOGFILE qdx.log\r\nTOPTEN LOOP.BBS\r\n"
        self.board({"QDX.CTL": ctl})
        os.symlink("LOOP.BBS", self.path("LOOP.BBS"))
        result = self.run_program("/M")
        report = re.fullmatch(rb"Runtime error (\d+): system error 1921: ([^\r\n]+) \(creating LOOP.BBS\)\r\n",
                              result.out)
        self.assertIsNotNone(report, result.out)
        self.assertEqual(int(report.group(1)), 31)
        self.assertEqual(result.code, 31)
        self.assertFalse(report.group(2).startswith(b"A device attached"), "the stand-in's text")
        # The report reaches the log whole, as every "!" line does.
        with open(self.path("qdx.log"), "rb") as handle:
            last = handle.read().split(b"\r\n")[-2]
        self.assertEqual(last[:1] + last[22:], b"! " + result.out[:-2])


if __name__ == "__main__":
    sys.exit(harness.main())
