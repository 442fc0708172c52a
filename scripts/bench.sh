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
grep -E '^ratio |^\(failed' "$out" || echo "(no ratio lines)"
rm -f "$out"
