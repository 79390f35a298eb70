#!/usr/bin/env bash
# Cross-builds qdxtop and its tests for an ARM Linux target with Debian's cross
# compilers in build-<arch>/ and runs every test (unit, fault sweeps,
# end-to-end) under qemu-user. armel is the static ARMv6 build for the Pi Zero,
# Zero W and Pi 1, whose tests run on qemu's ARM1176, the core of those boards.
# Usage: scripts/cross.sh arm64|armhf|armel
set -euo pipefail
cd "$(dirname "$0")/.."
arch="${1:-}"
case "$arch" in
  arm64) triple=aarch64-linux-gnu; compiler=g++-aarch64-linux-gnu ;;
  armhf) triple=arm-linux-gnueabihf; compiler=g++-arm-linux-gnueabihf ;;
  armel) triple=arm-linux-gnueabi; compiler=g++-arm-linux-gnueabi; cpu=arm1176 ;;
  *) echo "usage: scripts/cross.sh arm64|armhf|armel" >&2; exit 2 ;;
esac
scripts/deps.sh "$compiler" qemu-user libgtest-dev file binutils
# zlib of the target: the program reads gzip files through it.
scripts/cross-zlib.sh "$arch"
qemu=(qemu-"${triple%%-*}")
[ -z "${cpu:-}" ] || qemu+=(-cpu "$cpu")

build="build-$arch"
# The toolchain file alone: it finds the emulator and the sysroot itself.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$build"

# The program is the target's: check that before trusting any test result.
file_type=$(file -b "$build/qdxtop" 2>/dev/null || true)
echo "$build/qdxtop: $file_type"
usage=$("${qemu[@]}" -L "/usr/$triple" "$build/qdxtop" /? 2>&1 </dev/null || true)
grep -q '^Usage: QDXTOP' <<<"$usage" || { echo "$build/qdxtop /? under qemu: $usage" >&2; exit 1; }
if [ "$arch" = armel ]; then
  # Nothing newer than ARMv6 in it, no Thumb-2, and no library of the system.
  scripts/check-armv6.sh "$build/qdxtop"
fi

ctest --test-dir "$build" --output-on-failure -j "${QDXTOP_JOBS:-$(nproc)}"
