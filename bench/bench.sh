#!/usr/bin/env bash
# Benchmark of a whole run on large boards, beside the same counting done by
# an awk and sort pipeline on the same files, and beside the floor of the
# same work: the inputs read with one memchr pass (a small helper built
# here) and the run's output bytes written once with dd, the data file
# synced as the run syncs it. The sides alternate, each board several times:
# qdxtop on all the processors it may use, qdxtop held to one processor
# (taskset -c 0: it then cuts no work into parts), the floor and the
# pipeline. Min and median wall times are printed, with qdxtop's peak memory,
# its ratios to the floor and to the pipeline, and the median time of each
# phase of its run, on all processors and on one.
#
# Usage: bench/bench.sh [--large] [--quick] [--logs-only] [--repeat N] [--large-repeat N] [path/to/qdxtop]
#   boards: 10^6 names with 10^6 update lines, its data file in name order
#   and the same file shuffled; --large adds 10^7 names with 10^6 lines.
#   Then a download log of each DOWNLOADLOG format: 10^6 lines of which
#   10^5 are downloads, counted whole (--from-start) into an empty data
#   file, beside awk's bare filter of its download lines and the memchr
#   pass over it; then the logs a second run follows: 10^4 and 10^5 tiny
#   logs under one glob with one new line each, and one log with 10^6 and
#   one with 10^7 new lines, and the ratios of each pair (the scales).
#   --quick divides every size by ten (the 10^7 board stays out) and runs
#   each case once without the phase traces: a few minutes in all.
#   --logs-only runs the log parts alone.
# Targets: the whole run within 2x its floor on the 10^6 boards, 2.5x on the
# 10^7 board; at most 0.06x the pipeline at 10^6 in name order and 0.035x at
# 10^7; peak at most 70 bytes per name at 10^7; every log format at least
# 1 GB/s of log on one processor and at most 0.2x awk's bare filter;
# 10^5 logs within 12x the time of 10^4, a 10^7-line log within 11x of a
# 10^6-line one.
# Uses bash, awk, sort, shuf, dd, a C++ compiler (c++), taskset and
# /usr/bin/time; strace (when present) gives the phase times from extra
# runs, which are not among the timed ones.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
large=0
quick=0
logs_only=0
repeat=3
large_repeat=1
program=$here/build/qdxtop
while [ $# -gt 0 ]; do
  case $1 in
    --large) large=1 ;;
    --quick) quick=1 ;;
    --logs-only) logs_only=1 ;;
    --repeat) repeat=$2; shift ;;
    --large-repeat) large_repeat=$2; shift ;;
    *) program=$1 ;;
  esac
  shift
done
program=$(realpath "$program")
# Sizes: the board's names and lines, a format log's lines, the many logs
# and the long log's lines, each the smaller of a pair of scales.
unit=1000000
if [ "$quick" = 1 ]; then
  unit=100000
  repeat=1
  large=0
fi
log_repeat=$repeat
work=$(mktemp -d "${TMPDIR:-/tmp}/qdxtop-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
echo "cores: $(nproc); program: $program; repeats: $repeat; unit: $unit"

# The read side of the floor: every byte of the files given looked at once,
# as a count of their line ends.
cat > "$work/memchr_pass.cpp" <<'CPP'
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
int main(int argc, char** argv) {
  static char buffer[1 << 20];
  unsigned long long lines = 0;
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) return 1;
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '\n', buffer + got - p))) != nullptr; ++p)
        ++lines;
    close(fd);
  }
  std::printf("%llu\n", lines);
  return 0;
}
CPP
c++ -O2 -o "$work/memchr_pass" "$work/memchr_pass.cpp"
memchr_pass=$work/memchr_pass

# make_board DIR NAMES LINES SHUFFLED
make_board() {
  local dir=$1 names=$2 lines=$3 shuffled=$4
  mkdir -p "$dir"
  # Distinct names; sorted as the program writes the data file, or not.
  awk -v n="$names" 'BEGIN {
    srand(1);
    for (i = 1; i <= n; i++) printf "FILES\\AREA%02d\\F%07d.ZIP %d\r\n", i % 50, i, int(rand() * 5000)
  }' | if [ "$shuffled" = 1 ]; then shuf --random-source=<(yes); else sort; fi > "$dir/STATS.DAT"
  # Skewed downloads: low numbers are the popular files; about one line in
  # ten names a file that is not in the data file yet.
  awk -v n="$names" -v m="$lines" 'BEGIN {
    srand(2);
    for (j = 1; j <= m; j++) {
      r = rand(); r = r * r * r;
      if (rand() < 0.1) printf "NEW\\N%07d.ZIP\r\n", 1 + int(r * n / 10);
      else { i = 1 + int(r * n); printf "FILES\\AREA%02d\\F%07d.ZIP\r\n", i % 50, i }
    }
  }' > "$dir/QDX.STA"
  printf 'QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\nLOGLEVEL 6\r\nTOP 10\r\n' > "$dir/QDX.CTL"
}

fresh() {
  rm -rf "$work/run"
  cp -r "$1" "$work/run"
}

# Prints "wall-seconds peak-KiB" of the command, run in $work/run: the wall
# time to the millisecond (time's own is to the hundredth). The command's
# standard output goes to $work/stdout.txt.
measure() {
  local t0 t1
  t0=$EPOCHREALTIME
  (cd "$work/run" && /usr/bin/time -f '%M' -o "$work/time.txt" "$@" > "$work/stdout.txt")
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v k="$(tail -n 1 "$work/time.txt")" 'BEGIN { printf "%.3f %s\n", b - a, k }'
}

# floor_of OUT INPUTS...: the floor of a run that read INPUTS (in $work/run)
# and left OUT (its run directory): "read-seconds write-seconds", the
# inputs read with one memchr pass, and every file the run wrote or changed
# in OUT written once with dd, the data file synced as the run syncs it,
# the console's bytes beside them.
floor_of() {
  local out=$1 r w f
  shift
  read -r r _ < <(measure "$memchr_pass" "$@")
  read -r w _ < <(measure sh -c 'for f in "$0"/*; do
      case $f in *.DAT) sync=conv=fsync ;; *) sync= ;; esac
      case $f in *.DAT|*.LOG|*.BBS|*.logs) dd if="$f" of="${f##*/}.FLOOR" bs=1M $sync status=none ;; esac
    done && dd if="$1" of=CONSOLE.FLOOR bs=1M status=none' "$out" "$work/console.txt")
  echo "$r $w"
}

pipeline=(sh -c 'awk '\''{ sub(/\r$/, "") } NR == FNR { c[$1] += $2; next } { c[$0]++ } END { for (k in c) print k, c[k] }'\'' STATS.DAT QDX.STA | sort > COUNTED.DAT')

stats() {  # min and median of the numbers on standard input
  sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f\n", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Phase times from the system calls that open each phase's file: the
# median of each phase over the runs. phases LABEL DIR [command prefix...]
phases() {
  local label=$1 dir=$2 i
  shift 2
  : > "$work/phases.txt"
  for i in $(seq "$repeat"); do
    fresh "$dir"
    (cd "$work/run" && "$@" strace -f --seccomp-bpf -ttt -e trace=openat,execve,exit_group -o "$work/trace.txt" "$program" > /dev/null 2>&1) || true
    awk '
    / execve\(/ && start == "" { start = $2 }
    /openat\(.*"STATS.DAT", O_RDONLY/ && load == "" { load = $2 }
    # The run counts QDX.STA under its claim name.
    /openat\(.*"QDX\.STA(\.claimed)?"/ && merge == "" { merge = $2 }
    /openat\(.*"STATS.DAT.new".*O_CREAT/ && save == "" { save = $2 }
    /openat\(.*"TOP\.BBS(\.new)?"/ && show == "" { show = $2 }
    /exit_group/ { end = $2 }
    END { printf "%.3f %.3f %.3f %.3f %.3f %.3f\n", load - start, merge - load, save - merge, show - save, end - show, end - start }
    ' "$work/trace.txt" >> "$work/phases.txt"
  done
  awk -v label="$label" '{ for (f = 1; f <= 6; f++) v[f, NR] = $f }
    function median(f,   i, j, t, a) {
      for (i = 1; i <= NR; i++) a[i] = v[f, i]
      for (i = 2; i <= NR; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    }
    END {
      printf "  phases %s (s, medians under strace): start %.3f, load %.3f, merge %.3f, save %.3f, display and end %.3f, whole %.3f\n",
        label, median(1), median(2), median(3), median(4), median(5), median(6)
    }' "$work/phases.txt"
}

# bench_board LABEL DIR
bench_board() {
  local label=$1 dir=$2 q p k i r w names
  names=$(wc -l < "$dir/STATS.DAT")
  : > "$work/q.txt"; : > "$work/p.txt"; : > "$work/k.txt"; : > "$work/f.txt"
  : > "$work/q1.txt"; : > "$work/k1.txt"; : > "$work/fr.txt"; : > "$work/fw.txt"
  for i in $(seq "$repeat"); do
    fresh "$dir"
    read -r q k < <(measure "$program" 2>"$work/console.txt")
    test ! -e "$work/run/QDX.STA" || { echo "QDX.STA was not deleted" >&2; exit 1; }
    echo "$q" >> "$work/q.txt"; echo "$k" >> "$work/k.txt"
    tr -d '\r' < "$work/run/STATS.DAT" > "$work/qdxtop-result.txt"
    # The floor: reading the inputs and writing the same bytes the run
    # wrote, with nothing computed.
    rm -rf "$work/out"; mv "$work/run" "$work/out"
    fresh "$dir"
    read -r r w < <(floor_of "$work/out" STATS.DAT QDX.STA)
    echo "$r" >> "$work/fr.txt"; echo "$w" >> "$work/fw.txt"
    awk -v r="$r" -v w="$w" 'BEGIN { printf "%.3f\n", r + w }' >> "$work/f.txt"
    rm -rf "$work/out"
    fresh "$dir"
    read -r p _ < <(measure "${pipeline[@]}")
    echo "$p" >> "$work/p.txt"
    # Both must have counted the same.
    if ! cmp -s "$work/qdxtop-result.txt" "$work/run/COUNTED.DAT"; then
      echo "$label: the pipeline and qdxtop disagree on the counts" >&2
      exit 1
    fi
    # One processor writes the same bytes as all of them.
    mv "$work/run/COUNTED.DAT" "$work/counted.txt"
    fresh "$dir"
    read -r q k < <(measure taskset -c 0 "$program" 2>"$work/console1.txt")
    echo "$q" >> "$work/q1.txt"; echo "$k" >> "$work/k1.txt"
    if ! tr -d '\r' < "$work/run/STATS.DAT" | cmp -s - "$work/counted.txt"; then
      echo "$label: qdxtop on one processor counted otherwise" >&2
      exit 1
    fi
  done
  read -r qmin qmed < <(stats < "$work/q.txt")
  read -r q1min q1med < <(stats < "$work/q1.txt")
  read -r pmin pmed < <(stats < "$work/p.txt")
  read -r fmin fmed < <(stats < "$work/f.txt")
  read -r _ frmed < <(stats < "$work/fr.txt")
  read -r _ fwmed < <(stats < "$work/fw.txt")
  read -r _ kmax < <(sort -n "$work/k.txt" | tail -n 1 | awk '{ print 0, $1 }')
  read -r _ k1max < <(sort -n "$work/k1.txt" | tail -n 1 | awk '{ print 0, $1 }')
  echo "$label"
  awk -v a="$qmin" -v b="$qmed" -v c="$pmin" -v d="$pmed" -v k="$kmax" -v e="$fmin" -v g="$fmed" \
      -v fr="$frmed" -v fw="$fwmed" -v names="$names" \
      -v a1="$q1min" -v b1="$q1med" -v k1="$k1max" -v n="$(nproc)" 'BEGIN {
    printf "  qdxtop, %2d processors min %.3f s, median %.3f s, peak %.1f MB (%.0f bytes per name)\n", n, a, b, k / 1024, k * 1024 / names
    printf "  qdxtop, one processor min %.3f s, median %.3f s, peak %.1f MB (%.0f bytes per name)\n", a1, b1, k1 / 1024, k1 * 1024 / names
    printf "  pipeline              min %.3f s, median %.3f s\n", c, d
    printf "  floor                 min %.3f s, median %.3f s (medians: memchr pass over the inputs %.3f s, the output written with dd and synced %.3f s)\n", e, g, fr, fw
    printf "  ratio to the pipeline (median/median) %.3f, (min/min) %.3f; on one processor %.3f, %.3f\n",
      (d > 0 ? b / d : 0), (c > 0 ? a / c : 0), (d > 0 ? b1 / d : 0), (c > 0 ? a1 / c : 0)
    printf "  ratio to the floor    (median/median) %.2f, (min/min) %.2f; on one processor %.2f, %.2f\n",
      (g > 0 ? b / g : 0), (e > 0 ? a / e : 0), (g > 0 ? b1 / g : 0), (e > 0 ? a1 / e : 0)
    printf "  all processors against one: %.2fx (medians)\n", (b > 0 ? b1 / b : 0)
  }'
  if [ "$quick" = 0 ] && command -v strace > /dev/null; then
    phases "on $(nproc) processors" "$dir"
    phases "on one processor" "$dir" taskset -c 0
  fi
}

# ---- Download logs -----------------------------------------------------------
# Each format's download line and another line of the same log, as printf
# formats of one name (the other line ignores it).
log_formats=(
  'synchronet|D- downloaded %s (123,456 bytes) from Main Games\r\n|D! attempted to download from Main Games: %s\r\n'
  'mystic|Nov 10 2013 13:16 Downloaded: %s\r\n|Nov 10 2013 13:16 Download: %s FAILED\r\n'
  'wwiv|   Downloaded '"'"'%s'"'"' (2345 cps).\r\n|   Uploaded '"'"'%s'"'"' (2345 cps).\r\n'
  'icyboard|(D),JOHN DOE,08-14-2026,21:05,%s,Z,0,1150\r\n|(U),JOHN DOE,08-14-2026,21:05,%s,Z,0,1150\r\n'
  'maximus|= 23 Nov 14:20:00 MAX  DL-Z /var/max/file/games/%s\r\n|+ 23 Nov 14:20:00 MAX  Caller looked at %s\r\n'
  'enigma|{"name":"ENiGMA BBS","hostname":"bbs","pid":42,"level":30,"sentFiles":["/bbs/file/games/%s"],"msg":"User \\"bob\\" downloaded 1 file(s)","time":"2026-08-14T21:05:00.000Z","v":0}\n|{"name":"ENiGMA BBS","hostname":"bbs","pid":42,"level":30,"msg":"User \\"bob\\" browsed %s","time":"2026-08-14T21:05:00.000Z","v":0}\n'
  'xferlog|Mon May 27 10:23:52 2024 0 8.8.8.8 60893 /pub/games/%s b _ o r bob ftp 0 * c\n|Mon May 27 10:23:52 2024 0 8.8.8.8 60893 /pub/games/%s b _ o r bob ftp 0 * i\n'
  'clf|127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] "GET /files/%s HTTP/1.1" 200 2326 "http://bbs/" "Mozilla/5.0"\n|127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] "GET /files/%s HTTP/1.1" 206 2326 "http://bbs/" "Mozilla/5.0"\n'
  'template:*D- downloaded {name} (*|D- downloaded %s (123,456 bytes) from Main Games\r\n|D! attempted to download from Main Games: %s\r\n'
)

# Each format's bare filter, as a sysop would pick out its download lines
# with awk.
declare -A awk_filters=(
  [synchronet]='/^D- downloaded /'
  [mystic]='/ Downloaded: /'
  [wwiv]="/^   Downloaded '/"
  [icyboard]='/^\(D\),/'
  [maximus]='/ DL-[A-Z] /'
  [enigma]='/"sentFiles":\[/'
  [xferlog]='$12 == "o" && $NF == "c"'
  [clf]='$9 == "200" && $6 == "\"GET"'
  ['template:*D- downloaded {name} (*']='/^D- downloaded /'
)

# bench_logs: every format, on one processor.
bench_logs() {
  local entry format download other i t a r bytes
  echo "Download logs: $unit lines, $((unit / 10)) of them downloads, counted whole (--from-start), on one processor"
  for entry in "${log_formats[@]}"; do
    format=${entry%%|*}; entry=${entry#*|}
    download=${entry%%|*}; other=${entry#*|}
    rm -rf "$work/logboard"; mkdir -p "$work/logboard"
    awk -v dl="$download" -v other="$other" -v n="$unit" 'BEGIN {
      srand(3);
      for (i = 1; i <= n; i++) {
        r = rand(); name = sprintf("F%06d.ZIP", 1 + int(r * r * 20000));
        if (i % 10 == 0) printf dl, name; else printf other, name
      }
    }' > "$work/logboard/board.log"
    bytes=$(stat -c %s "$work/logboard/board.log")
    : > "$work/t.txt"; : > "$work/a.txt"; : > "$work/r.txt"
    for i in $(seq "$log_repeat"); do
      rm -rf "$work/run"; mkdir -p "$work/run"
      ln "$work/logboard/board.log" "$work/run/board.log"
      printf 'QDXSTATFILE STATS.DAT\r\nLOGFILE QDXTOP.LOG\r\nDOWNLOADLOG %s board.log\r\n' "$format" > "$work/run/QDX.CTL"
      read -r t _ < <(measure taskset -c 0 "$program" --from-start 2>/dev/null)
      echo "$t" >> "$work/t.txt"
      total=$(awk '{ s += $NF } END { print s }' "$work/run/STATS.DAT")
      [ "$total" = $((unit / 10)) ] || { echo "$format: counted $total downloads, not $((unit / 10))" >&2; exit 1; }
      read -r a _ < <(measure taskset -c 0 awk "${awk_filters[$format]}"' { n++ } END { print n }' board.log)
      [ "$(cat "$work/stdout.txt")" = $((unit / 10)) ] || { echo "$format: awk's filter found $(cat "$work/stdout.txt") downloads" >&2; exit 1; }
      echo "$a" >> "$work/a.txt"
      read -r r _ < <(measure taskset -c 0 "$memchr_pass" board.log)
      echo "$r" >> "$work/r.txt"
    done
    read -r tmin tmed < <(stats < "$work/t.txt")
    read -r _ amed < <(stats < "$work/a.txt")
    read -r _ rmed < <(stats < "$work/r.txt")
    awk -v f="$format" -v a="$tmin" -v b="$tmed" -v w="$amed" -v r="$rmed" -v bytes="$bytes" 'BEGIN {
      printf "  %-34s min %.3f s, median %.3f s, %.2f GB/s of log (median); awk filter %.3f s, ratio %.3f; memchr %.3f s\n",
        f, a, b, (b > 0 ? bytes / b / 1e9 : 0), w, (w > 0 ? b / w : 0), r
    }'
  done
  rm -rf "$work/logboard"
}

# The sum of a data file's counts.
total_counted() {
  awk '{ sub(/\r$/, ""); s += $NF } END { print s + 0 }' "$1"
}

# append_to_each N DIR: one download line onto each of DIR's N logs.
append_to_each() {
  awk -v n="$1" -v dir="$2" 'BEGIN {
    for (i = 1; i <= n; i++) {
      f = sprintf("%s/%07d.log", dir, i)
      printf "D- downloaded F%05d.ZIP (123,456 bytes) from Main Games\r\n", i % 20000 >> f
      close(f)
    }
  }'
}

# bench_many_logs N: N tiny logs under one glob. A first run starts at
# their ends; each timed run comes after one line was appended to every
# log, and counts those N lines. Leaves the median in $scale_median.
bench_many_logs() {
  local n=$1 i t runs=0
  rm -rf "$work/many"; mkdir -p "$work/many/logs"
  append_to_each "$n" "$work/many/logs"
  printf 'QDXSTATFILE STATS.DAT\r\nLOGFILE QDXTOP.LOG\r\nDOWNLOADLOG synchronet logs/*.log\r\n' > "$work/many/QDX.CTL"
  (cd "$work/many" && "$program" > /dev/null 2>&1)
  : > "$work/t.txt"
  for i in $(seq "$log_repeat"); do
    append_to_each "$n" "$work/many/logs"
    rm -rf "$work/run"; mv "$work/many" "$work/run"
    read -r t _ < <(measure taskset -c 0 "$program" 2> /dev/null)
    mv "$work/run" "$work/many"
    echo "$t" >> "$work/t.txt"
    runs=$((runs + 1))
    [ "$(total_counted "$work/many/STATS.DAT")" = $((n * runs)) ] \
      || { echo "$n logs: counted $(total_counted "$work/many/STATS.DAT"), not $((n * runs))" >&2; exit 1; }
  done
  read -r tmin tmed < <(stats < "$work/t.txt")
  scale_median=$tmed
  awk -v n="$n" -v a="$tmin" -v b="$tmed" 'BEGIN {
    printf "  %-34s min %.3f s, median %.3f s, %.1f microseconds per log\n", n " logs, one line each", a, b, a * 1e6 / n
  }'
  rm -rf "$work/many"
}

# bench_long_log N: one log of N lines appended since the first run (one in
# ten a download), counted by the second run. Each timed run starts from the
# same positions: the log is cut back to what the first run saw (the same
# file, so the positions hold) and the lines appended again. Leaves the
# median in $scale_median.
bench_long_log() {
  local n=$1 i t base
  rm -rf "$work/long"; mkdir -p "$work/long"
  printf 'D- downloaded OLD.ZIP (1 bytes) from Main Games\r\n' > "$work/long/node.log"
  printf 'QDXSTATFILE STATS.DAT\r\nLOGFILE QDXTOP.LOG\r\nDOWNLOADLOG synchronet node.log\r\n' > "$work/long/QDX.CTL"
  (cd "$work/long" && "$program" > /dev/null 2>&1)
  cp "$work/long/STATS.DAT" "$work/long-stats"
  cp "$work/long/STATS.DAT.logs" "$work/long-positions"
  cp "$work/long/QDXTOP.LOG" "$work/long-log"
  base=$(stat -c %s "$work/long/node.log")
  awk -v n="$n" 'BEGIN {
    srand(4);
    for (i = 1; i <= n; i++) {
      r = rand(); name = sprintf("F%06d.ZIP", 1 + int(r * r * 20000));
      if (i % 10 == 0) printf "D- downloaded %s (123,456 bytes) from Main Games\r\n", name;
      else printf "D! attempted to download from Main Games: %s\r\n", name
    }
  }' > "$work/long-lines"
  : > "$work/t.txt"
  for i in $(seq "$log_repeat"); do
    truncate -s "$base" "$work/long/node.log"
    cat "$work/long-lines" >> "$work/long/node.log"
    cp "$work/long-stats" "$work/long/STATS.DAT"
    cp "$work/long-positions" "$work/long/STATS.DAT.logs"
    cp "$work/long-log" "$work/long/QDXTOP.LOG"
    rm -rf "$work/run"; mv "$work/long" "$work/run"
    read -r t _ < <(measure taskset -c 0 "$program" 2> /dev/null)
    mv "$work/run" "$work/long"
    echo "$t" >> "$work/t.txt"
    [ "$(total_counted "$work/long/STATS.DAT")" = $((n / 10)) ] \
      || { echo "$n-line log: counted $(total_counted "$work/long/STATS.DAT"), not $((n / 10))" >&2; exit 1; }
  done
  read -r tmin tmed < <(stats < "$work/t.txt")
  scale_median=$tmed
  awk -v n="$n" -v a="$tmin" -v b="$tmed" 'BEGIN {
    printf "  %-34s min %.3f s, median %.3f s, %.2f million lines per second\n", "one log, " n " new lines", a, b, (a > 0 ? n / 1e6 / a : 0)
  }'
  rm -rf "$work/long" "$work/long-lines" "$work/long-stats" "$work/long-positions" "$work/long-log"
}

# scale LABEL SMALL LARGE: the ratio of two medians, ten times the input apart.
scale() {
  awk -v l="$1" -v a="$2" -v b="$3" 'BEGIN { printf "  scale %-28s %.2fx for ten times the input\n", l, (a > 0 ? b / a : 0) }'
}

# bench_followed: what a second run costs, on one processor.
bench_followed() {
  local small
  echo "Download logs followed: a second run after a first that started at the logs' ends, on one processor"
  bench_many_logs $((unit / 100)); small=$scale_median
  bench_many_logs $((unit / 10)); scale "of the many logs" "$small" "$scale_median"
  bench_long_log "$unit"; small=$scale_median
  bench_long_log $((unit * 10)); scale "of the long log" "$small" "$scale_median"
}

if [ "$logs_only" = 1 ]; then
  bench_logs
  bench_followed
  exit 0
fi

echo "Generating the boards in $work"
make_board "$work/sorted" "$unit" "$unit" 0
make_board "$work/shuffled" "$unit" "$unit" 1
cp "$work/sorted/QDX.STA" "$work/shuffled/QDX.STA"
bench_board "$unit files, $unit lines, data file in name order" "$work/sorted"
bench_board "$unit files, $unit lines, data file not in name order" "$work/shuffled"
rm -rf "$work/sorted" "$work/shuffled"
if [ "$large" = 1 ]; then
  make_board "$work/large" $((unit * 10)) "$unit" 0
  repeat=$large_repeat
  bench_board "$((unit * 10)) files, $unit lines, data file in name order" "$work/large"
  rm -rf "$work/large"
fi
bench_logs
bench_followed
