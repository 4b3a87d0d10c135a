"""Figures of the stacker on rendered bursts: N captures of one scene of the
training terrain (a procedural crater field, render.py's disc and capture),
each with its own noise, seeing (a smooth random warp of a few pixels), blur,
drift and turn, a few crossed by a bright streak. Against each frame's truth
(the disc in that frame's place, without seeing, blur or noise) and inside
the disc: PSNR, SSIM and the fine detail's correlation with the truth's, for
the best single frame through the library, the plain mean of the registered
frames, the stack, and the stack through the library. These are renders, not
captures of the real moon.

usage: PYTHONPATH=build/python python3 stack_figures.py [--frames 1,4,16,64]
           [--model models/lorvan.bin] [--picture docs/stack_burst.png]
"""

import argparse
import math
import os
import sys

import numpy as np
from PIL import Image
from scipy import ndimage

import render
import terrain

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIZE = (352, 384)  # frame height, width
RADIUS = 120.0
SEED = 20261226


def smooth_field(rng, shape, cell, amplitude):
    """A smooth random field of about `amplitude` at most, varying over `cell` pixels."""
    coarse = rng.normal(size=(int(shape[0] / cell) + 3, int(shape[1] / cell) + 3))
    field = ndimage.zoom(coarse, cell, order=3)[: shape[0], : shape[1]]
    return field * amplitude / 2.5


def frame_truth(surface, centre, turn):
    """The disc in a frame's place, in 8-bit levels on the sky's black: a
    full moon, so that the turn of the camera turns its light too."""
    image, _ = render.render_disc(surface, SIZE, centre[0], centre[1], RADIUS, rotation=turn, relief=1.0)
    return image * 230.0


def burst(count, rng, surface):
    """The frames (8-bit grey), each frame's truth and each frame's disc."""
    frames, truths, discs = [], [], []
    base = (SIZE[1] / 2 - 4.3, SIZE[0] / 2 + 2.6)
    drift = rng.uniform(0, 2 * math.pi)
    streaked = set(range(1, count, 6)) if count > 1 else set()
    for i in range(count):
        along = i / max(1, count - 1)
        centre = base if i == 0 else (base[0] + 8 * along * math.cos(drift) + rng.uniform(-0.5, 0.5),
                                      base[1] + 8 * along * math.sin(drift) + rng.uniform(-0.5, 0.5))
        turn = 0.0 if i == 0 else rng.uniform(-1.5, 1.5)
        truth = frame_truth(surface, centre, turn)
        truths.append(truth)
        discs.append((centre[0], centre[1], RADIUS))
        # Seeing: the air moves each part of the disc a little, differently each frame.
        wy, wx = (smooth_field(rng, SIZE, RADIUS / 3, 2.0) for _ in range(2))
        yy, xx = np.mgrid[0 : SIZE[0], 0 : SIZE[1]].astype(np.float32)
        seen = ndimage.map_coordinates(truth, [yy + wy, xx + wx], order=3, mode="nearest")
        if i in streaked:
            y0, y1 = centre[1] + rng.uniform(-0.5, 0.5) * RADIUS, centre[1] + rng.uniform(-0.5, 0.5) * RADIUS
            line = np.abs(yy - (y0 + (y1 - y0) * xx / SIZE[1])) < 1.0
            seen = seen + 90.0 * line
        blur = 1.0 if i == 0 else rng.uniform(0.6, 1.6)
        frames.append(render.capture(rng, seen, blur_sigma=blur, gain=0.6, read_noise=4.0, sky=4.0,
                                     sky_noise=1.0))
    return frames, truths, discs


def disc_of(shape, disc, share=0.95):
    cx, cy, r = disc
    yy, xx = np.ogrid[0 : shape[0], 0 : shape[1]]
    return (xx - cx) ** 2 + (yy - cy) ** 2 <= (r * share) ** 2


def figures(image, truth, disc):
    """PSNR, SSIM and fine-detail correlation inside the disc."""
    a, b = image.astype(np.float64), truth.astype(np.float64)
    mask = disc_of(a.shape, disc)
    mse = np.mean((a[mask] - b[mask]) ** 2)
    f = lambda x: ndimage.gaussian_filter(x, 1.5, truncate=3.5)  # noqa: E731
    ma, mb = f(a), f(b)
    va, vb, cab = f(a * a) - ma * ma, f(b * b) - mb * mb, f(a * b) - ma * mb
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    ssim = ((2 * ma * mb + c1) * (2 * cab + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))
    band = lambda x: ndimage.gaussian_filter(x, 0.8) - ndimage.gaussian_filter(x, 2.0)  # noqa: E731
    da, db = band(a)[mask], band(b)[mask]
    detail = float(np.sum(da * db) / math.sqrt(np.sum(da * da) * np.sum(db * db)))
    return 10 * math.log10(255.0**2 / mse), float(np.mean(ssim[mask])), detail


def run(counts, model, picture):
    import lorvan

    surface = terrain.procedural_surface(PROCEDURAL_SEED, width=2048)
    rows = []
    shown = None
    for count in counts:
        rng = np.random.default_rng([SEED, count])
        frames, truths, discs = burst(count, rng, surface)
        disc = discs[0]
        singles = []
        for frame, truth, own in zip(frames, truths, discs):
            out = lorvan.enhance(frame, model=model).image
            singles.append(figures(out, truth, own))
        best = max(singles)
        row = {"N": count, "best frame, library": best}
        if count >= 2:
            s = lorvan.stack(frames)
            left, top, width, height = s.moon
            plain = truths[0].copy()
            plain[top : top + height, left : left + width] = s.plain_mean
            enhanced = lorvan.enhance(s.image, moon=s.moon, model=model).image
            row["plain mean"] = figures(plain, truths[0], disc)
            row["stack"] = figures(s.image, truths[0], disc)
            row["stack, library"] = figures(enhanced, truths[0], disc)
            row["kept"] = s.kept
            row["noise"] = (s.frame_noise, s.measured_noise)
            if count == 16 or shown is None:
                shown = (frames[0], s.image, enhanced, s.moon)
        rows.append(row)
        print(f"N={count}: " + ", ".join(f"{k} {v}" for k, v in row.items() if k != "N"), file=sys.stderr)
    print_table(rows)
    if picture and shown is not None:
        save_picture(picture, *shown)


def print_table(rows):
    columns = ("best frame, library", "plain mean", "stack", "stack, library")
    print("| N | " + " | ".join(columns) + " | frames kept | noise, a frame / the stack |")
    print("|---|" + "---|" * (len(columns) + 2))
    for row in rows:
        cells = []
        for c in columns:
            if c in row:
                p, s, d = row[c]
                cells.append(f"{p:.2f} dB, {s:.3f}, {d:.3f}")
            else:
                cells.append("")
        kept = str(row.get("kept", ""))
        noise = "%.2f / %.2f" % row["noise"] if "noise" in row else ""
        print(f"| {row['N']} | " + " | ".join(cells) + f" | {kept} | {noise} |")


def save_picture(path, frame, stacked, enhanced, moon):
    left, top, width, height = moon
    panels = [np.asarray(p)[top : top + height, left : left + width] for p in (frame, stacked, enhanced)]
    strip = np.concatenate([np.pad(p, ((0, 0), (0, 4)), constant_values=255) for p in panels], axis=1)
    Image.fromarray(strip[:, :-4].astype(np.uint8)).save(path, optimize=True)
    print(f"wrote {path}", file=sys.stderr)


PROCEDURAL_SEED = terrain.PROCEDURAL_TRAINING_SEEDS[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--frames", default="1,4,16,64")
    parser.add_argument("--model", default=os.path.join(ROOT, "models", "lorvan.bin"))
    parser.add_argument("--picture", default="")
    args = parser.parse_args()
    run([int(n) for n in args.frames.split(",")], args.model, args.picture)


if __name__ == "__main__":
    main()
