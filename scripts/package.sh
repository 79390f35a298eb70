#!/usr/bin/env bash
# Builds the Debian package with CPack and Debian's hardening build flags,
# repacks it so that the same sources give the same bytes (every file's time
# the last commit's, owners root, modes and order fixed), unpacks it into a
# scratch root and checks it: its fields, the program, the man page, the
# documentation under /usr/share/doc/<package>, lintian (no error and no
# warning), and a run of the packaged program (under qemu-user for an ARM
# package). armv6 is the package qdxtop-armv6 for armhf: the static build for
# the Pi Zero, Zero W and Pi 1, run on qemu's ARM1176.
# Usage: scripts/package.sh [amd64|arm64|armhf|armv6]   (default: this machine's)
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(dpkg --print-architecture)
arch="${1:-$native}"
package=qdxtop
run=()
case "$arch" in
  "$native") build=build-pkg; toolchain=(); deps=(); host=$native ;;
  arm64) build=build-pkg-arm64; triple=aarch64-linux-gnu; deps=(g++-aarch64-linux-gnu qemu-user); host=arm64 ;;
  armhf) build=build-pkg-armhf; triple=arm-linux-gnueabihf; deps=(g++-arm-linux-gnueabihf qemu-user); host=armhf ;;
  armv6) build=build-pkg-armv6; triple=arm-linux-gnueabi; deps=(g++-arm-linux-gnueabi qemu-user); host=armel
         package=qdxtop-armv6; arch=armhf ;;
  *) echo "usage: scripts/package.sh [amd64|arm64|armhf|armv6]" >&2; exit 2 ;;
esac
if [ -n "${triple:-}" ]; then
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake")
  run=(qemu-"${triple%%-*}" -L "/usr/$triple")
  [ "$package" != qdxtop-armv6 ] || run=(qemu-arm -cpu arm1176)
fi
scripts/deps.sh dpkg-dev man-db gzip lintian file binutils systemd "${deps[@]}"
# zlib of the target, for a cross build.
[ -z "${triple:-}" ] || scripts/cross-zlib.sh "$host"
export LC_ALL=C
umask 022
# The time of every file in the package: the last commit's, unless the
# caller (scripts/release.sh) has set it.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) \
    || { echo "package: not a git checkout; set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

# Debian's build flags for the target, all hardening on: -D_FORTIFY_SOURCE=2
# with -O2, -fstack-protector-strong, -Wl,-z,relro -Wl,-z,now, PIE (the
# compilers' default), and -ffile-prefix-map, which writes the build's paths
# relative to this directory, so that the program is the same wherever the
# sources lie. Release's -O3 gives way to -O2; -DNDEBUG stays.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { DEB_HOST_ARCH=$host dpkg-buildflags --get "$1"; }
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS)"
ldflags=$(flags LDFLAGS)
echo "build flags ($host): $cxxflags | $ldflags"

# A fresh build, so that nothing of an earlier configuration is packaged.
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${toolchain[@]}"
cmake --build "$build"
(cd "$build" && cpack -G DEB)
deb="$build/$(cd "$build" && ls ${package}_*.deb)"

# The repack. The program loses the sections that Debian's packages strip
# (.comment, .note) besides its symbols; md5sums and Installed-Size follow.
raw=$build/deb-root
rm -rf "$raw"
dpkg-deb --raw-extract "$deb" "$raw"
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
"$strip" --remove-section=.comment --remove-section=.note "$raw/usr/bin/qdxtop"
find "$raw" -type d -exec chmod 0755 {} +
find "$raw" -type f -exec chmod 0644 {} +
chmod 0755 "$raw/usr/bin/qdxtop"
# The runner of the systemd units is a program too.
[ ! -f "$raw/usr/libexec/qdxtop/qdxtop-board" ] || chmod 0755 "$raw/usr/libexec/qdxtop/qdxtop-board"
(cd "$raw" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$raw/DEBIAN/md5sums"
# As dpkg-gencontrol counts: each file's size in KiB, rounded up, and 1 for
# each directory.
size=$(cd "$raw" && find . -path ./DEBIAN -prune -o \( -type f -printf '%s\n' \) -o \( -type d -printf 'd\n' \) \
  | awk '$1 == "d" { kib += 1; next } { kib += int(($1 + 1023) / 1024) } END { print kib }')
sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$raw/DEBIAN/control"
find "$raw" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$raw" "$deb" >/dev/null

echo "--- $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

fail() { echo "package check FAILED ($arch): $*" >&2; exit 1; }

version=$(sed -n 's/^project(qdxtop VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb --field "$deb" Package)" = "$package" ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb --field "$deb" Section)" = utils ] || fail "section"
[ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "architecture"
[ "$(basename "$deb")" = "${package}_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
if [ "$package" = qdxtop-armv6 ]; then
  [ -z "$(dpkg-deb --field "$deb" Depends)" ] || fail "the static program's package has Depends"
  [ "$(dpkg-deb --field "$deb" Conflicts)" = qdxtop ] || fail "qdxtop-armv6 does not take the place of qdxtop"
else
  grep -q 'libc6' <<<"$(dpkg-deb --field "$deb" Depends)" || fail "Depends lacks libc6"
  # zlib's shared library, where the program links it, comes with zlib1g.
  if readelf -d "$raw/usr/bin/qdxtop" | grep -q 'NEEDED.*\[libz\.so\.1\]'; then
    grep -q 'zlib1g (>= ' <<<"$(dpkg-deb --field "$deb" Depends)" || fail "Depends lacks zlib1g"
  fi
fi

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
if [ "$package" = qdxtop-armv6 ]; then
  scripts/check-armv6.sh "$root/usr/bin/qdxtop" || fail "usr/bin/qdxtop does not run on ARMv6"
else
  # The hardening that the flags ask for, as the program carries it.
  headers=$(readelf -h -d -l -W "$root/usr/bin/qdxtop")
  grep -q 'Type: *DYN' <<<"$headers" || fail "the program is not PIE"
  grep -q 'GNU_RELRO' <<<"$headers" || fail "the program has no RELRO segment"
  grep -Eq 'FLAGS.*\bNOW\b|BIND_NOW' <<<"$headers" || fail "the program is not bound at load (-z now)"
  # Fortified calls (__memcpy_chk and the like) where the compiler knows a
  # buffer's size. lintian's note hardening-no-fortify-functions counts only
  # calls it knows, and the program's read, pread and poll take buffers whose
  # sizes are known only at run time, so that the note stays.
  symbols=$(readelf --dyn-syms -W "$root/usr/bin/qdxtop")
  fortified=$(grep -Eo '__[a-z0-9]+_chk\b' <<<"$symbols" | sort -u | tr '\n' ' ')
  [ -n "$fortified" ] || fail "the program calls no fortified function"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "the program has no stack protector"
  echo "hardening: PIE, RELRO, BIND_NOW, stack protector, fortified calls: $fortified"
fi
# Every build path was made relative by -ffile-prefix-map.
if grep -qaF "$PWD" "$root/usr/bin/qdxtop"; then fail "the program holds the build's path $PWD"; fi
page=$root/usr/share/man/man1/qdxtop.1.gz
[ -f "$page" ] || fail "usr/share/man/man1/qdxtop.1.gz missing"

# The documentation: README and the pages it links to, copyright, changelog,
# the example board and the logrotate example.
doc=$root/usr/share/doc/$package
for file in README.md doc/DOWNLOAD-LOGS.md doc/LIVE-BOARD.md doc/WINDOWS.md doc/RASPBERRY-PI.md \
            doc/FILE-FORMATS.md copyright changelog.gz examples/qdxtop.logrotate \
            examples/board/QDX.CTL examples/board/QDX.STA examples/board/QDXTOP.DAT; do
  [ -f "$doc/$file" ] || fail "usr/share/doc/$package/$file missing"
  echo "doc: /usr/share/doc/$package/$file"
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

# lintian: no error and no warning. Its notes (I:) are printed for the record.
lintian_out=$(lintian -I --tag-display-limit 0 "$deb" 2>/dev/null || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^[EW]: ' <<<"$lintian_out"; then fail "lintian reports errors or warnings"; fi
echo "lintian: no error, no warning${lintian_out:+ (notes above)}"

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
# natively. The board lies in the build directory: the runner refuses one
# under a directory that every account may write, such as /tmp.
if [ "$(id -u)" = 0 ] && [ ${#run[@]} -eq 0 ] && getent passwd nobody >/dev/null; then
  night=$(mktemp -d "$PWD/$build/night.XXXXXX")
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
