#!/usr/bin/env bash
# Fresh machine to a running studio: installs the packages, builds, and starts the studio.
# Without a display it runs the engine program in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [ "${SKIP_INSTALL:-0}" != "1" ]; then
  scripts/install-deps.sh
fi
BUILD_DIR="$BUILD_DIR" scripts/build.sh

studio="$BUILD_DIR/runner/quillmere_studio"
engine="$BUILD_DIR/engine/program/quillmere_engine"
if [ -x "$studio" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$studio" "$@"
elif [ -x "$engine" ]; then
  echo "No display: running the engine program in the foreground. Ctrl+C stops it."
  exec "$engine" --ready-json "$@"
else
  echo "Built: the libraries under $BUILD_DIR (no program to start yet)."
  echo "Run the tests with: scripts/test.sh   (one test: ctest --test-dir $BUILD_DIR -R <name>)"
fi
