#!/usr/bin/env bash
# Builds the release a second time from the same commit, in a fresh clone in
# another folder and later than the first, and checks that the two dist/
# folders are equal byte for byte. Where they part, diffoscope says how.
# The first is ./dist (built here by scripts/release.sh when missing).
# Usage: scripts/release-twice.sh
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse HEAD)
[ -s dist/SHA256SUMS ] || scripts/release.sh
first_time=$(stat -c %Y dist/SHA256SUMS)

# Beside the first, not under /tmp: the package check runs the nightly
# runner on a board in the build folder, and the runner refuses a board
# below a directory that every account may write.
work=$(mktemp -d "$PWD/build-release-again.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-checkout "$PWD" "$work/qdxtop"
git -C "$work/qdxtop" checkout --quiet --detach "$commit"
echo "release twice: $commit again in $work/qdxtop"
log="$work/release.log"
(cd "$work/qdxtop" && scripts/release.sh) >"$log" 2>&1 || { tail -40 "$log" >&2; echo "release twice: the second build failed" >&2; exit 1; }
second_time=$(stat -c %Y "$work/qdxtop/dist/SHA256SUMS")
echo "release twice: the builds ended $((second_time - first_time)) s apart, in $PWD and $work/qdxtop"

if diff -r dist "$work/qdxtop/dist" >"$work/diff.txt"; then
  echo "release twice: dist/ is the same, byte for byte:"
  sed 's/^/  /' dist/SHA256SUMS
  exit 0
fi
echo "release twice FAILED: the two builds of $commit differ:" >&2
cat "$work/diff.txt" >&2
scripts/deps.sh diffoscope-minimal >&2
(cd dist && find . -type f -printf '%P\n' | sort) | while read -r file; do
  if [ -f "$work/qdxtop/dist/$file" ] && ! cmp -s "dist/$file" "$work/qdxtop/dist/$file"; then
    echo "--- diffoscope $file" >&2
    diffoscope --no-progress --text - --max-text-report-size 200000 "dist/$file" "$work/qdxtop/dist/$file" >&2 || true
  fi
done
exit 1
