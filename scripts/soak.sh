#!/usr/bin/env bash
# Builds the library into BUILD_DIR (default build/) and runs the soak:
# frames of random geometry on 4 handles across 4 threads with injected host
# allocation failures and runtime faults (tests/soak/soak.cpp says what it
# checks). The frame count is the first argument, default the full 10,000:
#   bash scripts/soak.sh          # full soak
#   bash scripts/soak.sh 4000     # CI's shorter run
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
frames="${1:-10000}"
BUILD_DIR="$build" "$root/scripts/build.sh"
"$build/tests/soak/lorvan_soak" --frames "$frames" --threads 4
