#!/usr/bin/env bash
# Builds the Debian packages (debian/, with debhelper) from a copy of the
# sources in a scratch folder, so that the checkout stays as it is: the
# runtime library liblorvan1, liblorvan-dev, lorvan-data (the model and the
# samples), lorvan-tools, python3-lorvan and their -dbgsym packages, with
# Debian's hardening flags. Puts the .deb files, the .buildinfo and the
# .changes into OUT_DIR (default build-deb/) and prints the .deb paths. The
# copy is made in SOURCE_PARENT (default: a fresh temporary folder), so that a
# second build can run from another folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${OUT_DIR:-$root/build-deb}"
bash "$root/scripts/install.sh" build package
version="$(cd "$root" && dpkg-parsechangelog -SVersion)"
parent="${SOURCE_PARENT:-}"
if [ -z "$parent" ]; then
  parent="$(mktemp -d)"
  trap 'rm -rf "$parent"' EXIT
fi
source="$parent/lorvan-$version"
rm -rf "$source" && mkdir -p "$source"
# The tracked and new files, as a release would carry them.
(cd "$root" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) | tar -C "$source" -xf -
if ! (cd "$source" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" \
  dpkg-buildpackage -b -uc -us >"$parent/build.log" 2>&1); then
  tail -n 60 "$parent/build.log" >&2
  exit 1
fi
mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
mv "$parent"/*.deb "$parent"/*.buildinfo "$parent"/*.changes "$out"/
ls "$out"/*.deb
