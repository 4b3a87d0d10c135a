#!/usr/bin/env bash
# Builds the library into BUILD_DIR (default build/) and runs the end-to-end
# frame tests (whole frames through the exported functions and the stage
# chain with every stage failing in turn, two handles on two threads, random
# frame descriptions; the golden frames), which run the identity network,
# under valgrind's memcheck: any memory error or any block lost (definitely,
# indirectly or possibly) fails the run. Then the photo path on the photo
# fuzz target's seeds and regressions (decoding, metadata, every output
# format written again): a byte of uninitialised memory that reaches an
# output's metadata or pixels is a conditional jump or a system call on it,
# which fails the run. No suppression is needed: Debian's OpenCV leaves only
# reachable blocks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/install.sh" valgrind
BUILD_DIR="$build" "$root/scripts/build.sh"

summary=()
for t in frame golden; do
  log="$build/valgrind-$t.log"
  # The tests find their files relative to the test directory, as under CTest.
  if ! (cd "$build/tests" && valgrind --error-exitcode=99 --leak-check=full \
      --show-leak-kinds=definite,indirect,possible \
      --errors-for-leak-kinds=definite,indirect,possible --num-callers=30 \
      "./lorvan_${t}_tests" >"$log" 2>&1); then
    grep -E "FAILED|Invalid|uninitialised|definitely|indirectly|possibly|ERROR SUMMARY" "$log" |
      head -n 20 >&2
    echo "valgrind: lorvan_${t}_tests failed, see $log" >&2
    exit 1
  fi
  tests="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$log")"
  summary+=("lorvan_${t}_tests (${tests} tests)")
done
photo_log="$build/valgrind-photo.log"
# LibRaw develops a DNG on OpenMP's thread pool, whose threads outlive main
# by design: one thread, no pool.
if ! (cd "$build/tests" && OMP_NUM_THREADS=1 valgrind --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --num-callers=30 \
    ./fuzz/lorvan_fuzz_replay_photo "$root/tests/fuzz/corpus/photo" \
    "$root/tests/fuzz/regressions/photo" >"$photo_log" 2>&1); then
  grep -E "fuzz check|Invalid|uninitialised|definitely|indirectly|possibly|ERROR SUMMARY" \
    "$photo_log" | head -n 20 >&2
  echo "valgrind: the photo path failed, see $photo_log" >&2
  exit 1
fi
photos="$(sed -n 's/^replayed \([0-9]*\) inputs/\1/p' "$photo_log")"
summary+=("the photo path (${photos} files)")
echo "valgrind memcheck: ${summary[0]}, ${summary[1]}, ${summary[2]}: 0 errors, 0 bytes lost," \
  "no suppressions"
