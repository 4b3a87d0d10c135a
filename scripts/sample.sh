#!/usr/bin/env bash
# Builds the library and enhances the moon in the bundled sample photo with
# lorvan-enhance, which finds the moon by itself. Writes the enhanced photo
# and a picture of the moon region: before | soft mask | after.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
BUILD_DIR="$build" "$root/scripts/build.sh"
out="$build/sample"
mkdir -p "$out"
"$build/tools/lorvan-enhance" "$root/samples/moon_photo.jpg" "$out/moon_photo_enhanced.jpg" \
  --compare "$out/moon_photo_compare.png"
