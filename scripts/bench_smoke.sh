#!/usr/bin/env bash
# Runs every benchmark once, as briefly as the library allows, so that their
# checks against the references and OpenCV fire: a benchmark that reports an
# error fails the run. Timings from this run mean nothing. EMULATOR runs a
# cross-built program (qemu-aarch64 for the arm64 build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="$build/bench-smoke.txt"
${EMULATOR:-} "$build/bench/lorvan_bench" --benchmark_min_time=0.001 2>&1 | tee "$out" | tail -n 3
if grep -q "ERROR OCCURRED" "$out"; then
  grep "ERROR OCCURRED" "$out" >&2
  exit 1
fi
echo "benchmarks${EMULATOR:+ under $EMULATOR}: $(grep -c '^BM_' "$out") runs, no errors"
