#!/usr/bin/env bash
# Builds the Debian packages twice, from copies of the sources in two
# different folders, and checks them as Debian would: lintian --pedantic
# without an error, warning or pedantic tag; each package's file list and
# dependencies (the runtime library's only what the library needs); the
# two builds byte for byte the same. Then installs them on this machine with
# dpkg (their dependencies are those the build needs), and with the checkout
# hidden (renamed for the run) runs the installed lorvan-enhance, the example
# host built with pkg-config and with CMake, and the Python module;
# dpkg-shlibdeps on the example host must name the runtime package. Last, it
# purges them and finds nothing of theirs left. Root only, for dpkg.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${OUT_DIR:-$root/build-deb}"
scratch="$(mktemp -d)"
hidden=""
packages=(liblorvan1 liblorvan-dev lorvan-data lorvan-tools python3-lorvan)
installed=0
restore() {
  if [ -n "$hidden" ] && [ -d "$hidden" ]; then mv "$hidden" "$root"; fi
  if [ "$installed" = 1 ]; then dpkg -P "${packages[@]}" >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap restore EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}
if [ "$(id -u)" -ne 0 ]; then fail "installs the packages with dpkg: run as root"; fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "$package is already installed here: purge it first"
  fi
done

# Two builds, in folders of different names and depths.
mkdir -p "$scratch/first" "$scratch/second/elsewhere"
bash "$root/scripts/install.sh" build package
jobs=$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))
JOBS=$jobs OUT_DIR="$out" SOURCE_PARENT="$scratch/first" bash "$root/scripts/package.sh" >/dev/null &
first=$!
JOBS=$jobs OUT_DIR="$scratch/again" SOURCE_PARENT="$scratch/second/elsewhere" \
  bash "$root/scripts/package.sh" >/dev/null
wait "$first"
for deb in "$out"/*.deb; do
  cmp -s "$deb" "$scratch/again/$(basename "$deb")" ||
    fail "$(basename "$deb") differs between two builds of the same sources"
done
echo "packages: two builds in different folders are byte for byte the same"

if ! lintian --pedantic --fail-on error,warning,pedantic "$out"/*.changes >"$scratch/lintian" 2>&1; then
  cat "$scratch/lintian" >&2
  fail "lintian --pedantic"
fi
grep -E '^[EWP]: ' "$scratch/lintian" && fail "lintian --pedantic tags"

multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
version="$(cd "$root" && dpkg-parsechangelog -SVersion)"
lib="usr/lib/$multiarch"
module="_lorvan$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
deb_of() {
  if [ "$1" = lorvan-data ]; then echo "$out/$1_${version}_all.deb"; else echo "$out/$1_${version}_$arch.deb"; fi
}
expect() {
  local package="$1"
  shift
  dpkg-deb -c "$(deb_of "$package")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort >"$scratch/files"
  printf '%s\n' "$@" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz" |
    sort >"$scratch/expected"
  diff -u "$scratch/expected" "$scratch/files" ||
    fail "$package: unexpected file list (- expected, + in the package)"
}
expect liblorvan1 "$lib/liblorvan.so.1" "$lib/liblorvan.so.1.0.0" \
  "$lib/lorvan/libZrNNAdapter.so" "$lib/lorvan/libc.so" \
  usr/share/lintian/overrides/liblorvan1
expect liblorvan-dev usr/include/lorvan/lorvan_algo.h usr/include/lorvan/lorvan_host.h \
  usr/include/lorvan/lorvan_version.h \
  "$lib/liblorvan.so" "$lib/pkgconfig/lorvan.pc" \
  "$lib/cmake/lorvan/lorvanConfig.cmake" "$lib/cmake/lorvan/lorvanConfigVersion.cmake" \
  usr/share/doc/liblorvan-dev/examples/nv12_host/nv12_host.c \
  usr/share/doc/liblorvan-dev/examples/nv12_host/CMakeLists.txt \
  usr/share/doc/liblorvan-dev/examples/nv12_host/Makefile
expect lorvan-data usr/share/lorvan/lorvan.bin usr/share/lorvan/identity.onnx \
  usr/share/lorvan/samples/README.md usr/share/lorvan/samples/moon_photo.jpg \
  usr/share/lorvan/samples/moon_960x540.nv12 usr/share/doc/lorvan-data/MODEL.md
expect lorvan-tools usr/bin/lorvan-enhance usr/bin/lorvan-dump2png \
  "$lib/lorvan-tools/lorvan_video_reader.so" "$lib/lorvan-tools/lorvan_heif_codec.so" \
  "$lib/lorvan-tools/lorvan_camera_raw_codec.so" \
  usr/share/man/man1/lorvan-enhance.1.gz usr/share/man/man1/lorvan-dump2png.1.gz
expect python3-lorvan usr/lib/python3/dist-packages/lorvan/__init__.py \
  usr/lib/python3/dist-packages/lorvan/_version.py \
  usr/lib/python3/dist-packages/lorvan/py.typed "usr/lib/python3/dist-packages/lorvan/$module" \
  usr/share/lintian/overrides/python3-lorvan

depends_of() { dpkg-deb -f "$(deb_of "$1")" Depends; }
needs() {
  local package="$1" depends
  depends="$(depends_of "$package")"
  shift
  for dependency in "$@"; do
    grep -Eq "(^|, )$dependency( |,|$)" <<<"$depends" || fail "$package: Depends lacks $dependency: $depends"
  done
}
needs liblorvan1 lorvan-data android-liblog libopencv-dnn406 libonnx1
needs liblorvan-dev liblorvan1
needs lorvan-tools liblorvan1 lorvan-data libexiv2-27 libjpeg62-turbo libpng16-16 libtiff6 libwebp7 libheif1 libraw20
needs python3-lorvan liblorvan1 lorvan-data python3-numpy 'python3 \(>= 3\.[0-9]+~?\)'
if grep -Eq 'libexiv2|libopencv-imgcodecs|libjpeg|libpng|libtiff|libwebp|libheif|libraw' <<<"$(depends_of liblorvan1)"; then
  fail "liblorvan1 depends on the photo tool's codecs: $(depends_of liblorvan1)"
fi
test "$(dpkg-deb -f "$(deb_of liblorvan1)" Multi-Arch)" = same || fail "liblorvan1 is not Multi-Arch: same"
dpkg-deb --ctrl-tarfile "$(deb_of liblorvan1)" | tar -x -C "$scratch" ./shlibs ./symbols ./triggers
grep -qx "liblorvan 1 liblorvan1 (>= 1.0.0)" "$scratch/shlibs" || fail "shlibs: $(cat "$scratch/shlibs")"
grep -q "^ LorvanAlgoProcess@Base" "$scratch/symbols" || fail "symbols: $(cat "$scratch/symbols")"
grep -qx "activate-noawait ldconfig" "$scratch/triggers" || fail "no ldconfig trigger"
echo "packages: lintian --pedantic clean, file lists, dependencies, shlibs, symbols, trigger: ok"

# Installed, with the checkout out of reach.
debs=()
for package in "${packages[@]}"; do debs+=("$(deb_of "$package")"); done
installed=1
dpkg -i "${debs[@]}" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; }
cp "$root/python/tests/installed_check.py" "$scratch/"
hidden="$root.hidden-$$"
mv "$root" "$hidden"
cd "$scratch"
lorvan-enhance -q /usr/share/lorvan/samples/moon_photo.jpg "$scratch/moon.jpg" \
  --compare "$scratch/compare.png"
test -s "$scratch/moon.jpg" -a -s "$scratch/compare.png"
cp -r /usr/share/doc/liblorvan-dev/examples/nv12_host "$scratch/example"
make -s -C "$scratch/example" >/dev/null
if readelf -d "$scratch/example/nv12_host" | grep -Eq 'RPATH|RUNPATH'; then
  fail "the example host built through pkg-config carries a run path"
fi
cmake -S "$scratch/example" -B "$scratch/example/build" >/dev/null
cmake --build "$scratch/example/build" >/dev/null
frame=/usr/share/lorvan/samples/moon_960x540.nv12
"$scratch/example/nv12_host" "$frame" 960 540 445,85,330,330 "$scratch/a.nv12" >/dev/null 2>"$scratch/log"
if grep -E '^LORVAN_AP_[A-Z]+ [EF] ' "$scratch/log"; then fail "error lines on a normal run"; fi
LORVAN_LOG_PRIORITY=error "$scratch/example/build/nv12_host" "$frame" 960 540 445,85,330,330 \
  "$scratch/b.nv12" >/dev/null
cmp "$scratch/a.nv12" "$scratch/b.nv12"
if cmp -s "$frame" "$scratch/a.nv12"; then fail "the example host's frame came back unchanged"; fi
/usr/bin/python3 "$scratch/installed_check.py" /usr/share/lorvan >/dev/null
# A downstream package of the example host depends on the runtime package.
mkdir -p "$scratch/downstream/debian"
printf 'Source: downstream\n\nPackage: downstream\nArchitecture: any\n' >"$scratch/downstream/debian/control"
(cd "$scratch/downstream" && dpkg-shlibdeps -O "$scratch/example/nv12_host" 2>/dev/null) >"$scratch/substvars"
grep -q "liblorvan1 (>= 1.0.0)" "$scratch/substvars" || fail "dpkg-shlibdeps: $(cat "$scratch/substvars")"

dpkg -P "${packages[@]}" >/dev/null
installed=0
left=()
for path in "/$lib/liblorvan.so.1" "/$lib/lorvan" /usr/include/lorvan /usr/share/lorvan \
  /usr/lib/python3/dist-packages/lorvan /usr/bin/lorvan-enhance; do
  if [ -e "$path" ]; then left+=("$path"); fi
done
for package in "${packages[@]}"; do
  if [ -e "/usr/share/doc/$package" ]; then left+=("/usr/share/doc/$package"); fi
done
if [ ${#left[@]} -gt 0 ]; then fail "left after purge: ${left[*]}"; fi
echo "packages: installed, lorvan-enhance, the example host (pkg-config, CMake), the Python module and dpkg-shlibdeps with the checkout hidden, purged clean: ok"
