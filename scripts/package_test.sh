#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), checks its file list and
# dependencies, unpacks it into a scratch root and enhances the bundled samples
# with the unpacked lorvan-enhance and Python module: nothing but the
# package's own files and its dependencies may be needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deb="$(bash "$root/scripts/package.sh" | tail -n 1)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
lib="usr/lib/$multiarch"
expected=(
  usr/bin/lorvan-enhance usr/bin/lorvan-dump2png
  usr/include/lorvan/lorvan_algo.h usr/include/lorvan/lorvan_host.h
  "$lib/liblorvan.so" "$lib/liblorvan.so.1" "$lib/liblorvan.so.1.0.0"
  "$lib/lorvan/libZrNNAdapter.so" "$lib/lorvan/libc.so"
  "$lib/pkgconfig/lorvan.pc"
  "$lib/cmake/lorvan/lorvanConfig.cmake" "$lib/cmake/lorvan/lorvanConfigVersion.cmake"
  usr/share/lorvan/lorvan.bin usr/share/lorvan/identity.onnx
  usr/share/lorvan/samples/README.md usr/share/lorvan/samples/moon_photo.jpg
  usr/share/lorvan/samples/moon_960x540.nv12
  usr/share/man/man1/lorvan-enhance.1.gz usr/share/man/man1/lorvan-dump2png.1.gz
  usr/share/doc/lorvan/copyright usr/share/doc/lorvan/LICENSE usr/share/doc/lorvan/MODEL.md
  usr/share/doc/lorvan/examples/nv12_host/nv12_host.c
  usr/share/doc/lorvan/examples/nv12_host/CMakeLists.txt
  usr/share/doc/lorvan/examples/nv12_host/Makefile
  usr/lib/python3/dist-packages/lorvan/__init__.py usr/lib/python3/dist-packages/lorvan/py.typed
  "usr/lib/python3/dist-packages/lorvan/_lorvan$(/usr/bin/python3 -c \
    'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$scratch/files"
printf '%s\n' "${expected[@]}" | sort >"$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/files"; then
  echo "$deb: unexpected file list (- expected, + in the package)" >&2
  exit 1
fi
depends="$(dpkg-deb -f "$deb" Depends)"
for dependency in android-liblog libopencv-dnn406 libonnx1 libexiv2-27 python3 python3-numpy; do
  if ! grep -q "\b$dependency\b" <<<"$depends"; then
    echo "$deb: Depends lacks $dependency: $depends" >&2
    exit 1
  fi
done

dpkg-deb -x "$deb" "$scratch/root"
usr="$scratch/root/usr"
"$usr/bin/lorvan-enhance" -q "$usr/share/lorvan/samples/moon_photo.jpg" "$scratch/moon.jpg" \
  --compare "$scratch/compare.png"
test -s "$scratch/moon.jpg" -a -s "$scratch/compare.png"
PYTHONPATH="$usr/lib/python3/dist-packages" /usr/bin/python3 \
  "$root/python/tests/installed_check.py" "$usr/share/lorvan" >/dev/null
echo "$(basename "$deb"): file list, dependencies, the unpacked lorvan-enhance and Python module: ok"
