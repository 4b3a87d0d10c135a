#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into BUILD_DIR (default build-fuzz/) and runs
# each for LORVAN_FUZZ_SECONDS (default 60) from its committed seeds. Any
# crash, overrun, leak, undefined behaviour or hang (an input running over
# 30 s) fails the run; the input that caused it is left in
# BUILD_DIR/artifacts/. Arguments name the targets to run (default: all).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"
seconds="${LORVAN_FUZZ_SECONDS:-60}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(process init format imaging model photo); fi

bash "$root/scripts/install.sh" fuzz

(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/lorvan_fuzz_}"

mkdir -p "$build/artifacts"
failed=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  rm -rf "$work" && mkdir -p "$work"
  log="$build/fuzz-$t.log"
  if ! "$build/tests/fuzz/lorvan_fuzz_$t" -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
      "$work" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz $t: FAILED, see $log and $build/artifacts/" >&2
    grep -E "ERROR|runtime error|fuzz check failed|SUMMARY|Test unit written" "$log" | head -n 8 >&2
    failed+=("$t")
    continue
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")"
  corp="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$done_line")"
  echo "fuzz $t: $runs executions in ${seconds} s, coverage $cov edges ($ft features)," \
    "corpus $corp inputs; no crash, overrun, leak, undefined behaviour or hang"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
