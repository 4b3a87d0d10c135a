"""Writes the bundled sample photograph: a phone-style night capture of the
moon rendered from the lunar map (fixed seed), as a JPEG.

usage: python3 make_sample_photo.py OUT.jpg
"""
import sys

import numpy as np
from PIL import Image

import render


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    rng = np.random.default_rng(20261224)
    moon = render.MoonMap()
    h, w = 1200, 1600
    cx, cy, radius = 1010.0, 430.0, 172.0
    truth, _ = render.render_disc(moon, (h, w), cx, cy, radius, lat0=3.0, lon0=-4.0,
                                  rotation=-18.0, phase=28.0, sun_angle=200.0, lommel=0.7)
    truth *= 235.0 / truth.max()
    luma = render.capture(rng, truth, blur_sigma=1.9, gain=0.35, read_noise=2.5, sky=9.0,
                          sky_noise=1.5, resample=1.4)
    # A faint warm cast and sky gradient, as night captures show.
    y = luma.astype(np.float32)
    grad = np.linspace(0, 6, h, dtype=np.float32)[:, None]
    y = np.clip(y + grad * (y < 40), 0, 255)
    rgb = np.stack([y * 1.03 + 1, y * 1.0, y * 0.93 + 2], axis=-1)
    Image.fromarray(np.clip(rgb + 0.5, 0, 255).astype(np.uint8)).save(
        sys.argv[1], quality=88, subsampling=2, optimize=True)
    print(f"{sys.argv[1]}: {w}x{h}, moon centre ({cx:.0f}, {cy:.0f}), diameter {2 * radius:.0f} px")
    return 0


if __name__ == "__main__":
    sys.exit(main())
