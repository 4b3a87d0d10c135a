#!/usr/bin/env bash
# Builds the Debian package with the "package" preset into BUILD_DIR
# (default build-package/): the library, its host-side layers, the tools and
# the model, installed under /usr, the library reading its model from
# /usr/share/lorvan/lorvan.bin. Extra arguments go to cmake. Prints the
# package's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-package}"
bash "$root/scripts/install.sh" package
(cd "$root" && cmake --preset package -B "$build" "$@" >/dev/null)
cmake --build "$build" -j"${JOBS:-$(nproc)}"
rm -f "$build"/lorvan_*.deb
if ! (cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1); then
  cat "$build/cpack.log" >&2
  exit 1
fi
ls "$build"/lorvan_*.deb
