#!/usr/bin/env bash
# Builds with a host preset (see build.sh: PRESET, BUILD_DIR, BUILD_TYPE) and
# runs the suite under CTest; prints CTest's summary. Arguments go to ctest:
#   bash scripts/test.sh                        # the whole suite
#   bash scripts/test.sh -R 'MaskLevelsTest\.'  # the tests whose names match
#   bash scripts/test.sh -L golden              # one label (a test folder)
#   PRESET=asan bash scripts/test.sh            # the suite under the sanitizers
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${PRESET:-default}"
if [ "$preset" = default ]; then folder="$root/build"; else folder="$root/build-$preset"; fi
build="${BUILD_DIR:-$folder}"
PRESET="$preset" BUILD_DIR="$build" "$root/scripts/build.sh"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 600 "$@"
