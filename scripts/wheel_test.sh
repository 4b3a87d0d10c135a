#!/usr/bin/env bash
# The Python package as pip builds it, with Debian's Python and nothing
# downloaded: `pip install --no-build-isolation .` into one fresh virtual
# environment, and `python3 -m build --no-isolation` (an sdist, then a wheel
# built from it) installed into another, where the installed check and the
# module's tests pass (their helper programs from the build in BUILD_DIR,
# default build/, that scripts/test.sh made).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/scripts/install.sh" build wheel
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch" "$root/build-wheel" "$root/python/lorvan.egg-info"' EXIT
python=/usr/bin/python3
fail() {
  echo "wheel_test: $*" >&2
  exit 1
}

$python -m venv --system-site-packages "$scratch/from-source"
(cd "$root" && "$scratch/from-source/bin/pip" install --no-build-isolation --no-index --no-deps . \
  >"$scratch/pip.log" 2>&1) || { tail -n 40 "$scratch/pip.log" >&2; fail "pip install ."; }
(cd "$scratch" && "$scratch/from-source/bin/python" -c 'import lorvan') || fail "pip install .: no module"

(cd "$root" && $python -m build --no-isolation --outdir "$scratch/dist" >"$scratch/build.log" 2>&1) ||
  { tail -n 40 "$scratch/build.log" >&2; fail "python3 -m build"; }
wheel="$(ls "$scratch"/dist/lorvan-*.whl)"
ls "$scratch"/dist/lorvan-*.tar.gz >/dev/null
if unzip -p "$wheel" | grep -qaF "$root"; then fail "$(basename "$wheel") names the checkout"; fi
$python -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install --no-index --no-deps "$wheel" >"$scratch/pip.log" 2>&1 ||
  { cat "$scratch/pip.log" >&2; fail "pip install $(basename "$wheel")"; }
package="$(cd "$scratch" && "$scratch/venv/bin/python" -c \
  'import os, lorvan; print(os.path.dirname(lorvan.__file__))')"
case "$package" in "$scratch/venv/"*) ;; *) fail "lorvan imported from $package" ;; esac
(cd "$scratch" && "$scratch/venv/bin/python" "$root/python/tests/installed_check.py" \
  "$package/share/lorvan" >/dev/null)
(cd "$scratch" && LORVAN_SOURCE_DIR="$root" LORVAN_MAKE_MODEL="$build/tools/lorvan_make_model" \
  LORVAN_ENHANCE="$build/tools/lorvan-enhance" \
  "$scratch/venv/bin/python" -m unittest discover -s "$root/python/tests" >"$scratch/tests.log" 2>&1) ||
  { cat "$scratch/tests.log" >&2; fail "the module's tests in the wheel's venv"; }
grep -q '^OK' "$scratch/tests.log" || { cat "$scratch/tests.log" >&2; fail "the module's tests"; }
echo "Python package: pip install . and the wheel of python3 -m build in fresh venvs, the module's tests: ok"
