"""Training pairs exactly as the library feeds the network.

For each random scene: the rounded host rectangle is cut out of the capture
and of the ground truth and both are scaled to the working square with the library's
own plane scaler; the library's soft moon mask of the captured rectangle,
scaled the same way, weights the loss (the merge keeps the network's output
only where that mask is bright); a map of held-out terrain marks what
training must never see.

usage: python3 pairs.py OUT_DIR COUNT [--seed S] [--workers N] [--capture training|phone]
"""

import argparse
import json
import os
import sys
import time

import numpy as np

import contract
import moon_module
import phone_capture
import scenes
import terrain

SIDE = contract.SIDE


# Shares of the training scenes by surface; the rest is the lunar map.
SHARE_PROCEDURAL = 0.30
SHARE_BODIES = 0.15
SHARE_FLAT = 0.03
SHARE_PATTERN = 0.03
PATTERN_TRAINING_SEEDS = tuple(range(1, 13))
# Share of squares dilated as the host's fusion flag does.
SHARE_FUSED = 0.15


def draw_scene(rng, surfaces):
    u = rng.random()
    if u < SHARE_FLAT:
        return scenes.scene_params(rng, kind="flat", min_d=50, max_d=2400), None
    u -= SHARE_FLAT
    if u < SHARE_PATTERN:
        seed = PATTERN_TRAINING_SEEDS[int(rng.integers(0, len(PATTERN_TRAINING_SEEDS)))]
        return scenes.scene_params(rng, kind="pattern", min_d=50, max_d=1200), surfaces[("pattern", seed)]
    u -= SHARE_PATTERN
    if u < SHARE_BODIES:
        name = terrain.TRAINING_BODIES[int(rng.integers(0, len(terrain.TRAINING_BODIES)))]
        # The bodies' maps are small: they carry texture only on small discs.
        return scenes.scene_params(rng, kind="body", min_d=50, max_d=400), surfaces[name]
    u -= SHARE_BODIES
    if u < SHARE_PROCEDURAL:
        seed = terrain.PROCEDURAL_TRAINING_SEEDS[int(rng.integers(0, len(terrain.PROCEDURAL_TRAINING_SEEDS)))]
        return scenes.scene_params(rng, kind="procedural", min_d=50, max_d=2400), surfaces[seed]
    return scenes.scene_params(rng, kind="near", min_d=50, max_d=2400), surfaces["moon"]


def make_pair(surfaces, seed, capture="training"):
    L = moon_module.load()
    rng = np.random.default_rng(seed)
    p, surface = draw_scene(rng, surfaces)
    # The held-out capture model makes pairs only for the reverse check:
    # a network trained on it, judged on the training capture model.
    camera = phone_capture.PhoneCapture(np.random.default_rng([seed, 17])) if capture == "phone" else None
    s = scenes.render_scene(surfaces["moon"], rng, p, surface=surface, capture_model=camera)
    x, y, w, h = s["rounded"]
    cap = np.ascontiguousarray(s["capture"][y:y + h, x:x + w])
    tru = np.ascontiguousarray(s["truth"][y:y + h, x:x + w])
    if p["kind"] == "near":
        held = scenes.held_out_mask(s["lon"][y:y + h, x:x + w])
    else:
        held = np.zeros((h, w), bool)
    band = held.astype(np.uint8) * 255
    inp = L.scale(cap, SIDE, SIDE)
    if rng.random() < SHARE_FUSED:
        inp = L.dil_max(inp)
    tgt = L.scale(tru, SIDE, SIDE)
    wgt = L.scale(L.soft_mask(cap), SIDE, SIDE)
    band_square = (L.scale(np.ascontiguousarray(band), SIDE, SIDE) > 0).astype(np.uint8)
    return inp, tgt, wgt, band_square


_SURFACES = None


def _make_field(args):
    terrain.procedural_surface(args[0], cache=args[1])
    return args[0]


def load_surfaces(cache, workers=4):
    import multiprocessing as mp
    with mp.get_context("fork").Pool(workers) as pool:
        list(pool.imap_unordered(_make_field, [(s, cache) for s in terrain.PROCEDURAL_TRAINING_SEEDS]))
    surfaces = {"moon": terrain.moon_surface()}
    for name in terrain.TRAINING_BODIES:
        surfaces[name] = terrain.body_surface(name)
    for seed in terrain.PROCEDURAL_TRAINING_SEEDS:
        surfaces[seed] = terrain.procedural_surface(seed, cache=cache)
    for seed in PATTERN_TRAINING_SEEDS:
        surfaces[("pattern", seed)] = terrain.PatternSurface(seed)
    return surfaces


_QUIET = []


def _work(args):
    if not _QUIET:
        moon_module.quiet()
        _QUIET.append(1)
    return args[0], make_pair(_SURFACES, args[1], args[2])


def open_set(path, mode="r"):
    meta = json.load(open(os.path.join(path, "meta.json")))
    n = meta["count"]
    arrays = {k: np.memmap(os.path.join(path, k + ".u8"), np.uint8, mode, shape=(n, SIDE, SIDE))
              for k in ("inp", "tgt", "wgt", "band")}
    return meta, arrays


def write_pairs(out, count, seed, capture, surfaces, workers):
    """Writes `count` pairs of the scenes drawn from `surfaces` into the set
    at `out`; pairs an interrupted run already wrote are kept."""
    os.makedirs(out, exist_ok=True)
    meta = dict(count=count, seed=seed, side=SIDE, done=False, capture=capture)
    tmp = os.path.join(out, "meta.json.tmp")
    json.dump(meta, open(tmp, "w"))
    os.replace(tmp, os.path.join(out, "meta.json"))
    exists = os.path.exists(os.path.join(out, "inp.u8"))
    _, arrays = open_set(out, "r+" if exists else "w+")
    global _SURFACES
    _SURFACES = surfaces
    done_path = os.path.join(out, "written.u8")
    written = np.memmap(done_path, np.uint8, "r+" if os.path.exists(done_path) else "w+",
                        shape=(count,))
    jobs = [(i, seed * 1000003 + i, capture) for i in range(count) if not written[i]]
    t0 = time.time()
    import multiprocessing as mp
    with mp.get_context("fork").Pool(workers) as pool:
        for k, (i, pair) in enumerate(pool.imap_unordered(_work, jobs, chunksize=4)):
            for name, arr in zip(("inp", "tgt", "wgt", "band"), pair):
                arrays[name][i] = arr
            written[i] = 1
            if (k + 1) % 50 == 0 or k + 1 == count:
                print(f"pairs: {k + 1}/{count} ({time.time() - t0:.0f} s)", flush=True)
    for arr in arrays.values():
        arr.flush()
    written.flush()
    meta["done"] = True
    json.dump(meta, open(tmp, "w"))
    os.replace(tmp, os.path.join(out, "meta.json"))


def main():
    ap = argparse.ArgumentParser(description="Writes training pairs of the moon model.")
    ap.add_argument("out")
    ap.add_argument("count", type=int)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--capture", choices=("training", "phone"), default="training",
                    help="capture model (phone: the held-out one, for the reverse check only)")
    a = ap.parse_args()
    # Built (on first use) and loaded once here: workers that each found
    # it missing would configure the same build tree at once.
    moon_module.load()
    # Made once before the workers fork, so that they share the maps.
    cache = os.path.join(os.path.dirname(os.path.abspath(a.out)), "terrain")
    surfaces = load_surfaces(cache, a.workers)
    write_pairs(a.out, a.count, a.seed, a.capture, surfaces, a.workers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
