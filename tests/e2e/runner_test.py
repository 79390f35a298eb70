#!/usr/bin/env python3
"""End-to-end tests of the nightly runner (systemd/qdxtop-board.in, which
qdxtop@.service starts as root) and of the program's --board, which it
calls: the board's directory is taken only when no link leads to it and no
account but root and the board's owner could have changed it or one on the
way, the run is never root's, a refusal is one line and a failed unit, and
a night that printed a "!" line fails the unit too.

Linux only, and only as root, as the service runs. The boards lie under a
directory whose own way from the root is root's alone (the build directory,
or /var/lib): under /tmp, which every account may write, every board is
refused.

usage: runner_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
(the arguments of every script of harness.py)
"""

import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BoardTest  # noqa: E402

RUNNER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "systemd", "qdxtop-board.in")
CONTROL = b"QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\n"
# Another account's account number, neither root's nor the board's.
THIRD = 4242


def safe_way(path):
    """Whether every directory from the root to path is root's and only root may write it."""
    if os.path.realpath(path) != os.path.abspath(path):
        return False
    while True:
        st = os.lstat(path)
        if st.st_uid != 0 or st.st_mode & 0o022:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


class RunnerBase(BoardTest):
    def setUp(self):
        super().setUp()
        if not sys.platform.startswith("linux") or harness.EMULATOR or harness.WINDOWS:
            self.skipTest("the systemd runner of Linux")
        if not harness.AS_ROOT:
            self.skipTest("runs as root, as the service does")
        try:
            account = pwd.getpwnam("qdxtest")
            self.uid, self.gid = account.pw_uid, account.pw_gid
        except KeyError:
            self.uid, self.gid = 65534, 65534
        places = [os.path.dirname(harness.PROGRAM), "/var/lib", "/run"]
        place = next((p for p in places if os.path.isdir(p) and safe_way(p)), None)
        if place is None:
            self.skipTest("no directory with a way from the root that only root may write: " + ", ".join(places))
        self.base = tempfile.mkdtemp(prefix="qdxtop-runner-", dir=place)
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o755)
        # A root-only file outside every board, that a control file could name.
        self.secret = os.path.join(self.base, "secret")
        with open(self.secret, "wb") as handle:
            handle.write(b"ROOT ONLY\r\n")
        os.chmod(self.secret, 0o600)

    def directory(self, path, owner, mode):
        full = os.path.join(self.base, path)
        os.makedirs(full, exist_ok=True)
        os.chown(full, owner, owner if owner != self.uid else self.gid)
        os.chmod(full, mode)
        return full

    def lay_board(self, path, files=None, owner=None):
        """A board of the ordinary account at base/path, and the way to it as given."""
        owner = self.uid if owner is None else owner
        board = self.directory(path, owner, 0o755)
        files = files if files is not None else {"QDX.CTL": CONTROL, "QDX.STA": b"A.ZIP\r\nB.ZIP\r\n"}
        for name, data in files.items():
            with open(os.path.join(board, name), "wb") as handle:
                handle.write(data)
            os.chown(os.path.join(board, name), owner, self.gid if owner == self.uid else owner)
        self.dir = board
        return board

    def everything(self):
        """Every name under base with its owner and bytes: what a refused run must leave."""
        found = {}
        for folder, folders, names in os.walk(self.base):
            for name in folders + names:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                data = None
                if stat.S_ISREG(st.st_mode):
                    with open(path, "rb") as handle:
                        data = handle.read()
                found[path] = (st.st_uid, st.st_mode, data)
        return found

    def run_board(self, path, *args, user=None):
        extra = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        done = subprocess.run([harness.PROGRAM, "--board", path, "--quiet", *args], cwd="/",
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120, **extra)
        return done


class BoardOptionTest(RunnerBase):
    def test_a_safe_board_is_run_as_its_owner(self):
        board = self.lay_board("srv/bbs")
        done = self.run_board(board)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertFalse(os.path.exists(os.path.join(board, "QDX.STA")))
        for name in ("STATS.DAT", "TOP.BBS", "QDXTOP.LOG"):
            st = os.stat(os.path.join(board, name))
            self.assertEqual((st.st_uid, st.st_gid), (self.uid, self.gid), name)
        with open(os.path.join(board, "STATS.DAT"), "rb") as handle:
            self.assertEqual(handle.read(), b"A.ZIP 1\r\nB.ZIP 1\r\n")

    def test_every_board_that_another_account_could_have_changed_is_refused(self):
        # Each case lays out the way and gives the board's path and the
        # refusal after "qdxtop: refused PATH: ".
        def link_swap():
            # The board's account swaps its board for a link to a directory
            # root owns and every account may write, holding a control file
            # of its own that names a root-only file.
            pub = self.directory("pub", 0, 0o777)
            with open(os.path.join(pub, "QDX.CTL"), "wb") as handle:
                handle.write(b"TOPTEN %s\r\nLOGFILE %s\r\n" % (self.secret.encode(), self.secret.encode()))
            self.directory("home/bbs", self.uid, 0o755)
            os.symlink(pub, os.path.join(self.base, "home/bbs/board"))
            path = os.path.join(self.base, "home/bbs/board")
            return path, path + " is a symbolic link; name the directory it leads to, with no link on the way"

        def link_on_the_way():
            self.lay_board("real/bbs")
            os.symlink(os.path.join(self.base, "real"), os.path.join(self.base, "srv"))
            return (os.path.join(self.base, "srv/bbs"), os.path.join(self.base, "srv") +
                    " is a symbolic link; name the directory it leads to, with no link on the way")

        def open_to_all_like_tmp():
            self.directory("tmp", 0, 0o1777)
            self.lay_board("tmp/bbs")
            way = os.path.join(self.base, "tmp")
            return (os.path.join(way, "bbs"),
                    way + " is root's and other accounts may write to it; chmod go-w " + way +
                    ", or move the board out of it")

        def a_third_accounts_way():
            self.directory("other", THIRD, 0o755)
            self.lay_board("other/bbs")
            way = os.path.join(self.base, "other")
            return (os.path.join(way, "bbs"), "%s belongs to account %d, neither root nor the board's owner "
                    "(account %d); chown root %s" % (way, THIRD, self.uid, way))

        def a_board_its_group_may_write():
            board = self.lay_board("srv/bbs")
            os.chmod(board, 0o775)
            return board, "other accounts than its owner may write to " + board + "; chmod go-w " + board

        def a_board_of_roots():
            board = self.lay_board("srv/bbs", owner=0)
            return board, ("the board's directory is root's, and a board is never run as root; chown it to the "
                           "board's account")

        for lay_out in (link_swap, link_on_the_way, open_to_all_like_tmp, a_third_accounts_way,
                        a_board_its_group_may_write, a_board_of_roots):
            with self.subTest(lay_out.__name__):
                for name in os.listdir(self.base):
                    if name != "secret":
                        path = os.path.join(self.base, name)
                        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)
                path, why = lay_out()
                before = self.everything()
                done = self.run_board(path)
                self.assertEqual(done.stderr, b"qdxtop: refused " + path.encode() + b": " + why.encode() + b"\n")
                self.assertEqual((done.returncode, done.stdout), (250, b""))
                self.assertEqual(self.everything(), before, "a file was touched")

    def test_a_board_run_by_a_third_account_is_refused(self):
        board = self.lay_board("srv/bbs")
        before = self.everything()
        done = self.run_board(board, user=THIRD)
        self.assertEqual(done.stderr, b"qdxtop: refused " + board.encode() + b": it belongs to account %d; run as "
                         b"that account or as root\n" % self.uid)
        self.assertEqual(done.returncode, 250)
        self.assertEqual(self.everything(), before)

    def test_a_board_that_is_not_there_is_the_systems_failure(self):
        path = os.path.join(self.base, "srv/nothing")
        done = self.run_board(path)
        self.assertEqual(done.stderr, b"qdxtop: refused %s: %s (opening %s)\n"
                         % (path.encode(), os.strerror(2).encode(), os.path.join(self.base, "srv").encode()))
        self.assertEqual(done.returncode, 2)


class RunnerTest(RunnerBase):
    def setUp(self):
        super().setUp()
        if not os.path.isfile(RUNNER_SOURCE):
            self.skipTest("the runner's source is not beside the tests")
        with open(RUNNER_SOURCE) as handle:
            text = handle.read().replace("@QDXTOP_PROGRAM_PATH@", harness.PROGRAM)
        self.runner = os.path.join(self.base, "qdxtop-board")
        with open(self.runner, "w") as handle:
            handle.write(text)
        os.chmod(self.runner, 0o755)

    def night(self, board):
        return subprocess.run([self.runner, board], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def test_the_unit_fails_on_every_night_that_asks_for_the_sysop(self):
        # Each case: the board's files, the runner's exit code, and what it
        # passes on (the program's console, then its report).
        top_as_directory = {"QDX.CTL": CONTROL, "QDX.STA": b"A.ZIP\r\n"}
        cases = [
            ("a good night", {"QDX.CTL": CONTROL, "QDX.STA": b"A.ZIP\r\n"}, 0, b""),
            ("a quiet night without downloads", {"QDX.CTL": CONTROL}, 0, b""),
            ("no control file: the wrong directory", {}, 1, b"! Unable to open QDX.CTL\n"),
            ("a download log refused", {"QDX.CTL": CONTROL + b"DOWNLOADLOG wildcat dl.log\r\n"}, 1,
             b"! Unknown download log format wildcat: dl.log\n"),
            ("a fatal run keeps its own code", top_as_directory, 21,
             b"Runtime error 21: %s (creating TOP.BBS)\n" % os.strerror(21).encode()),
        ]
        for number, (name, files, code, said) in enumerate(cases):
            with self.subTest(name):
                board = self.lay_board("srv/bbs-%d" % number, files)
                if files is top_as_directory:
                    os.mkdir(os.path.join(board, "TOP.BBS"))
                done = self.night(board)
                self.assertEqual((done.returncode, done.stderr, done.stdout), (code, said, b""))

    def test_a_refused_board_fails_the_unit_and_nothing_outside_is_touched(self):
        pub = self.directory("pub", 0, 0o777)
        with open(os.path.join(pub, "QDX.CTL"), "wb") as handle:
            handle.write(b"TOPTEN %s\r\n" % self.secret.encode())
        self.directory("home/bbs", self.uid, 0o755)
        board = os.path.join(self.base, "home/bbs/board")
        os.symlink(pub, board)
        before = self.everything()
        done = self.night(board)
        self.assertEqual(done.returncode, 250)
        self.assertEqual(done.stderr, b"qdxtop: refused %s: %s is a symbolic link; name the directory it leads to, "
                         b"with no link on the way\n" % (board.encode(), board.encode()))
        self.assertEqual(self.everything(), before)
        with open(self.secret, "rb") as handle:
            self.assertEqual(handle.read(), b"ROOT ONLY\r\n")


if __name__ == "__main__":
    sys.exit(harness.main())
