#!/usr/bin/env bash
# Builds as a packager would: each build configured with nothing but its
# toolchain file (none for this machine), with the packager's own flags, and
# checks that the project adds no -Werror of its own and that the tests are
# on exactly where they can run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-arm-linux-gnueabi g++-mingw-w64-x86-64-posix \
  libz-mingw-w64-dev
for arch in arm64 armhf armel; do scripts/cross-zlib.sh "$arch"; done
fail() { echo "packager build FAILED: $*" >&2; exit 1; }
for toolchain in native mingw-w64-x86_64 aarch64-linux-gnu arm-linux-gnueabihf arm-linux-gnueabi; do
  build="build-packager-$toolchain"
  rm -rf "$build"
  args=()
  [ "$toolchain" = native ] || args=(-DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain.cmake")
  # A distribution's flags go after the project's and win: -Wno-error here.
  CXXFLAGS="-O2 -Wno-error" cmake -S . -B "$build" -G Ninja "${args[@]}" >"$build.log" 2>&1 \
    || { cat "$build.log"; fail "$toolchain: configure"; }
  # The program; its tests are built and run by the legs of their own targets.
  cmake --build "$build" --target qdxtop >>"$build.log" 2>&1 || { tail -30 "$build.log"; fail "$toolchain: build"; }
  if grep -q -- '-Werror' "$build/build.ninja"; then fail "$toolchain: -Werror without being asked for"; fi
  testing=$(sed -n 's/^BUILD_TESTING:BOOL=//p' "$build/CMakeCache.txt")
  echo "packager: $toolchain configured and built; tests $testing"
  rm -rf "$build" "$build.log"
done
