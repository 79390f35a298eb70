#!/usr/bin/env python3
"""End-to-end tests of a run as root in a board directory that an ordinary
account owns (root's crontab, a common set-up): whatever that account puts
under a name the program reads or writes (a link to a root-only file, a
FIFO, a device, a directory), nothing outside the board is read or written,
no run hangs, and the board's files stay the board account's.

Linux only, and only as root (CI runs as root; scripts/test-user.sh runs
the other end-to-end tests as an ordinary user).

usage: root_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
(the arguments of every script of harness.py)
"""

import atexit
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BoardTest  # noqa: E402

CONTROL = (b"QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nTOPTENANSI TOP.ANS\r\nLOGFILE QDXTOP.LOG\r\n"
           b"DOWNLOADLOG synchronet NODE.LOG\r\n")
# Looks like a download line, so that a leak into any board file shows.
SECRET = b"ROOTONLY.ZIP 77\r\nROOTONLY.ZIP\r\n"
# The names whose handling is the display's and the log's: every kind of
# node there gets its exact outcome. The others (the data file, QDX.STA,
# the download log's positions and the names of their commit) are held to
# the promises about what lies outside the board.
LOG_AND_DISPLAY = ["QDXTOP.LOG", "TOP.BBS", "TOP.ANS", "TOP.BBS.new", "TOP.ANS.new"]
STATISTICS = ["STATS.DAT", "QDX.STA", "STATS.DAT.new", "QDX.STA.claimed", "QDX.STA.counted",
              "QDX.STA.STATS.DAT.claimed", "QDX.STA.STATS.DAT.0.counted", "STATS.DAT.commit", "STATS.DAT.logs",
              "STATS.DAT.logs.new"]
KINDS = ["link", "FIFO", "device", "directory"]
REASONS = {"link": b"a symbolic link, not a regular file", "FIFO": b"a FIFO, not a regular file",
           "device": b"a device, not a regular file", "directory": os.strerror(21).encode()}


def reachable_program():
    """A copy of the program that an ordinary account may start (the build
    tree may lie where it cannot reach), made once."""
    global REACHABLE
    if REACHABLE is None:
        folder = tempfile.mkdtemp(prefix="qdxtop-program-")
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        REACHABLE = os.path.join(folder, os.path.basename(harness.PROGRAM))
        shutil.copy2(harness.PROGRAM, REACHABLE)
        os.chmod(REACHABLE, 0o755)
    return REACHABLE


REACHABLE = None


def kind_of(path):
    """What stands at path, never following a link; None when nothing does."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    return ("link" if stat.S_ISLNK(mode) else "FIFO" if stat.S_ISFIFO(mode) else
            "device" if stat.S_ISCHR(mode) else "directory" if stat.S_ISDIR(mode) else "file")


class RootRunTest(BoardTest):
    def setUp(self):
        super().setUp()
        if not sys.platform.startswith("linux") or harness.EMULATOR or harness.WINDOWS:
            self.skipTest("links, FIFOs and devices of the host")
        if not harness.AS_ROOT:
            self.skipTest("runs as root")
        try:
            account = pwd.getpwnam("qdxtest")
            self.uid, self.gid = account.pw_uid, account.pw_gid
        except KeyError:
            self.uid, self.gid = 65534, 65534
        # Outside the board: a root-only file that a link would reach.
        self.secret = os.path.join(self.root, "secret")
        with open(self.secret, "wb") as handle:
            handle.write(SECRET)
        os.chmod(self.secret, 0o600)
        self.zero = os.stat("/dev/zero").st_rdev

    def lay_out(self, extra=None):
        """The board, owned by the ordinary account, its files 0640."""
        self.board({"QDX.CTL": CONTROL, "STATS.DAT": b"A.ZIP 4\r\n", "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n",
                    "QDXTOP.LOG": b"", "TOP.BBS": b"old\r\n", "TOP.ANS": b"old\r\n",
                    "NODE.LOG": b"D- downloaded C.ZIP (10 bytes) from Main\n"})
        for name in os.listdir(self.dir):
            os.chown(self.path(name), self.uid, self.gid)
            os.chmod(self.path(name), 0o640)
        os.chown(self.dir, self.uid, self.gid)

    def make(self, name, kind):
        path = self.path(name)
        if os.path.lexists(path):
            os.unlink(path)
        if kind == "link":
            os.symlink(self.secret, path)
        elif kind == "FIFO":
            os.mkfifo(path)
        elif kind == "device":
            # /dev/zero: endless to read, and takes every write.
            os.mknod(path, 0o666 | stat.S_IFCHR, self.zero)
        else:
            os.mkdir(path)
        os.lchown(path, self.uid, self.gid)

    def run_guarded(self):
        """Runs the program; a FIFO at a display name gets a reader, as a door would be."""
        readers = []
        for name in ("TOP.BBS", "TOP.ANS"):
            if kind_of(self.path(name)) == "FIFO":
                shown = []

                def read(path=self.path(name), shown=shown):
                    with open(path, "rb") as handle:
                        shown.append(handle.read())
                thread = threading.Thread(target=read, daemon=True)
                thread.start()
                readers.append((thread, shown))
        result = self.run_program()
        for thread, shown in readers:
            thread.join(timeout=30)
            self.assertTrue(shown and shown[0].endswith(b"\x01\x0c\r\n") or shown[0].endswith(b"\x1b[0m"),
                            "the door got the display file")
        return result

    def check_outside(self, result):
        with open(self.secret, "rb") as handle:
            self.assertEqual(handle.read(), SECRET, "a file outside the board was written")
        self.assertEqual(os.stat(self.secret).st_uid, 0)
        others = [name for name in os.listdir(self.root) if name != "secret" and not name.startswith("board")]
        self.assertEqual(others, [], "written outside the board")
        self.assertNotIn(b"ROOTONLY", result.err + result.out, "a file outside the board was read")
        for name in os.listdir(self.dir):
            path = self.path(name)
            if kind_of(path) == "file":
                with open(path, "rb") as handle:
                    self.assertNotIn(b"ROOTONLY", handle.read(), "read outside the board into " + name)

    def assert_write_refused(self, result, name, kind):
        """A display name the run will not write through: its one line, and the run went on."""
        self.assertIn(b"! Unable to write " + name.encode() + b": " + REASONS[kind] + b"\n", result.err)

    def test_every_kind_of_node_at_the_log_and_display_names(self):
        for name in LOG_AND_DISPLAY:
            for kind in KINDS:
                with self.subTest(name=name, kind=kind):
                    self.lay_out()
                    self.make(name, kind)
                    result = self.run_guarded()
                    self.check_outside(result)
                    self.assertEqual(kind_of(self.path(name)), kind, "the node was changed")
                    if name.endswith(".new"):
                        shown = name[:-4]
                        self.assertEqual(result.code, 0, result.out)
                        self.assert_write_refused(result, name, kind)
                        with open(self.path(shown), "rb") as handle:
                            self.assertEqual(handle.read(), b"old\r\n", shown + " stays as it was")
                    elif name == "QDXTOP.LOG":
                        self.assertEqual(result.code, 0, result.out)
                        lines = result.err.split(b"\n")
                        begin = next(i for i, line in enumerate(lines) if line.startswith(b"+ Begin"))
                        self.assertEqual(lines[begin + 1], b"! Unable to log to QDXTOP.LOG: " + REASONS[kind])
                        self.assertIn(b"+ End.", result.err)
                    elif kind == "directory":
                        self.assertEqual(result.code, 21)
                        self.assertEqual(result.out, b"Runtime error 21: %s (creating %s)\n"
                                         % (REASONS[kind], name.encode()))
                    elif kind == "link":
                        self.assertEqual(result.code, 0, result.out)
                        self.assert_write_refused(result, name, kind)
                    else:
                        # A pipe or device that stands there is written into.
                        self.assertEqual(result.code, 0, result.out)
                    self.assertFalse(os.path.lexists(self.path(name + ".new")) and not name.endswith(".new"),
                                     "a replacement was left")

    def test_every_kind_of_node_at_the_statistics_names_stays_inside_the_board(self):
        for name in STATISTICS:
            for kind in KINDS:
                with self.subTest(name=name, kind=kind):
                    self.lay_out()
                    self.make(name, kind)
                    result = self.run_guarded()
                    self.check_outside(result)
                    self.assertGreaterEqual(result.code, 0, "ended by a signal")

    def run_as_board_account(self):
        """The board account's own nightly run (its crontab): the program run as that account."""
        done = subprocess.run([reachable_program()], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, user=self.uid, group=self.gid, extra_groups=[], timeout=120)
        return harness.Result(done.returncode, done.stdout, done.stderr, None)

    def test_a_log_that_root_left_unwritable_is_said_on_the_board_accounts_console(self):
        self.lay_out()
        with open(self.path("QDXTOP.LOG"), "wb") as handle:
            handle.write(b"root's test run\r\n")
        os.chown(self.path("QDXTOP.LOG"), 0, 0)
        os.chmod(self.path("QDXTOP.LOG"), 0o600)
        result = self.run_as_board_account()
        self.assertEqual(result.code, 0, result.out)
        lines = result.err.split(b"\n")
        begin = next(i for i, line in enumerate(lines) if line.startswith(b"+ Begin"))
        self.assertEqual(lines[begin + 1], b"! Unable to log to QDXTOP.LOG: " + os.strerror(13).encode())
        self.assertEqual([line for line in lines if line.startswith(b"!")], [lines[begin + 1]])
        self.assertIn(b"+ End.", result.err)
        with open(self.path("QDXTOP.LOG"), "rb") as handle:
            self.assertEqual(handle.read(), b"root's test run\r\n")

    def test_a_first_night_as_root_leaves_every_file_to_the_board_account(self):
        # The sysop's first night with sudo, in a board whose web page lies
        # in a folder of another group: every file the run creates is its
        # folder's owner's and group's, and the board account's own run the
        # next night writes every form again.
        forms = {"TOPTEN": "TOP.BBS", "TOPTENANSI": "TOP.ANS", "TOPTENUTF8": "TOP.UTF", "TOPTENCTRLA": "TOP.MSG",
                 "TOPTENPIPE": "TOP.PIP", "TOPTENPCB": "TOP.PCB", "TOPTENASCII": "www/topten.txt",
                 "TOPTENHTML": "www/top.html", "TOPTENJSON": "www/top.json"}
        control = b"QDXSTATFILE STATS.DAT\r\nLOGFILE QDXTOP.LOG\r\nDOWNLOADLOG synchronet NODE.LOG\r\n" + b"".join(
            b"%s %s\r\n" % (keyword.encode(), name.encode()) for keyword, name in forms.items())
        self.board({"QDX.CTL": control, "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n", "www/": harness.DIR,
                    "NODE.LOG": b"D- downloaded C.ZIP (10 bytes) from Main\n"})
        web_group = self.gid + 1
        for name in ("QDX.CTL", "QDX.STA", "NODE.LOG", "www", "."):
            os.chown(self.path(name), self.uid, web_group if name == "www" else self.gid)
        result = self.run_program()
        self.assertEqual((result.code, result.out), (0, b""))
        self.assertNotIn(b"\n!", b"\n" + result.err)
        made = []
        for folder, _, names in os.walk(self.dir):
            made += [os.path.join(folder, name) for name in names]
        self.assertIn(self.path("STATS.DAT.logs"), made)
        for path in made:
            st = os.stat(path)
            group = web_group if os.path.dirname(path) == self.path("www") else self.gid
            self.assertEqual((st.st_uid, st.st_gid), (self.uid, group), path)

        with open(self.path("QDX.STA"), "wb") as handle:
            handle.write(b"A.ZIP\r\n")
        os.chown(self.path("QDX.STA"), self.uid, self.gid)
        before = {name: os.stat(self.path(name)).st_ino for name in forms.values()}
        result = self.run_as_board_account()
        self.assertEqual((result.code, result.out), (0, b""), result.err)
        self.assertNotIn(b"\n!", b"\n" + result.err)
        for keyword, name in forms.items():
            self.assertIn(b"* Creating " + name.encode(), result.err)
            self.assertNotEqual(os.stat(self.path(name)).st_ino, before[name], name + " was not written again")
        with open(self.path("STATS.DAT"), "rb") as handle:
            self.assertIn(b"A.ZIP 2\r\n", handle.read())

    def test_replaced_and_appended_files_stay_the_board_accounts(self):
        self.lay_out()
        os.chmod(self.path("TOP.BBS"), 0o664)
        result = self.run_program()
        self.assertEqual(result.code, 0, result.out)
        for name, mode in (("TOP.BBS", 0o664), ("TOP.ANS", 0o640), ("QDXTOP.LOG", 0o640), ("STATS.DAT", 0o640)):
            st = os.stat(self.path(name))
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (self.uid, self.gid, mode), name)
        with open(self.path("QDXTOP.LOG"), "rb") as handle:
            self.assertIn(b"Begin", handle.read())


if __name__ == "__main__":
    sys.exit(harness.main())
