"""A second way a phone may capture the moon, for evaluation only.

Written apart from render.py's capture and sharing none of its code or
parameters, so that a network trained on the first is judged on captures
it never saw the like of. Each part differs from the training capture in
kind, not only in amount:

- optics: a seeing-like Moffat profile, a defocus disc with a bright rim,
  a curved and unevenly paced motion trail, or a diffraction (Airy)
  pattern of a small aperture;
- sensor: a colour filter mosaic (RGGB, white-balanced) on a grid that a
  digital zoom may make coarser than the picture, shot noise from nearly
  none to high, read noise down to a tenth of a level, a row-wise fixed
  pattern and a black level clipped at zero;
- processing: demosaicing, upscaling of the zoomed grid (so the noise is
  spatially correlated), a filmic tone curve (on the truth as well),
  adaptive (Lee) or pyramid denoising, Laplacian or overshoot-limited
  sharpening, 10-bit then 8-bit quantisation and JPEG with its own tables.

PhoneCapture(rng) draws one camera; calling it with a truth in DN (float,
sky excluded) and the sky level gives (truth, capture, psf): the truth as
this phone would make it without blur or noise, the 8-bit capture and the
point-spread function on the picture's grid (for deconvolution baselines).
"""

import math

import cv2
import numpy as np
from scipy import ndimage, signal


def _grid(radius):
    r = int(math.ceil(radius))
    yy, xx = np.mgrid[-r:r + 1, -r:r + 1].astype(np.float64)
    return xx, yy


def moffat(fwhm, beta):
    alpha = fwhm / (2.0 * math.sqrt(2.0 ** (1.0 / beta) - 1.0))
    xx, yy = _grid(max(3.0, 4.0 * fwhm))
    return (1.0 + (xx * xx + yy * yy) / (alpha * alpha)) ** (-beta)


def defocus(radius):
    """A disc whose edge is brighter than its middle (spherical aberration),
    antialiased by 8x sampling."""
    n = 8
    r = int(math.ceil(radius)) + 1
    s = (np.arange((2 * r + 1) * n) + 0.5) / n - (r + 0.5)
    xx, yy = np.meshgrid(s, s)
    rho = np.hypot(xx, yy) / radius
    k = np.where(rho <= 1.0, 0.7 + 0.6 * rho ** 4, 0.0)
    return k.reshape(2 * r + 1, n, 2 * r + 1, n).mean(axis=(1, 3))


def motion(length, angle, curve, rng):
    """A trail along an arc, with the phone's speed changing along it."""
    r = int(math.ceil(length)) + 2
    k = np.zeros((2 * r + 1, 2 * r + 1))
    t = np.linspace(-0.5, 0.5, 200)
    speed = 1.0 + 0.8 * rng.uniform(-1, 1) * t
    dwell = 1.0 / np.maximum(speed, 0.2)
    a = math.radians(angle)
    x = length * t
    y = curve * length * (t * t - 1.0 / 12.0)
    px = r + x * math.cos(a) - y * math.sin(a)
    py = r + x * math.sin(a) + y * math.cos(a)
    np.add.at(k, (np.clip(np.round(py).astype(int), 0, 2 * r), np.clip(np.round(px).astype(int), 0, 2 * r)), dwell)
    return ndimage.uniform_filter(k, 2)


def airy(first_zero):
    """The diffraction pattern of a circular aperture whose first dark ring
    lies first_zero pixels out (from the pupil by a Fourier transform)."""
    n = 256
    # Pupil radius in frequency samples so that the first zero (1.22 l/D)
    # falls at first_zero pixels.
    rp = 1.22 * n / (2.0 * first_zero)
    f = np.fft.fftfreq(n) * n
    fx, fy = np.meshgrid(f, f)
    pupil = (np.hypot(fx, fy) <= rp).astype(np.float64)
    psf = np.abs(np.fft.fft2(pupil)) ** 2
    psf = np.fft.fftshift(psf)
    c = n // 2
    r = int(math.ceil(4 * first_zero))
    return psf[c - r:c + r + 1, c - r:c + r + 1]


def _norm(k):
    k = np.asarray(k, np.float64)
    return k / k.sum()


def convolve(img, kernel):
    p = kernel.shape[0] // 2
    x = np.pad(img, p, mode="reflect")
    return signal.fftconvolve(x, kernel, mode="valid")


def filmic(x, toe, shoulder):
    """A phone's tone curve on [0, 1]: a lifted toe and a soft shoulder,
    exactly 0 at 0 and 1 at 1."""
    def f(v):
        return v * (1.0 + toe) / (v + toe) * (1.0 + shoulder * v) / (1.0 + shoulder)
    return np.clip(f(np.clip(x, 0.0, 1.0)) / f(1.0), 0.0, 1.0)


def lee_denoise(img, sigma, window):
    m = ndimage.uniform_filter(img, window)
    v = np.maximum(ndimage.uniform_filter(img * img, window) - m * m, 0.0)
    k = v / (v + sigma * sigma + 1e-9)
    return m + k * (img - m)


def pyramid_denoise(img, threshold):
    """Soft thresholding of the two finest bands of a Gaussian pyramid."""
    out = img
    base = img
    bands = []
    for s in (0.8, 1.6):
        low = ndimage.gaussian_filter(base, s)
        bands.append(base - low)
        base = low
    out = base
    for b, t in zip(reversed(bands), (threshold * 0.5, threshold)):
        out = out + np.sign(b) * np.maximum(np.abs(b) - t, 0.0)
    return out


def laplacian_sharpen(img, amount):
    lap = ndimage.laplace(ndimage.gaussian_filter(img, 0.7))
    return img - amount * lap


def overshoot_sharpen(img, amount, radius):
    """Unsharp masking whose halo is cut at the local range, as phones do to
    hide it."""
    sharp = img + amount * (img - ndimage.gaussian_filter(img, radius))
    lo = ndimage.minimum_filter(img, 3)
    hi = ndimage.maximum_filter(img, 3)
    return np.clip(sharp, lo - 2.0, hi + 2.0)


class PhoneCapture:
    def __init__(self, rng, noise=None):
        """noise: None draws it from nearly none to high; "low" keeps it to a
        bright moon's (the common case)."""
        self.rng = rng
        u = rng.random()
        if u < 0.35:
            self.psf_name = "moffat"
            self.kernel = _norm(moffat(rng.uniform(1.2, 5.0), rng.uniform(1.6, 4.5)))
        elif u < 0.6:
            self.psf_name = "defocus"
            self.kernel = _norm(defocus(rng.uniform(0.8, 3.5)))
        elif u < 0.8:
            self.psf_name = "motion"
            self.kernel = _norm(motion(rng.uniform(2.0, 9.0), rng.uniform(0, 360), rng.uniform(-0.4, 0.4), rng))
        else:
            self.psf_name = "diffraction"
            self.kernel = _norm(airy(rng.uniform(1.0, 3.0)))
        self.zoom = rng.uniform(1.3, 4.0) if rng.random() < 0.4 else 1.0
        # Electrons per level: a bright moon at base sensitivity collects
        # thousands per pixel; a dim scene at high sensitivity a few.
        hi = 0.05 if noise == "low" else 0.5
        self.gain = math.exp(rng.uniform(math.log(0.002), math.log(hi)))
        self.read = math.exp(rng.uniform(math.log(0.1), math.log(2.5 if noise != "low" else 0.8)))
        self.rows = rng.uniform(0.0, 0.5)
        self.black = rng.uniform(0.5, 3.0)
        self.wb = (rng.uniform(1.6, 2.4), rng.uniform(1.3, 2.0))
        self.tone = (rng.uniform(0.05, 0.6), rng.uniform(0.0, 1.5)) if rng.random() < 0.6 else None
        v = rng.random()
        self.denoise = ("lee", rng.uniform(0.5, 4.0)) if v < 0.3 else \
            ("pyramid", rng.uniform(0.3, 3.0)) if v < 0.55 else None
        v = rng.random()
        self.sharpen = ("laplacian", rng.uniform(0.1, 1.0)) if v < 0.3 else \
            ("overshoot", rng.uniform(0.2, 1.5)) if v < 0.55 else None
        self.jpeg = int(rng.integers(70, 99)) if rng.random() < 0.5 else None

    def describe(self):
        return dict(psf=self.psf_name, zoom=round(self.zoom, 2), gain=round(self.gain, 4),
                    read=round(self.read, 2), tone=self.tone is not None,
                    denoise=self.denoise[0] if self.denoise else None,
                    sharpen=self.sharpen[0] if self.sharpen else None, jpeg=self.jpeg)

    def psf(self):
        """The blur on the picture's grid: the optics, then the zoomed
        sensor's pixel."""
        k = self.kernel
        if self.zoom > 1.0:
            n = int(math.ceil(self.zoom)) | 1
            box = np.ones((n, n))
            edge = (self.zoom - (n - 2)) / 2.0
            box[0, :] *= edge
            box[-1, :] *= edge
            box[:, 0] *= edge
            box[:, -1] *= edge
            k = signal.fftconvolve(k, box)
        return _norm(np.maximum(k, 0.0))

    def _tone(self, x):
        if self.tone is None:
            return x
        return 255.0 * filmic(x / 255.0, *self.tone)

    def __call__(self, truth_dn, sky):
        rng = self.rng
        scene = truth_dn.astype(np.float64) + sky
        truth = np.clip(np.floor(self._tone(np.minimum(scene, 255.0)) + 0.5), 0, 255).astype(np.uint8)
        h, w = scene.shape
        x = convolve(scene, self.kernel)
        # The sensor's grid: coarser than the picture under digital zoom.
        sw = max(8, int(round(w / self.zoom)) // 2 * 2)
        sh = max(8, int(round(h / self.zoom)) // 2 * 2)
        if (sw, sh) != (w, h):
            x = cv2.resize(x, (sw, sh), interpolation=cv2.INTER_AREA)
        # A grey moon through the mosaic: red and blue collect less and are
        # balanced back after the noise.
        sens = np.ones((sh, sw))
        sens[0::2, 0::2] = 1.0 / self.wb[0]
        sens[1::2, 1::2] = 1.0 / self.wb[1]
        e = np.maximum(x * sens, 0.0) / self.gain
        raw = rng.poisson(e) * self.gain
        raw = raw + rng.normal(0.0, self.read, raw.shape) + rng.normal(0.0, self.rows, (sh, 1))
        raw = np.clip(raw + self.black, 0.0, None) - self.black
        raw = np.clip(raw, 0.0, 255.0 * 4) / sens
        raw = np.minimum(raw, 255.0 * 1.02)
        mosaic = np.clip(np.round(raw * 4.0), 0, 1023).astype(np.uint16)
        bgr = cv2.cvtColor(mosaic, cv2.COLOR_BayerRG2BGR).astype(np.float64) / 4.0
        y = 0.114 * bgr[..., 0] + 0.587 * bgr[..., 1] + 0.299 * bgr[..., 2]
        if (sw, sh) != (w, h):
            y = cv2.resize(y, (w, h), interpolation=cv2.INTER_CUBIC)
        if self.denoise:
            kind, s = self.denoise
            y = lee_denoise(y, s, 5) if kind == "lee" else pyramid_denoise(y, s)
        y = self._tone(np.clip(y, 0.0, 255.0))
        if self.sharpen:
            kind, s = self.sharpen
            y = laplacian_sharpen(y, s) if kind == "laplacian" else overshoot_sharpen(y, s, 1.5)
        y = np.round(np.clip(y, 0, 255) * 4.0) / 4.0
        cap = np.clip(np.floor(y + 0.5), 0, 255).astype(np.uint8)
        if self.jpeg:
            ok, enc = cv2.imencode(".jpg", cap, [cv2.IMWRITE_JPEG_QUALITY, self.jpeg,
                                                 cv2.IMWRITE_JPEG_OPTIMIZE, 1])
            if ok:
                cap = cv2.imdecode(enc, cv2.IMREAD_GRAYSCALE)
        return truth, cap, dict(kernel=self.psf().astype(np.float32))
