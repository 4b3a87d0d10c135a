"""Writes the rendered night skies that the moon finder's tests search: the
lunar map lit at several phases on a dark sky, degraded as a phone camera
does (fixed seed), some with a street lamp and lit windows.

usage: python3 tests/tools/data/make_skies.py OUT_FOLDER
"""
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "moon_model"))
import render  # noqa: E402

# name, width, height, centre x, centre y, radius, phase (0 full), lamp and windows
SKIES = [
    ("half_moon", 800, 600, 400, 300, 100, 90, False),
    ("crescent", 800, 600, 330, 260, 110, 130, False),
    ("thin_crescent", 800, 600, 470, 200, 95, 150, False),
    ("moon_lamp_windows", 800, 600, 600, 150, 40, 20, True),
    ("moon_at_edge", 800, 600, 760, 300, 110, 10, False),
]


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    moon = render.MoonMap()
    for name, w, h, cx, cy, r, phase, town in SKIES:
        rng = np.random.default_rng(1)
        truth, _ = render.render_disc(moon, (h, w), cx, cy, r, rotation=10.0, phase=phase,
                                      sun_angle=200.0, lommel=0.7)
        truth *= 235.0 / max(float(truth.max()), 1e-6)
        y = render.capture(rng, truth, blur_sigma=1.2, gain=0.35, read_noise=2.5, sky=9.0,
                           sky_noise=1.5, resample=1.3).astype(np.float32)
        if town:
            yy, xx = np.mgrid[0:h, 0:w]
            d = np.hypot(xx - 150.0, yy - 420.0)
            lamp = np.where(d < 8, 255.0, 20 + 150 * np.exp(-(d - 8) ** 2 / (2 * 18.0 ** 2)))
            y = np.maximum(y, lamp)
            for i in range(6):
                y[480:500, 300 + 60 * i:330 + 60 * i] = 240
        rgb = np.stack([y * 1.03 + 1, y, y * 0.93 + 2], axis=-1)
        path = os.path.join(sys.argv[1], name + ".jpg")
        Image.fromarray(np.clip(rgb + 0.5, 0, 255).astype(np.uint8)).save(path, quality=85)
        print(f"{path}: moon centre ({cx}, {cy}), radius {r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
