#!/usr/bin/env bash
# Builds qdxtop with its tests in build/ and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's packages (deps.sh always adds them), and: the preview is tested
# in a real terminal; the web page with tidy and in a real browser (Debian's
# headless shell, or the whole browser where a release has no headless
# shell), the JSON data with jq; the download logs with the real logrotate,
# and from real servers (vsftpd and nginx on 127.0.0.1, fetched by curl).
scripts/deps.sh tmux tidy jq logrotate vsftpd nginx-light curl
if apt-cache show chromium-headless-shell >/dev/null 2>&1; then
  scripts/deps.sh chromium-headless-shell
else
  scripts/deps.sh chromium
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
