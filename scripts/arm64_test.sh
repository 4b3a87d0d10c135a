#!/usr/bin/env bash
# Cross-builds the whole library for 64-bit Arm Linux (liblorvan.so, the
# runtime stand-in, the host layers and every test) with the arm64 packages
# of Debian multiarch, checks what the shared library exports and links (also
# in the library-only device configuration), and runs the whole suite under
# qemu-aarch64, then every benchmark once there, for their checks against the
# references and OpenCV. Tests run the identity model.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-aarch64}"

bash "$root/scripts/install.sh" arm64

(cd "$root" && cmake --preset aarch64 -B "$build" >/dev/null)
cmake --build "$build" -j"$(nproc)"

# The shared library a device loads: three exports, liblog as a shared library.
check_library() {
  local lib="$1" exports
  exports="$(aarch64-linux-gnu-nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')"
  if [ "$exports" != "LorvanAlgoDeinit LorvanAlgoInit LorvanAlgoProcess " ]; then
    echo "$lib exports: $exports" >&2
    exit 1
  fi
  if ! aarch64-linux-gnu-readelf -d "$lib" | grep -q 'NEEDED.*\[liblog\.so'; then
    echo "$lib does not link liblog dynamically" >&2
    exit 1
  fi
  aarch64-linux-gnu-readelf -h "$lib" | grep -q 'Machine:.*AArch64'
}
check_library "$build/src/liblorvan.so"
exports="LorvanAlgoDeinit LorvanAlgoInit LorvanAlgoProcess"

# The device configuration (the NDK preset's library-only build), here with
# the cross toolchain against the arm64 runtime stand-in.
device="$build-device"
cmake -S "$root" -B "$device" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DLORVAN_LIBRARY_ONLY=ON \
  -DLORVAN_NN_RUNTIME_LIBRARY="$build/platform/nn_runtime/libZrNNAdapter.so" >/dev/null
cmake --build "$device" -j"$(nproc)" >/dev/null
check_library "$device/src/liblorvan.so"
# A device install: the library under the plain name its host loads, and the
# headers; nothing else.
rm -rf "$device/installed"
cmake --install "$device" --prefix "$device/installed" >/dev/null
installed="$(cd "$device/installed" && find . -type f -o -type l | sort | tr '\n' ' ')"
if [ "$installed" != "./include/lorvan/lorvan_algo.h ./include/lorvan/lorvan_host.h ./include/lorvan/lorvan_version.h ./lib/liblorvan.so " ]; then
  echo "the device build installs: $installed" >&2
  exit 1
fi
aarch64-linux-gnu-readelf -d "$device/installed/lib/liblorvan.so" | grep -q 'SONAME.*\[liblorvan\.so\]'

log="$build/ctest.log"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 900 | tee "$log" | tail -n 3
summary="$(grep -E 'tests passed' "$log")"
echo "arm64: liblorvan.so (AArch64, test and library-only device builds) exports $exports," \
  "needs liblog.so dynamically; suite under qemu-aarch64: $summary"

# About a minute under emulation, most of it the shipped model's benchmarks.
BUILD_DIR="$build" EMULATOR=qemu-aarch64 bash "$root/scripts/bench_smoke.sh"
