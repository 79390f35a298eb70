#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a scratch root and
# checks it: its fields, the program, the man page, the documentation under
# /usr/share/doc/qdxtop, lintian, and a run of the packaged program (under
# qemu-user for an ARM package).
# Usage: scripts/package.sh [amd64|arm64|armhf]   (default: this machine's)
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(dpkg --print-architecture)
arch="${1:-$native}"
run=()
case "$arch" in
  "$native") build=build-pkg; toolchain=(); deps=() ;;
  arm64) build=build-pkg-arm64; triple=aarch64-linux-gnu; deps=(g++-aarch64-linux-gnu qemu-user) ;;
  armhf) build=build-pkg-armhf; triple=arm-linux-gnueabihf; deps=(g++-arm-linux-gnueabihf qemu-user) ;;
  *) echo "usage: scripts/package.sh [amd64|arm64|armhf]" >&2; exit 2 ;;
esac
if [ "$arch" != "$native" ]; then
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake")
  run=(qemu-"${triple%%-*}" -L "/usr/$triple")
fi
scripts/deps.sh dpkg-dev man-db gzip lintian file "${deps[@]}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${toolchain[@]}"
cmake --build "$build"
rm -f "$build"/qdxtop_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/qdxtop_*.deb)

echo "--- $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

fail() { echo "package check FAILED ($arch): $*" >&2; exit 1; }

version=$(sed -n 's/^project(qdxtop VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb --field "$deb" Package)" = qdxtop ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb --field "$deb" Section)" = utils ] || fail "section"
[ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "architecture"
[ "$(basename "$deb")" = "qdxtop_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
grep -q 'libc6' <<<"$(dpkg-deb --field "$deb" Depends)" || fail "Depends lacks libc6"

root=$build/root
rm -rf "$root"
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/qdxtop" ] || fail "usr/bin/qdxtop missing"
case "$arch" in
  amd64) machine='x86-64' ;;
  arm64) machine='ARM aarch64' ;;
  armhf) machine='ARM, EABI5' ;;
  *) machine='' ;;
esac
if [ -n "$machine" ]; then
  file -b "$root/usr/bin/qdxtop" | grep -q "$machine" || fail "usr/bin/qdxtop is not for $arch: $(file -b "$root/usr/bin/qdxtop")"
fi
page=$root/usr/share/man/man1/qdxtop.1.gz
[ -f "$page" ] || fail "usr/share/man/man1/qdxtop.1.gz missing"

# The documentation: README, copyright, changelog, the example board and the
# logrotate example.
doc=$root/usr/share/doc/qdxtop
for file in README.md copyright changelog.gz examples/qdxtop.logrotate \
            examples/board/QDX.CTL examples/board/QDX.STA examples/board/QDXTOP.DAT; do
  [ -f "$doc/$file" ] || fail "usr/share/doc/qdxtop/$file missing"
  echo "doc: /usr/share/doc/qdxtop/$file"
done
cmp -s <(gzip -dc "$doc/changelog.gz") doc/changelog || fail "changelog.gz differs from doc/changelog"
cmp -s "$doc/examples/board/QDX.CTL" example/QDX.CTL || fail "example board differs from example/"

# The man page formats without warnings, has its sections and names the version.
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "CONTROL FILE" FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" <<<"$text" || fail "man page lacks $section"
done
grep -q "qdxtop $version" <<<"$text" || fail "man page does not name version $version"

# lintian: no error. Its warnings and notes are printed for the record.
lintian_out=$(lintian -I --tag-display-limit 0 "$deb" 2>/dev/null || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi
echo "lintian: no error"

# The packaged program runs: the usage screen, and a whole run on a scratch
# copy of the example board.
usage=$("${run[@]}" "$root/usr/bin/qdxtop" /? 2>&1 </dev/null)
grep -q '^Usage: QDXTOP' <<<"$usage" || fail "usage screen: $usage"
grep -q "Version $version\." <<<"$usage" || fail "banner does not show version $version"
board=$build/board
rm -rf "$board"
cp -r "$doc/examples/board" "$board"
(cd "$board" && "${run[@]}" "$OLDPWD/$root/usr/bin/qdxtop" </dev/null 2>/dev/null) || fail "run on the example board"
[ ! -e "$board/QDX.STA" ] || fail "QDX.STA not counted"
grep -q '^GAME.ZIP 6' "$board/QDXTOP.DAT" || fail "data file not updated"
[ -s "$board/TOPTEN.BBS" ] || fail "no display file"

echo "package OK: $deb"
