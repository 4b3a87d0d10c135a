#!/usr/bin/env bash
# Makes models/lorvan.bin from scratch: lunar and other bodies' maps,
# procedural crater fields, training pairs through the library's own
# scaler, dilation and mask, training on the CPU, the correction's fine part
# scaled by 0.7 (chosen by the worst held-out group) and the output offset
# calibrated through the whole library, export with the stand-in check, and
# the evaluation through the whole library. Fixed seed; an interrupted run
# picks up from its pairs and checkpoint when started again.
#   WORK     scratch directory (default ~/.cache/lorvan-moon/run3)
#   STEPS    training steps (default 12000)
#   THREADS  PyTorch threads and pair workers (default 10, train.py's own)
#   PAIRS    number of training pairs (default 6000)
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${WORK:-$HOME/.cache/lorvan-moon/run3}"
steps="${STEPS:-12000}"
threads="${THREADS:-10}"
count="${PAIRS:-6000}"
py=/usr/bin/python3
mkdir -p "$work"
cd "$here"
"$here/fetch_map.sh" >/dev/null
if ! $py -c "import json,sys; sys.exit(0 if json.load(open('$work/pairs/meta.json'))['done'] else 1)" 2>/dev/null; then
  $py pairs.py "$work/pairs" "$count" --seed 1 --workers "$threads"
fi
$py train.py "$work/pairs" "$work/checkpoint.pt" --steps "$steps" --seed 1 --threads "$threads"
$py export.py "$work/checkpoint.pt" "$work/lorvan.bin" --pairs "$work/pairs" --cache "$work/terrain" \
  --fine-scale 0.7
$py evaluate.py --model "$work/lorvan.bin" --out "$work/evaluation" --cache "$work/terrain" \
  --picture "$work/evaluation/groups.jpg" --honesty-picture "$work/evaluation/honesty.jpg" \
  --front-picture "$work/evaluation/front.jpg"
echo "model: $work/lorvan.bin (copy it to $root/models/lorvan.bin to ship it, and its figures" \
  "with: $py readme_evaluation.py $work/evaluation/evaluation.md)"
