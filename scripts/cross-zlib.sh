#!/usr/bin/env bash
# Puts zlib of an ARM target into the cross compiler's sysroot
# (/usr/<triple>), for the cross builds (scripts/cross.sh,
# scripts/package.sh, scripts/packager.sh): the headers, the shared and the
# static library of Debian's zlib1g and zlib1g-dev for that architecture,
# and zlib1g's symbols file (cmake/cross-depends.cmake.in takes the
# package's Depends from it). The sysroot is where the toolchain file's
# find_package and qemu-user (-L) look already.
#
# The packages are downloaded and unpacked, not installed: installed beside
# this machine's (multiarch), they would bring that architecture's C library
# into /lib/<triple>, where the program run under qemu would load it with the
# sysroot's own dynamic loader, another build of the C library; and armel's
# zlib1g, which Debian's security archive does not carry, cannot stand
# beside this machine's at all when the two versions differ.
# Usage: scripts/cross-zlib.sh arm64|armhf|armel
set -euo pipefail
cd "$(dirname "$0")/.."
arch="${1:-}"
case "$arch" in
  arm64) triple=aarch64-linux-gnu ;;
  armhf) triple=arm-linux-gnueabihf ;;
  armel) triple=arm-linux-gnueabi ;;
  *) echo "usage: scripts/cross-zlib.sh arm64|armhf|armel" >&2; exit 2 ;;
esac
sysroot=/usr/$triple
[ -d "$sysroot/lib" ] || { echo "cross-zlib: no sysroot $sysroot: install the cross compiler first" >&2; exit 1; }
if [ -f "$sysroot/include/zlib.h" ] && [ -f "$sysroot/lib/libz.a" ] && [ -e "$sysroot/lib/libz.so.1" ] \
    && [ -f "$sysroot/share/zlib1g/symbols" ]; then
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
download() { (cd "$scratch" && apt-get download -q "zlib1g:$arch" "zlib1g-dev:$arch") >/dev/null 2>&1; }
if ! download; then
  # apt knows the packages of the architectures that dpkg names: this one
  # is added (which installs nothing) and its package lists fetched.
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "cross-zlib: adding the architecture $arch to dpkg's list"
    $sudo dpkg --add-architecture "$arch"
  fi
  $sudo apt-get update -q
  download || { (cd "$scratch" && apt-get download "zlib1g:$arch" "zlib1g-dev:$arch"); exit 1; }
fi
for deb in "$scratch"/*.deb; do dpkg-deb -x "$deb" "$scratch/root"; done
dpkg-deb -e "$scratch"/zlib1g_*.deb "$scratch/control"
from=$scratch/root/usr
$sudo install -d "$sysroot/include" "$sysroot/lib" "$sysroot/share/zlib1g"
$sudo install -m 0644 "$from/include/zlib.h" "$from/include/zconf.h" "$sysroot/include/"
$sudo install -m 0644 "$from/lib/$triple/libz.a" "$sysroot/lib/"
# The shared library under its real name (in /lib or /usr/lib of the
# package), with relative links for the loader (libz.so.1) and the linker.
real=$(cd "$scratch/root" && find . -name 'libz.so.1.*' -type f | head -1)
[ -n "$real" ] || { echo "cross-zlib: no libz.so.1.* in zlib1g:$arch" >&2; exit 1; }
$sudo install -m 0644 "$scratch/root/$real" "$sysroot/lib/"
$sudo ln -sfn "$(basename "$real")" "$sysroot/lib/libz.so.1"
$sudo ln -sfn libz.so.1 "$sysroot/lib/libz.so"
$sudo install -m 0644 "$scratch/control/symbols" "$sysroot/share/zlib1g/symbols"
echo "cross-zlib: zlib $(sed -n 's/^Version: //p' "$scratch/control/control") for $arch in $sysroot"
