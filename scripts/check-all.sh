#!/usr/bin/env bash
# Every check the project has, leg by leg, each leg's time printed at the end.
# Usage: scripts/check-all.sh [--list] [ci]
#   (none)  every leg: what to run before a release, or after a change to the
#           platform layer, the build or the packaging
#   ci      the legs that CI runs on each submission: the native suite, the
#           end-to-end tests as an ordinary user, the Windows build, the
#           suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
#           each fuzz target for a few seconds from its corpus. The suites
#           under Wine and qemu, the packaging and release checks and
#           ThreadSanitizer would take CI past its time (and once, on a
#           loaded machine, a run under Wine printed nothing, not yet
#           explained); they are run here before a release.
#   --list  prints the legs (their names and commands), one a line, and runs
#           nothing
set -euo pipefail
cd "$(dirname "$0")/.."
exec </dev/null

list=no
which=all
for arg in "$@"; do
  case "$arg" in
    --list) list=yes ;;
    ci) which=ci ;;
    *)
      echo "usage: scripts/check-all.sh [--list] [ci]" >&2
      exit 2
      ;;
  esac
done

legs=()
leg() {
  local name=$1 start=$SECONDS
  shift
  if [ "$list" = yes ]; then
    echo "$name: $*"
    return
  fi
  echo "=== $name"
  "$@"
  legs+=("$(printf '%-34s %4d s' "$name" $((SECONDS - start)))")
}

# The README's test command: build and run every test.
leg "native tests" scripts/test.sh
# The end-to-end tests that need an ordinary user (unreadable and read-only files), run as one.
leg "tests as an ordinary user" scripts/test-user.sh
if [ "$which" = ci ]; then
  # The Windows program and its tests, cross-built with MinGW-w64.
  leg "Windows build" scripts/windows.sh build
  # The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer:
  # the parsers read files that any caller or server can fill.
  leg "address and undefined sanitizers" scripts/sanitize.sh address
  # Each fuzz target for a few seconds, from its seed corpus.
  leg "fuzzers, briefly" scripts/fuzz.sh 10
else
  # The Windows program and its tests, cross-built with MinGW-w64, under Wine.
  leg "Windows tests under Wine" scripts/windows.sh
  # The Raspberry Pi programs and their tests, cross-built, under qemu-user.
  leg "arm64 tests under qemu" scripts/cross.sh arm64
  leg "armhf tests under qemu" scripts/cross.sh armhf
  # The static ARMv6 build (Pi Zero, Zero W, Pi 1) and its tests on qemu's ARM1176.
  leg "ARMv6 tests under qemu (arm1176)" scripts/cross.sh armel
  # Every build configured with its toolchain file alone, as a packager would.
  leg "packager builds" scripts/packager.sh
  # Every artifact of a release (each .deb checked with lintian, unpacked and
  # run, under qemu for ARM), then dist/ checked (the zip's NIGHTLY.BAT run
  # under Wine, the manifests against their schemas), then the release built
  # again from the same commit in a fresh clone and compared byte for byte.
  leg "release" scripts/release.sh
  leg "dist check" scripts/check-dist.sh
  leg "release built twice, compared" scripts/release-twice.sh
  # The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
  # then under ThreadSanitizer.
  leg "sanitizers" scripts/sanitize.sh
  # Each fuzz target for about a minute, from its seed corpus.
  leg "fuzzers" scripts/fuzz.sh 60
fi

if [ "$list" = no ]; then
  echo "=== legs"
  printf '%s\n' "${legs[@]}"
fi
