#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Another apt or dpkg at work (unattended upgrades on a Pi, a second build)
# holds the package system's locks; this waits for them, up to
# QDXTOP_APT_WAIT seconds (600 by default), instead of failing.
# Usage: scripts/deps.sh [extra package...]
set -euo pipefail
# time: /usr/bin/time, which bench/bench.sh measures with. zlib: the
# program reads rotated logs that logrotate compressed.
want=(g++ cmake ninja-build libgtest-dev python3 time zlib1g-dev "$@")
missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
wait_for=${QDXTOP_APT_WAIT:-600}

# Runs an apt-get command; while it fails because another process holds a
# lock, tries again every 5 seconds until the wait is used up. apt-get itself
# waits for dpkg's lock (DPkg::Lock::Timeout), but not for the lock of the
# package lists that `apt-get update` takes, nor, in some versions, for the
# lock of the downloaded archives.
apt_get() {
  local deadline=$((SECONDS + wait_for)) log status
  log=$(mktemp)
  while :; do
    status=0
    LC_ALL=C $sudo apt-get -o DPkg::Lock::Timeout="$wait_for" "$@" </dev/null 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] \
        && grep -qE '^E: (Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock)' "$log"; then
      echo "deps.sh: another apt or dpkg holds the lock; trying again in 5 s (up to ${wait_for} s in all)" >&2
      sleep 5
      continue
    fi
    rm -f "$log"
    return "$status"
  done
}
# Package lists fetched within the hour serve: a set-up that calls this
# script once per need (the tests, the Windows build) updates them once.
if ! find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mmin -60 2>/dev/null | grep -q .; then
  apt_get update -q
fi
apt_get install -y -q "${missing[@]}"
