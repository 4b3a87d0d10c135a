#!/usr/bin/env bash
# Unpacks the public-domain lunar map from Debian's stellarium-data package
# into a cache outside the source tree and prints the map's path. The map is
# never committed; every data script calls this first.
#   LORVAN_MOON_CACHE  cache directory (default ~/.cache/lorvan-moon)
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
cache="${LORVAN_MOON_CACHE:-$HOME/.cache/lorvan-moon}"
map="$cache/x/usr/share/stellarium/textures/moon_4k.jpg"
if [ ! -f "$map" ]; then
  mkdir -p "$cache"
  (cd "$cache" && ls stellarium-data_*_all.deb >/dev/null 2>&1 || apt-get download stellarium-data >&2)
  deb="$(ls "$cache"/stellarium-data_*_all.deb | head -n1)"
  rm -rf "$cache/x.tmp" && mkdir -p "$cache/x.tmp"
  dpkg-deb -x "$deb" "$cache/x.tmp"
  rm -rf "$cache/x" && mv "$cache/x.tmp" "$cache/x"
fi
test -f "$map" || { echo "fetch_map.sh: no moon_4k.jpg in $cache" >&2; exit 1; }
echo "$map"
