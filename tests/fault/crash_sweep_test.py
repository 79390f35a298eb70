#!/usr/bin/env python3
"""Crash sweep: the run dies at each file operation in turn, then a normal run.

The child program is qdxtop with a "die here" fault: it ends the process at
once, with nothing flushed or cleaned up, at the start of the chosen file
operation. After each such death a normal run follows on the board as the
dead run left it. That run must end with 0, the data file must hold every
download ever written to QDX.STA exactly once, and no file of the dead run may
be left. Boards: plain, "/ND", no data file yet, boards that an earlier
dead run left (its claim, a half-written new data file, the counted file, the
commit record, and their pairs), boards with a download log (read from
its start, and followed from an earlier run), whose lines count once too,
and boards that keep a download history, which holds every download once
as the data file does.

Each variant below (a row of variants() or shared_variants()) is a sweep
of its own; the build asks for their names with --list and runs each as a
test of its own, so a new row is a new test.

Usage: crash_sweep_test.py CRASH-CHILD [EMULATOR...] [-- VARIANT...]
       crash_sweep_test.py --list
"""
import collections
import datetime
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

DIE_CODE = 86
CONTROL = b"QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\n"
BOARD = {"QDX.CTL", "STATS.DAT", "TOP.BBS", "QDXTOP.LOG"}
# The claim and counted names of the earlier version, finished as before.
CLAIM, COUNTED, NEW = "QDX.STA.claimed", "QDX.STA.counted", "STATS.DAT.new"
OWN_CLAIM = "QDX.STA.STATS.DAT.claimed"


def lines(text):
    return [line for line in text.decode().split("\r\n") if line]


def merged(data, *updates):
    counts = {}
    for line in lines(data):
        name, count = line.split(" ")
        counts[name] = int(count)
    for update in updates:
        for name in lines(update):
            counts[name] = counts.get(name, 0) + 1
    return "".join("%s %d\r\n" % (name, counts[name]) for name in sorted(counts)).encode()


DATA = "".join("FILE%04d.ZIP %d\r\n" % (i, i % 97) for i in range(3000)).encode()
UPDATE = "".join("FILE%04d.ZIP\r\n" % ((j * 7) % 3000) if j % 4 else "NEW%02d.ZIP\r\n" % (j % 30)
                 for j in range(1500)).encode()
# What a dead run had claimed: not yet counted anywhere.
CLAIMED = "".join("FILE%04d.ZIP\r\n" % j if j % 3 else "DEAD%03d.ZIP\r\n" % j for j in range(200)).encode()


# What a writer from before the claim added after the dead run's last look.
LATE = "".join("LATE%02d.ZIP\r\n" % j for j in range(20)).encode()
RECORD = "STATS.DAT.commit"


def record(board, length, claim=OWN_CLAIM):
    """The commit record of a claim of `board` whose first `length` bytes the new data file counted."""
    return ("QDXTOP COMMIT\r\nBOARD %s\r\nCLAIM %s\r\nLENGTH %d\r\nEND\r\n" % (board, claim, length)).encode()


# A board's own download log beside QDX.STA: counted in the same commit, and
# every line of it once whatever moment the run died at.
LOG_CONTROL = CONTROL + b"DOWNLOADLOG synchronet node.log\r\n"
POSITIONS = "STATS.DAT.logs"
LOG_NAMES = ["FILE%04d.ZIP" % ((j * 11) % 3000) if j % 5 else "LOG%02d.ZIP" % (j % 20) for j in range(400)]
LOG = "".join("D- downloaded %s (10 bytes) from Main\r\nU- uploaded X (1 bytes) to A\r\n" % n
              for n in LOG_NAMES).encode()
LATER_NAMES = ["LATE%02d.ZIP" % (j % 7) for j in range(50)]
LATER = "".join("D- downloaded %s (10 bytes) from Main\r\n" % n for n in LATER_NAMES).encode()


def log_update(names):
    return "".join(n + "\r\n" for n in names).encode()


def established(command, root):
    """A board whose log was followed by a run before: later lines only count."""
    code, out = run(command, 0, [], root)
    assert code == 0, out
    with open(os.path.join(root, "node.log"), "ab") as f:
        f.write(LATER)
    with open(os.path.join(root, "QDX.STA"), "wb") as f:
        f.write(UPDATE)


NEW_LOG_NAMES = ["NEWLOG%02d.ZIP" % (j % 9) for j in range(30)]
NEW_LOG = "".join("D- downloaded %s (10 bytes) from Main\r\n" % n for n in NEW_LOG_NAMES).encode()


def rotated_and_compressed(command, root):
    """A board whose log was followed by a run before, then rotated by
    logrotate's create and compressed with gzip before the next run: the
    lines it gained since are in node.log.1.gz, and a new log has begun."""
    established(command, root)
    log = os.path.join(root, "node.log")
    os.rename(log, log + ".1")
    with open(log, "wb") as f:
        f.write(NEW_LOG)
    with open(log + ".1", "rb") as f:
        old = f.read()
    with open(log + ".1.gz", "wb") as f:
        f.write(gzip.compress(old, mtime=0))
    os.remove(log + ".1")


# A board that keeps a download history: every download once in it too,
# whatever moment the run died at.
HISTORY = "STATS.DAT.days"
HISTORY_CONTROL = CONTROL + b"HISTORYDAYS 30\r\n"
HISTORY_LOG_CONTROL = LOG_CONTROL + b"HISTORYDAYS 30\r\n"


def history_text(days, start_back=10):
    """A history file whose days are `days` ({days back from today: text of downloaded names})."""
    today = datetime.date.today()
    text = "QDXTOP DOWNLOAD HISTORY 1\r\nFROM %s\r\n" % (today - datetime.timedelta(days=start_back))
    for back in sorted(days, reverse=True):
        text += "DAY %s\r\n" % (today - datetime.timedelta(days=back))
        counts = collections.Counter(lines(days[back]))
        text += "".join("%d %s\r\n" % (counts[name], name) for name in sorted(counts))
    return (text + "END\r\n").encode()


def history_counts(data):
    """Every name's downloads summed over the history's days; None when it does not read as a history."""
    rows = lines(data or b"")
    if len(rows) < 2 or rows[0] != "QDXTOP DOWNLOAD HISTORY 1" or rows[-1] != "END" or \
            not data.endswith(b"END\r\n"):
        return None
    counts = collections.Counter()
    for row in rows[2:-1]:
        if not row.startswith("DAY "):
            count, name = row.split(" ", 1)
            counts[name] += int(count)
    return counts


OLD_HISTORY = "".join("FILE%04d.ZIP\r\n" % j for j in range(0, 300, 3)).encode()


def variants(root):
    """(name, switches, board files, data file after all, files allowed after all[, options]).

    options: "follow", the switches of the run after the dead one; "prepare",
    what makes the board before each run, after its files are laid out.
    """
    base = {"QDX.CTL": CONTROL, "STATS.DAT": DATA, "QDX.STA": UPDATE}
    with_claimed = merged(DATA, CLAIMED)
    after_late = merged(DATA, CLAIMED, LATE, UPDATE)
    out = [
        ("plain", [], dict(base), merged(DATA, UPDATE), BOARD),
        ("ND", ["/ND"], dict(base), merged(DATA, UPDATE), BOARD),
        ("NoDataFileYet", [], {"QDX.CTL": CONTROL, "QDX.STA": UPDATE}, merged(b"", UPDATE), BOARD),
        ("Claim", [], dict(base, **{CLAIM: CLAIMED}), merged(DATA, CLAIMED, UPDATE), BOARD),
        ("ClaimNoUpdate", [], {"QDX.CTL": CONTROL, "STATS.DAT": DATA, CLAIM: CLAIMED}, with_claimed, BOARD),
        ("ClaimAndNew", [], dict(base, **{CLAIM: CLAIMED, NEW: with_claimed[:1000]}),
         merged(DATA, CLAIMED, UPDATE), BOARD),
        ("New", [], dict(base, **{NEW: with_claimed[:1000]}), merged(DATA, UPDATE), BOARD),
        # A death after that version's save is finished but before its
        # counted file goes leaves the counted file alone: it stays too.
        ("CountedAndNew", [], dict(base, **{COUNTED: CLAIMED, NEW: with_claimed}),
         merged(DATA, CLAIMED, UPDATE), BOARD | {COUNTED}),
        # The earlier version's counted file alone says not whose it is: it
        # stays for the sysop.
        ("Counted", [], dict(base, **{"STATS.DAT": with_claimed, COUNTED: CLAIMED}),
         merged(DATA, CLAIMED, UPDATE), BOARD | {COUNTED}),
        ("LogFromStart", ["--from-start"], dict(base, **{"QDX.CTL": LOG_CONTROL, "node.log": LOG}),
         merged(DATA, UPDATE, log_update(LOG_NAMES)), BOARD | {"node.log", POSITIONS},
         {"follow": ["--from-start"]}),
        ("LogFollowed", [], {"QDX.CTL": LOG_CONTROL, "STATS.DAT": DATA, "node.log": LOG},
         merged(DATA, UPDATE, log_update(LATER_NAMES)), BOARD | {"node.log", POSITIONS},
         {"prepare": established}),
        ("LogRotatedIntoGzip", [], {"QDX.CTL": LOG_CONTROL, "STATS.DAT": DATA, "node.log": LOG},
         merged(DATA, UPDATE, log_update(LATER_NAMES), log_update(NEW_LOG_NAMES)),
         BOARD | {"node.log", "node.log.1.gz", POSITIONS}, {"prepare": rotated_and_compressed}),
        # Died after the commit point (the record), before and after the
        # data rename, and after the claim became a counted file.
        ("RecordNewAndClaim", [], dict(base, **{OWN_CLAIM: CLAIMED + LATE, NEW: with_claimed,
                                                RECORD: record(root, len(CLAIMED))}), after_late, BOARD),
        ("RecordAndClaim", [], dict(base, **{"STATS.DAT": with_claimed, OWN_CLAIM: CLAIMED + LATE,
                                             RECORD: record(root, len(CLAIMED))}), after_late, BOARD),
        ("CountedTail", [], dict(base, **{"STATS.DAT": with_claimed,
                                          "QDX.STA.STATS.DAT.%d.counted" % len(CLAIMED): CLAIMED + LATE}),
         after_late, BOARD),
        # With a history: the run's own, a dead run's claim counted first
        # with a commit of its own, a log beside it, and a new history that a
        # dead run left alone (renamed into place) or beside a new data file
        # it never committed (dropped).
        ("History", [], dict(base, **{"QDX.CTL": HISTORY_CONTROL, HISTORY: history_text({3: OLD_HISTORY})}),
         merged(DATA, UPDATE), BOARD | {HISTORY}, {"history": [OLD_HISTORY, UPDATE]}),
        ("HistoryClaim", [], dict(base, **{"QDX.CTL": HISTORY_CONTROL, CLAIM: CLAIMED}),
         merged(DATA, CLAIMED, UPDATE), BOARD | {HISTORY}, {"history": [CLAIMED, UPDATE]}),
        ("HistoryLogFollowed", [], {"QDX.CTL": HISTORY_LOG_CONTROL, "STATS.DAT": DATA, "node.log": LOG},
         merged(DATA, UPDATE, log_update(LATER_NAMES)), BOARD | {"node.log", POSITIONS, HISTORY},
         {"prepare": established, "history": [UPDATE, log_update(LATER_NAMES)]}),
        ("HistoryNewAlone", [], dict(base, **{"QDX.CTL": HISTORY_CONTROL, "STATS.DAT": with_claimed,
                                              HISTORY: history_text({3: OLD_HISTORY}),
                                              HISTORY + ".new": history_text({3: OLD_HISTORY, 0: CLAIMED})}),
         merged(DATA, CLAIMED, UPDATE), BOARD | {HISTORY}, {"history": [OLD_HISTORY, CLAIMED, UPDATE]}),
        ("HistoryNewUncommitted", [], dict(base, **{"QDX.CTL": HISTORY_CONTROL, NEW: with_claimed,
                                                    HISTORY: history_text({3: OLD_HISTORY}),
                                                    HISTORY + ".new": history_text({3: OLD_HISTORY, 0: CLAIMED})}),
         merged(DATA, UPDATE), BOARD | {HISTORY}, {"history": [OLD_HISTORY, UPDATE]}),
    ]
    return out


def download_logs(files):
    return {name: data for name, data in files.items() if name.startswith("node.log")}


def lay_out(root, files):
    lay_out_tree(root, {"": files})


def read_dir(root):
    files = {}
    for name in os.listdir(root):
        with open(os.path.join(root, name), "rb") as f:
            files[name] = f.read()
    return files


def run(command, at, switches, cwd):
    result = subprocess.run(command + [str(at)] + switches, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return result.returncode, result.stdout


def sweep(command, scratch, chosen):
    failures = 0
    total_points = 0
    root = os.path.join(scratch, "board")
    for name, switches, files, final, allowed, *more in variants(root):
        if name not in chosen:
            continue
        options = more[0] if more else {}
        prepare = options.get("prepare", lambda command, root: None)
        lay_out(root, files)
        prepare(command, root)
        logs_before = download_logs(read_dir(root))
        code, out = run(command, 0, switches, root)
        assert code == 0, (name, code, out)
        operations = int(out.decode().split()[-1])
        assert read_dir(root).get("STATS.DAT") == final, name
        history = None
        if "history" in options:
            history = collections.Counter()
            for downloads in options["history"]:
                history += collections.Counter(lines(downloads))
            assert history_counts(read_dir(root).get(HISTORY)) == history, name
        points = 0
        for at in range(1, operations + 1):
            lay_out(root, files)
            prepare(command, root)
            code, out = run(command, at, switches, root)
            if code != DIE_CODE:
                print("%s: died at %d: exit %d" % (name, at, code))
                failures += 1
                continue
            points += 1
            # /ND keeps QDX.STA, so a normal run after it counts it again;
            # a /M run only finishes what the dead run left.
            follow = ["/M"] if "/ND" in switches else options.get("follow", [])
            code, out = run(command, 0, follow, root)
            after = read_dir(root)
            problems = []
            if code != 0:
                problems.append("exit %d %r" % (code, out))
            if "/ND" in switches:
                if after.get("STATS.DAT") not in (files["STATS.DAT"], final):
                    problems.append("data file neither old nor new")
                if after.get("QDX.STA") != files["QDX.STA"]:
                    problems.append("QDX.STA changed")
                stray = set(after) - allowed - {"QDX.STA"}
            else:
                if after.get("STATS.DAT") != final:
                    problems.append("data file is not every download once")
                if history is not None and history_counts(after.get(HISTORY)) != history:
                    problems.append("the history is not every download once")
                stray = set(after) - allowed
            if download_logs(after) != logs_before:
                problems.append("the download logs changed")
            if stray:
                problems.append("stray files %s" % sorted(stray))
            if problems:
                print("%s: died at operation %d of %d: %s" % (name, at, operations, "; ".join(problems)))
                failures += 1
        print("[ crash    ] %s: %d crash points" % (name, points))
        total_points += points
    return failures, total_points


def counts_of(data):
    counts = collections.Counter()
    for line in lines(data):
        name, count = line.rsplit(" ", 1)
        counts[name] += int(count)
    return counts


def lay_out_tree(root, tree):
    if os.path.exists(root):
        shutil.rmtree(root)
    os.mkdir(root)
    for folder, files in tree.items():
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(root, folder, name), "wb") as f:
                f.write(data)


def read_tree(root):
    return {folder: read_dir(os.path.join(root, folder)) for folder in sorted(os.listdir(root))}


B_CONTROL = b"QDXSTATFILE B.DAT\r\nTOPTEN TOPB.BBS\r\nLOGFILE QDXTOP.LOG\r\n"
B_CLAIM = "QDX.STA.B.DAT.claimed"
B_DATA = "".join("FILE%04d.ZIP %d\r\n" % (i, i % 5) for i in range(0, 3000, 7)).encode()
SHARED = "../SHARED/STATS.DAT"
SHARED_CONTROL = b"QDXSTATFILE ../SHARED/STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\n"
SHARED_CLAIM = "QDX.STA...%2FSHARED%2FSTATS.DAT.claimed"


def shared_variants(root):
    """(name, tree, the crashed run's folder, the runs after it, the downloads counted in all, files allowed).

    Two control files on one board (STATS.DAT and B.DAT, each with its own
    leftovers), and two boards (BOARD and NODE2, each with its QDX.STA)
    naming one data file in SHARED. The runs after the crash are those of
    the other data file or board, then the crashed one's again: the data
    files together must hold every download once."""
    board = os.path.join(root, "BOARD")
    node2 = os.path.join(root, "NODE2")
    two = {"QDX.CTL": CONTROL, "B.CTL": B_CONTROL, "STATS.DAT": DATA, "B.DAT": B_DATA, "QDX.STA": UPDATE}
    two_files = BOARD | {"B.CTL", "B.DAT", "TOPB.BBS"}
    b_counted = merged(B_DATA, CLAIMED)
    every = counts_of(DATA) + counts_of(B_DATA) + collections.Counter(lines(UPDATE)) + \
        collections.Counter(lines(CLAIMED)) + collections.Counter(lines(LATE))
    after_two = [("BOARD", ["/CB.CTL"]), ("BOARD", [])]
    boards = {"BOARD": {"QDX.CTL": SHARED_CONTROL, "QDX.STA": UPDATE},
              "NODE2": {"QDX.CTL": SHARED_CONTROL, "QDX.STA": LATE},
              "SHARED": {"STATS.DAT": DATA}}
    with_node2 = merged(DATA, CLAIMED)
    every_shared = counts_of(DATA) + collections.Counter(lines(UPDATE)) + collections.Counter(lines(LATE)) + \
        collections.Counter(lines(CLAIMED))
    after_boards = [("NODE2", []), ("BOARD", [])]
    shared_files = {"BOARD": {"QDX.CTL", "TOP.BBS", "QDXTOP.LOG"}, "NODE2": {"QDX.CTL", "TOP.BBS", "QDXTOP.LOG"},
                    "SHARED": {"STATS.DAT"}}

    def with_node2_state(files):
        tree = {k: dict(v) for k, v in boards.items()}
        for folder, extra in files.items():
            tree[folder].update(extra)
        return tree

    return [
        ("TwoControlFiles", {"BOARD": dict(two, **{B_CLAIM: CLAIMED + LATE})}, "BOARD", after_two, every,
         {"BOARD": two_files}),
        ("TwoControlFilesCommitted", {"BOARD": dict(two, **{B_CLAIM: CLAIMED + LATE, "B.DAT.new": b_counted,
                                                          "B.DAT.commit": record(board, len(CLAIMED), B_CLAIM)})},
         "BOARD", after_two, every, {"BOARD": two_files}),
        ("TwoControlFilesOldClaim", {"BOARD": dict(two, **{CLAIM: CLAIMED + LATE})}, "BOARD", after_two, every,
         {"BOARD": two_files}),
        ("TwoBoards", with_node2_state({"NODE2": {SHARED_CLAIM: CLAIMED}}), "BOARD", after_boards, every_shared,
         shared_files),
        ("TwoBoardsCommitted", with_node2_state({
            "NODE2": {SHARED_CLAIM: CLAIMED},
            "SHARED": {"STATS.DAT.new": with_node2, "STATS.DAT.commit": record(node2, len(CLAIMED), SHARED_CLAIM)}}),
         "BOARD", after_boards, every_shared, shared_files),
    ]


def sweep_shared(command, scratch, chosen):
    failures = total = 0
    root = os.path.join(scratch, "tree")
    for name, tree, crashed, after, every, allowed in shared_variants(root):
        if name not in chosen:
            continue
        def total_counts(found):
            counts = collections.Counter()
            for folder in found.values():
                for data_name in ("STATS.DAT", "B.DAT"):
                    if data_name in folder:
                        counts += counts_of(folder[data_name])
            return counts

        lay_out_tree(root, tree)
        code, out = run(command, 0, [], os.path.join(root, crashed))
        assert code == 0, (name, code, out)
        operations = int(out.decode().split()[-1])
        points = 0
        for at in range(1, operations + 1):
            lay_out_tree(root, tree)
            code, out = run(command, at, [], os.path.join(root, crashed))
            if code != DIE_CODE:
                print("%s: died at %d: exit %d" % (name, at, code))
                failures += 1
                continue
            points += 1
            problems = []
            for folder, switches in after:
                code, out = run(command, 0, switches, os.path.join(root, folder))
                if code != 0:
                    problems.append("exit %d %r" % (code, out))
            found = read_tree(root)
            if total_counts(found) != every:
                problems.append("the data files are not every download once")
            for folder, names in allowed.items():
                stray = set(found.get(folder, {})) - names
                if stray:
                    problems.append("stray files in %s: %s" % (folder, sorted(stray)))
            if problems:
                print("%s: died at operation %d of %d: %s" % (name, at, operations, "; ".join(problems)))
                failures += 1
        print("[ crash    ] %s: %d crash points" % (name, points))
        total += points
    return failures, total


# The exit code that tells CTest the sweep was skipped.
SKIPPED = 77


def variant_names():
    # The rows' contents do not depend on where the board is, only a record's text.
    return [row[0] for row in variants("")] + [row[0] for row in shared_variants("")]


def main():
    args = sys.argv[1:]
    if args == ["--list"]:
        print("\n".join(variant_names()))
        return 0
    chosen = variant_names()
    if "--" in args:
        at = args.index("--")
        args, chosen = args[:at], args[at + 1:]
        unknown = sorted(set(chosen) - set(variant_names()))
        if unknown:
            print("crash_sweep_test.py: no variant %s; --list shows them" % ", ".join(unknown))
            return 2
    if not args:
        print(__doc__)
        return 2
    command = args[1:] + [os.path.abspath(args[0])]
    if os.environ.get("QDXTOP_UNDER_WINE"):
        # Under Wine a program that ends itself at once now and then leaves
        # the next start failing (exit 1, no output) or hanging, which says
        # nothing about the program. The recovery the sweep checks is the
        # same code on every system; the Windows file calls themselves are
        # swept by the I/O-error and Ctrl-C sweeps.
        print("[ crash    ] skipped under Wine: its process starts after an abrupt end are unreliable")
        return SKIPPED
    scratch = tempfile.mkdtemp(prefix="qdxtop-crash-")
    try:
        failures, points = sweep(command, scratch, chosen)
        more_failures, more_points = sweep_shared(command, scratch, chosen)
        failures += more_failures
        points += more_points
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("[ crash    ] %d crash points swept, %d failures" % (points, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
