#!/usr/bin/env bash
# Builds the program and all its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, and with ThreadSanitizer in
# build-tsan/ (a large board's load and save work on several threads), and
# runs the whole suite (unit, end-to-end and fault tests) in each.
# Usage: scripts/sanitize.sh [address | thread]
#   (none)   both
#   address  AddressSanitizer and UndefinedBehaviorSanitizer alone (CI's leg)
#   thread   ThreadSanitizer alone
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
case "$which" in
  all | address | thread) ;;
  *)
    echo "usage: scripts/sanitize.sh [address | thread]" >&2
    exit 2
    ;;
esac
scripts/deps.sh
# The preview is tested in a real terminal.
scripts/deps.sh tmux

if [ "$which" != thread ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDXTOP_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build build-asan
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
fi

if [ "$which" != address ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDXTOP_SANITIZE_THREAD=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build build-tsan
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)"
fi
