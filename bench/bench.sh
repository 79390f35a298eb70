#!/usr/bin/env bash
# Benchmark of a whole run on a large board, beside the same counting done by
# an awk and sort pipeline on the same files.
#
# Usage: bench/bench.sh [path/to/qdxtop] [names] [update-lines]
# Defaults: build/qdxtop, 1,000,000 names, 1,000,000 lines in QDX.STA.
# Uses bash, awk, sort and /usr/bin/time only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$here/build/qdxtop}")
names=${2:-1000000}
lines=${3:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/qdxtop-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

echo "Generating a board of $names names and a QDX.STA of $lines lines in $work"
mkdir -p "$work/seed"
# Distinct names, sorted as the program writes the data file.
awk -v n="$names" 'BEGIN {
  srand(1);
  for (i = 1; i <= n; i++) printf "FILES\\AREA%02d\\F%07d.ZIP %d\r\n", i % 50, i, int(rand() * 5000)
}' | sort > "$work/seed/STATS.DAT"
# Skewed downloads: low numbers are the popular files; about one line in ten
# names a file that is not in the data file yet.
awk -v n="$names" -v m="$lines" 'BEGIN {
  srand(2);
  for (j = 1; j <= m; j++) {
    r = rand(); r = r * r * r;
    if (rand() < 0.1) printf "NEW\\N%07d.ZIP\r\n", 1 + int(r * n / 10);
    else { i = 1 + int(r * n); printf "FILES\\AREA%02d\\F%07d.ZIP\r\n", i % 50, i }
  }
}' > "$work/seed/QDX.STA"
printf 'QDXSTATFILE STATS.DAT\r\nTOPTEN TOP.BBS\r\nLOGFILE QDXTOP.LOG\r\nLOGLEVEL 6\r\nTOP 10\r\n' > "$work/seed/QDX.CTL"
ls -l "$work/seed"

fresh() {
  rm -rf "$work/run"
  cp -r "$work/seed" "$work/run"
}

# Prints "wall-seconds peak-KiB" of the command, run in $work/run.
measure() {
  (cd "$work/run" && /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@")
  cat "$work/time.txt"
}

echo
fresh
read -r q_wall q_kib < <(measure "$program" 2>"$work/run-console.txt" | tail -n 1)
q_messages=$(wc -l < "$work/run-console.txt")
q_log=$(wc -l < "$work/run/QDXTOP.LOG")
q_entries=$(wc -l < "$work/run/STATS.DAT")
test ! -e "$work/run/QDX.STA" || { echo "QDX.STA was not deleted" >&2; exit 1; }
cp "$work/run/STATS.DAT" "$work/qdxtop-result.dat"

fresh
read -r p_wall p_kib < <(measure sh -c \
  'awk '\''{ sub(/\r$/, "") } NR == FNR { c[$1] += $2; next } { c[$0]++ } END { for (k in c) print k, c[k] }'\'' STATS.DAT QDX.STA | sort > COUNTED.DAT' | tail -n 1)

# Both must have counted the same.
tr -d '\r' < "$work/qdxtop-result.dat" > "$work/a.txt"
if ! cmp -s "$work/a.txt" "$work/run/COUNTED.DAT"; then
  echo "The pipeline and qdxtop disagree on the counts" >&2
  exit 1
fi

echo "qdxtop whole run:   ${q_wall} s, peak ${q_kib} KiB ($q_entries entries saved, $q_messages console lines, $q_log log lines)"
echo "awk | sort counting: ${p_wall} s, peak ${p_kib} KiB"
awk -v q="$q_wall" -v p="$p_wall" -v k="$q_kib" 'BEGIN {
  printf "ratio qdxtop/pipeline: %.3f (target at most 0.25); peak memory %.1f MB (target under 200 MB)\n", (p > 0 ? q / p : 0), k / 1024
}'
