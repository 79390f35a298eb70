#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one for
# a bounded time, starting from its seed corpus in fuzz/corpus/<target>/.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
seconds="${1:-60}"
# The newest clang++-N that has its libFuzzer beside it; clang-14 (Debian
# 12's own) is installed when none has.
find_clang() {
  local n
  for n in $(seq 30 -1 11); do
    if command -v "clang++-$n" >/dev/null && dpkg-query -W -f='${Status}' "libfuzzer-$n-dev" 2>/dev/null | grep -q "install ok installed"; then
      echo "clang++-$n"
      return
    fi
  done
}
clang="${QDXTOP_CLANG:-$(find_clang)}"
if [ -z "$clang" ]; then
  scripts/deps.sh clang-14 libfuzzer-14-dev
  clang=clang++-14
fi
echo "fuzz: building with $clang"
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-fuzz

# The targets write their files in a directory of their own below TMPDIR;
# every save syncs the disk, so a memory file system keeps them fast.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch="$(mktemp -d /dev/shm/qdxtop-fuzz.XXXXXX)"
else
  mkdir -p build-fuzz/tmp
  scratch="$(mktemp -d "$root/build-fuzz/tmp/run.XXXXXX")"
fi
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
# Every fuzz/fuzz_*.cpp is a target; one that fuzz/CMakeLists.txt does not
# build fails here rather than go unfuzzed.
for source in fuzz/fuzz_*.cpp; do
  target="$(basename "$source" .cpp)"
  # New inputs go to build-fuzz/corpus; the seeds in the repository stay.
  corpus="$root/build-fuzz/corpus/$target"
  log="$root/build-fuzz/$target.log"
  mkdir -p "$corpus" "$root/build-fuzz/artifacts"
  seeds=()
  [ -d "$root/fuzz/corpus/$target" ] && seeds=("$root/fuzz/corpus/$target")
  if [ ! -x "$root/build-fuzz/$target" ]; then
    echo "$target: FAILED (not built: is it in fuzz/CMakeLists.txt?)"
    failed=$((failed + 1))
    continue
  fi
  if TMPDIR="$scratch" "$root/build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$root/build-fuzz/artifacts/$target-" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs="$(grep -o 'Done [0-9]* runs' "$log" | tail -1 | cut -d' ' -f2)"
    echo "$target: ${runs:-?} executions in ${seconds} s, no property failed"
    passed=$((passed + 1))
  else
    echo "$target: FAILED (log: build-fuzz/$target.log)"
    grep -E 'property failed|ERROR|SUMMARY|Test unit written' "$log" | head -20 || true
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
