#!/usr/bin/env bash
# The reverse check of the two capture models: a network trained on pairs
# of the held-out capture model (phone_capture.py) and judged on both,
# beside the shipped network. If the held-out model were merely easier or
# harder, both networks would move alike; a network that learnt its own
# generator gains most on it. Fixed seed; resumes from its pairs and
# checkpoint.
#   WORK     scratch directory (default ~/.cache/lorvan-moon/reverse)
#   STEPS    training steps (default 3000)
#   THREADS  PyTorch threads (default 4)
#   PAIRS    number of training pairs (default 2500)
#   CASES    evaluation cases per group (default 3)
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${WORK:-$HOME/.cache/lorvan-moon/reverse}"
steps="${STEPS:-3000}"
threads="${THREADS:-4}"
count="${PAIRS:-2500}"
cases="${CASES:-3}"
py=/usr/bin/python3
mkdir -p "$work"
cd "$here"
"$here/fetch_map.sh" >/dev/null
if ! $py -c "import json,sys; sys.exit(0 if json.load(open('$work/pairs/meta.json'))['done'] else 1)" 2>/dev/null; then
  $py pairs.py "$work/pairs" "$count" --seed 2 --workers "$threads" --capture phone
fi
$py train.py "$work/pairs" "$work/checkpoint.pt" --steps "$steps" --seed 2 --threads "$threads"
$py export.py "$work/checkpoint.pt" "$work/reverse.bin" --pairs "$work/pairs" --cache "$work/terrain"
for name in reverse shipped; do
  model="$work/reverse.bin"
  if [ "$name" = shipped ]; then model="$root/models/lorvan.bin"; fi
  $py evaluate.py --model "$model" --out "$work/evaluation-$name" --cache "$work/terrain" --cases "$cases" \
    --groups "near-side band,far side,callisto,rhea,procedural,softer lunar map,small 50-110 px"
done
echo "tables: $work/evaluation-reverse/evaluation.md and $work/evaluation-shipped/evaluation.md"
