#!/usr/bin/env bash
# Cross-builds qdxtop.exe and its test programs for Windows with MinGW-w64 in
# build-win/ and runs every test (unit, fault sweeps, end-to-end) under Wine.
# Usage: scripts/windows.sh [build]   (build: the build and its imports only)
set -euo pipefail
cd "$(dirname "$0")/.."
only_build=false
[ "${1:-}" = build ] && only_build=true
scripts/deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgtest-dev
$only_build || scripts/deps.sh wine64

# (Building alone needs no Wine: the test lists are read when the tests run.)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || echo wine64)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo wineserver)
export WINEDEBUG=-all
# A Wine prefix of the build's own, so that the tests neither use nor
# disturb the user's ~/.wine, and stopping its server below stops only what
# this script started.
export WINEPREFIX="$PWD/build-win/wine"

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-win

# The .exe has to run on its own: it may import nothing but Windows' own DLLs.
exe=build-win/qdxtop.exe
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "qdxtop.exe imports:" $dlls
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | api-ms-win-*) ;;
    *) echo "qdxtop.exe needs $dll, which Windows does not have" >&2; exit 1 ;;
  esac
done

$only_build && exit 0

# One Wine server for the whole run, started here and stopped when the script
# ends: each start of the program then takes milliseconds instead of half a
# second. The first program started under it creates the prefix and starts
# Wine's background services, which keep the standard handles they inherit;
# that first start gets /dev/null, so that no test's pipes are held open.
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k >/dev/null 2>&1 || true; "$wineserver" -w >/dev/null 2>&1 || true' EXIT
"$wine" "$exe" /? </dev/null >/dev/null 2>&1
usage=$("$wine" "$exe" /? 2>&1 </dev/null)
grep -q '^Usage: QDXTOP' <<<"$usage" || { echo "qdxtop.exe /? under Wine: $usage" >&2; exit 1; }

ctest --test-dir build-win --output-on-failure -j "${QDXTOP_JOBS:-$(nproc)}"

