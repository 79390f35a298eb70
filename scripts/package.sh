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
scripts/deps.sh dpkg-dev man-db gzip lintian file systemd "${deps[@]}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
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

# The nightly timer: a template service and timer, never enabled by the
# package (it has no maintainer scripts), and the runner they start.
units=$root/usr/lib/systemd/system
for file in "qdxtop@.service" "qdxtop@.timer"; do
  [ -f "$units/$file" ] || fail "usr/lib/systemd/system/$file missing"
done
[ -x "$root/usr/libexec/qdxtop/qdxtop-board" ] || fail "usr/libexec/qdxtop/qdxtop-board missing"
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE 'postinst|prerm|postrm'; then fail "maintainer scripts"; fi
grep -q '^ExecStart=/usr/libexec/qdxtop/qdxtop-board %f$' "$units/qdxtop@.service" || fail "ExecStart"
grep -q '^Persistent=true$' "$units/qdxtop@.timer" || fail "Persistent"
instance=$(systemd-escape --path /srv/bbs)
[ "$instance" = srv-bbs ] || fail "systemd-escape gives $instance"
# Verified in a copy of the package's root beside this machine's targets,
# which the units are ordered against; the man page is checked below.
verify_root=$build/verify-root
rm -rf "$verify_root"
cp -a "$root" "$verify_root"
cp -a /usr/lib/systemd/system/*.target "$verify_root/usr/lib/systemd/system/"
verify=$(systemd-analyze verify --man=no --root="$verify_root" "qdxtop@$instance.service" "qdxtop@$instance.timer" 2>&1) ||
  fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
echo "systemd-analyze verify: qdxtop@$instance.service, qdxtop@$instance.timer"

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

# The service's command line as the unit runs it (as root, for the board's
# directory as %f gives it): qdxtop --quiet there as the directory's owner,
# silent on a good night. Only where this runs as root and the program runs
# natively.
if [ "$(id -u)" = 0 ] && [ ${#run[@]} -eq 0 ] && getent passwd nobody >/dev/null; then
  night=$(mktemp -d /tmp/qdxtop-night.XXXXXX)
  cp -r "$doc/examples/board/." "$night/"
  chown -R nobody: "$night"
  line=$(sed -n 's/^ExecStart=//p' "$units/qdxtop@.service")
  runner=${line%% *}
  dir=$(systemd-escape --unescape --path "$(systemd-escape --path "$night")")
  # The packaged runner, pointed at the packaged program.
  sed "s|^program=.*|program=$PWD/$root/usr/bin/qdxtop|" "$root$runner" >"$build/qdxtop-board"
  chmod +x "$build/qdxtop-board"
  said=$("$build/qdxtop-board" "$dir" </dev/null 2>&1) || fail "the service's command line: $said"
  [ -z "$said" ] || fail "the service's command line said: $said"
  [ ! -e "$night/QDX.STA" ] || fail "the service's run did not count QDX.STA"
  [ "$(stat -c %U "$night/QDXTOP.DAT")" = nobody ] || fail "the data file does not belong to the board's owner"
  [ "$(stat -c %U "$night/QDXTOP.LOG")" = nobody ] || fail "the log does not belong to the board's owner"
  grep -q "QDXT End" "$night/QDXTOP.LOG" || fail "no End line in the board's log"
  rm -rf "$night"
  echo "the service's command line: a quiet run as nobody in a board of nobody's"
fi

echo "package OK: $deb"
