"""Moon discs rendered from the lunar map, and the way a phone captures them.

A ground truth is an orthographic view of the map (sub-observer point with a
few degrees of libration, rotation on the sky, phase lighting) on a dark sky.
A capture is the ground truth through optics, sensor and 8-bit output:
blur of several shapes, sometimes a downscale and upscale or a digital zoom,
shot and read noise from nearly none to high, sky noise, quantisation and
clipping. All values are in 8-bit units (DN), kept
as float until quantised.
"""

import math
import os
import subprocess

import numpy as np
from PIL import Image
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))

# Longitudes (degrees east) of the near-side band kept out of training: held-
# out figures are measured on it.
HELD_OUT_LON = (10.0, 35.0)


def map_path():
    return subprocess.check_output([os.path.join(HERE, "fetch_map.sh")], text=True).strip()


class MoonMap:
    """The equirectangular map (longitude 0 in the middle) as a pyramid of
    area-averaged levels, so that a small disc samples a prefiltered map."""

    def __init__(self, path=None):
        img = Image.open(path or map_path()).convert("L")
        level = np.asarray(img, dtype=np.float32) / 255.0
        self.levels = [level]
        while level.shape[0] > 64:
            h, w = level.shape[0] // 2 * 2, level.shape[1] // 2 * 2
            level = level[:h, :w].reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
            self.levels.append(level)

    def sample(self, lat, lon, level):
        """Bilinear samples at latitude/longitude (radians) from one level."""
        m = self.levels[min(level, len(self.levels) - 1)]
        h, w = m.shape
        x = (lon / (2 * math.pi) + 0.5) * w - 0.5
        y = (0.5 - lat / math.pi) * h - 0.5
        x = np.mod(x, w)
        # Wrap in longitude: one extra column on the right.
        ext = np.concatenate([m, m[:, :1]], axis=1)
        y = np.clip(y, 0, h - 1)
        return ndimage.map_coordinates(ext, [y, x], order=1, mode="nearest")


def render_disc(moon, size, cx, cy, radius, *, lat0=0.0, lon0=0.0, rotation=0.0, phase=0.0,
                sun_angle=0.0, lommel=0.5, level_bias=0.0, supersample=2, relief=0.0, latitudes=None):
    """Renders a lit disc on a black sky into a size = (h, w) float image in
    [0, 1] (relative radiance; 1 = brightest possible albedo, face-on sun).

    Angles are in degrees: (lat0, lon0) the sub-observer point, rotation the
    disc's turn on the sky, phase the Sun-Moon-observer angle (0 full),
    sun_angle the direction of the Sun on the sky. lommel blends Lambert
    (0) with a flatter Lommel-Seeliger law (1). Returns (image, longitude in
    degrees per pixel or NaN off the disc); with a list as latitudes, the
    latitude of each pixel is appended to it."""
    h, w = size
    ss = supersample
    ys = (np.arange(h * ss, dtype=np.float32) + 0.5) / ss - 0.5
    xs = (np.arange(w * ss, dtype=np.float32) + 0.5) / ss - 0.5
    u = (xs[None, :] - cx) / radius
    v = -(ys[:, None] - cy) / radius
    u, v = np.broadcast_arrays(u, v)
    rho2 = u * u + v * v
    inside = rho2 < 1.0
    ui, vi = u[inside], v[inside]
    zi = np.sqrt(np.maximum(0.0, 1.0 - ui * ui - vi * vi))

    # Sky rotation of the disc, then inverse orthographic projection.
    t = math.radians(rotation)
    x = ui * math.cos(t) - vi * math.sin(t)
    y = ui * math.sin(t) + vi * math.cos(t)
    p0, l0 = math.radians(lat0), math.radians(lon0)
    lat = np.arcsin(np.clip(zi * math.sin(p0) + y * math.cos(p0), -1, 1))
    lon = l0 + np.arctan2(x, zi * math.cos(p0) - y * math.sin(p0))
    lon = (lon + math.pi) % (2 * math.pi) - math.pi

    # Map level: about one map sample per rendered sample at the centre.
    per_px = (moon.levels[0].shape[1] / (2 * math.pi)) / (radius * ss)
    level = max(0.0, math.log2(max(per_px, 1e-6)) + level_bias)
    lo = int(math.floor(level))
    frac = level - lo
    albedo = moon.sample(lat, lon, lo)
    if frac > 1e-3:
        albedo = (1 - frac) * albedo + frac * moon.sample(lat, lon, lo + 1)

    # Phase lighting in the view frame (x right, y up, z to the observer).
    a, b = math.radians(phase), math.radians(sun_angle)
    s = np.array([math.sin(a) * math.cos(b), math.sin(a) * math.sin(b), math.cos(a)], np.float32)
    nu, nv, nz = ui, vi, zi
    relief_map = getattr(moon, "relief", None)
    if relief > 0 and relief_map is not None:
        # Tilt the normal by the terrain's slopes: east and north at the
        # point, in the disc's rotated frame, back to the view frame.
        se, sn = moon.slopes(lat, lon, lo)
        se = se * relief
        sn = sn * relief
        pole = np.array([0.0, math.cos(p0), math.sin(p0)], np.float32)
        px, py, pz = x, y, zi
        ex, ey, ez = pole[1] * pz - pole[2] * py, pole[2] * px - pole[0] * pz, pole[0] * py - pole[1] * px
        norm = np.maximum(np.sqrt(ex * ex + ey * ey + ez * ez), 1e-6)
        ex, ey, ez = ex / norm, ey / norm, ez / norm
        qx, qy, qz = py * ez - pz * ey, pz * ex - px * ez, px * ey - py * ex
        mx, my, mz = px - se * ex - sn * qx, py - se * ey - sn * qy, pz - se * ez - sn * qz
        norm = np.maximum(np.sqrt(mx * mx + my * my + mz * mz), 1e-6)
        mx, my, mz = mx / norm, my / norm, mz / norm
        nu = mx * math.cos(t) + my * math.sin(t)
        nv = -mx * math.sin(t) + my * math.cos(t)
        nz = mz
    mu0 = nu * s[0] + nv * s[1] + nz * s[2]
    # Where the unperturbed surface is dark, the tilt cannot light it.
    mu0 = np.maximum(mu0, 0.0) * (ui * s[0] + vi * s[1] + zi * s[2] > -0.02)
    lambert = mu0
    ls = 2.0 * mu0 / (mu0 + np.maximum(zi, 1e-3))
    shade = (1 - lommel) * lambert + lommel * np.minimum(ls, 1.0)

    full = np.zeros((h * ss, w * ss), np.float32)
    full[inside] = albedo * shade
    lon_full = np.full((h * ss, w * ss), np.nan, np.float32)
    lon_full[inside] = np.degrees(lon)
    img = full.reshape(h, ss, w, ss).mean(axis=(1, 3))
    lon_img = lon_full[ss // 2::ss, ss // 2::ss]
    if latitudes is not None:
        lat_full = np.full((h * ss, w * ss), np.nan, np.float32)
        lat_full[inside] = np.degrees(lat)
        latitudes.append(lat_full[ss // 2::ss, ss // 2::ss])
    return img, lon_img


def blur(img, sigma):
    return ndimage.gaussian_filter(img, sigma, mode="nearest") if sigma > 0 else img


def psf_kernel(kind, size, angle=0.0):
    """The optics' point-spread function, normalised to sum 1: "gauss"
    (sigma size), "halo" (a Gaussian core with a wide faint skirt, as seeing
    and scattered light give; core sigma size), "disc" (defocus, radius
    size) or "motion" (a shaken phone: a line of length size at angle
    degrees, slightly soft)."""
    if kind == "gauss":
        r = int(math.ceil(3.5 * size))
        yy, xx = np.mgrid[-r:r + 1, -r:r + 1].astype(np.float32)
        k = np.exp(-(xx * xx + yy * yy) / (2 * size * size))
    elif kind == "halo":
        r = int(math.ceil(10 * size))
        yy, xx = np.mgrid[-r:r + 1, -r:r + 1].astype(np.float32)
        rr = xx * xx + yy * yy
        k = np.exp(-rr / (2 * size * size)) + 0.04 * np.exp(-rr / (2 * (3.5 * size) ** 2))
    elif kind == "disc":
        r = int(math.ceil(size)) + 2
        yy, xx = np.mgrid[-r:r + 1, -r:r + 1].astype(np.float32)
        k = np.clip(size + 0.5 - np.sqrt(xx * xx + yy * yy), 0.0, 1.0)
        k = ndimage.gaussian_filter(k, 0.5)
    else:
        r = int(math.ceil(size / 2)) + 3
        k = np.zeros((2 * r + 1, 2 * r + 1), np.float32)
        t = math.radians(angle)
        for s in np.linspace(-size / 2, size / 2, max(2, int(size * 4))):
            x, y = r + s * math.cos(t), r + s * math.sin(t)
            x0, y0 = int(math.floor(x)), int(math.floor(y))
            fx, fy = x - x0, y - y0
            k[y0, x0] += (1 - fx) * (1 - fy)
            k[y0, x0 + 1] += fx * (1 - fy)
            k[y0 + 1, x0] += (1 - fx) * fy
            k[y0 + 1, x0 + 1] += fx * fy
        k = ndimage.gaussian_filter(k, 0.6)
    return (k / k.sum()).astype(np.float32)


def optics(img, p):
    """The capture parameters' blur on an image."""
    kind = p.get("blur_kind", "gauss")
    if kind == "gauss":
        return blur(img, p["blur_sigma"])
    k = psf_kernel(kind, p["blur_sigma"], p.get("blur_angle", 0.0))
    from scipy import signal
    pad = k.shape[0] // 2
    x = np.pad(img, pad, mode="edge")
    return signal.fftconvolve(x, k, mode="valid").astype(np.float32)


def capture(rng, truth, *, blur_sigma, gain, read_noise, resample=None, sky=4.0, sky_noise=1.0,
            exposure=1.0, clip_level=255.0, blur_kind="gauss", blur_angle=0.0, zoom=None):
    """A phone-like 8-bit capture of a ground truth in DN (float array).
    With zoom, the sensor's grid is that much coarser than the picture's:
    the noise is drawn there and upscaled with the picture, so that it is
    as coarse as the zoom."""
    x = optics(truth * exposure, dict(blur_kind=blur_kind, blur_sigma=blur_sigma, blur_angle=blur_angle))
    if resample is not None and resample > 1.0:
        h, w = x.shape
        small = Image.fromarray(x.astype(np.float32), mode="F").resize(
            (max(1, int(round(w / resample))), max(1, int(round(h / resample)))), Image.BILINEAR)
        x = np.asarray(small.resize((w, h), Image.BICUBIC), np.float32)
    h, w = x.shape
    coarse = zoom is not None and zoom > 1.0
    if coarse:
        sw, sh = max(1, int(round(w / zoom))), max(1, int(round(h / zoom)))
        x = np.asarray(Image.fromarray(x.astype(np.float32), mode="F").resize((sw, sh), Image.BOX),
                       np.float32)
        dark = np.asarray(Image.fromarray((truth < 1.0).astype(np.float32), mode="F").resize(
            (sw, sh), Image.BOX), np.float32) > 0.5
    else:
        dark = truth < 1.0
    x = x + sky
    # Shot noise (gain DN per electron) and read noise; the sky gets its own.
    electrons = np.maximum(x, 0.0) / gain
    x = rng.poisson(electrons).astype(np.float32) * gain
    x = x + rng.normal(0.0, read_noise, x.shape).astype(np.float32)
    x = x + sky_noise * rng.normal(0.0, 1.0, x.shape).astype(np.float32) * dark
    if coarse:
        x = np.asarray(Image.fromarray(x, mode="F").resize((w, h), Image.BICUBIC), np.float32)
    x = np.minimum(x, clip_level)
    return np.clip(np.floor(x + 0.5), 0, 255).astype(np.uint8)


def random_view(rng, *, far_side=False, libration=7.0):
    lat0 = rng.uniform(-libration, libration)
    lon0 = rng.uniform(-libration, libration) + (180.0 if far_side else 0.0)
    return dict(lat0=lat0, lon0=lon0, rotation=rng.uniform(-180, 180),
                phase=rng.uniform(0, 90) if rng.random() < 0.8 else 0.0,
                sun_angle=rng.uniform(-180, 180), lommel=rng.uniform(0.2, 1.0))


def log_uniform(rng, lo, hi):
    return float(math.exp(rng.uniform(math.log(lo), math.log(hi))))


def random_capture_params(rng):
    """Noise from nearly none to a dim, high-gain capture, weighted toward
    the low noise of a bright moon (log-uniform); blur of several shapes;
    sometimes a digital zoom whose noise is coarser than the pixels."""
    u = rng.random()
    kind = "gauss" if u < 0.5 else "halo" if u < 0.7 else "disc" if u < 0.85 else "motion"
    size = dict(gauss=rng.uniform(0.6, 2.5), halo=rng.uniform(0.6, 1.8), disc=rng.uniform(0.8, 3.0),
                motion=rng.uniform(1.5, 7.0))[kind]
    return dict(blur_sigma=size, blur_kind=kind, blur_angle=rng.uniform(0, 180),
                gain=log_uniform(rng, 0.003, 0.4),
                read_noise=log_uniform(rng, 0.3, 3.0),
                resample=rng.uniform(1.2, 2.0) if rng.random() < 0.2 else None,
                zoom=rng.uniform(1.2, 3.0) if rng.random() < 0.2 else None,
                sky=rng.uniform(2.0, 16.0),
                sky_noise=log_uniform(rng, 0.05, 2.0),
                clip_level=255.0)


def exposure_for(rng, truth_peak):
    """Gain from radiance to DN: the bright limb at 170..250 DN, sometimes
    over 255 so that the brightest parts clip."""
    target = rng.uniform(170, 250) if rng.random() < 0.85 else rng.uniform(260, 320)
    return target / max(truth_peak, 1e-3)


def tone_curve(dn, strength):
    """A phone's tone curve on DN in [0, 255]: shadows lifted and highlights
    rolled off, strength 0 (none) to 1; it keeps 0 and 255."""
    x = np.clip(dn, 0.0, 255.0) / 255.0
    g = 1.0 / (1.0 + 0.6 * strength)
    lifted = x ** g
    s = lifted + 0.5 * strength * lifted * (1.0 - lifted) * (lifted - 0.5)
    return (np.clip(s, 0.0, 1.0) * 255.0).astype(np.float32)


def camera_processing(rng, capture_u8, kind, strength):
    """What a phone may do after the sensor: "jpeg" (quality 60..95 from
    strength 0..1), "denoise" (edge-preserving smoothing that flattens
    fine texture, light to heavy) or "sharpen" (unsharp mask with its
    halo)."""
    import cv2

    if kind == "jpeg":
        quality = int(round(95 - 35 * strength))
        ok, enc = cv2.imencode(".jpg", capture_u8, [cv2.IMWRITE_JPEG_QUALITY, quality])
        return cv2.imdecode(enc, cv2.IMREAD_GRAYSCALE) if ok else capture_u8
    if kind == "denoise":
        u = rng.random()
        if u < 0.4:
            d = int(rng.integers(3, 10))
            return cv2.bilateralFilter(capture_u8, d, 4 + 36 * strength, 1 + 5 * strength)
        if u < 0.7:
            return cv2.fastNlMeansDenoising(capture_u8, None, 1.5 + 8.5 * strength, 7, 21)
        # A light median, as some phones run on the raw picture.
        return cv2.medianBlur(capture_u8, 3)
    if kind == "sharpen":
        f = capture_u8.astype(np.float32)
        sharp = f + (0.2 + 1.3 * strength) * (f - ndimage.gaussian_filter(f, rng.uniform(0.6, 2.5)))
        return np.clip(np.floor(sharp + 0.5), 0, 255).astype(np.uint8)
    return capture_u8
