"""Exports a training checkpoint as the model file and checks it: the
runtime stand-in must give PyTorch's outputs (max abs difference 1e-4) on
real squares and on noise.

usage: python3 export.py CHECKPOINT OUT.bin [--pairs DIR]
"""
import argparse
import os
import sys

import numpy as np
import torch

import moon_module
import net
import pairs

TOLERANCE = 1e-4


def main():
    ap = argparse.ArgumentParser(description="Exports and checks the moon model.")
    ap.add_argument("checkpoint")
    ap.add_argument("out")
    ap.add_argument("--pairs", help="pair set whose squares are used for the check")
    a = ap.parse_args()
    model = net.MoonNet()
    model.load_state_dict(torch.load(a.checkpoint)["model"])
    model.eval()
    tmp = a.out + ".tmp"
    net.export(model, tmp)
    L = moon_module.load()
    moon_module.quiet()
    data = open(tmp, "rb").read()
    rng = np.random.default_rng(0)
    inputs = [rng.random((512, 512), dtype=np.float32)]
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
