#!/usr/bin/env bash
# Builds the program and all its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole suite (unit,
# end-to-end and fault tests) there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The preview is tested in a real terminal.
scripts/deps.sh tmux
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDXTOP_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
