"""Exports a training checkpoint as the model file and checks it: the
runtime stand-in must give PyTorch's outputs (max abs difference 1e-4) on
real squares and on noise.

Before that, the network's output offset is calibrated through the whole
library: the library's fixed-point scaler, the runner's truncating output
conversion and the merge each round down, so a network that is unbiased on
its square makes every moon darker. On captures of training terrain (never
the held-out cases) the mean shift inside the disc (away from the limb) after LorvanAlgoProcess
is measured and taken off the last layer's bias, three times.

usage: python3 export.py CHECKPOINT OUT.bin [--pairs DIR] [--no-calibration]
"""
import argparse
import os
import sys

import numpy as np
import torch

import contract
import moon_module
import net
import pairs
import scenes

TOLERANCE = 1e-4
HERE = os.path.dirname(os.path.abspath(__file__))


CALIBRATION_SEED = 6_000_000


def calibration_cases():
    """Training terrain at sizes across the range: the lunar map's trained
    longitudes, the training crater fields and bodies."""
    cases = []
    sizes = np.exp(np.linspace(np.log(60), np.log(2000), 12))
    for i, d in enumerate(sizes):
        kind = ("near", "procedural", "body")[i % 3]
        surface = {"near": "moon", "procedural": "procedural-train", "body": "mercury"}[kind]
        if kind == "body":
            d = min(d, 400.0)
        cases.append(dict(group="calibration", seed=CALIBRATION_SEED + i, surface=surface,
                          kind=kind, diameter=float(d), view=None, fusion=False, region="disc"))
    return cases


def calibrate(model, path, cache, rounds=3):
    import evaluate
    import terrain

    class TrainingSurfaces(evaluate.Surfaces):
        def get(self, name):
            if name == "procedural-train":
                if name not in self._made:
                    self._made[name] = terrain.procedural_surface(
                        terrain.PROCEDURAL_TRAINING_SEEDS[0], cache=self.cache)
                return self._made[name]
            return super().get(name)

    surfaces = TrainingSurfaces(cache)
    scenes_ = [evaluate.make_case(surfaces, c) for c in calibration_cases()]
    for k in range(rounds):
        net.export(model, path)
        lib = evaluate.Library(open(path, "rb").read(), open(path, "rb").read())
        shifts = []
        for s in scenes_:
            out, _ = lib.run("library", s)
            m = evaluate.disc_mask(s["truth"].shape, s["disc"], shrink=max(6.0, 0.04 * s["disc"][2]))
            if s["case"]["kind"] == "near":
                m &= ~scenes.held_out_mask(s["lon"])
            shifts.append(float(out[m].astype(np.float64).mean() - s["truth"][m].mean()))
        shift = float(np.median(shifts))
        print(f"calibration round {k + 1}: mean shift inside the disc {shift:+.2f} DN "
              f"(from {min(shifts):+.2f} to {max(shifts):+.2f}), bias moved by {-shift:+.2f} DN",
              flush=True)
        with torch.no_grad():
            model.tail.bias -= shift / 255.0


# The scripts whose text decides what the network learns from.
RECIPE_SOURCES = ("terrain.py", "render.py", "occluders.py", "scenes.py", "pairs.py", "net.py",
                  "train.py", "export.py")


def recipe(a, ck):
    """What made the file: the training run's settings and step, the
    export's own, and a hash of the scripts of the data and the training."""
    import hashlib
    import json

    h = hashlib.sha256()
    for name in RECIPE_SOURCES:
        h.update(name.encode() + b"\0" + open(os.path.join(HERE, name), "rb").read())
    h.update(b"model_contract.h\0" + open(contract.HEADER, "rb").read())
    training = dict(ck.get("settings", {}), step=ck.get("step"))
    if ck.get("changes"):
        training["changes"] = ck["changes"]
    return {"lorvan.training": json.dumps(training, sort_keys=True),
            "lorvan.export": json.dumps(dict(fine_scale=a.fine_scale, correction_scale=a.correction_scale,
                                             calibrated=not a.no_calibration), sort_keys=True),
            "lorvan.recipe_sha256": h.hexdigest()}


def main():
    ap = argparse.ArgumentParser(description="Exports and checks the moon model.")
    ap.add_argument("checkpoint")
    ap.add_argument("out")
    ap.add_argument("--pairs", help="pair set whose squares are used for the check")
    ap.add_argument("--no-calibration", action="store_true", help="export the checkpoint as it is")
    ap.add_argument("--cache", default=os.path.expanduser("~/.cache/lorvan-moon/terrain"),
                    help="folder of the procedural crater fields")
    ap.add_argument("--correction-scale", type=float, default=1.0,
                    help="scale of the network's correction (its last layer), before calibration")
    ap.add_argument("--fine-scale", type=float, default=1.0,
                    help="scale of the correction's fine part only (its local mean kept)")
    a = ap.parse_args()
    model = net.MoonNet()
    ck = torch.load(a.checkpoint)
    model.load_state_dict(ck["model"])
    model.eval()
    model.fine_scale = a.fine_scale
    if a.correction_scale != 1.0:
        with torch.no_grad():
            model.tail.weight *= a.correction_scale
            model.tail.bias *= a.correction_scale
    tmp = a.out + ".tmp"
    L = moon_module.load()
    moon_module.quiet()
    if not a.no_calibration:
        calibrate(model, tmp, a.cache)
    net.export(model, tmp, metadata=recipe(a, ck))
    data = open(tmp, "rb").read()
    rng = np.random.default_rng(0)
    inputs = [rng.random((contract.SIDE, contract.SIDE), dtype=contract.DTYPE)]
    if a.pairs:
        _, arrays = pairs.open_set(a.pairs)
        inputs += [arrays["inp"][i].astype(np.float32) / 255.0 for i in range(4)]
    worst = 0.0
    for x in inputs:
        with torch.no_grad():
            want = model(torch.from_numpy(x)[None, None])[0, 0].numpy()
        got = L.standin_run(data, x)
        worst = max(worst, float(np.abs(got - want).max()))
    print(f"multiply-adds per frame: {net.macs(model) / 1e9:.3f} G, parameters: "
          f"{net.parameters(model)}, file: {len(data)} bytes")
    print(f"stand-in vs PyTorch, {len(inputs)} squares: max abs difference {worst:.2e}")
    if worst > TOLERANCE:
        os.remove(tmp)
        print(f"{a.out}: not written, difference above {TOLERANCE}", file=sys.stderr)
        return 1
    os.replace(tmp, a.out)
    print(f"wrote {a.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
