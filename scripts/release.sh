#!/usr/bin/env bash
# Builds every artifact of a release into dist/: the Debian packages for
# amd64, arm64, armhf and the ARMv6 boards (qdxtop-armv6, for armhf), each
# checked by scripts/package.sh; the Windows zip (qdxtop.exe, the man page as
# text, the README and the pages it links to, the licence, the example board
# with its NIGHTLY.BAT); the winget and Scoop manifests of the zip; and
# SHA256SUMS over them all.
#
# The same commit gives the same bytes, wherever and whenever it is built:
# every time stamp is the last commit's (SOURCE_DATE_EPOCH), the build's paths
# are written relative (-ffile-prefix-map), the archives have fixed owners,
# modes and order, and the .exe carries no link time. scripts/release-twice.sh
# checks that.
#
# QDXTOP_DOWNLOAD_URL is where the release's files will be published (the
# manifests name the zip there), QDXTOP_HOMEPAGE the project's page.
# Usage: scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev man-db gzip zip g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev \
  bsdextrautils python3
version=$(sed -n 's/^project(qdxtop VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
export LC_ALL=C TZ=UTC
umask 022
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) \
  || { echo "release: not a git checkout; the release takes its time from the last commit" >&2; exit 1; }
export SOURCE_DATE_EPOCH
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
homepage=${QDXTOP_HOMEPAGE:-https://example.org/qdxtop}
download_url=${QDXTOP_DOWNLOAD_URL:-$homepage/releases/$version}
echo "release: qdxtop $version of $(git log -1 --format='%h, %cd' --date=iso-strict), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release: note: the working tree differs from the commit; its bytes are not the commit's" >&2
fi

rm -rf dist
mkdir -p dist

for target in amd64 arm64 armhf armv6; do
  log="dist/.package-$target.log"
  echo "release: the $target package"
  if ! scripts/package.sh "$target" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "release: the $target package failed its check (log: $log)" >&2
    exit 1
  fi
  # What the check found, lintian's notes among it, for the record.
  grep -E '^(E|W|I|N): |^doc: |^lintian: |^hardening: |^ARMv6: |^package OK' "$log" | sed 's/^/  /' || true
  deb=$(sed -n 's/^package OK: //p' "$log")
  cp "$deb" dist/
done

echo "release: the Windows zip"
win=build-release-win
rm -rf "$win"
# No time stamp in the PE header; the build's paths relative.
cmake -S . -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$PWD=." -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp" \
  >dist/.windows.log 2>&1
cmake --build "$win" >>dist/.windows.log 2>&1
stage=$win/zip
mkdir -p "$stage/example" "$stage/doc"
cp "$win/qdxtop.exe" "$stage/"
x86_64-w64-mingw32-strip "$stage/qdxtop.exe"
# Text for Notepad, with CR LF line ends: the man page as it reads in a
# terminal, the README and its pages, the licence and the batch file. The
# example board's files are the repository's own bytes.
crlf() { sed 's/$/\r/' "$1" >"$2"; }
MANWIDTH=80 man -E ascii -l "$win/qdxtop.1" 2>/dev/null | col -bx | sed 's/$/\r/' >"$stage/qdxtop.txt"
crlf README.md "$stage/README.md"
pages="DOWNLOAD-LOGS.md LIVE-BOARD.md WINDOWS.md RASPBERRY-PI.md FILE-FORMATS.md"
for page in $pages; do crlf "doc/$page" "$stage/doc/$page"; done
crlf LICENSE "$stage/LICENSE.txt"
crlf packaging/windows/NIGHTLY.BAT "$stage/example/NIGHTLY.BAT"
cp example/QDX.CTL example/QDX.STA example/QDXTOP.DAT "$stage/example/"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/qdxtop.exe"
find "$stage" -exec touch --date="@$SOURCE_DATE_EPOCH" {} +
zip="qdxtop-${version}-windows-x64.zip"
# -X: no extra fields (owners, further time stamps); -D: no directory
# entries; the files in this order. The times are UTC (TZ above).
(cd "$stage" && zip -q -X -D "../$zip" qdxtop.exe qdxtop.txt README.md $(printf 'doc/%s ' $pages) LICENSE.txt \
  example/QDX.CTL example/QDXTOP.DAT example/QDX.STA example/NIGHTLY.BAT)
mv "$win/$zip" dist/

echo "release: the winget and Scoop manifests"
python3 packaging/manifests.py "$version" "dist/$zip" "$download_url" "$homepage" "$date" dist
rm -f dist/.package-*.log dist/.windows.log

(cd dist && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs -d '\n' sha256sum --) >dist/SHA256SUMS
echo "release: dist/"
(cd dist && find . -type f -printf '%P %s\n' | sort)
cat dist/SHA256SUMS
