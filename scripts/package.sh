#!/usr/bin/env bash
# Builds the Debian package with CPack in build-pkg/, unpacks it into a
# scratch root and checks that the program and its man page are there and
# that the packaged program runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev man-db gzip
cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DQDXTOP_TESTS=OFF
cmake --build build-pkg
rm -f build-pkg/qdxtop_*.deb
(cd build-pkg && cpack -G DEB)
deb=$(ls build-pkg/qdxtop_*.deb)

echo "--- $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

fail() { echo "package check FAILED: $*" >&2; exit 1; }

[ "$(dpkg-deb --field "$deb" Package)" = qdxtop ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Section)" = utils ] || fail "section"
[ "$(dpkg-deb --field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"

root=build-pkg/root
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/qdxtop" ] || fail "usr/bin/qdxtop missing"
page=$root/usr/share/man/man1/qdxtop.1.gz
[ -f "$page" ] || page=$root/usr/share/man/man1/qdxtop.1
[ -f "$page" ] || fail "usr/share/man/man1/qdxtop.1(.gz) missing"

# The man page formats without warnings and has its sections.
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "CONTROL FILE" FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" <<<"$text" || fail "man page lacks $section"
done

# The packaged program runs: the usage screen, and a whole run on a scratch
# copy of the example board.
usage=$("$root/usr/bin/qdxtop" /? 2>&1 </dev/null)
grep -q '^Usage: QDXTOP' <<<"$usage" || fail "usage screen: $usage"
board=build-pkg/board
rm -rf "$board"
cp -r example "$board"
(cd "$board" && "$OLDPWD/$root/usr/bin/qdxtop" </dev/null 2>/dev/null) || fail "run on the example board"
[ ! -e "$board/QDX.STA" ] || fail "QDX.STA not counted"
grep -q '^GAME.ZIP 6' "$board/QDXTOP.DAT" || fail "data file not updated"
[ -s "$board/TOPTEN.BBS" ] || fail "no display file"

echo "package OK: $deb"
