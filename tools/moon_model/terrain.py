"""Surfaces that moon discs are rendered from: the lunar map with its relief,
the small maps of other cratered bodies, and procedural crater fields.

Every surface is an equirectangular albedo map (longitude 0 in the middle)
kept as a pyramid of area-averaged levels, so that a small disc samples a
prefiltered map, and optionally a relief: the slopes of the height field
(east and north, rise over run) on a pyramid of their own.

All maps come from Debian's stellarium-data package (fetch_map.sh unpacks
it) or are made here from a seed; none is committed.
"""

import math
import os
import subprocess

import numpy as np
from PIL import Image
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))

# Cratered bodies of the package's texture folder. The last two are never
# used in training: evaluation measures them as terrain the network never saw.
TRAINING_BODIES = ("mercury", "ganymede", "dione", "tethys", "iapetus", "mimas", "enceladus",
                   "ceres", "titania", "oberon", "umbriel", "ariel", "charon")
HELD_OUT_BODIES = ("callisto", "rhea")

PROCEDURAL_TRAINING_SEEDS = tuple(range(1, 7))
PROCEDURAL_HELD_OUT_SEED = 101


def textures_dir():
    moon = subprocess.check_output([os.path.join(HERE, "fetch_map.sh")], text=True).strip()
    return os.path.dirname(moon)


def _pyramid(level, stop=32):
    levels = [level]
    while level.shape[0] > stop:
        h, w = level.shape[0] // 2 * 2, level.shape[1] // 2 * 2
        level = level[:h, :w].reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
        levels.append(level.astype(np.float32))
    return levels


def _sample(levels, lat, lon, level):
    m = levels[min(level, len(levels) - 1)]
    h, w = m.shape
    x = np.mod((lon / (2 * math.pi) + 0.5) * w - 0.5, w)
    y = np.clip((0.5 - lat / math.pi) * h - 0.5, 0, h - 1)
    ext = np.concatenate([m, m[:, :1]], axis=1)
    return ndimage.map_coordinates(ext, [y, x], order=1, mode="nearest")


class Surface:
    """An albedo pyramid and, when given, east and north slope pyramids."""

    def __init__(self, name, albedo, slope_east=None, slope_north=None):
        self.name = name
        self.levels = _pyramid(albedo.astype(np.float32))
        self.relief = None
        if slope_east is not None:
            self.relief = (_pyramid(slope_east.astype(np.float32)),
                           _pyramid(slope_north.astype(np.float32)))

    @property
    def width(self):
        return self.levels[0].shape[1]

    def sample(self, lat, lon, level):
        return _sample(self.levels, lat, lon, level)

    def slopes(self, lat, lon, level):
        """Slopes at the map level whose resolution matches the albedo level."""
        east, north = self.relief
        # The relief may be coarser than the albedo: pick the level of the
        # same ground resolution.
        ratio = max(1, self.width // east[0].shape[1])
        k = max(0, level - int(round(math.log2(ratio))))
        return _sample(east, lat, lon, k), _sample(north, lat, lon, k)


def moon_surface():
    tex = textures_dir()
    albedo = np.asarray(Image.open(os.path.join(tex, "moon_4k.jpg")).convert("L"), np.float32) / 255
    n = np.asarray(Image.open(os.path.join(tex, "moon_normals.png")).convert("RGB"), np.float32)
    n = n / 255.0 * 2.0 - 1.0
    nz = np.maximum(n[..., 2], 0.2)
    # Red is the eastward component and green the southward one (checked on
    # the large craters: their floors integrate below their rims).
    return Surface("moon", albedo, -n[..., 0] / nz, n[..., 1] / nz)


def body_surface(name):
    img = Image.open(os.path.join(textures_dir(), name + ".png")).convert("L")
    albedo = np.asarray(img, np.float32) / 255.0
    # Normalise so that the brightest terrain sits where the moon's does.
    hi = np.percentile(albedo, 99.5)
    albedo = np.clip(albedo * (0.8 / max(hi, 1e-3)), 0, 1)
    return Surface(name, albedo)


def soft_moon_surface():
    """The package's softer lunar map, only ever used for evaluation."""
    img = Image.open(os.path.join(textures_dir(), "moon.png")).convert("L")
    return Surface("soft moon", np.asarray(img, np.float32) / 255.0)


# -- procedural crater fields ------------------------------------------------

def _crater_kernels(r, size):
    """Height and albedo profiles of a crater of radius r px in a size x size
    kernel centred at (0, 0) with wrap-around: bowl, raised rim, ejecta."""
    yy = np.fft.fftfreq(size) * size
    xx = np.fft.fftfreq(size) * size
    rho = np.sqrt(yy[:, None] ** 2 + xx[None, :] ** 2) / r
    depth = 0.2 * r
    h = np.where(rho < 1.0, depth * (rho ** 2 - 1.0) + 0.06 * r, 0.0)
    h += 0.06 * r * np.exp(-((rho - 1.0) / 0.18) ** 2) * (rho >= 1.0)
    h += 0.024 * r * np.minimum(1.0, np.maximum(rho, 1.0) ** -3.0) * (rho >= 1.0)
    # Fresh craters: bright walls fading into a halo of ejecta, no hard edge.
    a = 0.5 * np.exp(-((rho - 0.8) / 0.5) ** 2) + 0.3 * np.exp(-np.maximum(rho - 1.0, 0) / 0.8)
    return h.astype(np.float32), a.astype(np.float32)


def _embed(kernel, shape):
    k = np.zeros(shape, np.float32)
    s = kernel.shape[0]
    half = s // 2
    # The kernel is centred at index 0 with wrap-around; copy its four corners.
    k[:half, :half] = kernel[:half, :half]
    k[:half, -half:] = kernel[:half, -half:]
    k[-half:, :half] = kernel[-half:, :half]
    k[-half:, -half:] = kernel[-half:, -half:]
    return k


def procedural_surface(seed, width=4096, cache=None):
    """A crater field: maria (smooth, dark, few craters) and highlands
    (bright, saturated with craters of a power-law size distribution),
    fresh craters with bright ejecta. Cached as .npz under `cache`."""
    path = None
    if cache:
        os.makedirs(cache, exist_ok=True)
        path = os.path.join(cache, f"crater_field_{seed}_{width}.npz")
        if os.path.exists(path):
            d = np.load(path)
            return Surface(f"procedural {seed}", d["albedo"].astype(np.float32),
                           d["east"].astype(np.float32), d["north"].astype(np.float32))
    rng = np.random.default_rng([seed, 424242])
    h_px, w_px = width // 2, width
    shape = (h_px, w_px)
    # Maria: smooth blobs of low-frequency noise.
    low = ndimage.gaussian_filter(rng.normal(size=(h_px // 16, w_px // 16)), 6, mode="wrap")
    low = (low - low.mean()) / (low.std() + 1e-6)
    mare_cut = rng.uniform(-0.2, 0.9)
    mare = 1.0 / (1.0 + np.exp(-(low - mare_cut) * 4.0))
    mare = ndimage.zoom(mare, 16, order=1)[:h_px, :w_px].astype(np.float32)
    highland_density = rng.uniform(0.6, 1.4)
    height = np.zeros(shape, np.float32)
    bright = np.zeros(shape, np.float32)
    radii = [1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96]
    for r in radii:
        # Cumulative count above r goes as r^-2: per scale step of about
        # sqrt(2) to 1.5, the density of centres per pixel below.
        density = highland_density * 0.03 / (r * r)
        count = rng.poisson(density * h_px * w_px)
        if count == 0:
            continue
        ys = rng.integers(0, h_px, count)
        xs = rng.integers(0, w_px, count)
        keep = rng.random(count) > 0.85 * mare[ys, xs]
        ys, xs = ys[keep], xs[keep]
        depth_scale = rng.uniform(0.4, 1.2, ys.size).astype(np.float32)
        fresh = (rng.random(ys.size) < 0.05).astype(np.float32) * rng.uniform(0.3, 1.0, ys.size)
        imp_h = np.zeros(shape, np.float32)
        imp_a = np.zeros(shape, np.float32)
        np.add.at(imp_h, (ys, xs), depth_scale)
        np.add.at(imp_a, (ys, xs), fresh.astype(np.float32))
        size = int(2 * math.ceil(r * 4) + 1)
        kh, ka = _crater_kernels(r, size)
        height += np.fft.irfft2(np.fft.rfft2(imp_h) * np.fft.rfft2(_embed(kh, shape)), s=shape).astype(np.float32)
        bright += np.fft.irfft2(np.fft.rfft2(imp_a) * np.fft.rfft2(_embed(ka, shape)), s=shape).astype(np.float32)
    # Saturated highlands: crater over crater, fine roughness on top.
    height += ndimage.gaussian_filter(rng.normal(size=shape).astype(np.float32), 0.8) * 0.15
    base = (0.62 + 0.06 * ndimage.gaussian_filter(rng.normal(size=shape).astype(np.float32), 3)
            * 3.0) * (1 - mare) + rng.uniform(0.25, 0.35) * mare
    albedo = base * (1.0 + 0.5 * np.tanh(bright)) - 0.02 * np.tanh(height / 4.0)
    albedo = np.clip(albedo, 0.05, 1.0).astype(np.float32)
    # Slopes per map pixel; heights are in map pixels, so rise over run.
    north = -np.gradient(height, axis=0)
    east = np.gradient(height, axis=1)
    if path:
        np.savez(path + ".tmp.npz", albedo=albedo.astype(np.float16), east=east.astype(np.float16),
                 north=north.astype(np.float16))
        os.replace(path + ".tmp.npz", path)
    return Surface(f"procedural {seed}", albedo, east, north)


class FlatSurface:
    """One albedo everywhere: nothing to restore but noise and blur."""

    name = "flat"
    relief = None
    levels = [np.full((64, 128), 0.6, np.float32)]
    width = 128

    def sample(self, lat, lon, level):
        return np.full(lat.shape, 0.6, np.float32)


class PatternSurface(Surface):
    """Content that is not the moon but may fill a host's rectangle: a
    checkerboard, stripes, blocks or letters on a plain ground. The network
    must leave such content as it is, neither texturing nor darkening it."""

    def __init__(self, seed, kind=None):
        from PIL import ImageDraw, ImageFont

        rng = np.random.default_rng(seed)
        kind = kind or ("checker", "stripes", "blocks", "text")[int(rng.integers(0, 4))]
        w, h = 2048, 1024
        lo, hi = sorted(rng.uniform(0.15, 0.9, 2))
        if kind == "checker":
            cell = int(rng.integers(12, 160))
            yy, xx = np.mgrid[0:h, 0:w]
            albedo = np.where(((yy // cell) + (xx // cell)) % 2 == 0, lo, hi).astype(np.float32)
        elif kind == "stripes":
            period = rng.uniform(16, 240)
            yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
            a = rng.uniform(0, math.pi)
            albedo = np.where(np.sin((xx * math.cos(a) + yy * math.sin(a)) * 2 * math.pi / period) > 0,
                              lo, hi).astype(np.float32)
        else:
            img = Image.new("L", (w, h), int(lo * 255))
            draw = ImageDraw.Draw(img)
            if kind == "blocks":
                for _ in range(int(rng.integers(10, 60))):
                    x, y = rng.uniform(0, w), rng.uniform(0, h)
                    bw, bh = rng.uniform(10, 200, 2)
                    draw.rectangle([x, y, x + bw, y + bh], fill=int(rng.uniform(lo, hi) * 255))
            else:
                try:
                    font = ImageFont.truetype("DejaVuSans-Bold.ttf", int(rng.integers(40, 160)))
                except OSError:
                    font = ImageFont.load_default()
                for k in range(int(rng.integers(3, 8))):
                    word = "".join(chr(int(rng.integers(65, 91))) for _ in range(int(rng.integers(2, 7))))
                    draw.text((rng.uniform(0, w * 0.8), rng.uniform(0, h * 0.85)), word,
                              fill=int(hi * 255), font=font)
            albedo = np.asarray(img, np.float32) / 255.0
        super().__init__(f"pattern {kind}", albedo)
