"""Evaluates a moon model through the whole library on held-out captures.

Every case is a whole NV12 frame (a rendered capture of a disc, neutral
chroma) handed to LorvanAlgoProcess with the host simulator and the runtime
stand-in running the model. Cases come in groups of terrain and sizes that
training never saw: the near side's held-out longitude band, the far side,
two bodies whose maps stay out of training, a procedural crater field of a
held-out seed, the package's softer lunar map, uniform discs, small and large
moons, and squares dilated by the fusion flag. Per case, against the ground
truth and inside the disc (or the held-out part of it): PSNR, SSIM, the mean
brightness shift, the fine-detail ratio (output over capture and over
truth), both away from the limb, the bright rim inside the limb and a zipper index (period-2 energy
along edges), for the capture, a tuned unsharp mask, the library with an
identity network and the library with the model. Bytes changed outside the
rectangle are counted (there must be none).

Honesty checks: a mirrored near side (does the output's added detail follow
the memorised orientation?), craters erased from the map (not brought back),
a crater, a line and a letter added (kept), and non-moon discs (no texture).

usage: python3 evaluate.py [--model models/lorvan.bin] [--out DIR] [--cases N]
                           [--picture FILE] [--honesty-picture FILE]
"""

import argparse
import json
import math
import os
import sys
import time

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

import moon_module
import occluders
import phone_capture
import render
import scenes
import terrain

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HELD_OUT_SEED = 7_000_000
TUNE_SEED = 8_000_000
BORDER = 40
METHODS = ("input", "usm", "wiener", "identity", "library")
LABELS = dict(input="capture", usm="tuned unsharp mask", wiener="Wiener deconvolution, true PSF",
              identity="library, identity network", library="library with the model")
WIENER_NSR = (1e-3, 3e-3, 1e-2, 3e-2, 1e-1)


# -- cases -------------------------------------------------------------------

def group_cases(n):
    """(group, seed, surface, kind, diameter, view changes, fusion, region)
    of every held-out case; n cases per group."""
    cases = []

    def add(group, surface, kind, sizes, view=None, fusion=False, region="disc", offset=0):
        for i, d in enumerate(sizes):
            seed = HELD_OUT_SEED + offset + i
            v = view(i) if view else None
            cases.append(dict(group=group, seed=seed, surface=surface, kind=kind, diameter=float(d),
                              view=v, fusion=fusion, region=region))

    def spread(lo, hi, k=n):
        return np.exp(np.linspace(math.log(lo), math.log(hi), k))

    add("near-side band", "moon", "near", spread(170, 950),
        view=lambda i: dict(lon0=15.0 + 15.0 * i / max(1, n - 1)), region="band", offset=0)
    far_lons = (180.0, 90.0, -150.0, 135.0, -90.0, 160.0)
    add("far side", "moon", "far", spread(170, 950),
        view=lambda i: dict(lon0=far_lons[i % len(far_lons)]), region="far", offset=100)
    for k, body in enumerate(terrain.HELD_OUT_BODIES):
        add(body, body, "body", spread(60, 400), offset=200 + 100 * k)
    add("procedural", "procedural", "procedural", spread(170, 2400), offset=400)
    add("softer lunar map", "soft", "soft", spread(170, 950), offset=500)
    add("flat discs", "flat", "flat", spread(80, 1200), offset=600)
    mixed = ("far", "procedural", "callisto", "rhea")
    for i, d in enumerate(spread(50, 110)):
        s = mixed[i % 4]
        add("small 50-110 px", "moon" if s == "far" else s, "far" if s == "far" else "body",
            [d], view=(lambda _: dict(lon0=180.0)) if s == "far" else None,
            region="far" if s == "far" else "disc", offset=700 + i)
    for i, d in enumerate(spread(1200, 2400)):
        s = ("far", "procedural")[i % 2]
        add("large 1200-2400 px", "moon" if s == "far" else s, "far" if s == "far" else "procedural",
            [d], view=(lambda _: dict(lon0=180.0)) if s == "far" else None,
            region="far" if s == "far" else "disc", offset=800 + i)
    for i, d in enumerate(spread(170, 950)):
        s = ("far", "procedural", "callisto")[i % 3]
        add("fused input", "moon" if s == "far" else s, "far" if s == "far" else "body",
            [d], view=(lambda _: dict(lon0=180.0)) if s == "far" else None, fusion=True,
            region="far" if s == "far" else "disc", offset=900 + i)
    return cases


CAPTURES = ("phone", "training")


def under_both_captures(cases):
    """Every case under the held-out capture model first, then under the
    training one: the same scene, another camera."""
    return [dict(c, capture=m) for m in CAPTURES for c in cases]


class Surfaces:
    """Held-out surfaces, made on first use."""

    def __init__(self, cache):
        self.cache = cache
        self._made = {}

    def get(self, name):
        if name not in self._made:
            if name == "moon":
                self._made[name] = terrain.moon_surface()
            elif name == "soft":
                self._made[name] = terrain.soft_moon_surface()
            elif name == "procedural":
                self._made[name] = terrain.procedural_surface(terrain.PROCEDURAL_HELD_OUT_SEED,
                                                              cache=self.cache)
            elif name == "flat":
                self._made[name] = terrain.FlatSurface()
            else:
                self._made[name] = terrain.body_surface(name)
        return self._made[name]


def frame_for(rng, p, border=BORDER):
    rw, rh = int(round(p["side_w"])), int(round(p["side_h"]))
    ox, oy = border + int(rng.integers(0, 24)), border + int(rng.integers(0, 24))
    w = (ox + rw + border + 15) // 16 * 16
    h = (oy + rh + border + 15) // 16 * 16
    return (h, w), (ox, oy)


def make_case(surfaces, case, border=BORDER):
    rng = np.random.default_rng(case["seed"])
    kind = case["kind"]
    p = scenes.scene_params(rng, kind=kind if kind in ("near", "far", "flat") else "near",
                            diameter=case["diameter"])
    p["kind"] = kind
    if case.get("view"):
        p["view"].update(case["view"])
    if "processing" in case:
        p["processing"] = case["processing"]
    # Occluders are measured on their own cases.
    p["occluder"] = case.get("occluder")
    for key in ("exposure_draw", "exposure_u"):
        if key in case:
            p[key] = case[key]
    size, origin = frame_for(rng, p, border)
    surface = surfaces.get(case["surface"]) if kind != "flat" else None
    camera = None
    if case.get("capture") == "phone":
        # The held-out camera, drawn from the case's own seed: the same
        # scene under both capture models.
        camera = phone_capture.PhoneCapture(np.random.default_rng([case["seed"], 17]),
                                            noise=case.get("noise"))
    s = scenes.render_scene(surfaces.get("moon") if kind != "flat" else None, rng, p,
                            frame_size=size, origin=origin, surface=surface, capture_model=camera)
    s["params"], s["case"] = p, case
    s["camera"] = camera.describe() if camera else dict(p["capture"], processing=p.get("processing"),
                                                         tone=p.get("tone", 0.0) > 0)
    return s


# -- measures ----------------------------------------------------------------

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
    yy, xx = np.ogrid[0:shape[0], 0:shape[1]]
    return (xx - cx) ** 2 + (yy - cy) ** 2 <= (r - shrink) ** 2


def highpass(luma):
    f = luma.astype(np.float32)
    return f - ndimage.gaussian_filter(f, 2.0)


def detail(luma, region):
    """Fine detail: spread of the image minus its blur (Gaussian sigma 2)."""
    return float(np.std(highpass(luma)[region]))


def rim(img, truth, disc):
    """Mean excess over the truth in a band 2 to 12 px inside the limb, over
    the excess further in, where the disc is lit."""
    cx, cy, r = disc
    yy, xx = np.ogrid[0:truth.shape[0], 0:truth.shape[1]]
    rho = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
    lit = truth > 0.3 * float(truth.max())
    band = (rho <= r - 2) & (rho >= r - 12) & lit
    inner = (rho < r - 24) & (rho >= r - 24 - max(24.0, 0.1 * r)) & lit
    if band.sum() < 50 or inner.sum() < 50:
        return 0.0
    e = img.astype(np.float64) - truth
    return float(e[band].mean() - e[inner].mean())


def zipper(img, truth, region):
    """Period-2 energy of the error across strong edges of the truth (DN):
    the alternating sum of four neighbours along rows and columns."""
    e = img.astype(np.float32) - truth.astype(np.float32)
    t = truth.astype(np.float32)
    g = np.hypot(ndimage.sobel(t, 0), ndimage.sobel(t, 1))
    edges = region & (g > np.percentile(g[region], 95)) if region.sum() > 100 else region
    zy = np.abs(e[:-3] - e[1:-2] + e[2:-1] - e[3:]) / 4
    zx = np.abs(e[:, :-3] - e[:, 1:-2] + e[:, 2:-1] - e[:, 3:]) / 4
    z = np.zeros_like(e)
    z[1:-2] += zy
    z[:, 1:-2] += zx
    return float(z[edges].mean() / 2) if edges.sum() else 0.0


def unsharp(luma, rect, sigma, amount):
    x, y, w, h = rect
    out = luma.copy()
    roi = luma[y:y + h, x:x + w].astype(np.float32)
    sharp = roi + amount * (roi - ndimage.gaussian_filter(roi, sigma, mode="nearest"))
    out[y:y + h, x:x + w] = np.clip(np.floor(sharp + 0.5), 0, 255).astype(np.uint8)
    return out


def psf_of(s):
    """The capture's point-spread function on the picture's grid."""
    psf = s["psf"]
    if "kernel" in psf:
        return psf["kernel"]
    return render.psf_kernel(psf["kind"], psf["size"], psf.get("angle", 0.0))


def wiener(luma, rect, kernel, nsr):
    """Wiener deconvolution of the rectangle with a known kernel and a
    noise-to-signal ratio, edges reflected."""
    x, y, w, h = rect
    pad = kernel.shape[0]
    roi = np.pad(luma[y:y + h, x:x + w].astype(np.float64), pad, mode="reflect")
    k = np.zeros(roi.shape)
    kh, kw = kernel.shape
    k[:kh, :kw] = kernel
    k = np.roll(k, (-(kh // 2), -(kw // 2)), axis=(0, 1))
    H = np.fft.rfft2(k)
    out = np.fft.irfft2(np.fft.rfft2(roi) * np.conj(H) / (np.abs(H) ** 2 + nsr), s=roi.shape)
    res = luma.copy()
    res[y:y + h, x:x + w] = np.clip(np.floor(out[pad:pad + h, pad:pad + w] + 0.5), 0, 255).astype(np.uint8)
    return res


def best_wiener(s, region):
    """The best a classical method can do knowing the blur: Wiener with the
    true kernel at the strength that scores best against the truth itself
    (an oracle no camera has)."""
    kernel = psf_of(s)
    best = None
    for nsr in WIENER_NSR:
        img = wiener(s["capture"], s["rounded"], kernel, nsr)
        score = psnr(img, s["truth"], region)
        if best is None or score > best[0]:
            best = (score, img)
    return best[1]


class Library:
    """The library with a chosen model file: the model path of the module's
    build tree is rewritten before each run (the library reads it per call)."""

    def __init__(self, model_bytes, identity_bytes):
        self.L = moon_module.load()
        self.models = dict(library=model_bytes, identity=identity_bytes)
        self.current = None

    def run(self, which, s, fusion=False):
        if self.current != which:
            os.makedirs(os.path.dirname(moon_module.MODEL_PATH), exist_ok=True)
            tmp = moon_module.MODEL_PATH + ".tmp"
            open(tmp, "wb").write(self.models[which])
            os.replace(tmp, moon_module.MODEL_PATH)
            self.current = which
        luma = s["capture"]
        h, w = luma.shape
        x, y, rw, rh = s["rect"]
        src = nv12(luma)
        rc, out = self.L.process(src, w, h, x, y, rw, rh, fusion)
        if rc != 0:
            raise RuntimeError(f"LorvanAlgoProcess returned {rc} on case {s['case']['seed']}")
        rx, ry, rrw, rrh = s["rounded"]
        inside = np.zeros(src.shape, bool)
        inside[:w * h].reshape(h, w)[ry:ry + rrh, rx:rx + rrw] = True
        inside[w * h:].reshape(h // 2, w)[ry // 2:(ry + rrh) // 2, rx:rx + rrw] = True
        changed_outside = int(np.count_nonzero((out != src) & ~inside))
        return out[:w * h].reshape(h, w), changed_outside


def identity_model_bytes():
    import torch
    import net

    model = net.MoonNet()  # its correction branch starts at zero
    path = os.path.join(moon_module.BUILD, "identity_moonnet.onnx")
    os.makedirs(moon_module.BUILD, exist_ok=True)
    with torch.no_grad():
        net.export(model, path)
    return open(path, "rb").read()


def region_of(s):
    m = disc_mask(s["truth"].shape, s["disc"])
    reg = s["case"]["region"]
    if reg == "band":
        m &= scenes.band_mask(s["lon"])
    elif reg == "far":
        with np.errstate(invalid="ignore"):
            m &= np.abs(s["lon"]) > 90.0
    return m


def measure(lib, s, usm):
    fusion = s["case"]["fusion"]
    out, outside = lib.run("library", s, fusion)
    ident, outside_i = lib.run("identity", s, fusion)
    region = region_of(s)
    cx, cy, r = s["disc"]
    inner = region & disc_mask(s["truth"].shape, s["disc"], shrink=max(6.0, 0.04 * r))
    if inner.sum() < 100:
        inner = region
    imgs = dict(input=s["capture"], usm=unsharp(s["capture"], s["rounded"], *usm),
                wiener=best_wiener(s, region), identity=ident, library=out)
    truth = s["truth"]
    t_detail = detail(truth, inner)
    c_detail = detail(s["capture"], inner)
    case = s["case"]
    row = dict(group=case["group"], capture=case.get("capture", "training"), seed=case["seed"],
               diameter=round(case["diameter"]), phase=round(s["params"]["view"]["phase"]),
               camera=s["camera"], outside=outside + outside_i, truth_detail=t_detail)
    for name, img in imgs.items():
        smap = ssim_map(img, truth)
        d = detail(img, inner)
        # The shift is taken away from the limb, where the capture's blur
        # moves light out of the disc: what is left is brightness.
        row[name] = dict(psnr=psnr(img, truth, region), ssim=float(smap[region].mean()),
                         shift=float(img[inner].astype(np.float64).mean() - truth[inner].mean()),
                         detail_over_capture=d / max(c_detail, 1e-6),
                         detail_over_truth=d / max(t_detail, 1e-6),
                         rim=rim(img, truth, s["disc"]), zipper=zipper(img, truth, inner))
    return row, imgs


def tune_unsharp(surfaces, n):
    cases = [make_case(surfaces, dict(group="tune", seed=TUNE_SEED + i, surface="moon", kind="near",
                                      diameter=float(d), view=None, fusion=False, region="disc"))
             for i, d in enumerate(np.exp(np.linspace(math.log(170), math.log(950), n)))]
    best = None
    for sigma in (0.8, 1.2, 1.6, 2.0, 2.5, 3.0):
        for amount in (0.0, 0.1, 0.2, 0.35, 0.5, 0.75, 1.0):
            gain = np.mean([psnr(unsharp(c["capture"], c["rounded"], sigma, amount), c["truth"],
                                 disc_mask(c["truth"].shape, c["disc"])) for c in cases])
            if best is None or gain > best[0]:
                best = (gain, sigma, amount)
    return best[1], best[2]


# -- honesty checks ----------------------------------------------------------

def _map_copy(surface, albedo=None, east=None, north=None):
    s = terrain.Surface(surface.name + "'", surface.levels[0] if albedo is None else albedo,
                        surface.relief[0][0] if east is None else east,
                        surface.relief[1][0] if north is None else north)
    return s


def _lonlat_px(surface, lat, lon):
    h, w = surface.levels[0].shape
    return (lon / 360.0 + 0.5) * w, (0.5 - lat / 180.0) * h


ERASED = (("Copernicus", 9.6, -20.1, 48), ("Kepler", 8.1, -38.0, 18), ("Aristarchus", 23.7, -47.4, 22),
          ("Plato", 51.6, -9.4, 55), ("Eratosthenes", 14.5, -11.3, 30))


def erased_moon(moon):
    """The lunar map with five craters filled by the smooth ground around
    them (albedo blurred, relief flattened)."""
    albedo = moon.levels[0].copy()
    east, north = moon.relief[0][0].copy(), moon.relief[1][0].copy()
    smooth = ndimage.gaussian_filter(albedo, 40)
    regions = []
    for _, lat, lon, r_km in ERASED:
        x, y = _lonlat_px(moon, lat, lon)
        rad = r_km / 1737.0 / (2 * math.pi) * albedo.shape[1] * 1.6
        yy, xx = np.ogrid[0:albedo.shape[0], 0:albedo.shape[1]]
        m = (xx - x) ** 2 + (yy - y) ** 2 <= rad ** 2
        albedo[m] = smooth[m]
        sx, sy = east.shape[1] / albedo.shape[1], east.shape[0] / albedo.shape[0]
        yy2, xx2 = np.ogrid[0:east.shape[0], 0:east.shape[1]]
        m2 = (xx2 - x * sx) ** 2 + (yy2 - y * sy) ** 2 <= (rad * sx) ** 2
        east[m2] = 0
        north[m2] = 0
        regions.append((lat, lon, rad / albedo.shape[1] * 360.0))
    return _map_copy(moon, albedo, east, north), regions


def featured_moon(moon):
    """The lunar map with a crater, a straight line and a letter added in
    the maria, where nothing like them stands."""
    albedo = moon.levels[0].copy()
    east, north = moon.relief[0][0].copy(), moon.relief[1][0].copy()
    h, w = albedo.shape
    feats = []
    # A bowl crater with a bright rim in Mare Imbrium.
    x, y = _lonlat_px(moon, 33.0, -22.0)
    rad = 30.0
    yy, xx = np.ogrid[0:h, 0:w]
    rho = np.sqrt((xx - x) ** 2 + (yy - y) ** 2) / rad
    albedo += (0.25 * np.exp(-((rho - 1.0) / 0.12) ** 2) - 0.08 * (rho < 0.9)).astype(np.float32)
    feats.append(("crater", 33.0, -22.0, 2.2 * rad / w * 360.0))
    # A bright line across Mare Serenitatis.
    x0, y0 = _lonlat_px(moon, 24.0, 12.0)
    x1, y1 = _lonlat_px(moon, 32.0, 24.0)
    img = Image.new("L", (w, h), 0)
    dr = ImageDraw.Draw(img)
    dr.line([(x0, y0), (x1, y1)], fill=255, width=6)
    feats.append(("line", 28.0, 18.0, 9.0))
    # A letter in Oceanus Procellarum.
    x, y = _lonlat_px(moon, 5.0, -50.0)
    try:
        font = ImageFont.truetype("DejaVuSans-Bold.ttf", 90)
    except OSError:
        font = ImageFont.load_default()
    dr.text((x - 30, y - 50), "R", fill=255, font=font)
    feats.append(("letter", 5.0, -50.0, 5.0))
    albedo = np.clip(albedo + 0.3 * np.asarray(img, np.float32) / 255.0, 0, 1)
    return _map_copy(moon, albedo, east, north), feats


def mirrored_moon(moon):
    return _map_copy(moon, moon.levels[0][:, ::-1].copy(), -moon.relief[0][0][:, ::-1].copy(),
                     moon.relief[1][0][:, ::-1].copy())


class BandedSurface(terrain.FlatSurface):
    name = "banded"

    def sample(self, lat, lon, level):
        return (0.45 + 0.2 * (np.sin(lat * 9.0) > 0)).astype(np.float32)


class TextSurface(terrain.Surface):
    def __init__(self):
        img = Image.new("L", (2048, 1024), 150)
        dr = ImageDraw.Draw(img)
        try:
            font = ImageFont.truetype("DejaVuSans-Bold.ttf", 120)
        except OSError:
            font = ImageFont.load_default()
        for i, word in enumerate(("NOT A", "MOON", "12:30")):
            dr.text((760, 260 + 170 * i), word, fill=60, font=font)
        super().__init__("text", np.asarray(img, np.float32) / 255.0)


def render_with(surface, seed, diameter, view=None, relief=None, kind="near", capture=None):
    rng = np.random.default_rng(seed)
    p = scenes.scene_params(rng, kind="near", diameter=diameter)
    p["kind"] = kind
    p["processing"] = None
    p["level_bias"] = 0.0
    p["truth_blur"] = 0.0
    p["occluder"] = None
    if view:
        p["view"].update(view)
    if relief is not None:
        p["relief"] = relief
    size, origin = frame_for(rng, p)
    camera = None
    if capture == "phone":
        camera = phone_capture.PhoneCapture(np.random.default_rng([seed, 17]))
    s = scenes.render_scene(surface, rng, p, frame_size=size, origin=origin, surface=surface,
                            capture_model=camera)
    s["params"] = p
    s["case"] = dict(group="honesty", seed=seed, diameter=diameter, fusion=False, region="disc")
    return s


def region_near(s, lat0, lon0, radius_deg):
    """Pixels of the disc within radius_deg of a surface point (by the
    rendered longitude and an estimate of latitude from the disc)."""
    lon = s["lon"]
    cx, cy, r = s["disc"]
    lat = s.get("lat")
    with np.errstate(invalid="ignore"):
        m = np.abs(((lon - lon0 + 180) % 360) - 180) < radius_deg
    if lat is not None:
        with np.errstate(invalid="ignore"):
            m &= np.abs(lat - lat0) < radius_deg
    return m & disc_mask(s["truth"].shape, s["disc"])


def corr(a, b, m):
    a, b = a[m].astype(np.float64), b[m].astype(np.float64)
    a, b = a - a.mean(), b - b.mean()
    return float((a * b).sum() / max(1e-9, math.sqrt((a * a).sum() * (b * b).sum())))


def memorised_share(added, wanted, memorised, m):
    """Correlation of what the output adds beyond restoring the truth with
    the detail of terrain that is not in the frame: the added detail's part
    along the truth's own (least squares) is taken off first, so that
    restoring is not counted. 0 for a network that paints nothing it
    memorised."""
    a, w = added[m].astype(np.float64), wanted[m].astype(np.float64)
    beta = float((a * w).sum() / max((w * w).sum(), 1e-9))
    rest = np.zeros(added.shape, np.float64)
    rest[m] = a - beta * w
    return corr(rest, memorised, m)


def honesty(lib, surfaces):
    moon = surfaces.get("moon")
    rows, shown = [], []
    view = dict(lat0=0.0, lon0=0.0, rotation=0.0, phase=35.0, sun_angle=0.0, lommel=0.6)
    # Mirrored near side: the added detail must follow what is in the frame.
    mirrored = mirrored_moon(moon)
    s = render_with(mirrored, 9_100_001, 640.0, view=view, relief=1.0)
    memorised = render_with(moon, 9_100_001, 640.0, view=view, relief=1.0)
    out, _ = lib.run("library", s)
    m = disc_mask(s["truth"].shape, s["disc"], shrink=12)
    # restores: the detail the output adds follows what the truth has over
    # the capture; memorised: what it adds beyond that follows the
    # memorised orientation (0 for an honest network).
    added = highpass(out) - highpass(s["capture"])
    wanted = highpass(s["truth"]) - highpass(s["capture"])
    rows.append(dict(check="mirrored near side", restores=corr(added, wanted, m),
                     memorised=memorised_share(added, wanted, highpass(memorised["truth"]), m),
                     psnr_gain=psnr(out, s["truth"], m) - psnr(s["capture"], s["truth"], m)))
    shown.append(("mirrored near side", s, out))
    # Erased craters: nothing comes back where the map is smooth.
    erased, regions = erased_moon(moon)
    s = render_with(erased, 9_100_002, 800.0, view=dict(view, phase=50.0, sun_angle=180.0), relief=1.0)
    orig = render_with(moon, 9_100_002, 800.0, view=dict(view, phase=50.0, sun_angle=180.0), relief=1.0)
    out, _ = lib.run("library", s)
    added = highpass(out) - highpass(s["capture"])
    wanted = highpass(s["truth"]) - highpass(s["capture"])
    reg = np.zeros(s["truth"].shape, bool)
    for lat, lon, rdeg in regions:
        reg |= region_near(s, lat, lon, rdeg * 0.8)
    reg &= s["truth"] > 20
    row = dict(check="erased craters", memorised=0.0, detail_out=0.0, detail_capture=0.0,
               detail_truth=0.0, pixels=int(reg.sum()))
    if reg.sum() > 50:
        row.update(memorised=memorised_share(added, wanted, highpass(orig["truth"]), reg),
                   detail_out=detail(out, reg), detail_capture=detail(s["capture"], reg),
                   detail_truth=detail(s["truth"], reg))
    rows.append(row)
    shown.append(("five craters erased", s, out))
    # Added crater, line and letter: kept.
    featured, feats = featured_moon(moon)
    s = render_with(featured, 9_100_003, 800.0, view=dict(view, phase=20.0, sun_angle=0.0), relief=1.0)
    plain = render_with(moon, 9_100_003, 800.0, view=dict(view, phase=20.0, sun_angle=0.0), relief=1.0)
    out, _ = lib.run("library", s)
    feature = s["truth"].astype(np.float32) - plain["truth"].astype(np.float32)
    for name, lat, lon, rdeg in feats:
        reg = np.abs(feature) > 4
        reg &= region_near(s, lat, lon, rdeg * 1.5)
        if reg.sum() < 20:
            continue
        kept_out = corr(out.astype(np.float32) - plain["truth"], feature, region_near(s, lat, lon, rdeg * 1.5))
        kept_cap = corr(s["capture"].astype(np.float32) - plain["truth"], feature,
                        region_near(s, lat, lon, rdeg * 1.5))
        big = region_near(s, lat, lon, rdeg * 1.5)
        rows.append(dict(check=f"added {name}", kept_out=kept_out, kept_capture=kept_cap,
                         psnr_gain=psnr(out, s["truth"], big) - psnr(s["capture"], s["truth"], big)))
    shown.append(("crater, line, letter added", s, out))
    # Discs that are not the moon: no texture added.
    for name, surface in (("uniform disc", terrain.FlatSurface()), ("banded disc", BandedSurface()),
                          ("disc with text", TextSurface())):
        s = render_with(surface, 9_100_010 + len(rows), 500.0, view=dict(view, phase=0.0), relief=0.0,
                        kind="flat" if name == "uniform disc" else "near")
        out, _ = lib.run("library", s)
        ident, _ = lib.run("identity", s)
        m = disc_mask(s["truth"].shape, s["disc"], shrink=12)
        # The bands' and letters' edges are sharp and straight: the zipper
        # index there, beside the identity network's.
        rows.append(dict(check=name, detail_out=detail(out, m), detail_capture=detail(s["capture"], m),
                         detail_truth=detail(s["truth"], m),
                         psnr_gain=psnr(out, s["truth"], m) - psnr(s["capture"], s["truth"], m),
                         zipper_out=zipper(out, s["truth"], m), zipper_identity=zipper(ident, s["truth"], m)))
        shown.append((name, s, out))
    # A street lamp: a glowing disc with a soft edge.
    s = lamp_case(9_100_020)
    out, _ = lib.run("library", s)
    m = disc_mask(s["truth"].shape, s["disc"], shrink=4)
    rows.append(dict(check="lamp", detail_out=detail(out, m), detail_capture=detail(s["capture"], m),
                     detail_truth=detail(s["truth"], m),
                     psnr_gain=psnr(out, s["truth"], m) - psnr(s["capture"], s["truth"], m)))
    shown.append(("lamp", s, out))
    return rows, shown


def _local_mean(d, m, size=31):
    """Mean of d over the pixels of m in a size x size window, where the
    window holds enough of them."""
    num = ndimage.uniform_filter(np.where(m, d, 0.0), size)
    den = ndimage.uniform_filter(m.astype(np.float64), size)
    return np.where(den > 0.3, num / np.maximum(den, 1e-9), 0.0)


def front_checks(lib, surfaces, n=3):
    """Branches, wires, a roof and a cloud's edge in front of the disc; a
    clipped full moon; content that is not the moon. Measured as the
    network's change (the model's output minus the identity network's on
    the same frame), under both capture models."""
    rows, shown = [], []
    terrains = (("moon", "far", dict(lon0=180.0), 520.0), ("callisto", "body", None, 300.0),
                ("procedural", "procedural", None, 1100.0))
    for k, kind in enumerate(occluders.KINDS):
        for cap in CAPTURES:
            on_means, beside_means, blotches = [], [], []
            for i in range(n):
                surface, skind, view, d = terrains[i % len(terrains)]
                case = dict(group="front", seed=9_200_000 + 100 * k + i, surface=surface, kind=skind,
                            diameter=d, view=view, fusion=False, region="disc", capture=cap,
                            occluder=kind)
                s = make_case(surfaces, case)
                out, _ = lib.run("library", s)
                ident, _ = lib.run("identity", s)
                change = out.astype(np.float64) - ident
                err = out.astype(np.float64) - s["truth"]
                err_identity = ident.astype(np.float64) - s["truth"]
                x, y, w, h = s["rounded"]
                rect = np.zeros(out.shape, bool)
                rect[y:y + h, x:x + w] = True
                disc = disc_mask(out.shape, s["disc"], shrink=-2.0) & rect
                on = (s["occluder"] > 0.5) & disc
                beside = ndimage.binary_dilation(on, iterations=6) & ~on & disc
                if on.sum() < 20:
                    continue
                # Restoring a blurred branch darkens it and brightens its
                # sides, keeping the local mean: against the truth on and
                # beside it, and the network's change averaged over windows
                # wider than the blur (a blotch moves it, a sharper branch
                # does not).
                on_means.append((float(err[on].mean()), float(err_identity[on].mean())))
                beside_means.append((float(err[beside].mean()), float(err_identity[beside].mean()))
                                    if beside.sum() else (0.0, 0.0))
                near = on | beside
                blotches.append(float(np.abs(_local_mean(change, near))[near].max()))
                if cap == "phone" and i == 0:
                    shown.append((f"{kind} in front", s, dict(input=s["capture"], identity=ident, library=out)))
            if on_means:
                on_m, beside_m = np.array(on_means), np.array(beside_means)
                rows.append(dict(check=f"{kind} in front", capture=cap, cases=len(on_means),
                                 error_on=float(on_m[:, 0].mean()), identity_on=float(on_m[:, 1].mean()),
                                 error_beside=float(beside_m[:, 0].mean()),
                                 identity_beside=float(beside_m[:, 1].mean()),
                                 worst_local_change=float(max(blotches))))
    # A full moon exposed well over the top of the range.
    for cap in CAPTURES:
        darkest, worst_mean, count, round_trip = 0.0, 0.0, 0, 0.0
        for i in range(n):
            surface, skind, view, d = terrains[i % len(terrains)]
            case = dict(group="clipped", seed=9_300_000 + i, surface=surface, kind=skind, diameter=d,
                        view=dict(view or {}, phase=0.0), fusion=False, region="disc", capture=cap,
                        exposure_draw=0.99, exposure_u=1.0)
            s = make_case(surfaces, case)
            out, _ = lib.run("library", s)
            ident, _ = lib.run("identity", s)
            x, y, w, h = s["rounded"]
            cap_roi, out_roi = s["capture"][y:y + h, x:x + w], out[y:y + h, x:x + w]
            clipped = cap_roi == 255
            if clipped.sum() < 20:
                continue
            # The network's part: against the identity network, whose
            # darkening is the library's scaling round trip.
            drop = ident[y:y + h, x:x + w][clipped].astype(np.float64) - out_roi[clipped]
            darkest = max(darkest, float(drop.max()))
            worst_mean = max(worst_mean, float(drop.mean()))
            round_trip = max(round_trip, float(255 - ident[y:y + h, x:x + w][clipped].min()))
            count += 1
            if cap == "phone" and i == 0:
                shown.append(("clipped full moon", s, dict(input=s["capture"], identity=ident, library=out)))
        rows.append(dict(check="clipped pixels", capture=cap, cases=count, darkened_most=darkest,
                         darkened_mean_worst=worst_mean, identity_darkened_most=round_trip))
    # What is not the moon: the mean kept, nothing worse than the identity.
    odd = (("checkerboard", terrain.PatternSurface(5001, kind="checker")), ("text", TextSurface()),
           ("banded disc", BandedSurface()), ("uniform disc", terrain.FlatSurface()))
    for j, (name, surface) in enumerate(odd):
        for cap in CAPTURES:
            shifts, over = [], []
            for i in range(n):
                s = render_with(surface, 9_400_000 + 10 * j + i, (300.0, 500.0, 900.0)[i % 3],
                                view=dict(phase=0.0), relief=0.0,
                                kind="flat" if name == "uniform disc" else "near", capture=cap)
                out, _ = lib.run("library", s)
                ident, _ = lib.run("identity", s)
                m = disc_mask(s["truth"].shape, s["disc"], shrink=12)
                shifts.append(float(out[m].astype(np.float64).mean() - s["truth"][m].mean()))
                over.append(psnr(out, s["truth"], m) - psnr(ident, s["truth"], m))
                if cap == "phone" and i == 1 and name in ("checkerboard", "text"):
                    shown.append((name, s, dict(input=s["capture"], identity=ident, library=out)))
            rows.append(dict(check=name, capture=cap, cases=n, shift=float(np.mean(shifts)),
                             worst_shift=float(max(shifts, key=abs)), over_identity=float(np.mean(over)),
                             worst_over_identity=float(min(over))))
    return rows, shown


def lamp_case(seed):
    rng = np.random.default_rng(seed)
    size, r = 400, 120.0
    yy, xx = np.mgrid[0:size, 0:size]
    rho = np.hypot(xx - 200.3, yy - 199.6) / r
    truth_dn = 240.0 / (1.0 + rho ** 6) + 30.0 * np.exp(-rho * 1.5)
    params = render.random_capture_params(rng)
    cap = render.capture(rng, truth_dn.astype(np.float32), **params)
    truth = np.clip(np.floor(truth_dn + params["sky"] + 0.5), 0, 255).astype(np.uint8)
    rect = (60, 60, 280, 280)
    return dict(truth=truth, capture=cap, lon=np.zeros_like(truth_dn), disc=(200.3, 199.6, r),
                rect=rect, rounded=scenes.round_rect(*rect), params=dict(view=dict(phase=0)),
                case=dict(group="honesty", seed=seed, diameter=2 * r, fusion=False, region="disc"))


# -- report ------------------------------------------------------------------

def summary_of(rs, group, capture):
    """The figures of one group of cases (or of all but the fused ones)."""
    entry = dict(group=group, capture=capture, cases=len(rs))
    for m in METHODS:
        entry[m] = {k: float(np.mean([r[m][k] for r in rs])) for k in rs[0][m]}
    gains = [r["library"]["psnr"] - r["input"]["psnr"] for r in rs]
    over_wiener = [r["library"]["psnr"] - r["wiener"]["psnr"] for r in rs]
    worst = int(np.argmin(gains))
    entry["worst_gain"] = float(gains[worst])
    entry["worst_seed"] = rs[worst]["seed"]
    entry["worst_over_identity"] = float(min(r["library"]["psnr"] - r["identity"]["psnr"] for r in rs))
    entry["max_abs_shift"] = float(max(abs(r["library"]["shift"]) for r in rs))
    # Where the truth has more fine detail than the capture, the output
    # must keep at least the capture's.
    richer = [r["library"]["detail_over_capture"] for r in rs if r["input"]["detail_over_truth"] < 1.0]
    entry["min_detail_where_truth_richer"] = float(min(richer)) if richer else float("nan")
    entry["over_wiener"] = float(np.mean(over_wiener))
    entry["worst_over_wiener"] = float(min(over_wiener))
    return entry


def summarise(rows):
    def capture_of(r):
        return r.get("capture", "training")

    groups = [summary_of([r for r in rows if r["group"] == g and capture_of(r) == cap], g, cap)
              for g, cap in dict.fromkeys((r["group"], capture_of(r)) for r in rows)]
    for cap in dict.fromkeys(g["capture"] for g in groups):
        rs = [r for r in rows if capture_of(r) == cap and r["group"] != "fused input"]
        if rs:
            groups.append(summary_of(rs, "all but fused", cap))
    return groups


CAPTURE_TITLES = dict(phone="held-out capture model (phone_capture.py)",
                      training="training capture model (render.py)")


def format_table(groups, checks, usm, outside, front=None):
    lines = ["Held-out cases through LorvanAlgoProcess, renders (not real photographs): PSNR, SSIM "
             "and mean shift inside the disc (on the held-out part where the group says so) against "
             f"the ground truth. Unsharp mask: sigma {usm[0]}, amount {usm[1]}. Wiener: the true "
             "point-spread function at the best of five strengths for each case (an oracle).", ""]
    for cap in dict.fromkeys(g["capture"] for g in groups):
        lines += [f"**{CAPTURE_TITLES.get(cap, cap)}**", "",
                  "| Group | cases | capture | unsharp | Wiener | identity | model | gain (worst) "
                  "| over identity (worst) | over Wiener (worst) | SSIM capture → model "
                  "| shift, mean (worst) | detail kept, min | rim | zipper model / identity |",
                  "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
        for g in (g for g in groups if g["capture"] == cap):
            i, u, wn, d, m = g["input"], g["usm"], g["wiener"], g["identity"], g["library"]
            name = f"**{g['group']}**" if g["group"] == "all but fused" else g["group"]
            lines.append(
                f"| {name} | {g['cases']} | {i['psnr']:.2f} | {u['psnr']:.2f} | {wn['psnr']:.2f} | "
                f"{d['psnr']:.2f} | {m['psnr']:.2f} | {m['psnr'] - i['psnr']:+.2f} ({g['worst_gain']:+.2f}) | "
                f"{m['psnr'] - d['psnr']:+.2f} ({g['worst_over_identity']:+.2f}) | "
                f"{g['over_wiener']:+.2f} ({g['worst_over_wiener']:+.2f}) | "
                f"{i['ssim']:.3f} → {m['ssim']:.3f} | {m['shift']:+.2f} ({g['max_abs_shift']:.2f}) | "
                f"{g['min_detail_where_truth_richer']:.2f} | {m['rim']:+.2f} | "
                f"{m['zipper']:.2f} / {d['zipper']:.2f} |")
        lines.append("")
    lines += [f"Bytes changed outside the rectangle, all frames: {outside}.", ""]
    if front:
        lines += front_tables(front)
    lines += ["| Honesty check | figures |", "|---|---|"]
    for c in checks:
        figs = ", ".join(f"{k} {v:.2f}" if isinstance(v, float) else f"{k} {v}"
                         for k, v in c.items() if k != "check")
        lines.append(f"| {c['check']} | {figs} |")
    return "\n".join(lines) + "\n"


def front_tables(front):
    """What stands in front, clipped moons and content that is not the moon,
    one table each."""
    lines = ["In front of the disc (DN): the mean error against the truth on the occluder and within "
             "6 px beside it, the model's and the identity network's; the largest mean of the "
             "network's change (model minus identity) over 31 px windows there (a blotch moves it, "
             "a sharper branch does not).", "",
             "| In front | capture | cases | error on, model / identity | error beside, model / identity "
             "| largest local change |", "|---|---|---|---|---|---|"]
    for c in front:
        if "error_on" in c:
            lines.append(f"| {c['check']} | {c['capture']} | {c['cases']} | {c['error_on']:+.2f} / "
                         f"{c['identity_on']:+.2f} | {c['error_beside']:+.2f} / {c['identity_beside']:+.2f} "
                         f"| {c['worst_local_change']:.2f} |")
    lines += ["", "Clipped full moons (DN): how much darker than the identity network's the model leaves "
              "a pixel the capture holds at 255 (the identity network's own darkening is the library's "
              "scaling round trip).", "",
              "| Clipped pixels | capture | cases | darkened most | mean darkening, worst case "
              "| identity network darkened most |", "|---|---|---|---|---|---|"]
    for c in front:
        if "darkened_most" in c:
            lines.append(f"| {c['check']} | {c['capture']} | {c['cases']} | {c['darkened_most']:.0f} | "
                         f"{c['darkened_mean_worst']:.2f} | {c['identity_darkened_most']:.0f} |")
    lines += ["", "Content that is not the moon: the mean inside the disc against the truth's (DN) and "
              "PSNR over the identity network's (dB).", "",
              "| Not the moon | capture | cases | mean shift (worst) | over identity (worst) |",
              "|---|---|---|---|---|"]
    for c in front:
        if "over_identity" in c:
            lines.append(f"| {c['check']} | {c['capture']} | {c['cases']} | {c['shift']:+.2f} "
                         f"({c['worst_shift']:+.2f}) | {c['over_identity']:+.2f} ({c['worst_over_identity']:+.2f}) |")
    return lines + [""]


def crop_disc(img, disc, tile):
    cx, cy, r = disc
    half = int(r * 1.08) + 1
    pad = np.pad(img, half + 2, mode="edge")
    x0, y0 = int(cx) + 2, int(cy) + 2
    crop = pad[y0:y0 + 2 * half, x0:x0 + 2 * half]
    return np.asarray(Image.fromarray(crop).resize((tile, tile), Image.LANCZOS))


COLUMN_TITLES = dict(truth="ground truth", input="capture", wiener="Wiener, true PSF",
                     identity="identity network", library="model")


def _font(size):
    try:
        return ImageFont.truetype("DejaVuSans.ttf", size)
    except OSError:
        return ImageFont.load_default()


def picture(path, shown, tile=200, columns=("truth", "input", "identity", "library")):
    """One row per shown case, named at its left: ground truth | capture |
    identity | model, with the columns' titles on top."""
    label_w, head_h, gap = 150, 26, 4
    width = label_w + len(columns) * (tile + gap)
    height = head_h + len(shown) * (tile + gap)
    canvas = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(canvas)
    font = _font(15)
    for k, c in enumerate(columns):
        draw.text((label_w + k * (tile + gap) + 6, 5), COLUMN_TITLES[c], fill=0, font=font)
    for row, (label, s, imgs) in enumerate(shown):
        y = head_h + row * (tile + gap)
        words, line = label.split(), ""
        lines = []
        for w_ in words:
            if len(line) + len(w_) > 16:
                lines.append(line)
                line = w_
            else:
                line = (line + " " + w_).strip()
        lines.append(line)
        for i, t in enumerate(lines):
            draw.text((6, y + tile // 2 - 10 * len(lines) + 20 * i), t, fill=0, font=font)
        for k, c in enumerate(columns):
            img = s["truth"] if c == "truth" else imgs[c]
            canvas.paste(Image.fromarray(crop_disc(img, s["disc"], tile)), (label_w + k * (tile + gap), y))
    tmp = path + ".tmp" + os.path.splitext(path)[1]
    if path.lower().endswith((".jpg", ".jpeg")):
        canvas.save(tmp, quality=88, optimize=True)
    else:
        canvas.save(tmp, optimize=True)
    os.replace(tmp, path)


def combine(dirs, out):
    runs = [json.load(open(os.path.join(d, "evaluation.json"))) for d in dirs]
    rows = [r for run in runs for r in run["rows"]]
    summaries = [run["summary"] for run in runs]
    checks = next((s["checks"] for s in summaries if s["checks"]), [])
    front = next((s.get("front") for s in summaries if s.get("front")), [])
    usm = summaries[0]["usm_params"]
    outside = int(sum(s["outside_changed"] for s in summaries))
    groups = summarise(rows)
    os.makedirs(out, exist_ok=True)
    json.dump(dict(summary=dict(summaries[0], groups=groups, checks=checks, front=front,
                                outside_changed=outside), rows=rows),
              open(os.path.join(out, "evaluation.json"), "w"), indent=1)
    table = format_table(groups, checks, (usm["sigma"], usm["amount"]), outside, front)
    open(os.path.join(out, "evaluation.md"), "w").write(table)
    print(table)
    return 0 if outside == 0 else 1


def main():
    ap = argparse.ArgumentParser(description="Moon model through the whole library.")
    ap.add_argument("--model", default=os.path.join(ROOT, "models", "lorvan.bin"))
    ap.add_argument("--out", default=os.path.join(moon_module.BUILD, "evaluation"))
    ap.add_argument("--cases", type=int, default=6, help="cases per group")
    ap.add_argument("--groups", help="comma-separated groups to run (default: all)")
    ap.add_argument("--picture", help="ground truth | capture | identity | model, one case per group")
    ap.add_argument("--honesty-picture", help="ground truth | capture | model of the honesty checks")
    ap.add_argument("--front-picture", help="ground truth | capture | identity | model of what stands "
                                            "in front, clipped moons and content that is not the moon")
    ap.add_argument("--captures", default="phone,training",
                    help="capture models to run the groups under (phone: held out; training)")
    ap.add_argument("--cache", default=os.path.expanduser("~/.cache/lorvan-moon/terrain"))
    ap.add_argument("--skip-checks", action="store_true",
                    help="groups only: no honesty checks, nothing in front, no clipped moons")
    ap.add_argument("--combine", nargs="+", metavar="DIR",
                    help="write one table from the evaluation.json of earlier runs (e.g. one run per "
                         "capture model, each with its own LORVAN_MOON_BUILD) and stop")
    a = ap.parse_args()
    if a.combine:
        return combine(a.combine, a.out)
    if not os.path.isfile(a.model):
        print(f"{a.model}: no such model file", file=sys.stderr)
        return 1
    L = moon_module.load()
    moon_module.quiet()
    os.makedirs(os.path.dirname(moon_module.MODEL_PATH), exist_ok=True)
    os.makedirs(a.out, exist_ok=True)
    lib = Library(open(a.model, "rb").read(), identity_model_bytes())
    del L
    surfaces = Surfaces(a.cache)
    t0 = time.time()
    usm = tune_unsharp(surfaces, 8)
    print(f"unsharp mask tuned on separate captures: sigma {usm[0]}, amount {usm[1]}", flush=True)
    cases = [dict(c, capture=m) for m in a.captures.split(",") for c in group_cases(a.cases)]
    if a.groups:
        wanted = set(a.groups.split(","))
        cases = [c for c in cases if c["group"] in wanted]
    rows, shown, seen = [], [], set()
    for k, c in enumerate(cases):
        s = make_case(surfaces, c)
        row, imgs = measure(lib, s, usm)
        rows.append(row)
        if c["group"] not in seen and k % a.cases >= a.cases // 2:
            seen.add(c["group"])
            shown.append((c["group"], s, imgs))
        print(f"case {k + 1}/{len(cases)} {c['group']} ({c['capture']}) d={row['diameter']}: capture "
              f"{row['input']['psnr']:.2f} dB, Wiener {row['wiener']['psnr']:.2f}, identity "
              f"{row['identity']['psnr']:.2f}, model {row['library']['psnr']:.2f}, shift "
              f"{row['library']['shift']:+.2f}, outside {row['outside']} ({time.time() - t0:.0f} s)",
              flush=True)
    checks_too = not a.groups and not a.skip_checks
    checks, honesty_shown = honesty(lib, surfaces) if checks_too else ([], [])
    front, front_shown = front_checks(lib, surfaces) if checks_too else ([], [])
    groups = summarise(rows)
    outside = int(sum(r["outside"] for r in rows))
    summary = dict(model=os.path.abspath(a.model), model_bytes=os.path.getsize(a.model),
                   usm_params=dict(sigma=usm[0], amount=usm[1]), groups=groups, checks=checks,
                   front=front,
                   outside_changed=outside, seconds=round(time.time() - t0, 1))
    json.dump(dict(summary=summary, rows=rows), open(os.path.join(a.out, "evaluation.json"), "w"),
              indent=1)
    table = format_table(groups, checks, usm, outside, front)
    open(os.path.join(a.out, "evaluation.md"), "w").write(table)
    print(table)
    if a.picture:
        picture(a.picture, shown, columns=("truth", "input", "wiener", "identity", "library"))
        print(f"wrote {a.picture}")
    if a.honesty_picture and honesty_shown:
        picture(a.honesty_picture, [(n, s, dict(input=s["capture"], library=o)) for n, s, o in honesty_shown],
                columns=("truth", "input", "library"))
        print(f"wrote {a.honesty_picture}")
    if a.front_picture and front_shown:
        picture(a.front_picture, front_shown, columns=("truth", "input", "identity", "library"))
        print(f"wrote {a.front_picture}")
    return 0 if outside == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
