#!/usr/bin/env bash
# Renders the example board's display, as a caller sees it, to
# doc/example-top.png: builds qdxtop, runs it on a scratch copy of example/
# (which writes TOPTEN.ANS, the display's ANSI form, and every other form) and
# draws that file with ansilove, the ANSI-art renderer; also the @X form, and
# the web page in a headless browser.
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
# The @X form as ansilove reads PCBoard files: it must look the same.
ansilove -q -c 80 -f 80x25 -b 9 -t pcb -o doc/example-top-pcb.png "$board/TOPTEN.PCB"
echo "wrote doc/example-top-pcb.png"
# The web page, as a browser shows it, when one is installed.
browser=$(command -v chromium-headless-shell || command -v chromium || true)
if [ -n "$browser" ]; then
  profile=$(mktemp -d)
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  "$browser" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" --window-size=760,340 \
    --screenshot="$PWD/doc/example-top-html.png" "file://$PWD/$board/TOPTEN.HTML" 2>/dev/null
  rm -rf "$profile"
  echo "wrote doc/example-top-html.png"
fi
