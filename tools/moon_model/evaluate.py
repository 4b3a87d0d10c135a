"""Evaluates a moon model through the whole library on held-out captures.

Every case is a whole NV12 frame (rendered capture of a disc, neutral
chroma) handed to LorvanAlgoProcess with the host simulator and the runtime
stand-in running the model. Inside the disc, PSNR and SSIM against the
ground truth are measured for the capture, a tuned unsharp mask of it, and
the library's output; bytes of the output frame outside the rectangle that
differ from the source are counted (there must be none). Held-out cases are
near-side views on fresh seeds, sizes and phases; "band" figures are
measured on the held-out longitude band only (terrain training never saw).
Two checks that the network restores and invents nothing: a disc of uniform
albedo and a far-side view.

usage: python3 evaluate.py [--model models/lorvan.bin] [--out DIR] [--cases N]
"""

import argparse
import json
import os
import shutil
import sys
import time

import numpy as np
from PIL import Image
from scipy import ndimage

import moon_module
import render
import scenes

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HELD_OUT_SEED = 7_000_000
TUNE_SEED = 8_000_000
BORDER = 40


def make_case(moon, seed, kind="near", diameter=None, border=BORDER):
    rng = np.random.default_rng(seed)
    p = scenes.scene_params(rng, kind=kind, diameter=diameter)
    rw, rh = int(round(p["side_w"])), int(round(p["side_h"]))
    ox, oy = border + int(rng.integers(0, 24)), border + int(rng.integers(0, 24))
    w = (ox + rw + border + 15) // 16 * 16
    h = (oy + rh + border + 15) // 16 * 16
    s = scenes.render_scene(moon, rng, p, frame_size=(h, w), origin=(ox, oy))
    s["params"] = p
    s["seed"] = seed
    return s


def nv12(luma):
    h, w = luma.shape
    return np.concatenate([luma.ravel(), np.full(w * h // 2, 128, np.uint8)])


def psnr(a, b, mask):
    d = a.astype(np.float64)[mask] - b.astype(np.float64)[mask]
    mse = np.mean(d * d)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def ssim_map(a, b):
    a, b = a.astype(np.float64), b.astype(np.float64)
    f = lambda x: ndimage.gaussian_filter(x, 1.5, truncate=3.5)
    ma, mb = f(a), f(b)
    va, vb, cab = f(a * a) - ma * ma, f(b * b) - mb * mb, f(a * b) - ma * mb
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    return ((2 * ma * mb + c1) * (2 * cab + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))


def disc_mask(shape, disc, shrink=1.0):
    cx, cy, r = disc
    yy, xx = np.mgrid[0:shape[0], 0:shape[1]]
    return (xx - cx) ** 2 + (yy - cy) ** 2 <= (r - shrink) ** 2


def unsharp(luma, rect, sigma, amount):
    x, y, w, h = rect
    out = luma.copy()
    roi = luma[y:y + h, x:x + w].astype(np.float32)
    sharp = roi + amount * (roi - ndimage.gaussian_filter(roi, sigma, mode="nearest"))
    out[y:y + h, x:x + w] = np.clip(np.floor(sharp + 0.5), 0, 255).astype(np.uint8)
    return out


def detail(luma, disc):
    """Fine detail inside the disc, away from its rim: spread of the image
    minus its blur."""
    f = luma.astype(np.float32)
    inner = disc_mask(luma.shape, disc, shrink=max(6.0, 0.04 * disc[2]))
    return float(np.std((f - ndimage.gaussian_filter(f, 2.0))[inner]))


def run_library(L, s):
    luma = s["capture"]
    h, w = luma.shape
    x, y, rw, rh = s["rect"]
    src = nv12(luma)
    rc, out = L.process(src, w, h, x, y, rw, rh)
    if rc != 0:
        raise RuntimeError(f"LorvanAlgoProcess returned {rc} on case {s['seed']}")
    rx, ry, rrw, rrh = s["rounded"]
    inside = np.zeros(src.shape, bool)
    lm = inside[:w * h].reshape(h, w)
    lm[ry:ry + rrh, rx:rx + rrw] = True
    cm = inside[w * h:].reshape(h // 2, w)
    cm[ry // 2:(ry + rrh) // 2, rx:rx + rrw] = True
    changed_outside = int(np.count_nonzero((out != src) & ~inside))
    return out[:w * h].reshape(h, w), changed_outside


def tune_unsharp(moon, n):
    cases = [make_case(moon, TUNE_SEED + i) for i in range(n)]
    best = None
    for sigma in (0.8, 1.2, 1.6, 2.0, 2.5, 3.0):
        for amount in (0.0, 0.1, 0.2, 0.35, 0.5, 0.75, 1.0):
            gain = np.mean([psnr(unsharp(c["capture"], c["rounded"], sigma, amount), c["truth"],
                                 disc_mask(c["truth"].shape, c["disc"])) for c in cases])
            if best is None or gain > best[0]:
                best = (gain, sigma, amount)
    return best[1], best[2]


def measure(L, s, usm):
    out, outside = run_library(L, s)
    m = disc_mask(s["truth"].shape, s["disc"])
    band = m & scenes.band_mask(s["lon"])
    sharp = unsharp(s["capture"], s["rounded"], *usm)
    row = dict(seed=s["seed"], kind=s["params"]["kind"], diameter=round(s["params"]["diameter"]),
               phase=round(s["params"]["view"]["phase"]), outside=outside)
    for name, img in (("input", s["capture"]), ("usm", sharp), ("library", out)):
        smap = ssim_map(img, s["truth"])
        row[name] = dict(psnr=psnr(img, s["truth"], m), ssim=float(smap[m].mean()),
                         detail=detail(img, s["disc"]))
        if band.sum() > 200:
            row[name]["band_psnr"] = psnr(img, s["truth"], band)
    row["truth_detail"] = detail(s["truth"], s["disc"])
    return row, out


def picture(path, shown, tile=320):
    """Ground truth | capture | library output of each shown case, one row
    each; JPEG when the name says so."""
    tiles = []
    for s, out in shown:
        cx, cy, r = s["disc"]
        half = int(r * 1.08)
        x0, y0 = int(cx) - half, int(cy) - half
        strip = []
        for img in (s["truth"], s["capture"], out):
            pad = np.pad(img, half + 2, mode="edge")
            crop = pad[y0 + half + 2:y0 + 3 * half + 2, x0 + half + 2:x0 + 3 * half + 2]
            strip.append(np.asarray(Image.fromarray(crop).resize((tile, tile), Image.LANCZOS)))
            strip.append(np.full((tile, 4), 255, np.uint8))
        tiles.append(np.concatenate(strip[:-1], axis=1))
        tiles.append(np.full((4, tiles[-1].shape[1]), 255, np.uint8))
    img = Image.fromarray(np.concatenate(tiles[:-1], axis=0))
    if path.lower().endswith((".jpg", ".jpeg")):
        img.save(path, quality=92, optimize=True)
    else:
        img.save(path, optimize=True)


def main():
    ap = argparse.ArgumentParser(description="Moon model through the whole library.")
    ap.add_argument("--model", default=os.path.join(ROOT, "models", "lorvan.bin"))
    ap.add_argument("--out", default=os.path.join(moon_module.BUILD, "evaluation"))
    ap.add_argument("--cases", type=int, default=16)
    ap.add_argument("--picture", help="write ground truth | capture | enhanced for a few cases")
    a = ap.parse_args()
    if not os.path.isfile(a.model):
        print(f"{a.model}: no such model file", file=sys.stderr)
        return 1
    L = moon_module.load()
    moon_module.quiet()
    os.makedirs(os.path.dirname(moon_module.MODEL_PATH), exist_ok=True)
    shutil.copyfile(a.model, moon_module.MODEL_PATH)
    os.makedirs(a.out, exist_ok=True)
    moon = render.MoonMap()
    t0 = time.time()
    usm = tune_unsharp(moon, 8)
    print(f"unsharp mask tuned on separate captures: sigma {usm[0]}, amount {usm[1]}", flush=True)
    # Sizes spread over the range the library meets.
    sizes = np.exp(np.linspace(np.log(170), np.log(950), a.cases))
    cases = [(HELD_OUT_SEED + i, "near", float(d)) for i, d in enumerate(sizes)]
    checks = [(HELD_OUT_SEED + 900, "flat", 380.0), (HELD_OUT_SEED + 901, "far", 380.0)]
    rows, shown = [], []
    for k, (seed, kind, d) in enumerate(cases + checks):
        s = make_case(moon, seed, kind, d)
        row, out = measure(L, s, usm)
        rows.append(row)
        if kind != "near" or k in (3, a.cases // 2 + 1):
            shown.append((s, out))
        print(f"case {k + 1}/{len(cases) + len(checks)} {kind} d={row['diameter']}: "
              f"input {row['input']['psnr']:.2f} dB, usm {row['usm']['psnr']:.2f}, "
              f"library {row['library']['psnr']:.2f}, outside changed {row['outside']}",
              flush=True)
    near = [r for r in rows if r["kind"] == "near"]

    def mean(key, sub):
        vals = [r[key][sub] for r in near if sub in r[key]]
        return float(np.mean(vals)) if vals else float("nan")

    summary = dict(model=os.path.abspath(a.model), model_bytes=os.path.getsize(a.model),
                   usm_params=dict(sigma=usm[0], amount=usm[1]), cases=len(near),
                   seconds=round(time.time() - t0, 1))
    for name in ("input", "usm", "library"):
        summary[name] = dict(psnr=mean(name, "psnr"), ssim=mean(name, "ssim"),
                             band_psnr=mean(name, "band_psnr"))
    summary["outside_changed"] = int(sum(r["outside"] for r in rows))
    summary["checks"] = [r for r in rows if r["kind"] != "near"]
    json.dump(dict(summary=summary, rows=rows), open(os.path.join(a.out, "evaluation.json"), "w"),
              indent=1)
    table = format_table(summary)
    open(os.path.join(a.out, "evaluation.md"), "w").write(table)
    print(table)
    if a.picture:
        picture(a.picture, shown)
        print(f"wrote {a.picture}")
    return 0 if summary["outside_changed"] == 0 else 1


def format_table(s):
    lines = [f"Held-out near-side captures: {s['cases']} frames, diameters 170 to 950 px, "
             f"through LorvanAlgoProcess\n(unsharp mask: sigma {s['usm_params']['sigma']}, amount "
             f"{s['usm_params']['amount']}).", "",
             "| Inside the disc | PSNR (dB) | SSIM | PSNR on held-out band (dB) |",
             "|---|---|---|---|"]
    for name, label in (("input", "capture"), ("usm", "tuned unsharp mask"),
                        ("library", "library with the model")):
        r = s[name]
        lines.append(f"| {label} | {r['psnr']:.2f} | {r['ssim']:.4f} | {r['band_psnr']:.2f} |")
    d = s["library"]["psnr"] - s["input"]["psnr"]
    ds = s["library"]["ssim"] - s["input"]["ssim"]
    db = s["library"]["band_psnr"] - s["input"]["band_psnr"]
    lines.append(f"| gain of the library | {d:+.2f} | {ds:+.4f} | {db:+.2f} |")
    lines += ["", f"Bytes changed outside the rectangle, all frames: {s['outside_changed']}.", "",
              "| Check | capture PSNR | library PSNR | fine detail: truth / capture / library |",
              "|---|---|---|---|"]
    for r in s["checks"]:
        label = "uniform disc" if r["kind"] == "flat" else "far side"
        lines.append(f"| {label} | {r['input']['psnr']:.2f} | {r['library']['psnr']:.2f} | "
                     f"{r['truth_detail']:.2f} / {r['input']['detail']:.2f} / "
                     f"{r['library']['detail']:.2f} |")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(main())
