#!/usr/bin/env bash
# Fresh machine to green tests: installs the packages, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"

t0=$(date +%s)
if [ "${SKIP_INSTALL:-0}" != "1" ]; then
  scripts/install-deps.sh
fi
t1=$(date +%s)
BUILD_DIR="$BUILD_DIR" scripts/build.sh
t2=$(date +%s)
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 600 "$@" || status=$?
t3=$(date +%s)
echo "install: $((t1 - t0)) s, build: $((t2 - t1)) s, tests: $((t3 - t2)) s"
exit $status
