"""Enhances the installed sample frame's luma through an installed lorvan
module, with the model the module finds in its own tree.

    python3 installed_check.py SHARE_LORVAN_DIR   (the module on PYTHONPATH)
"""

import os
import re
import sys

import numpy as np

import lorvan

share = sys.argv[1]
if not os.path.realpath(lorvan.__file__).startswith(os.path.realpath(os.path.join(share, "../../"))):
    sys.exit("lorvan imported from " + lorvan.__file__ + ", not from the installed tree")
if not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", getattr(lorvan, "__version__", "")):
    sys.exit("installed module: __version__ is " + repr(getattr(lorvan, "__version__", None)))
frame = np.fromfile(os.path.join(share, "samples", "moon_960x540.nv12"), np.uint8)
luma = frame[: 960 * 540].reshape(540, 960)
out = lorvan.enhance(luma)
left, top, width, height = out.rect
keep = np.ones(luma.shape, bool)
keep[top : top + height, left : left + width] = False
if out.result != "RC_OK" or not np.array_equal(out.image[keep], luma[keep]):
    sys.exit("installed module: " + out.result + ", rectangle " + str(out.rect))
if np.array_equal(out.image, luma):
    sys.exit("installed module: the moon did not change")
print("installed Python module: moon at", out.moon, "in", round(out.total_ms), "ms")
