#!/usr/bin/env bash
# Uses an installed liblorvan as an integrator does: installs the build in
# BUILD_DIR (default build/) into a fresh prefix and moves the prefix, checks
# the installed library's names and exports, builds the example host against
# it with pkg-config and with CMake, runs both on the installed sample frame
# and enhances the installed samples with the installed lorvan-enhance and
# Python module.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/installed" >/dev/null
prefix="$scratch/moved"
mv "$scratch/installed" "$prefix"   # nothing may depend on where it was installed

library="$(find "$prefix" -name 'liblorvan.so.1' -type l)"
libdir="$(dirname "$library")"
test -L "$libdir/liblorvan.so" -a -f "$(readlink -f "$library")"
readelf -d "$library" | grep -q 'SONAME.*\[liblorvan\.so\.1\]'
exports="$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')"
if [ "$exports" != "LorvanAlgoDeinit LorvanAlgoInit LorvanAlgoProcess " ]; then
  echo "installed liblorvan exports: $exports" >&2
  exit 1
fi

example="$scratch/example"
cp -r "$prefix/share/doc/lorvan/examples/nv12_host" "$example"
frame="$prefix/share/lorvan/samples/moon_960x540.nv12"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$example" >/dev/null
cmake -S "$example" -B "$example/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$example/build" >/dev/null
"$example/nv12_host" "$frame" 960 540 445,85,330,330 "$scratch/pkg-config.nv12" 2>/dev/null
"$example/build/nv12_host" "$frame" 960 540 445,85,330,330 "$scratch/cmake.nv12" 2>/dev/null
cmp "$scratch/pkg-config.nv12" "$scratch/cmake.nv12"
if cmp -s "$frame" "$scratch/cmake.nv12"; then
  echo "the example host's frame came back unchanged" >&2
  exit 1
fi

"$prefix/bin/lorvan-enhance" -q "$prefix/share/lorvan/samples/moon_photo.jpg" \
  "$scratch/moon_photo.jpg" --compare "$scratch/compare.png"
test -s "$scratch/moon_photo.jpg" -a -s "$scratch/compare.png"
PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 \
  "$root/python/tests/installed_check.py" "$prefix/share/lorvan" >/dev/null
echo "installed tree: library, example host through pkg-config and CMake, lorvan-enhance, Python module: ok"
