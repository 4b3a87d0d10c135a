"""A training run in small, for the test command: one rendered crater field,
a few pairs, a few steps (stopped, then resumed with more, refused with
another setting, and resumed with it when asked to), the export with the stand-in check, the exported file's
recipe, and one case through the whole library. Exits 0 when every step
held, 1 with the failed step named otherwise.

usage: python3 smoke.py WORK_DIR [--enhance LORVAN_ENHANCE]
  LORVAN_MOON_BUILD  build tree holding the lorvan_moon module (default build-moon)
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

import moon_module

HERE = os.path.dirname(os.path.abspath(__file__))
PAIRS = 4
SEED = 7
THREADS = 2


class OneSurface(dict):
    """Every surface the scripts ask for is the one crater field."""

    def __init__(self, surface):
        super().__init__()
        self.surface = surface

    def __missing__(self, key):
        return self.surface

    def get(self, key, default=None):
        return self.surface


def fail(step, detail):
    print(f"smoke: {step}: {detail}", file=sys.stderr)
    sys.exit(1)


def script(step, *args, expect=0):
    """Runs one of the scripts; its output, or the failed step."""
    run = subprocess.run([sys.executable, os.path.join(HERE, args[0]), *args[1:]],
                         capture_output=True, text=True, cwd=HERE)
    if run.returncode != expect:
        fail(step, f"exit {run.returncode}, not {expect}\n{run.stdout}{run.stderr}")
    return run.stdout + run.stderr


def main():
    ap = argparse.ArgumentParser(description="A training run in small.")
    ap.add_argument("work")
    ap.add_argument("--enhance", help="lorvan-enhance, to read the exported file's recipe")
    a = ap.parse_args()
    t0 = time.time()
    os.makedirs(a.work, exist_ok=True)
    moon_module.load()
    moon_module.quiet()

    import contract
    import evaluate
    import pairs
    import terrain

    surface = OneSurface(terrain.procedural_surface(terrain.PROCEDURAL_TRAINING_SEEDS[0], width=1024))
    pair_dir = os.path.join(a.work, "pairs")
    pairs.write_pairs(pair_dir, PAIRS, SEED, "training", surface, workers=1)
    meta, arrays = pairs.open_set(pair_dir)
    if not meta["done"] or arrays["inp"].shape != (PAIRS, contract.SIDE, contract.SIDE):
        fail("pairs", f"set {meta}, squares {arrays['inp'].shape}")

    checkpoint = os.path.join(a.work, "checkpoint.pt")
    if os.path.exists(checkpoint):
        os.remove(checkpoint)
    common = ("--seed", str(SEED), "--threads", str(THREADS), "--warmup-steps", "2",
              "--decay-end", "6", "--l2-from", "2")
    script("train", "train.py", pair_dir, checkpoint, "--steps", "2", *common)
    out = script("resume with more steps", "train.py", pair_dir, checkpoint, "--steps", "3", *common)
    if "resuming at step 2" not in out or "done: 3 steps" not in out:
        fail("resume with more steps", out)
    out = script("resume with another setting", "train.py", pair_dir, checkpoint, "--steps", "4",
                 *common[:-1], "3", expect=2)
    if "other settings" not in out:
        fail("resume with another setting", out)
    out = script("resume with a setting changed on purpose", "train.py", pair_dir, checkpoint,
                 "--steps", "4", *common[:-1], "3", "--change-settings")
    if "settings changed at step 3: l2_from 2 -> 3" not in out or "done: 4 steps" not in out:
        fail("resume with a setting changed on purpose", out)

    model = os.path.join(a.work, "lorvan.bin")
    out = script("export", "export.py", checkpoint, model, "--pairs", pair_dir, "--no-calibration")
    if "stand-in vs PyTorch" not in out or not os.path.exists(model):
        fail("export", out)
    if a.enhance:
        version = subprocess.run([a.enhance, "--model", model, "--version"], capture_output=True,
                                 text=True)
        if version.returncode != 0 or "(4 steps)" not in version.stdout:
            fail("recipe", version.stdout + version.stderr)

    case = dict(group="smoke", seed=SEED, surface="procedural", kind="procedural", diameter=300.0,
                view=None, fusion=False, region="disc")
    scene = evaluate.make_case(surface, case)
    lib = evaluate.Library(open(model, "rb").read(), open(model, "rb").read())
    luma, changed_outside = lib.run("library", scene)
    if changed_outside:
        fail("library", f"{changed_outside} bytes changed outside the rectangle")
    inside = evaluate.disc_mask(scene["truth"].shape, scene["disc"], shrink=6.0)
    shift = float(luma[inside].astype(np.float64).mean() - scene["capture"][inside].mean())
    # A few steps from the identity: the moon stays the capture's, near enough.
    if not abs(shift) < 8.0:
        fail("library", f"mean shift inside the disc {shift:+.2f} DN")
    print(json.dumps(dict(pairs=PAIRS, steps=4, shift_dn=round(shift, 3),
                          seconds=round(time.time() - t0, 1))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
