"""Random moon scenes: one disc, the host's rectangle around it, the ground
truth and the capture, for training pairs and for the held-out frames."""

import math

import numpy as np

import occluders
import render
import terrain

ROI_ALIGN = 8
# Share of scenes with something in front of the disc.
SHARE_OCCLUDED = 0.12


def round_rect(x, y, w, h):
    """The rectangle as the library uses it: each value rounded down to a
    multiple of 8."""
    a = ROI_ALIGN
    return x // a * a, y // a * a, w // a * a, h // a * a


def scene_params(rng, *, kind="near", diameter=None, min_d=160, max_d=1000):
    """kind: "near" (near side with libration), "far" (far side), "flat"
    (a disc of uniform albedo: nothing to restore but noise and blur), or
    the name of another surface ("body", "procedural", "soft") whose map
    the caller hands to render_scene."""
    d = diameter or math.exp(rng.uniform(math.log(min_d), math.log(max_d)))
    view = render.random_view(rng, far_side=(kind == "far"))
    # Ground truths of several sharpnesses: the map at full or reduced
    # resolution, sometimes a slight optical softness on top; a few discs
    # with hardly any detail so that smooth stays smooth.
    if rng.random() < 0.5:
        bias = 0.0
    else:
        bias = rng.uniform(0.5, 1.5)
    if kind != "flat" and rng.random() < 0.05:
        bias = rng.uniform(3.0, 5.0)
    truth_blur = rng.uniform(0.3, 0.8) if rng.random() < 0.3 else 0.0
    margin = rng.uniform(0.04, 0.25) * d
    aspect = rng.uniform(0.9, 1.1) if rng.random() < 0.3 else 1.0
    side_w = d + 2 * margin
    side_h = side_w * aspect
    # The host's rectangle is not exactly centred on the disc.
    jx, jy = rng.uniform(-0.05, 0.05, 2) * d
    # Relief from the terrain's slopes, so that the terminator carries the
    # shadows of its craters; some discs keep the plain albedo.
    relief = rng.uniform(0.5, 2.0) if rng.random() < 0.75 else 0.0
    processing = None
    u = rng.random()
    if u < 0.12:
        processing = "jpeg"
    elif u < 0.24:
        processing = "denoise"
    elif u < 0.32:
        processing = "sharpen"
    # The phone's tone curve, on the truth as on the capture: the picture
    # the same phone would make with perfect optics and no noise.
    tone = rng.uniform(0.0, 1.0) if rng.random() < 0.3 else 0.0
    # Branches, wires, a roof or a cloud's edge in front of the disc.
    occluder = None
    if rng.random() < SHARE_OCCLUDED:
        occluder = occluders.KINDS[int(rng.integers(0, len(occluders.KINDS)))]
    return dict(kind=kind, diameter=d, view=view, level_bias=bias, truth_blur=truth_blur,
                side_w=side_w, side_h=side_h, jitter=(jx, jy), capture=render.random_capture_params(rng),
                exposure_draw=rng.random(), exposure_u=rng.random(), relief=relief,
                processing=processing, processing_strength=rng.random(), tone=tone,
                occluder=occluder, occluder_seed=int(rng.integers(0, 2 ** 31)))


def render_scene(moon, rng, p, frame_size=None, origin=None, surface=None, capture_model=None):
    """Renders a scene. With frame_size = (h, w) and origin (x, y) of the
    host rectangle in the frame, the whole frame is rendered; without, only
    the rounded rectangle and a 16-pixel pad around it.

    Returns dict with truth (uint8), capture (uint8), lon (degrees or NaN),
    disc (cx, cy, r) in the returned image, the host rectangle (x, y, w, h)
    and the rounded rectangle in that image, the occluder's coverage (or
    None) and the capture's point-spread function. capture_model, when
    given, is called with the truth in DN and the sky level and returns
    (truth, capture, psf) in place of the training capture."""
    d = p["diameter"]
    r = d / 2
    rw, rh = int(round(p["side_w"])), int(round(p["side_h"]))
    if frame_size is None:
        pad = 16
        ox, oy = pad + int(rng.integers(0, 8)), pad + int(rng.integers(0, 8))
        rect = (ox, oy, rw, rh)
        rr = round_rect(*rect)
        size = (rr[1] + rr[3] + pad, rr[0] + rr[2] + pad)
    else:
        size = frame_size
        rect = (origin[0], origin[1], rw, rh)
        rr = round_rect(*rect)
    cx = rect[0] + rw / 2 + p["jitter"][0]
    cy = rect[1] + rh / 2 + p["jitter"][1]
    surface = _FlatMap() if p["kind"] == "flat" else (moon if surface is None else surface)
    # Large discs are supersampled less: the library shrinks them anyway.
    ss = 2 if r < 500 else 1
    lat = []
    img, lon = render.render_disc(surface, size, cx, cy, r, level_bias=p["level_bias"],
                                  supersample=ss, relief=p.get("relief", 0.0), latitudes=lat,
                                  **p["view"])
    img = render.blur(img, p["truth_blur"])
    peak = max(float(img.max()), 1e-3)
    alpha = None
    if p.get("occluder"):
        img, alpha = occluders.compose(np.random.default_rng(p["occluder_seed"]), img, (cx, cy, r),
                                       p["occluder"], peak)
    target = (170 + 80 * p["exposure_u"]) if p["exposure_draw"] < 0.85 else (260 + 60 * p["exposure_u"])
    truth_dn = img * (target / peak)
    sky = p["capture"]["sky"]
    if capture_model is None:
        cap = render.capture(rng, truth_dn, **p["capture"])
        if p.get("processing"):
            cap = render.camera_processing(rng, cap, p["processing"], p["processing_strength"])
        truth_f = truth_dn + sky
        if p.get("tone", 0.0) > 0.0:
            cap = np.floor(render.tone_curve(cap.astype(np.float32), p["tone"]) + 0.5).astype(np.uint8)
            truth_f = render.tone_curve(truth_f, p["tone"])
        truth = np.clip(np.floor(truth_f + 0.5), 0, 255).astype(np.uint8)
        psf = dict(kind=p["capture"].get("blur_kind", "gauss"), size=p["capture"]["blur_sigma"],
                   angle=p["capture"].get("blur_angle", 0.0))
    else:
        truth, cap, psf = capture_model(truth_dn, sky)
    return dict(truth=truth, capture=cap, lon=lon, lat=lat[0], disc=(cx, cy, r), rect=rect, rounded=rr,
                occluder=alpha, psf=psf)


_FlatMap = terrain.FlatSurface


def band_mask(lon):
    lo, hi = render.HELD_OUT_LON
    with np.errstate(invalid="ignore"):
        return (lon >= lo) & (lon <= hi)


def held_out_mask(lon):
    """Lunar terrain that training never sees: the near-side band and
    everything beyond the mean limb (the far side)."""
    with np.errstate(invalid="ignore"):
        return band_mask(lon) | (np.abs(lon) > 90.0)
