#!/usr/bin/env bash
# Builds qdxtop in build/ and runs it on a scratch copy of the example board
# in scratch/example (the repository's example/ stays as it is).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build --target qdxtop
rm -rf scratch/example
mkdir -p scratch
cp -r example scratch/example
cd scratch/example
../../build/qdxtop
echo
echo "The board after the run (scratch/example):"
ls -l
echo "--- QDXTOP.DAT"
cat QDXTOP.DAT
echo "--- QDXTOP.LOG"
cat QDXTOP.LOG
echo
echo "The Top 10 it made, as a caller sees it (qdxtop --show TOPTEN.BBS):"
../../build/qdxtop --show TOPTEN.BBS
