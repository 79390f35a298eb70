#!/usr/bin/env python3
"""End-to-end test against real servers: vsftpd and nginx on 127.0.0.1.

The test starts Debian's vsftpd (an xferlog) and nginx (an access log in
the Combined format) with their logs in a board's directory, downloads files
from both with curl, whole, cut off and missing, and keeps a ledger of what
each download was. Debian's own logrotate entries for the two servers,
their paths moved into the board, rotate the logs between downloads and
during them, and the program runs in between. At the end the data file
holds exactly the downloads the logs record as complete, as the program's
formats count them: for vsftpd a transfer with completion status c (a
cut-off one is i), for nginx every GET answered 200 (a download the client
cut off is still logged 200, with the bytes sent so far).

It skips, saying why, where a server or a tool is missing or a server cannot
start; it runs as root (the servers then take their workers' users) or as an
ordinary user. Every wait is bounded, and both servers are stopped at the
end, on failure too.

usage: real_servers_test.py PROGRAM [EMULATOR...] [-- UNITTEST-ARGUMENTS...]
"""

import collections
import concurrent.futures
import grp
import gzip
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import AS_ROOT, BoardTest  # noqa: E402


def tool(name):
    return shutil.which(name) or next((p for p in ("/usr/sbin/" + name, "/sbin/" + name) if os.path.exists(p)),
                                      None)


VSFTPD, NGINX, LOGROTATE, CURL = tool("vsftpd"), tool("nginx"), tool("logrotate"), tool("curl")
DEBIAN_ROTATION = {"vsftpd": "/etc/logrotate.d/vsftpd", "nginx": "/etc/logrotate.d/nginx"}

# The files served: small ones downloaded whole, one large enough that a
# slow client is cut off long before the end (larger than any socket buffer,
# so that the server sees the transfer fail). A name with a blank is logged
# by vsftpd with '_' in its place.
FILES = {"GAME.ZIP": 2000, "DEMO.ZIP": 70000, "README.TXT": 10, "MY GAME.ZIP": 300}
BIG = "HUGE.ISO"
BIG_SIZE = 64 << 20
MISSING = "GONE.ZIP"
WAIT = 60  # seconds: the bound of every wait for a server


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def read_log(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return f.read()


def family(folder, base):
    """The lines of a log and of every rotated copy beside it."""
    lines = []
    for name in sorted(os.listdir(folder)):
        if name == base or name.startswith(base + "."):
            lines += read_log(os.path.join(folder, name)).splitlines()
    return lines


XFER_RE = re.compile(rb"^\S+ \S+ +\d+ \S+ \d+ \d+ \S+ \d+ (\S+) [ab] \S+ ([oid]) \S+ .* ([ci])$")
CLF_RE = re.compile(rb'^\S+ \S+ \S+ \[[^]]*\] "(\S+) (\S+) [^"]*" (\d{3}) ')


def xferlog_downloads(lines):
    counted = collections.Counter()
    for line in lines:
        match = XFER_RE.match(line)
        assert match, line
        if match.group(2) == b"o" and match.group(3) == b"c":
            counted[match.group(1).rsplit(b"/", 1)[-1]] += 1
    return counted


def access_downloads(lines):
    counted = collections.Counter()
    for line in lines:
        match = CLF_RE.match(line)
        assert match, line
        if match.group(1) == b"GET" and match.group(3) == b"200":
            path = urllib.parse.unquote_to_bytes(match.group(2).split(b"?")[0])
            counted[path.rsplit(b"/", 1)[-1]] += 1
    return counted


def account_exists(user=None, group=None):
    try:
        if user:
            pwd.getpwnam(user)
        if group:
            grp.getgrnam(group)
        return True
    except KeyError:
        return False


def debian_rotation(server, paths, postrotate, scratch):
    """Debian's logrotate entry for a server with its paths moved: the log
    paths replaced, the prerotate's hook directory moved to a scratch one,
    the postrotate's service command replaced by the given one; every option
    kept. The owner of a created log is kept where it can be: as root, with
    the user and group present."""
    with open(DEBIAN_ROTATION[server]) as f:
        text = f.read()
    for old, new in paths.items():
        text = text.replace(old, new)
    text = text.replace("/etc/logrotate.d/", scratch + "/")
    text = re.sub(r"(?ms)^(\s*postrotate\s*\n).*?^(\s*endscript)", lambda m: m.group(1) + "\t\t" + postrotate + "\n"
                  + m.group(2), text)

    def create(match):
        mode, user, group = match.group(2), match.group(3), match.group(4)
        if AS_ROOT and account_exists(user, group):
            return match.group(0)
        return match.group(1) + "create " + mode
    return re.sub(r"(?m)^(\s*)create\s+(\d+)\s+(\S+)\s+(\S+)\s*$", create, text)


class Server:
    """A server the test started: its process (a group of its own), what it
    said, and how it is stopped."""

    def __init__(self, name, command, port, log, cwd):
        self.name, self.port = name, port
        self.output = open(log, "wb")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT, cwd=cwd, start_new_session=True)
        self.log = log

    def said(self):
        with open(self.log, "rb") as f:
            return f.read().decode("latin-1").strip()

    def wait_until_it_answers(self):
        """None once the port answers; else why it did not start."""
        deadline = time.time() + WAIT
        while time.time() < deadline:
            if self.process.poll() is not None:
                return "%s exited with %d: %s" % (self.name, self.process.returncode, self.said())
            if answers(self.port):
                return None
            time.sleep(0.05)
        return "%s did not answer on 127.0.0.1:%d within %d s: %s" % (self.name, self.port, WAIT, self.said())

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(WAIT)
        self.output.close()


class RealServersTest(BoardTest):
    def setUp(self):
        missing = [name for name, path in (("vsftpd", VSFTPD), ("nginx", NGINX), ("logrotate", LOGROTATE),
                                           ("curl", CURL)) if path is None]
        missing += [path for path in DEBIAN_ROTATION.values() if not os.path.exists(path)]
        if missing:
            self.skipTest("not installed: %s (scripts/test.sh installs vsftpd, nginx-light, logrotate and curl)"
                          % ", ".join(missing))
        if harness.WINDOWS:
            self.skipTest("the servers' logs are Linux files; the Windows program is tested on its own logs")
        super().setUp()
        # The servers' users (as root) read the files and the board's
        # directories: open to all, as a server's files are.
        os.chmod(self.root, 0o755)
        self.dir = self.board({"files/": harness.DIR, "logs/": harness.DIR, "logs/nginx/": harness.DIR,
                               "server/": harness.DIR, "server/empty/": harness.DIR, "server/tmp/": harness.DIR})
        os.chmod(self.dir, 0o755)
        for name, size in FILES.items():
            with open(self.path("files/" + name), "wb") as f:
                f.write((name.encode() + b"\n") * (size // (len(name) + 1)) + b"x" * (size % (len(name) + 1)))
        with open(self.path("files/" + BIG), "wb") as f:
            f.truncate(BIG_SIZE)
        for dirpath, dirnames, filenames in os.walk(self.dir):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
            for f in filenames:
                os.chmod(os.path.join(dirpath, f), 0o644)
        self.start_vsftpd()
        self.start_nginx()
        self.write_rotation()

    def start(self, server):
        self.addCleanup(server.stop)
        why = server.wait_until_it_answers()
        if why:
            self.skipTest(why)
        return server

    def start_vsftpd(self):
        port = free_port()
        conf = self.path("server/vsftpd.conf")
        settings = [
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
            "background=NO", "anonymous_enable=YES", "local_enable=NO", "write_enable=NO",
            "anon_root=" + self.path("files"), "no_anon_password=YES",
            "xferlog_enable=YES", "xferlog_std_format=YES", "xferlog_file=" + self.path("logs/vsftpd.log"),
            "secure_chroot_dir=" + self.path("server/empty"), "connect_from_port_20=NO",
            # In a container the sandbox's system calls and the network
            # namespaces of a session may be refused; neither is under test.
            "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
        ]
        if AS_ROOT:
            settings.append("ftp_username=" + ("ftp" if account_exists("ftp") else "nobody"))
        else:
            # An ordinary user's vsftpd serves as that user, without chroot.
            settings.append("run_as_launching_user=YES")
        with open(conf, "w") as f:
            f.write("\n".join(settings) + "\n")
        os.chmod(conf, 0o600)
        self.ftp_port = port
        self.vsftpd = self.start(Server("vsftpd", [VSFTPD, conf], port, self.path("server/vsftpd.out"), self.dir))

    def start_nginx(self):
        port = free_port()
        prefix = self.path("server")
        pid = self.path("server/nginx.pid")
        tmp = self.path("server/tmp")
        user = ""
        if AS_ROOT:
            user = "user nobody %s;\n" % ("nogroup" if account_exists(group="nogroup") else "nobody")
        conf = self.path("server/nginx.conf")
        with open(conf, "w") as f:
            f.write(user + "worker_processes 2;\npid %s;\nerror_log %s;\nevents { worker_connections 256; }\n"
                    "http {\n  access_log %s combined;\n" % (pid, self.path("logs/nginx/error.log"),
                                                             self.path("logs/nginx/access.log")))
            for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
                f.write("  %s_temp_path %s/%s;\n" % (kind, tmp, kind))
            f.write("  server {\n    listen 127.0.0.1:%d;\n    location /files/ { alias %s/; }\n  }\n}\n"
                    % (port, self.path("files")))
        self.http_port = port
        self.nginx_pid = pid
        self.nginx = self.start(Server("nginx", [NGINX, "-p", prefix, "-c", conf, "-e",
                                                 self.path("logs/nginx/error.log"), "-g", "daemon off;"],
                                       port, self.path("server/nginx.out"), self.dir))
        deadline = time.time() + WAIT
        while not os.path.exists(pid) and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(pid), "nginx wrote no pid file: " + self.nginx.said())

    def write_rotation(self):
        scratch = self.path("server")
        vsftpd = debian_rotation("vsftpd", {"/var/log/vsftpd.log": self.path("logs/vsftpd.log")}, "true", scratch)
        nginx = debian_rotation("nginx", {"/var/log/nginx/": self.path("logs/nginx") + "/"},
                                'kill -USR1 "$(cat %s)"' % self.nginx_pid, scratch)
        self.rotation = self.path("server/logrotate.conf")
        with open(self.rotation, "w") as f:
            f.write(vsftpd + "\n" + nginx)
        os.chmod(self.rotation, 0o644)

    # ---- Downloads and their ledger ------------------------------------------

    def download(self, how):
        """One download by curl: (server, name, how) -> what curl saw."""
        server, name, kind = how
        port = self.ftp_port if server == "ftp" else self.http_port
        url = "%s://127.0.0.1:%d/%s%s" % (server, port, "" if server == "ftp" else "files/",
                                           urllib.parse.quote(name))
        args = [CURL, "-sS", "-o", os.devnull, "-w", "%{response_code} %{size_download}", "--max-time", "30", url]
        if kind == "cut":
            # A slow client that gives up: two seconds are enough for the
            # transfer to begin on a busy machine, and then it is cut off.
            args[-3:-1] = ["--max-time", "2", "--limit-rate", "32k"]
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT)
        code, size = done.stdout.split()
        return server, name, kind, done.returncode, int(code), int(size)

    def batch(self, rng_seed, whole=20, cut=2, missing=2):
        plan = []
        for server in ("ftp", "http"):
            names = sorted(FILES)
            for i in range(whole):
                plan.append((server, names[(i * 7 + rng_seed) % len(names)], "whole"))
            plan += [(server, BIG, "cut")] * cut
            plan += [(server, MISSING, "missing")] * missing
        # Interleaved, so that both servers log at once.
        return [plan[i] for i in sorted(range(len(plan)), key=lambda i: (i * 37 + rng_seed) % len(plan))]

    def record(self, outcome):
        """The ledger of what the logs must record as complete downloads, from
        what curl did; and how many lines each log must get."""
        server, name, kind, rc, code, size = outcome
        if server == "ftp":
            logged = name.replace(" ", "_").encode()
            if kind == "whole":
                self.assertEqual((rc, code, size), (0, 226, FILES[name]), outcome)
                self.ledger[logged] += 1
            elif kind == "cut":
                self.assertEqual(rc, 28, outcome)  # timed out, after a part of the file
                self.assertTrue(0 < size < BIG_SIZE, outcome)
            else:
                self.assertEqual((rc, code), (78, 550), outcome)
            # vsftpd logs each transfer it began; a missing file none.
            self.ftp_lines += kind != "missing"
        else:
            if kind == "whole":
                self.assertEqual((rc, code, size), (0, 200, FILES[name]), outcome)
            elif kind == "cut":
                self.assertEqual((rc, code), (28, 200), outcome)
                self.assertTrue(0 < size < BIG_SIZE, outcome)
            else:
                self.assertEqual((rc, code), (0, 404), outcome)
            if code == 200:
                self.ledger[name.encode()] += 1
            self.http_lines += 1

    def logged(self):
        ftp = family(self.path("logs"), "vsftpd.log") if os.path.exists(self.path("logs")) else []
        http = family(self.path("logs/nginx"), "access.log")
        return ftp, http

    def wait_for_the_logs(self):
        """Until every download made so far is in the logs: a server writes its
        line once it sees the transfer end, a moment after the client does."""
        deadline = time.time() + WAIT
        while True:
            ftp, http = self.logged()
            if (len(ftp), len(http)) == (self.ftp_lines, self.http_lines):
                return
            if time.time() > deadline:
                self.fail("after %d s the logs hold %d and %d lines, not %d and %d"
                          % (WAIT, len(ftp), len(http), self.ftp_lines, self.http_lines))
            time.sleep(0.05)

    def rotate(self):
        done = subprocess.run([LOGROTATE, "-f", "-s", self.path("server/logrotate.state"), self.rotation],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=WAIT)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.rotations += 1

    def run_board(self, settled=True):
        """A run; what went wrong in it is noted, and the test goes on, so that
        its end shows every run that went wrong."""
        result = self.run_program()
        self.runs += 1
        found = []
        if result.code != 0:
            found.append("exit code %d" % result.code)
        bangs = [line for line in result.err.splitlines() if line.startswith(b"! ")]
        if bangs:
            found.append("'!' where nothing was missing: " + b" / ".join(bangs).decode("latin-1"))
        if settled:
            # No download under way: the data file holds every one so far.
            counted = harness.read_counts(self.path("STATS.DAT"))
            lost = sum((self.ledger - collections.Counter(counted)).values())
            twice = sum((collections.Counter(counted) - self.ledger).values())
            if lost or twice:
                found.append("%d downloads lost, %d counted twice" % (lost, twice))
        if found:
            where = "run %d (%d rotations so far)" % (self.runs, self.rotations)
            if not self.problems:
                self.console = "the console of %s:\n%s" % (where, result.err.decode("latin-1"))
            self.problems.append("%s: %s" % (where, "; ".join(found)))

    def downloads(self, plan, during=()):
        """The plan's downloads, four at a time; each of during (a callable)
        is called once the downloads are under way, in turn."""
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            futures = [pool.submit(self.download, how) for how in plan]
            for step, action in enumerate(during):
                # Under way: the first part of the plan done.
                part = len(futures) * (step + 1) // (len(during) + 1)
                concurrent.futures.wait(futures[:part], timeout=WAIT)
                action()
            for future in futures:
                self.record(future.result(timeout=WAIT))
        self.wait_for_the_logs()

    def test_downloads_from_vsftpd_and_nginx_are_counted_as_their_logs_record_them(self):
        self.ledger = collections.Counter()
        self.ftp_lines = self.http_lines = 0
        self.rotations = 0
        self.runs = 0
        self.problems = []
        self.console = ""
        with open(self.path("QDX.CTL"), "wb") as f:
            f.write(b"QDXSTATFILE STATS.DAT\r\nDOWNLOADLOG xferlog logs/vsftpd.log\r\n"
                    b"DOWNLOADLOG clf logs/nginx/access.log\r\n")
        # The first run: vsftpd writes its log only at its first transfer.
        self.run_board()
        # A night of downloads.
        self.downloads(self.batch(1))
        self.run_board()
        # Rotated while downloads go on (nginx reopens its log on USR1;
        # vsftpd opens it anew for each session).
        self.downloads(self.batch(2), during=[self.rotate])
        self.run_board()
        # Rotated twice between two runs, with downloads between.
        self.downloads(self.batch(3))
        self.rotate()
        self.downloads(self.batch(4, whole=6, cut=1, missing=1))
        self.rotate()
        self.run_board()
        # A run while downloads go on, then a rotation after them.
        self.downloads(self.batch(5), during=[lambda: self.run_board(settled=False)])
        self.rotate()
        self.run_board()
        self.downloads(self.batch(6))
        self.run_board()
        # The ledger against the logs themselves: every download as curl saw
        # it is recorded so, and every log line is still there (Debian's
        # entries keep 4 and 14 old logs; none was deleted).
        ftp, http = self.logged()
        self.assertEqual(xferlog_downloads(ftp) + access_downloads(http), self.ledger)
        self.assertEqual(self.rotations, 4)
        if self.problems:
            self.fail("\n".join(self.problems) + "\n" + self.console)
        self.assertEqual(harness.read_counts(self.path("STATS.DAT")), dict(self.ledger))
        print("\n[ servers  ] %d downloads in %d log lines, %d rotations, %d runs: counted as logged"
              % (sum(self.ledger.values()), self.ftp_lines + self.http_lines, self.rotations, self.runs),
              file=sys.stderr)

    def test_a_board_with_its_file_area_counts_each_file_under_one_name(self):
        """vsftpd logs MY GAME.ZIP as MY_GAME.ZIP, nginx as it is: with the
        files' directory as a FILEAREA both count as the one file, and a web
        download cut off (logged 200) is not counted."""
        self.ledger = collections.Counter()
        self.ftp_lines = self.http_lines = 0
        with open(self.path("files/FILES.BBS"), "wb") as f:
            f.write(b"MY GAME.ZIP  The game with a blank in its name\r\n"
                    b"GAME.ZIP     A game, downloaded\r\n             by FTP and the web\r\n")
        with open(self.path("QDX.CTL"), "wb") as f:
            f.write(b"QDXSTATFILE STATS.DAT\r\nDOWNLOADLOG xferlog logs/vsftpd.log\r\n"
                    b"DOWNLOADLOG clf logs/nginx/access.log\r\nFILEAREA files\r\nAREANAME Main files\r\n"
                    b"EXCLUDE files.bbs\r\nTOPTENJSON top.json\r\n")
        first = self.run_program()
        self.assertEqual(first.code, 0, first.err)
        plan = ([("ftp", "MY GAME.ZIP", "whole")] * 3 + [("http", "MY GAME.ZIP", "whole")] * 2 +
                [("ftp", "GAME.ZIP", "whole"), ("http", "GAME.ZIP", "whole"), ("http", BIG, "cut"),
                 ("ftp", BIG, "cut"), ("http", MISSING, "missing")])
        self.downloads(plan)
        # The logs hold both spellings of the one file, and the cut-off web download as a 200.
        ftp, http = self.logged()
        self.assertEqual(xferlog_downloads(ftp), {b"MY_GAME.ZIP": 3, b"GAME.ZIP": 1})
        self.assertEqual(access_downloads(http), {b"MY GAME.ZIP": 2, b"GAME.ZIP": 1, BIG.encode(): 1})
        result = self.run_program()
        self.assertEqual(result.code, 0, result.err)
        self.assertNotIn(b"\n! ", b"\n" + result.err)
        self.assertEqual(harness.read_counts(self.path("STATS.DAT")), {b"MY GAME.ZIP": 5, b"GAME.ZIP": 2})
        with open(self.path("top.json"), "rb") as f:
            ranks = json.loads(f.read().decode("utf-8"))["ranks"]
        self.assertEqual([(r["name"], r["count"], r["area"], r["description"]) for r in ranks],
                         [("MY GAME.ZIP", 5, "Main files", "The game with a blank in its name"),
                          ("GAME.ZIP", 2, "Main files", "A game, downloaded by FTP and the web")])


if __name__ == "__main__":
    sys.exit(harness.main())
