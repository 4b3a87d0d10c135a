"""Training pairs exactly as the library feeds the network.

For each random scene: the rounded host rectangle is cut out of the capture
and of the ground truth and both are scaled to 512 x 512 with the library's
own plane scaler; the library's soft moon mask of the captured rectangle,
scaled the same way, weights the loss (the merge keeps the network's output
only where that mask is bright); a map of held-out terrain marks what
training must never see.

usage: python3 pairs.py OUT_DIR COUNT [--seed S] [--workers N]
"""

import argparse
import json
import os
import sys
import time

import numpy as np

import moon_module
import render
import scenes

SIDE = 512


def make_pair(moon, seed):
    L = moon_module.load()
    rng = np.random.default_rng(seed)
    p = scenes.scene_params(rng, kind="flat" if rng.random() < 0.03 else "near")
    s = scenes.render_scene(moon, rng, p)
    x, y, w, h = s["rounded"]
    cap = np.ascontiguousarray(s["capture"][y:y + h, x:x + w])
    tru = np.ascontiguousarray(s["truth"][y:y + h, x:x + w])
    band = scenes.band_mask(s["lon"][y:y + h, x:x + w]).astype(np.uint8) * 255
    inp = L.scale(cap, SIDE, SIDE)
    tgt = L.scale(tru, SIDE, SIDE)
    wgt = L.scale(L.soft_mask(cap), SIDE, SIDE)
    band512 = (L.scale(np.ascontiguousarray(band), SIDE, SIDE) > 0).astype(np.uint8)
    return inp, tgt, wgt, band512


_MOON = None


def _work(args):
    global _MOON
    if _MOON is None:
        moon_module.quiet()
        _MOON = render.MoonMap()
    return args[0], make_pair(_MOON, args[1])


def open_set(path, mode="r"):
    meta = json.load(open(os.path.join(path, "meta.json")))
    n = meta["count"]
    arrays = {k: np.memmap(os.path.join(path, k + ".u8"), np.uint8, mode, shape=(n, SIDE, SIDE))
              for k in ("inp", "tgt", "wgt", "band")}
    return meta, arrays


def main():
    ap = argparse.ArgumentParser(description="Writes training pairs of the moon model.")
    ap.add_argument("out")
    ap.add_argument("count", type=int)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workers", type=int, default=4)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    meta = dict(count=a.count, seed=a.seed, side=SIDE, done=False)
    tmp = os.path.join(a.out, "meta.json.tmp")
    json.dump(meta, open(tmp, "w"))
    os.replace(tmp, os.path.join(a.out, "meta.json"))
    _, arrays = open_set(a.out, "w+")
    jobs = [(i, a.seed * 1000003 + i) for i in range(a.count)]
    t0 = time.time()
    import multiprocessing as mp
    with mp.get_context("fork").Pool(a.workers) as pool:
        for k, (i, pair) in enumerate(pool.imap_unordered(_work, jobs, chunksize=4)):
            for name, arr in zip(("inp", "tgt", "wgt", "band"), pair):
                arrays[name][i] = arr
            if (k + 1) % 50 == 0 or k + 1 == a.count:
                print(f"pairs: {k + 1}/{a.count} ({time.time() - t0:.0f} s)", flush=True)
    for arr in arrays.values():
        arr.flush()
    meta["done"] = True
    json.dump(meta, open(tmp, "w"))
    os.replace(tmp, os.path.join(a.out, "meta.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
