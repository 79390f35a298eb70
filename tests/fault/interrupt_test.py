#!/usr/bin/env python3
"""Ctrl-C sent into runs of the real program on a large board.

The board has 100,000 entries and a QDX.STA of 100,000 downloads. SIGINT goes
in at moments spread from the start of a run to past its end. Each run must
end with exit code 255 and "^C" as its last console line, or normally when it
finished first. Either way the data file is old or complete new, QDX.STA is
kept exactly when the data file is old, and no half-written replacement or
other stray file is left.

Usage: interrupt_test.py PATH-TO-QDXTOP [RUNS]
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ENTRIES = 100_000
DOWNLOADS = 100_000
CONTROL = b"QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\n"
# Set by the build when the program is a Windows one that runs under Wine.
UNDER_WINE = os.environ.get("QDXTOP_UNDER_WINE") == "1"
BOARD_FILES = {"QDX.CTL", "STATS.DAT", "QDX.STA", "TOP.BBS", "QDXTOP.LOG"}


def make_board():
    """The board's files, and the data file that a complete run writes."""
    rng = random.Random(1993)
    counts = {}
    data = []
    for i in range(ENTRIES):
        name = "F%06d.ZIP" % i
        counts[name] = rng.randrange(0, 5000)
        data.append("%s %d\r\n" % (name, counts[name]))
    update = []
    for _ in range(DOWNLOADS):
        if rng.random() < 0.9:
            name = "F%06d.ZIP" % rng.randrange(ENTRIES)
        else:
            name = "NEW%05d.ZIP" % rng.randrange(20_000)
        update.append(name + "\r\n")
        counts[name] = counts.get(name, 0) + 1
    # Plain ASCII names: sorting the texts sorts them bytewise.
    new_data = "".join("%s %d\r\n" % (name, counts[name]) for name in sorted(counts))
    board = {
        "QDX.CTL": CONTROL,
        "STATS.DAT": "".join(data).encode(),
        "QDX.STA": "".join(update).encode(),
    }
    return board, new_data.encode()


def read_dir(path):
    files = {}
    for name in os.listdir(path):
        with open(os.path.join(path, name), "rb") as f:
            files[name] = f.read()
    return files


def run(binary, scratch, board, delay):
    """One run on a fresh copy of the board; SIGINT after `delay` seconds
    (None: no signal). Returns (exit code, console lines, files, seconds)."""
    work = os.path.join(scratch, "board")
    shutil.rmtree(work, ignore_errors=True)
    os.mkdir(work)
    for name, data in board.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    console_path = os.path.join(scratch, "console")
    out_path = os.path.join(scratch, "stdout")
    with open(console_path, "wb") as console, open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen([binary], cwd=work, stdin=subprocess.DEVNULL, stdout=out, stderr=console)
        if delay is not None:
            time.sleep(delay)
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
        code = proc.wait(timeout=600)
        seconds = time.monotonic() - start
    with open(console_path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    with open(out_path, "rb") as f:
        report = f.read()
    if report:
        raise AssertionError("standard output is not empty: %r" % report[:200])
    return code, lines, read_dir(work), seconds


def log_section(files):
    """Lines of the last run's section of the log file."""
    text = files.get("QDXTOP.LOG", b"").decode("latin-1")
    lines = text.split("\r\n")
    begins = [i for i, line in enumerate(lines) if " QDXT Begin, " in line]
    return lines[begins[-1]:] if begins else []


def check(board, new_data, code, lines, files):
    """The promise for one run; returns how it ended."""
    stray = set(files) - BOARD_FILES
    assert not stray, "stray files: %s" % sorted(stray)
    assert files["QDX.CTL"] == board["QDX.CTL"]
    data = files.get("STATS.DAT")
    data_old = data == board["STATS.DAT"]
    data_new = data == new_data
    assert data_old or data_new, "data file neither old nor new (%s bytes)" % (None if data is None else len(data))
    update = files.get("QDX.STA")
    if data_old:
        assert update == board["QDX.STA"], "data file old but QDX.STA lost or changed"
    else:
        assert update is None, "data file new but QDX.STA still there: counted twice next time"
    ended = [line for line in log_section(files) if " QDXT End.  (length=" in line]

    # Wine turns SIGINT into a console Ctrl-C; one that comes while Wine is
    # still starting the process ends it before the program has said or
    # opened anything, with exit code 0 (its default handler) or, on a busy
    # machine, 1 (its loader; a run of the program never ends with 1).
    wine_start_up = UNDER_WINE and code in (0, 1) and not lines
    if code == 255:
        assert lines and lines[-1] == "^C", "last console line %r" % (lines[-1:] or None)
        assert not ended, "End line in the log of an interrupted run"
        return "interrupted, data new" if data_new else "interrupted, data old"
    if code == 0 and not wine_start_up:
        assert data_new, "normal end without the new data file"
        assert lines and lines[-1].startswith("+ End.  (length="), "last console line %r" % lines[-1:]
        assert ended, "no End line in the log"
        return "finished first"
    if code == -signal.SIGINT or wine_start_up:
        # Stopped by the signal's default action before main() took it over:
        # nothing was opened yet.
        assert data_old and "QDXTOP.LOG" not in files and not lines, "killed after touching files"
        return "stopped before start-up"
    raise AssertionError("exit code %d, console %r" % (code, lines[-3:]))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    board, new_data = make_board()
    scratch = tempfile.mkdtemp(prefix="qdxtop-interrupt-")
    failures = 0
    try:
        # The delays span the fastest of three whole runs, and a fifth more.
        times = []
        for _ in range(3):
            code, lines, files, seconds = run(binary, scratch, board, None)
            assert code == 0, "uninterrupted run: exit code %d" % code
            check(board, new_data, code, lines, files)
            times.append(seconds)
        full = min(times)
        print("uninterrupted run: %.3f s" % full)
        outcomes = {}
        for i in range(runs):
            delay = full * 1.2 * i / (runs - 1)
            code, lines, files, _ = run(binary, scratch, board, delay)
            try:
                how = check(board, new_data, code, lines, files)
            except AssertionError as error:
                failures += 1
                print("FAIL: SIGINT after %.4f s: %s" % (delay, error))
                continue
            outcomes[how] = outcomes.get(how, 0) + 1
            print("SIGINT after %.4f s: exit %d, %s" % (delay, code, how))
        interrupted = outcomes.get("interrupted, data old", 0) + outcomes.get("interrupted, data new", 0)
        if interrupted == 0:
            failures += 1
            print("FAIL: no run was interrupted")
        print("outcomes: " + ", ".join("%s %d" % item for item in sorted(outcomes.items())))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d passed, %d failed" % (runs + 1 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
