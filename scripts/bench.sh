#!/usr/bin/env bash
# Builds and runs every benchmark in bench/. Each benchmark measures its baseline in the same
# run and prints "ratio <name>: <value>" lines; this script collects them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-bench}"
BUILD_TYPE=Release BUILD_DIR="$BUILD_DIR" scripts/build.sh > /dev/null
out=$(mktemp)
for b in "$BUILD_DIR"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true "$@" 2>&1 | tee -a "$out"
done
echo
echo "== ratios"
grep -E '^ratio ' "$out" || echo "(no ratio lines)"
rm -f "$out"
