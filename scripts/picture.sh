#!/usr/bin/env bash
# Renders the example board's display, as a caller sees it, to
# doc/example-top.png: builds qdxtop, runs it on a scratch copy of example/
# (which writes TOPTEN.ANS, the display's ANSI form) and draws that file with
# ansilove, the ANSI-art renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh ansilove
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target qdxtop
board=scratch/picture
rm -rf "$board"
mkdir -p scratch
cp -r example "$board"
(cd "$board" && ../../build/qdxtop </dev/null 2>/dev/null)
# 80 columns, the PC font in its 9-pixel-wide VGA form, as a DOS screen shows it.
ansilove -q -c 80 -f 80x25 -b 9 -o doc/example-top.png "$board/TOPTEN.ANS"
echo "wrote doc/example-top.png"
