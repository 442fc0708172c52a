#!/usr/bin/env bash
# Builds and runs every benchmark in bench/. Each benchmark measures its baseline in the same
# run and prints "ratio <name>: <value>" lines; this script collects them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-bench}"
BUILD_TYPE=Release BUILD_DIR="$BUILD_DIR" scripts/build.sh > /dev/null
out=$(mktemp)
# The UI benchmarks paint offscreen unless a display is there.
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
while read -r name; do
  [ -n "$name" ] || continue
  b="$BUILD_DIR/bench/$name"
  echo "== $name"
  # stdin is the list being read: a benchmark (or a tool it runs) must not consume it.
  "$b" --benchmark_counters_tabular=true "$@" < /dev/null 2>&1 | tee -a "$out" || echo "(failed: $name)" | tee -a "$out"
done < "$BUILD_DIR/bench/benchmarks.txt"
echo
echo "== ratios"
# A reporter that colours its output may leave a colour code (ESC [ ... letter) in front of the
# next line printed, so the codes are dropped before the lines are picked.
sed -E $'s/\x1b\\[[0-9;]*[A-Za-z]//g; s/\r$//' "$out" | grep -E '^ratio |^\(failed' || echo "(no ratio lines)"
rm -f "$out"
