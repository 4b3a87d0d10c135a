#!/usr/bin/env bash
# A 24-megapixel photo through lorvan-enhance under address-space limits from
# 256 MB up, alone and in a batch beside a small photo. Under every limit the
# run ends done (0) or "out of memory" (1; in a batch the large photo fails
# and the small one is done, 9), never by a signal or another status, with
# no output, partial file or scratch folder left behind. Under a sanitizer's
# shadow memory no such limit can hold: the suite leaves this out there.
# Arguments: the tool, the model, a work folder.
set -euo pipefail
tool="$1" model="$2" work="$3"
rm -rf "$work" && mkdir -p "$work"
python3 - "$work" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def png(path, width, height):
    row = b"\0" + bytes((x // 40) % 256 for x in range(width))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(row * height, 1)) + chunk(b"IEND", b""))
png(sys.argv[1] + "/large.png", 6000, 4000)
png(sys.argv[1] + "/small.png", 96, 64)
PY
failures=0
check_clean() {  # folder, what must be there
  local left
  left="$(find "$1" -mindepth 1 | sort | tr '\n' ' ')"
  if [ "$left" != "$2" ]; then
    echo "FAIL $label: left behind: '$left' (expected '$2')"
    failures=$((failures + 1))
  fi
}
for mb in 256 384 512 768 1024 1536; do
  label="one photo, ${mb} MB"
  out="$work/out-$mb" scratch="$work/tmp-$mb"
  mkdir -p "$out" "$scratch"
  status=0
  TMPDIR="$scratch" prlimit --as=$((mb << 20)) "$tool" --model "$model" "$work/large.png" \
    "$out/large.png" --moon 2000,1000,1024,1024 -q 2>"$work/err" || status=$?
  err="$(cat "$work/err")"
  if [ "$status" = 0 ]; then
    check_clean "$out" "$out/large.png "
  elif [ "$status" = 1 ] && [ "$err" = "lorvan-enhance: out of memory" ]; then
    check_clean "$out" ""
  else
    echo "FAIL $label: status $status: $err"
    failures=$((failures + 1))
  fi
  check_clean "$scratch" ""
  echo "$label: status $status"

  label="batch, ${mb} MB"
  rm -rf "$out" && mkdir -p "$out"
  status=0
  TMPDIR="$scratch" prlimit --as=$((mb << 20)) "$tool" --model "$model" -j 1 -q -o "$out" \
    "$work/large.png" "$work/small.png" --moon 16,16,32,32 2>"$work/err" >/dev/null || status=$?
  err="$(cat "$work/err")"
  if [ "$status" = 0 ]; then
    check_clean "$out" "$out/large.png $out/small.png "
  elif [ "$status" = 9 ] && grep -qx "lorvan-enhance: $work/large.png: out of memory" "$work/err" &&
      ! grep -v "^lorvan-enhance: $work/[a-z]*.png: out of memory$" "$work/err" | grep -q .; then
    # The small photo is done unless even it did not fit.
    if grep -q "small.png: out of memory" "$work/err"; then
      check_clean "$out" ""
    else
      check_clean "$out" "$out/small.png "
    fi
  elif [ "$status" = 1 ] && [ "$err" = "lorvan-enhance: out of memory" ]; then
    check_clean "$out" ""  # too little for even the batch to start
  else
    echo "FAIL $label: status $status: $err"
    failures=$((failures + 1))
  fi
  check_clean "$scratch" ""
  echo "$label: status $status"
done
rm -rf "$work"
if [ "$failures" != 0 ]; then
  echo "$failures failed"
  exit 1
fi
