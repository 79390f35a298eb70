#!/usr/bin/env bash
# Builds every artifact of a release into dist/: the Debian packages for
# amd64, arm64 and armhf (each checked by scripts/package.sh), the Windows zip
# (qdxtop.exe, the man page as text, the README) and SHA256SUMS over them all.
# Usage: scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev man-db gzip zip g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 bsdextrautils
version=$(sed -n 's/^project(qdxtop VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
# Every file of the release gets the time of the last commit, so that the zip
# comes out the same from the same sources.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)

rm -rf dist
mkdir -p dist

for arch in amd64 arm64 armhf; do
  log="dist/.package-$arch.log"
  echo "release: the $arch package"
  if ! scripts/package.sh "$arch" >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "release: the $arch package failed its check (log: $log)" >&2
    exit 1
  fi
  # What the check found, lintian's notes among it, for the record.
  grep -E '^(E|W|I|N): |^doc: |^lintian: |^package OK' "$log" | sed 's/^/  /' || true
  build=build-pkg
  [ "$arch" = "$(dpkg --print-architecture)" ] || build="build-pkg-$arch"
  cp "$build/qdxtop_${version}_${arch}.deb" dist/
done

echo "release: the Windows zip"
cmake -S . -B build-release-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  >dist/.windows.log 2>&1
cmake --build build-release-win >>dist/.windows.log 2>&1
stage=build-release-win/zip
rm -rf "$stage"
mkdir -p "$stage"
cp build-release-win/qdxtop.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/qdxtop.exe"
# Text for Notepad: the man page as it reads in a terminal, and the README,
# both with CR LF line ends.
MANWIDTH=80 man -E ascii -l build-release-win/qdxtop.1 2>/dev/null | col -bx | sed 's/$/\r/' >"$stage/qdxtop.txt"
sed 's/$/\r/' README.md >"$stage/README.md"
touch -d "@$stamp" "$stage"/*
zip="qdxtop-${version}-windows-x64.zip"
(cd "$stage" && rm -f "../$zip" && zip -q -X -D "../$zip" qdxtop.exe qdxtop.txt README.md)
cp "build-release-win/$zip" dist/
rm -f dist/.package-*.log dist/.windows.log

(cd dist && sha256sum -- *.deb *.zip >SHA256SUMS)
echo "release: dist/"
ls -l dist
cat dist/SHA256SUMS
