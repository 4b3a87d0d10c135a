#!/usr/bin/env bash
# Uses an installed liblorvan as an integrator does: builds the relocatable
# "package" preset into BUILD_DIR (default build-package/), installs it into
# a fresh prefix, moves the prefix and hides the source checkout (renamed for
# the run, put back on exit), then checks the installed library's names and
# exports, builds the example host against it with pkg-config and with
# CMake, runs both on the installed sample frame (no error line, quiet on
# request, the switches read through the store installed beside the library,
# dumps in the current folder, the model named at run time), and enhances the
# installed samples with the installed lorvan-enhance and Python module.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-package}"
(cd "$root" && cmake --preset package -B "$build" >/dev/null)
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
scratch="$(mktemp -d)"
hidden=""
restore() {
  if [ -n "$hidden" ] && [ -d "$hidden" ]; then mv "$hidden" "$root"; fi
  rm -rf "$scratch"
}
trap restore EXIT

cmake --install "$build" --prefix "$scratch/installed" >/dev/null
cp "$root/python/tests/installed_check.py" "$scratch/"
prefix="$scratch/moved"
mv "$scratch/installed" "$prefix"   # nothing may depend on where it was installed
hidden="$root.hidden-$$"
mv "$root" "$hidden"                # nor on the checkout or its build tree
cd "$scratch"

fail() {
  echo "install_test: $*" >&2
  exit 1
}
library="$(find "$prefix" -name 'liblorvan.so.1' -type l)"
libdir="$(dirname "$library")"
test -L "$libdir/liblorvan.so" -a -f "$(readlink -f "$library")"
readelf -d "$library" | grep -q 'SONAME.*\[liblorvan\.so\.1\]'
exports="$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')"
if [ "$exports" != "LorvanAlgoDeinit LorvanAlgoInit LorvanAlgoProcess " ]; then
  fail "installed liblorvan exports: $exports"
fi
# Nothing installed names a path of the checkout or its build tree.
if grep -rlF "$root" "$prefix" >"$scratch/naming-checkout"; then
  fail "installed files name the checkout: $(tr '\n' ' ' <"$scratch/naming-checkout")"
fi

example="$scratch/example"
cp -r "$prefix/share/doc/lorvan/examples/nv12_host" "$example"
frame="$prefix/share/lorvan/samples/moon_960x540.nv12"
moon=(960 540 445,85,330,330)
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$example" >/dev/null
cmake -S "$example" -B "$example/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$example/build" >/dev/null

# A normal run: the design's lines, none at error priority.
"$example/nv12_host" "$frame" "${moon[@]}" "$scratch/pkg-config.nv12" >/dev/null 2>"$scratch/log"
if grep -E '^LORVAN_AP_[A-Z]+ [EF] ' "$scratch/log"; then fail "error lines on a normal run"; fi
grep -q 'LoadModelFromBuffer, the LORVAN modelPath .*/share/lorvan/lorvan.bin' "$scratch/log" ||
  fail "the library did not read the model beside it"
# Quiet on request.
LORVAN_LOG_PRIORITY=error "$example/build/nv12_host" "$frame" "${moon[@]}" "$scratch/cmake.nv12" >/dev/null \
  2>"$scratch/log"
test ! -s "$scratch/log" || fail "LORVAN_LOG_PRIORITY=error still wrote: $(head -3 "$scratch/log")"
cmp "$scratch/pkg-config.nv12" "$scratch/cmake.nv12"
if cmp -s "$frame" "$scratch/cmake.nv12"; then fail "the example host's frame came back unchanged"; fi
# A switch read through the store installed beside the library: the source
# dump lands in the current folder.
mkdir "$scratch/run" && echo vendor.lorvan.dumpin=1 >"$scratch/props"
(cd "$scratch/run" && LORVAN_PROPERTY_FILE="$scratch/props" LORVAN_LOG_PRIORITY=error \
  "$example/nv12_host" "$frame" "${moon[@]}" "$scratch/dumped.nv12" >/dev/null)
ls "$scratch/run"/*_lorvan_srcYuv_w960_h540_*.yuv >/dev/null || fail "no source dump in the current folder"
# The model named at run time.
if LORVAN_MODEL_FILE="$scratch/no-such-model" LORVAN_LOG_PRIORITY=silent \
  "$example/nv12_host" "$frame" "${moon[@]}" "$scratch/none.nv12" >/dev/null; then
  fail "LORVAN_MODEL_FILE naming a missing model did not fail the frame"
fi

# The tool names the library it loaded: the moved tree's own.
"$prefix/bin/lorvan-enhance" --version | grep -qF "liblorvan 1.0.0 ($libdir/liblorvan.so.1.0.0)" ||
  fail "lorvan-enhance --version: $("$prefix/bin/lorvan-enhance" --version)"
# The runtime stand-in finds liblog by itself.
readelf -d "$libdir/lorvan/libZrNNAdapter.so" | grep -q 'RUNPATH.*android' ||
  fail "libZrNNAdapter.so has no run path to liblog"
"$prefix/bin/lorvan-enhance" -q "$prefix/share/lorvan/samples/moon_photo.jpg" \
  "$scratch/moon_photo.jpg" --compare "$scratch/compare.png"
test -s "$scratch/moon_photo.jpg" -a -s "$scratch/compare.png"
# A stack's video reader is found in the moved tree: a file that is no video
# gets the reader's own note, not one that it cannot be loaded.
printf 'not a video' >"$scratch/broken.mkv"
status=0
"$prefix/bin/lorvan-enhance" --stack "$scratch/broken.mkv" "$scratch/moon_photo.jpg" \
  "$scratch/stacked.png" 2>"$scratch/stack.err" || status=$?
[ "$status" = 10 ] && grep -qF "broken.mkv: cannot be decoded as a video; skipped" "$scratch/stack.err" ||
  fail "lorvan-enhance --stack of a broken video (status $status): $(cat "$scratch/stack.err")"
# So are the codec modules: an AVIF written and read again; a camera RAW
# whose module is gone names the file and the module, with the input's status.
"$prefix/bin/lorvan-enhance" -q "$scratch/moon_photo.jpg" "$scratch/moon_photo.avif"
"$prefix/bin/lorvan-enhance" -q "$scratch/moon_photo.avif" "$scratch/from_avif.png"
test -s "$scratch/from_avif.png" || fail "lorvan-enhance: no PNG from the AVIF"
raw_codec="$(find "$prefix" -name lorvan_camera_raw_codec.so)"
mv "$raw_codec" "$scratch/"
printf 'IIRO' >"$scratch/broken.orf"
status=0
"$prefix/bin/lorvan-enhance" "$scratch/broken.orf" "$scratch/broken.tif" 2>"$scratch/raw.err" || status=$?
mv "$scratch/lorvan_camera_raw_codec.so" "$raw_codec"
[ "$status" = 3 ] && grep -qE "broken.orf: the camera RAW codec module [^ ]*/lorvan_camera_raw_codec.so cannot be loaded" \
  "$scratch/raw.err" ||
  fail "lorvan-enhance without its camera RAW module (status $status): $(cat "$scratch/raw.err")"
PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 \
  "$scratch/installed_check.py" "$prefix/share/lorvan" >/dev/null
echo "installed tree, moved, checkout hidden: library, example host through pkg-config and CMake, lorvan-enhance (its video reader and codec modules too), Python module: ok"
