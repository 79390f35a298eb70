#!/usr/bin/env bash
# Checks what scripts/release.sh left in dist/: every file present and no
# other, SHA256SUMS as `sha256sum -c` reads it, each package of the
# architecture its name says (the ARMv6 one ARMv6 code), the Windows zip
# holding what a sysop needs (its NIGHTLY.BAT run under Wine on the example
# board), and the winget and Scoop manifests matching their published schemas
# and the zip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh unzip binutils file qemu-user python3-yaml python3-jsonschema wine64
version=$(sed -n 's/^project(qdxtop VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
fail() { echo "dist check FAILED: $*" >&2; exit 1; }
zip="qdxtop-${version}-windows-x64.zip"
debs=("qdxtop_${version}_amd64.deb" "qdxtop_${version}_arm64.deb" "qdxtop_${version}_armhf.deb"
      "qdxtop-armv6_${version}_armhf.deb")
manifests=(winget/QDXTOP.QDXTOP.yaml winget/QDXTOP.QDXTOP.installer.yaml winget/QDXTOP.QDXTOP.locale.en-US.yaml
           scoop/qdxtop.json)
artifacts=("${debs[@]}" "$zip" "${manifests[@]}")
for file in "${artifacts[@]}" SHA256SUMS; do
  [ -s "dist/$file" ] || fail "dist/$file missing"
done
extra=$(cd dist && find . -mindepth 1 ! -type d -printf '%P\n' | grep -vxF -f <(printf '%s\n' "${artifacts[@]}" SHA256SUMS) || true)
[ -z "$extra" ] || fail "stray files in dist/: $extra"

# SHA256SUMS lists every artifact once, and checks as the README says.
listed=$(awk '{ print $2 }' dist/SHA256SUMS | sort | tr '\n' ' ')
[ "$listed" = "$(printf '%s\n' "${artifacts[@]}" | sort | tr '\n' ' ')" ] || fail "SHA256SUMS lists: $listed"
(cd dist && sha256sum --check --strict SHA256SUMS) || fail "checksums"

for deb in "${debs[@]}"; do
  arch=${deb##*_}; arch=${arch%.deb}
  got=$(dpkg-deb --field "dist/$deb" Architecture)
  [ "$got" = "$arch" ] || fail "$deb has Architecture $got"
  echo "dist: $deb is $got"
done
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
# A program that links zlib's shared library has its package depend on zlib1g.
for deb in "${debs[@]}"; do
  dpkg-deb -x "dist/$deb" "$unpacked/deb"
  if readelf -d "$unpacked/deb/usr/bin/qdxtop" | grep -q 'NEEDED.*\[libz\.so\.1\]'; then
    grep -q 'zlib1g (>= ' <<<"$(dpkg-deb --field "dist/$deb" Depends)" || fail "$deb needs zlib1g and does not depend on it"
  fi
  rm -rf "$unpacked/deb"
done
# The ARMv6 package's program: ARMv6 code, static, running on an ARM1176.
dpkg-deb -x "dist/qdxtop-armv6_${version}_armhf.deb" "$unpacked/armv6"
scripts/check-armv6.sh "$unpacked/armv6/usr/bin/qdxtop" || fail "qdxtop-armv6's program is not for the ARMv6 boards"

# The zip: the program, its texts, the licence, the example board.
listing=$(unzip -Z1 "dist/$zip" | tr '\n' ' ')
want="qdxtop.exe qdxtop.txt README.md doc/DOWNLOAD-LOGS.md doc/LIVE-BOARD.md doc/WINDOWS.md doc/RASPBERRY-PI.md doc/FILE-FORMATS.md LICENSE.txt example/QDX.CTL example/QDXTOP.DAT example/QDX.STA example/NIGHTLY.BAT "
[ "$listing" = "$want" ] || fail "$zip holds: $listing"
unzip -p "dist/$zip" qdxtop.txt | grep -q "qdxtop $version" || fail "qdxtop.txt is not the man page of $version"
cmp -s <(unzip -p "dist/$zip" LICENSE.txt | tr -d '\r') LICENSE || fail "LICENSE.txt is not LICENSE"
for file in QDX.CTL QDXTOP.DAT QDX.STA; do
  cmp -s <(unzip -p "dist/$zip" "example/$file") "example/$file" || fail "example/$file in the zip is not example/$file"
done
unzip -p "dist/$zip" example/NIGHTLY.BAT | grep -q $'\r$' || fail "NIGHTLY.BAT has no CR LF line ends"
echo "dist: $zip holds $listing"

# NIGHTLY.BAT runs the program on the example board, as a sysop's
# double-click or scheduled task would, under Wine with a prefix of its own.
unzip -q "dist/$zip" -d "$unpacked/win"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEDEBUG=-all WINEPREFIX="$unpacked/wine"
status=0
(cd "$unpacked/win/example" && "$wine" cmd /c NIGHTLY.BAT </dev/null >"$unpacked/wine.log" 2>&1) || status=$?
"$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
[ "$status" -eq 0 ] || { cat "$unpacked/wine.log" "$unpacked/win/example/QDXTOP.ERR" >&2 || true; fail "NIGHTLY.BAT ended with $status"; }
board=$unpacked/win/example
[ ! -e "$board/QDX.STA" ] || fail "NIGHTLY.BAT: QDX.STA not counted"
grep -q '^GAME.ZIP 6' "$board/QDXTOP.DAT" || fail "NIGHTLY.BAT: the data file not updated"
[ -s "$board/TOPTEN.BBS" ] && [ -s "$board/QDXTOP.LOG" ] || fail "NIGHTLY.BAT: no display file or log"
# --quiet: a good night leaves QDXTOP.ERR empty, and the log has the run.
[ ! -s "$board/QDXTOP.ERR" ] || { cat "$board/QDXTOP.ERR" >&2; fail "NIGHTLY.BAT: QDXTOP.ERR is not empty after a good night"; }
grep -q 'Reading data file' "$board/QDXTOP.LOG" || fail "NIGHTLY.BAT: the run's lines are not in QDXTOP.LOG"
echo "dist: NIGHTLY.BAT ran qdxtop.exe on the example board under Wine (exit 0)"

# The manifests, against the published schemas and the zip.
python3 packaging/check-manifests.py dist "$version" "$zip" || fail "manifests"
echo "dist OK"
