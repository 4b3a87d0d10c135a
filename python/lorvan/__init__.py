"""Moon enhancement for photos with liblorvan, from NumPy arrays.

``enhance`` runs a photo through the library exactly as ``lorvan-enhance``
does: it finds the moon (or takes the rectangle you give), hands the frame to
the library as a camera host would, and returns a new array in which only the
library's rectangle has changed, by the library's change of brightness added
to the photo's own pixels. Every other sample is the input's, byte for byte.
``find_moon`` runs the moon finder alone. ``stack`` combines many frames of
one moon (a burst, a video's frames) into one picture, as
``lorvan-enhance --stack`` does before the library.

Arrays are 8-bit (``uint8``) or 16-bit (``uint16``) samples, grey
(``H x W`` or ``H x W x 1``), RGB (``H x W x 3``) or RGBA (``H x W x 4``);
``order="bgr"`` takes and gives OpenCV's BGR and BGRA instead.
Both functions release the GIL while they work, so threads run photos in
parallel. Failures raise ``LorvanError`` with the tool's one-line message and
its exit status.

    >>> import lorvan
    >>> out = lorvan.enhance(photo)             # photo: H x W x 3 uint8
    >>> out.image, out.rect, out.timings
    >>> s = lorvan.stack(frames)                # frames: a list of such arrays
    >>> lorvan.enhance(s.image, moon=s.moon)    # the stacked moon through the library
"""

import operator
import os
from dataclasses import dataclass
from typing import Dict, NoReturn, Optional, Sequence, Tuple, Union

import numpy as np

from . import _lorvan
from ._version import __version__

__all__ = [
    "enhance",
    "find_moon",
    "stack",
    "Enhanced",
    "Moon",
    "Stacked",
    "FrameMeasure",
    "LorvanError",
    "NoMoonError",
    "__version__",
]

Rect = Tuple[int, int, int, int]


class LorvanError(RuntimeError):
    """A failure, with the tool's one-line message (``str(error)``) and the
    exit status ``lorvan-enhance`` gives it (``error.status``): 3 for an array
    it cannot take, 4 for no moon found, 5 for a moon rectangle wholly outside
    the picture or under 16 x 16 once rounded down to multiples of 8, 6 for a model that cannot be read or run, 7 for
    another failure reported by the library, 10 for a stack with fewer than two usable frames,
    1 for anything unexpected."""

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


@dataclass(frozen=True)
class FrameMeasure:
    """What ``stack`` measured of one frame.

    index: the frame's place in ``frames``.
    usable: found, of the reference's size and samples, sharp enough to align.
    kept: among the sharpest share, combined.
    skipped: why it was left out (one line naming it), or None.
    center, radius: its disc, in its own pixels.
    rotation: degrees it is turned against the reference; scale: its disc's
        radius over the reference's; shift: what the disc's correlation moved
        its centre beyond the finder's, in pixels.
    sharpness: its fine detail above the noise, relative to the disc's brightness.
    noise: its noise, in 8-bit levels.
    local_shift, local_shift_max: the mean and largest shift of its patches
        against the template (the seeing taken out), in pixels.
    rejected: share of its disc's samples dropped as outliers.
    """

    index: int
    usable: bool
    kept: bool
    skipped: Optional[str]
    center: Tuple[float, float]
    radius: float
    rotation: float
    scale: float
    shift: Tuple[float, float]
    sharpness: float
    noise: float
    local_shift: float
    local_shift_max: float
    rejected: float


@dataclass(frozen=True)
class Stacked:
    """What ``stack`` returns.

    image: the reference frame with its moon's rectangle replaced by the
        stack, of that frame's shape and sample type.
    moon: that rectangle (left, top, width, height), the only pixels changed;
        hand it to ``enhance`` with ``moon=``.
    found: the reference frame's moon.
    reference: the reference frame's index.
    usable, kept: how many frames could be used and how many were combined.
    frame_noise: the kept frames' median noise, in 8-bit levels.
    noise: the stack's noise in the disc, from the weights; measured_noise:
        the same measured on the stack.
    rejected: share of the kept samples dropped as outliers (a streak, a bird).
    plain_mean: the plain mean luma of the registered usable frames over
        ``moon`` (float32, 8-bit levels), without alignment at many points,
        ranking or rejection, for comparison.
    frames: what was measured of each frame.
    notes: one line for each frame left out, naming it.
    """

    image: np.ndarray
    moon: Rect
    found: Moon
    reference: int
    usable: int
    kept: int
    frame_noise: float
    noise: float
    measured_noise: float
    rejected: float
    plain_mean: np.ndarray
    frames: Tuple[FrameMeasure, ...]
    notes: Tuple[str, ...]


def stack(
    frames: Sequence[np.ndarray],
    keep: Union[int, float] = 0.75,
    reference: Optional[int] = None,
    order: str = "rgb",
) -> Stacked:
    """Stacks many frames of one moon, as ``lorvan-enhance --stack`` does
    before the library, and returns the stacked picture with what was
    measured (see ``Stacked``). Each frame's moon is found, registered to the
    reference frame's (shift, turn, size) and aligned at many points across
    the disc; the sharpest frames are combined, each patch weighted by its
    own sharpness, by a weighted mean that drops outliers.

    frames: a sequence (it is read twice) of arrays as ``enhance`` takes; a
        frame of another size or sample type, without a moon, too blurred
        to align or not a picture is left out with a note. ``LorvanError``
        with status 10 when fewer than two can be used, its message followed
        by the notes, a line each.
    keep: a share (above 0, at most 1) of the usable frames, or a number of
        them (2 or more), the sharpest; at least 2 are kept.
    reference: the index of the reference frame (its place, its pixels
        outside the moon); None takes the first with a moon.
    order: "rgb" or "bgr", as for ``enhance``.
    """
    if isinstance(frames, (str, bytes)) or not isinstance(frames, Sequence):
        raise TypeError("frames must be a sequence of arrays (a list or a tuple: it is read twice)")
    if isinstance(keep, bool) or not isinstance(keep, (int, float)):
        raise TypeError("keep must be a share (0 to 1) or a number of frames")
    if isinstance(keep, int):
        if keep < 2:
            raise ValueError("keep must be at least 2 frames")
        share, count = 0.75, min(keep, 2**31 - 1)
    else:
        if not 0 < keep <= 1:
            raise ValueError("keep must be a share above 0 and at most 1, or a number of frames")
        share, count = float(keep), 0
    if reference is None:
        ref = -1
    else:
        ref = operator.index(reference)
        if not 0 <= ref < len(frames):
            raise ValueError(f"reference must be the index of one of the {len(frames)} frames")
    if not isinstance(order, str) or order.lower() not in ("rgb", "bgr"):
        raise ValueError(f"order must be 'rgb' or 'bgr', not {order!r}")
    arrays = [_array_of(frame) for frame in frames]
    try:
        out = _lorvan.stack(arrays, share, count, ref, order.lower() == "bgr")
    except _lorvan.Failure as failure:
        _raise_from(failure)
    return Stacked(
        image=out["image"],
        moon=tuple(out["moon"]),
        found=_moon_of(out["found"]),
        reference=out["reference"],
        usable=out["usable"],
        kept=out["kept"],
        frame_noise=out["frame_noise"],
        noise=out["noise"],
        measured_noise=out["measured_noise"],
        rejected=out["rejected"],
        plain_mean=out["plain_mean"],
        frames=tuple(
            FrameMeasure(
                index=f["index"],
                usable=f["usable"],
                kept=f["kept"],
                skipped=f["skipped"],
                center=tuple(f["center"]),
                radius=f["radius"],
                rotation=f["rotation"],
                scale=f["scale"],
                shift=tuple(f["shift"]),
                sharpness=f["sharpness"],
                noise=f["noise"],
                local_shift=f["local_shift"],
                local_shift_max=f["local_shift_max"],
                rejected=f["rejected"],
            )
            for f in out["frames"]
        ),
        notes=tuple(out["notes"]),
    )
