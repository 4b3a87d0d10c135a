#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build/). Files that the
# library reads and writes point into the build tree, so tests and the
# sample never touch device paths. Extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DLORVAN_MODEL_PATH="$root/models/lorvan.bin" \
  -DLORVAN_DUMP_DIR="$build/test-files/output/" \
  -DLORVAN_PUSHBACK_PATH="$build/test-files/input/srcYuv.yuv" \
  "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
