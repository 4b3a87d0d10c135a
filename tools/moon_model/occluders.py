"""What stands in front of the moon in a night photo: branches, wires,
rooftops and the edges of clouds. Each is drawn as a coverage (alpha) map
and a radiance over the frame, so that a disc can be composed behind it
before the capture blurs both together."""

import math

import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage

KINDS = ("branches", "wires", "rooftop", "cloud")


def _branch(draw, rng, x, y, angle, length, width, depth):
    if depth == 0 or length < 3 or width < 0.6:
        return
    steps = max(2, int(length / 6))
    px, py = x, y
    for _ in range(steps):
        angle += rng.normal(0.0, 0.18)
        nx, ny = px + math.cos(angle) * length / steps, py + math.sin(angle) * length / steps
        draw.line([(px, py), (nx, ny)], fill=255, width=max(1, int(round(width))))
        px, py = nx, ny
    for _ in range(int(rng.integers(1, 4))):
        _branch(draw, rng, px, py, angle + rng.uniform(-0.9, 0.9), length * rng.uniform(0.45, 0.8),
                width * rng.uniform(0.5, 0.75), depth - 1)


def coverage(rng, kind, size, disc):
    """Alpha in [0, 1] of one occluder of kind over a size = (h, w) frame
    whose disc is (cx, cy, r), drawn at 4x and area-averaged."""
    h, w = size
    cx, cy, r = disc
    ss = 4
    img = Image.new("L", (w * ss, h * ss), 0)
    draw = ImageDraw.Draw(img)
    if kind == "branches":
        # Limbs entering from a side of the frame and crossing the disc.
        for _ in range(int(rng.integers(1, 4))):
            a = rng.uniform(0, 2 * math.pi)
            x0, y0 = cx + 1.3 * r * math.cos(a), cy + 1.3 * r * math.sin(a)
            aim = math.atan2(cy - y0, cx - x0) + rng.uniform(-0.5, 0.5)
            width = max(1.0, r * rng.uniform(0.01, 0.06)) * ss
            _branch(draw, rng, x0 * ss, y0 * ss, aim, 2.2 * r * ss, width, int(rng.integers(3, 6)))
    elif kind == "wires":
        for _ in range(int(rng.integers(1, 4))):
            a = rng.uniform(-0.4, 0.4)
            off = rng.uniform(-0.8, 0.8) * r
            sag = rng.uniform(0.0, 0.3) * r
            xs = np.linspace(cx - 1.5 * r, cx + 1.5 * r, 64)
            t = (xs - cx) / (1.5 * r)
            ys = cy + off + math.tan(a) * (xs - cx) + sag * (t * t - 1)
            width = max(1, int(round(rng.uniform(0.6, 2.5) * ss)))
            draw.line([(x * ss, y * ss) for x, y in zip(xs, ys)], fill=255, width=width)
    elif kind == "rooftop":
        # A roof line with straight edges, a chimney or an aerial, below
        # which everything is covered.
        top = cy + rng.uniform(-0.6, 0.7) * r
        xs = np.sort(rng.uniform(cx - 1.5 * r, cx + 1.5 * r, int(rng.integers(2, 5))))
        pts = [(0, h * ss)]
        y = top
        for x in xs:
            pts.append((x * ss, y * ss))
            y = top + rng.uniform(-0.25, 0.25) * r
            pts.append((x * ss, y * ss))
        pts += [(w * ss, y * ss), (w * ss, h * ss)]
        draw.polygon(pts, fill=255)
        if rng.random() < 0.6:
            x = cx + rng.uniform(-0.6, 0.6) * r
            cw, ch = rng.uniform(0.05, 0.2) * r, rng.uniform(0.1, 0.4) * r
            draw.rectangle([(x - cw) * ss, (top - ch) * ss, (x + cw) * ss, (top + 2) * ss], fill=255)
    else:
        return cloud(rng, size, disc)
    a = np.asarray(img, np.float32).reshape(h, ss, w, ss).mean(axis=(1, 3)) / 255.0
    return a


def cloud(rng, size, disc):
    """A cloud's edge over part of the disc: a thresholded fractal field
    with a soft boundary, thin in places and thick in others."""
    h, w = size
    cx, cy, r = disc
    field = np.zeros(size, np.float32)
    for octave in range(5):
        scale = max(2.0, r * 0.6 / (2 ** octave))
        noise = rng.normal(0.0, 1.0, size).astype(np.float32)
        field += ndimage.gaussian_filter(noise, scale) * (scale ** 0.8)
    field /= max(float(field.std()), 1e-6)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    a = rng.uniform(0, 2 * math.pi)
    ramp = ((xx - cx) * math.cos(a) + (yy - cy) * math.sin(a)) / r
    level = field + 2.0 * ramp
    edge = rng.uniform(0.2, 0.8)
    thickness = rng.uniform(0.4, 1.0)
    t = np.clip(level / edge + 0.5, 0.0, 1.0)
    # Smoothstep, then softened at the disc's scale: a cloud's edge is never
    # sharp.
    t = t * t * (3.0 - 2.0 * t)
    t = ndimage.gaussian_filter(t, max(1.0, 0.03 * r))
    return (thickness * t).astype(np.float32)


def compose(rng, img, disc, kind, peak):
    """The disc image (relative radiance) behind an occluder of kind:
    silhouettes are dark (a little light from the town), clouds are
    moonlit grey. Returns the composed image and the coverage."""
    alpha = coverage(rng, kind, img.shape, disc)
    if kind == "cloud":
        value = peak * rng.uniform(0.03, 0.3)
    else:
        value = peak * rng.uniform(0.0, 0.04)
    return (img * (1.0 - alpha) + value * alpha).astype(np.float32), alpha
