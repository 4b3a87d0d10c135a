#!/usr/bin/env bash
# Builds the library and runs the host-side enhancer on the bundled sample:
# a 960 x 540 NV12 frame with the moon in the rectangle 445, 85, 330 x 330.
# Writes the enhanced frame and a picture of source | soft mask | result.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" "$root/scripts/build.sh"
out="$build/sample"
mkdir -p "$out" "$build/test-files/output"
"$build/tools/lorvan_enhance" "$root/samples/moon_960x540.nv12" 960 540 445 85 330 330 \
  "$out/moon_960x540_enhanced.nv12" --picture "$out/moon_960x540.png" 2>"$out/library.log"
echo "library log: $out/library.log"
