"""Writes the small rendered case that the test suite runs the shipped model
on: ground truth and capture luma of one held-out near-side frame as binary
PGM (read without an image library), and its geometry as one line of text.

usage: python3 make_test_case.py OUT_DIR
"""
import os
import sys

import numpy as np
from PIL import Image

import evaluate
import render

SEED = 7_100_000


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    s = evaluate.make_case(render.MoonMap(), SEED, "near", 200.0, border=8)
    Image.fromarray(s["truth"]).save(os.path.join(out, "moon_case_truth.pgm"))
    Image.fromarray(s["capture"]).save(os.path.join(out, "moon_case_capture.pgm"))
    h, w = s["truth"].shape
    cx, cy, r = s["disc"]
    with open(os.path.join(out, "moon_case.txt"), "w") as f:
        f.write("# width height left top roi_width roi_height disc_x disc_y disc_radius\n")
        f.write(f"{w} {h} {' '.join(str(v) for v in s['rect'])} {cx:.2f} {cy:.2f} {r:.2f}\n")
    print(f"{out}: {w}x{h} frame, rectangle {s['rect']}, disc ({cx:.1f}, {cy:.1f}) r {r:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
