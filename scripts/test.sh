#!/usr/bin/env bash
# Builds qdxtop with its tests in build/ and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The preview is tested in a real terminal.
scripts/deps.sh tmux
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
