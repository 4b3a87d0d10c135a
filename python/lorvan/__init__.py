"""Moon enhancement for photos with liblorvan, from NumPy arrays.

``enhance`` runs a photo through the library exactly as ``lorvan-enhance``
does: it finds the moon (or takes the rectangle you give), hands the frame to
the library as a camera host would, and returns a new array in which only the
library's rectangle has changed, by the library's change of brightness added
to the photo's own pixels. Every other sample is the input's, byte for byte.
``find_moon`` runs the moon finder alone.

Arrays are 8-bit (``uint8``) or 16-bit (``uint16``) samples, grey
(``H x W`` or ``H x W x 1``), RGB (``H x W x 3``) or RGBA (``H x W x 4``);
``order="bgr"`` takes and gives OpenCV's BGR and BGRA instead.
Both functions release the GIL while they work, so threads run photos in
parallel. Failures raise ``LorvanError`` with the tool's one-line message and
its exit status.

    >>> import lorvan
    >>> out = lorvan.enhance(photo)             # photo: H x W x 3 uint8
    >>> out.image, out.rect, out.timings
"""

import operator
import os
from dataclasses import dataclass
from typing import Dict, NoReturn, Optional, Tuple

import numpy as np

from . import _lorvan
from ._version import __version__

__all__ = ["enhance", "find_moon", "Enhanced", "Moon", "LorvanError", "NoMoonError", "__version__"]

Rect = Tuple[int, int, int, int]


class LorvanError(RuntimeError):
    """A failure, with the tool's one-line message (``str(error)``) and the
    exit status ``lorvan-enhance`` gives it (``error.status``): 3 for an array
    it cannot take, 4 for no moon found, 5 for a moon rectangle wholly outside
    the picture or under 16 x 16 once rounded down to multiples of 8, 6 for a model that cannot be read or run, 7 for
    another failure reported by the library, 1 for anything unexpected."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


class NoMoonError(LorvanError):
    """``enhance`` found no moon in the picture (status 4); give ``moon=``."""


@dataclass(frozen=True)
class Moon:
    """A moon the finder found: ``rect`` (left, top, width, height) is the
    disc's square with a margin, clipped to the picture, on multiples of 8 as
    the library works it; ``center`` (x, y) and ``radius`` describe the disc, in pixels."""

    rect: Rect
    center: Tuple[float, float]
    radius: float


@dataclass(frozen=True)
class Enhanced:
    """What ``enhance`` returns.

    image: the enhanced picture, of the input's shape and sample type.
    moon: the rectangle handed to the library (given, clamped to the
        picture, or found).
    found: the moon the finder found, or None when ``moon=`` was given.
    rect: the library's rectangle (the moon's, clamped to the picture and
        rounded down to multiples of 8): the only pixels that may differ.
    result: the library's result code by name ("RC_OK").
    timings: milliseconds of each stage, from the library's own timing lines.
    total_ms: the library's whole call, in milliseconds.
    detail_pass: whether a second pass put back the detail that working a
        rectangle over 512 pixels at 512 x 512 removes.
    detail_ms: that pass, in milliseconds (0 without it).
    note: how a given rectangle reaching past the picture's edge was clamped
        to it, or None.
    """

    image: np.ndarray
    moon: Rect
    found: Optional[Moon]
    rect: Rect
    result: str
    timings: Dict[str, float]
    total_ms: float
    detail_pass: bool
    detail_ms: float
    note: Optional[str] = None


def _raise_from(failure: Exception) -> NoReturn:
    message, status = failure.args
    error = NoMoonError if status == 4 else LorvanError
    raise error(message, status) from None


def _moon_of(found: Optional[dict]) -> Optional[Moon]:
    if found is None:
        return None
    return Moon(rect=tuple(found["rect"]), center=tuple(found["center"]), radius=found["radius"])


def _rect_of(moon: Rect) -> Rect:
    try:
        rect = tuple(operator.index(value) for value in moon)
    except TypeError:
        raise TypeError("moon must be (left, top, width, height) in whole pixels") from None
    if len(rect) != 4:
        raise TypeError("moon must be (left, top, width, height) in whole pixels")
    if any(not -(2**31) <= value < 2**31 for value in rect):
        raise ValueError("moon values must fit 32 bits")
    return rect


# As lorvan-enhance's default --max-pixels.
_MAX_PIXELS = 200_000_000


def _array_of(image: np.ndarray) -> np.ndarray:
    """The array, contiguous, its size checked before any copy is made (a
    broadcast array of a few bytes may stand for gigabytes)."""
    shape = np.shape(image)
    if len(shape) >= 2 and shape[0] * shape[1] > _MAX_PIXELS:
        raise LorvanError(
            f"image: {shape[1]}x{shape[0]} pixels, more than the {_MAX_PIXELS} the tool takes "
            "(--max-pixels)",
            3,
        )
    return np.ascontiguousarray(image)


def _channels_of(array: np.ndarray, order: str) -> Optional[list]:
    """The channel order that turns a BGR or BGRA array into RGB or RGBA and
    back, or None when the array needs none."""
    if not isinstance(order, str) or order.lower() not in ("rgb", "bgr"):
        raise ValueError(f"order must be 'rgb' or 'bgr', not {order!r}")
    if order.lower() == "rgb" or array.ndim != 3 or array.shape[2] not in (3, 4):
        return None
    return [2, 1, 0] if array.shape[2] == 3 else [2, 1, 0, 3]


def _model_of(model: Optional[str]) -> str:
    if model is None:
        return ""
    path = os.fspath(model)
    if not isinstance(path, str):
        raise TypeError("model must be a path (str or os.PathLike of str)")
    if "\0" in path:
        raise ValueError("model path has a NUL character")
    return path


def enhance(
    image: np.ndarray,
    moon: Optional[Rect] = None,
    model: Optional[str] = None,
    fusion: bool = False,
    order: str = "rgb",
) -> Enhanced:
    """Enhances the moon in ``image`` and returns a new picture with what was
    done (see ``Enhanced``); ``image`` itself is not changed.

    moon: the moon's rectangle (left, top, width, height) in pixels, clamped
        to the picture when it reaches past its edge (see ``note``); None
        finds it (``NoMoonError`` when there is none).
    model: a network model file; None runs the installed model (the
        library's own model path when run from a build tree).
    fusion: dilate the luma before the network (the host's fusion flag).
    order: "rgb" (the default) or "bgr": the channel order of a colour
        ``image`` and of the picture returned (OpenCV's arrays are BGR).
    """
    array = _array_of(image)
    channels = _channels_of(array, order)
    if channels is not None:
        array = np.ascontiguousarray(array[..., channels])
    try:
        out = _lorvan.enhance(array, None if moon is None else _rect_of(moon), _model_of(model), bool(fusion))
    except _lorvan.Failure as failure:
        _raise_from(failure)
    picture = out["image"]
    if channels is not None:
        picture = np.ascontiguousarray(picture[..., channels])
    return Enhanced(
        image=picture,
        moon=tuple(out["moon"]),
        found=_moon_of(out["found"]),
        rect=tuple(out["rect"]),
        result=out["result"],
        timings=dict(out["stages"]),
        total_ms=out["total_ms"],
        detail_pass=out["detail_pass"],
        detail_ms=out["detail_ms"],
        note=out["note"],
    )


def find_moon(image: np.ndarray, order: str = "rgb") -> Optional[Moon]:
    """Looks for the moon in ``image`` as ``enhance`` does without ``moon=``:
    the bright, sharp-edged disc (or its lit part) on a dark sky that shows a
    surface. Returns None when there is none. ``order`` as for ``enhance``."""
    array = _array_of(image)
    channels = _channels_of(array, order)
    if channels is not None:
        array = np.ascontiguousarray(array[..., channels])
    try:
        return _moon_of(_lorvan.find_moon(array))
    except _lorvan.Failure as failure:
        _raise_from(failure)
