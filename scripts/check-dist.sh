#!/usr/bin/env bash
# Checks what scripts/release.sh left in dist/: every file present, the
# checksums right, each package of the architecture its name says, and the
# Windows zip holding what a sysop needs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh unzip
version=$(sed -n 's/^project(qdxtop VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
fail() { echo "dist check FAILED: $*" >&2; exit 1; }
zip="qdxtop-${version}-windows-x64.zip"
expected=("qdxtop_${version}_amd64.deb" "qdxtop_${version}_arm64.deb" "qdxtop_${version}_armhf.deb" "$zip" SHA256SUMS)
for file in "${expected[@]}"; do
  [ -s "dist/$file" ] || fail "dist/$file missing"
done
extra=$(cd dist && ls -A | grep -vxF -f <(printf '%s\n' "${expected[@]}") || true)
[ -z "$extra" ] || fail "stray files in dist/: $extra"
(cd dist && sha256sum --check --strict SHA256SUMS) || fail "checksums"
[ "$(wc -l <dist/SHA256SUMS)" -eq 4 ] || fail "SHA256SUMS does not list the four artifacts"
for arch in amd64 arm64 armhf; do
  got=$(dpkg-deb --field "dist/qdxtop_${version}_${arch}.deb" Architecture)
  [ "$got" = "$arch" ] || fail "qdxtop_${version}_${arch}.deb has Architecture $got"
  echo "dist: qdxtop_${version}_${arch}.deb is $got"
done
listing=$(unzip -Z1 "dist/$zip" | sort | tr '\n' ' ')
[ "$listing" = "README.md qdxtop.exe qdxtop.txt " ] || fail "$zip holds: $listing"
unzip -p "dist/$zip" qdxtop.txt | grep -q "qdxtop $version" || fail "qdxtop.txt is not the man page of $version"
echo "dist OK"
