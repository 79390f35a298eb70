#!/usr/bin/env bash
# Runs the end-to-end tests as an ordinary user. Root reads and writes where
# the permission bits say no, so under root the tests of unreadable and
# read-only files skip; CI runs as root, and runs them here instead. The
# user (qdxtest) is created when missing; the tests run on a copy of the
# program and of the test scripts that the user can reach.
# Usage: scripts/test-user.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
user=qdxtest
[ -x "$build/qdxtop" ] || { echo "test-user.sh: no program at $build/qdxtop" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/qdxtop" tests/e2e/*_test.py tests/e2e/harness.py "$work/"
chmod 755 "$work"

run=()
if [ "$(id -u)" -eq 0 ]; then
  id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  run=(runuser -u "$user" --)
fi
status=0
for script in "$work"/*_test.py; do
  echo "== $(basename "$script") as $("${run[@]}" id -un)"
  # 77: every test of the script skipped (those that need root, for one).
  (cd "$work" && "${run[@]}" python3 "$script" "$work/qdxtop") || [ $? -eq 77 ] || status=1
done
exit $status
