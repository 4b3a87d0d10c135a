"""Writes the small rendered cases that the test suite runs the shipped model
on: ground truth and capture luma of held-out frames as binary PGM (read
without an image library), and their geometry as one line each in
moon_cases.txt. The cases: a near-side view, a far-side view, a small moon,
a frame whose square the fusion flag dilates, and a far-side view through
the held-out capture model.

usage: python3 make_test_case.py OUT_DIR
"""
import os
import sys

from PIL import Image

import evaluate

# name, seed, surface, kind, diameter, view, fusion, capture model
CASES = (
    ("near", 7_100_000, "moon", "near", 200.0, None, False, "training"),
    ("far", 7_100_001, "moon", "far", 260.0, dict(lon0=180.0), False, "training"),
    ("small", 7_100_002, "moon", "far", 72.0, dict(lon0=180.0), False, "training"),
    ("fused", 7_100_003, "moon", "far", 240.0, dict(lon0=170.0), True, "training"),
    ("phone", 7_100_004, "moon", "far", 280.0, dict(lon0=150.0), False, "phone"),
)


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    surfaces = evaluate.Surfaces(None)
    lines = ["# name fusion width height left top roi_width roi_height disc_x disc_y disc_radius"]
    for name, seed, surface, kind, d, view, fusion, capture in CASES:
        # Plain captures: what camera processing does is measured by the
        # evaluation, not here; the held-out capture model brings its own.
        case = dict(group="test", seed=seed, surface=surface, kind=kind, diameter=d, view=view,
                    fusion=fusion, region="disc", processing=None, capture=capture)
        s = evaluate.make_case(surfaces, case, border=8)
        Image.fromarray(s["truth"]).save(os.path.join(out, f"moon_{name}_truth.pgm"))
        Image.fromarray(s["capture"]).save(os.path.join(out, f"moon_{name}_capture.pgm"))
        h, w = s["truth"].shape
        cx, cy, r = s["disc"]
        lines.append(f"{name} {int(fusion)} {w} {h} {' '.join(str(v) for v in s['rect'])} "
                     f"{cx:.2f} {cy:.2f} {r:.2f}")
        print(f"{name}: {w}x{h} frame, rectangle {s['rect']}, disc ({cx:.1f}, {cy:.1f}) r {r:.1f}")
    with open(os.path.join(out, "moon_cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
