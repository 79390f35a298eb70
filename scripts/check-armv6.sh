#!/usr/bin/env bash
# Checks that an ARM program runs on the ARMv6 Raspberry Pis (Pi Zero, Zero W,
# Pi 1): its build attributes name an architecture no newer than ARMv6 and no
# Thumb-2 code, and it is linked statically (Raspberry Pi OS on those boards
# has armhf libraries only), then it shows its usage screen under qemu's
# ARM1176, their core.
# Usage: scripts/check-armv6.sh PROGRAM
set -euo pipefail
program="${1:?usage: scripts/check-armv6.sh PROGRAM}"
fail() { echo "ARMv6 check FAILED: $program: $*" >&2; exit 1; }
attributes=$(readelf -A "$program")
cpu_arch=$(sed -n 's/^ *Tag_CPU_arch: *//p' <<<"$attributes")
thumb=$(sed -n 's/^ *Tag_THUMB_ISA_use: *//p' <<<"$attributes")
case "$cpu_arch" in
  v4 | v4T | v5T | v5TE | v5TEJ | v6 | v6KZ | v6K | v6T2) ;;
  *) fail "Tag_CPU_arch is '${cpu_arch:-missing}', not ARMv6 or older" ;;
esac
[ "$cpu_arch" != v6T2 ] || fail "Tag_CPU_arch is v6T2 (Thumb-2), which the ARM1176 lacks"
case "$thumb" in
  *Thumb-2*) fail "Tag_THUMB_ISA_use is $thumb" ;;
esac
file -b "$program" | grep -q 'statically linked' || fail "not linked statically: $(file -b "$program")"
if readelf -l "$program" | grep -q 'Requesting program interpreter'; then fail "asks for a program interpreter"; fi
usage=$(qemu-arm -cpu arm1176 "$program" /? 2>&1 </dev/null || true)
grep -q '^Usage: QDXTOP' <<<"$usage" || fail "its usage screen under qemu-arm -cpu arm1176: $usage"
echo "ARMv6: $program is $cpu_arch${thumb:+, Thumb: $thumb}, static, and runs on an ARM1176"
