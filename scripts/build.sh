#!/usr/bin/env bash
# Configures with a host preset of CMakePresets.json (PRESET, default
# "default") and builds into BUILD_DIR (default: the preset's folder, build/
# for "default", build-PRESET/ for the others). The presets point the files
# the library reads and writes into the build tree, so tests and the sample
# never touch device paths. BUILD_TYPE overrides the preset's build type;
# extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${PRESET:-default}"
if [ "$preset" = default ]; then folder="$root/build"; else folder="$root/build-$preset"; fi
build="${BUILD_DIR:-$folder}"
options=(--preset "$preset" -B "$build")
if [ -n "${BUILD_TYPE:-}" ]; then options+=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE"); fi
(cd "$root" && cmake "${options[@]}" "$@" >/dev/null)
cmake --build "$build" -j"$(nproc)"
