#!/usr/bin/env bash
# Builds and runs the whole test suite; prints CTest's summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" "$root/scripts/build.sh" "$@"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 600
