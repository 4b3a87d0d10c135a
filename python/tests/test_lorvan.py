"""The lorvan module from Python: arrays in every format through the
library, only the moon's rectangle changed, the same bytes as the tool
writes; the finder; failures raised with the tool's messages; calls on two
threads at once."""

import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image

import lorvan

SOURCE = os.environ["LORVAN_SOURCE_DIR"]
SHIPPED_MODEL = os.path.join(SOURCE, "models", "lorvan.bin")
# The bundled frame: 960 x 540, the moon's disc inside 445, 85, 330 x 330.
SAMPLE_MOON = (445, 85, 330, 330)


def sample_rgb() -> np.ndarray:
    """The bundled NV12 frame as an RGB picture (BT.601 full range)."""
    data = np.fromfile(os.path.join(SOURCE, "samples", "moon_960x540.nv12"), np.uint8)
    y = data[: 960 * 540].reshape(540, 960).astype(np.float64)
    uv = data[960 * 540 :].reshape(270, 480, 2).astype(np.float64) - 128
    u = uv[:, :, 0].repeat(2, 0).repeat(2, 1)
    v = uv[:, :, 1].repeat(2, 0).repeat(2, 1)
    rgb = np.stack([y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u], axis=-1)
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


def formats(rgb: np.ndarray) -> dict:
    """The sample in every format the module takes; 16-bit samples carry low
    bits of their own, alpha a pattern of its own."""
    rng = np.random.default_rng(3)
    deep = rgb.astype(np.uint16) * 257 + rng.integers(0, 200, rgb.shape, dtype=np.uint16)
    grey = rgb[:, :, 1].copy()
    alpha = rng.integers(0, 256, rgb.shape[:2] + (1,), dtype=np.uint8)
    return {
        "RGB 8-bit": rgb,
        "RGBA 8-bit": np.concatenate([rgb, alpha], axis=-1),
        "grey 8-bit": grey,
        "grey 8-bit, one channel": grey[:, :, None].copy(),
        "RGB 16-bit": deep,
        "RGBA 16-bit": np.concatenate([deep, alpha.astype(np.uint16) * 257], axis=-1),
        "grey 16-bit": deep[:, :, 1].copy(),
    }


def outside(image: np.ndarray, rect) -> np.ndarray:
    left, top, width, height = rect
    keep = np.ones(image.shape[:2], bool)
    keep[top : top + height, left : left + width] = False
    return image[keep]


def inside(image: np.ndarray, rect) -> np.ndarray:
    left, top, width, height = rect
    return image[top : top + height, left : left + width]


class LorvanTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.scratch = tempfile.TemporaryDirectory()
        # A network that halves the luma: the moon changes plainly.
        cls.halving = os.path.join(cls.scratch.name, "halving.onnx")
        subprocess.run(
            [os.environ["LORVAN_MAKE_MODEL"], "conv3x3", cls.halving, "512", "512"]
            + ["0", "0", "0", "0", "0.5", "0", "0", "0", "0"],
            check=True,
        )
        cls.rgb = sample_rgb()
        cls.night = np.random.default_rng(5).integers(0, 24, (360, 480, 3), dtype=np.uint8)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.scratch.cleanup()

    def test_every_format_changes_only_inside_the_library_rectangle(self) -> None:
        for name, image in formats(self.rgb).items():
            with self.subTest(name):
                before = image.copy()
                out = lorvan.enhance(image, moon=SAMPLE_MOON, model=self.halving)
                np.testing.assert_array_equal(image, before)  # the input stays as it was
                self.assertEqual(out.image.shape, image.shape)
                self.assertEqual(out.image.dtype, image.dtype)
                self.assertEqual(out.result, "RC_OK")
                self.assertEqual(out.moon, SAMPLE_MOON)
                self.assertIsNone(out.found)
                self.assertEqual(out.rect, (440, 80, 328, 328))  # rounded down to 8
                self.assertEqual(outside(out.image, out.rect).tobytes(),
                                 outside(image, out.rect).tobytes())
                moon_before = inside(image, out.rect).astype(np.int64)
                moon_after = inside(out.image, out.rect).astype(np.int64)
                if image.ndim == 3 and image.shape[2] == 4:
                    np.testing.assert_array_equal(moon_after[..., 3], moon_before[..., 3])
                    moon_before, moon_after = moon_before[..., :3], moon_after[..., :3]
                # Halved luma: the moon comes out darker.
                self.assertLess(moon_after.mean(), moon_before.mean() * 0.8)

    def test_bgr_arrays_in_opencvs_order_give_what_their_rgb_gives(self) -> None:
        for name in ("RGB 8-bit", "RGBA 16-bit"):
            with self.subTest(name):
                rgb = formats(self.rgb)[name]
                swap = [2, 1, 0] if rgb.shape[2] == 3 else [2, 1, 0, 3]
                bgr = np.ascontiguousarray(rgb[..., swap])
                want = lorvan.enhance(rgb, model=self.halving)
                got = lorvan.enhance(bgr, model=self.halving, order="bgr")
                self.assertEqual(got.rect, want.rect)
                np.testing.assert_array_equal(got.image, want.image[..., swap])
                self.assertEqual(lorvan.find_moon(bgr, order="BGR"), lorvan.find_moon(rgb))
                # Read as RGB, the same array weighs red and blue the wrong way round.
                plain = lorvan.enhance(bgr, moon=want.rect, model=self.halving)
                self.assertFalse(np.array_equal(plain.image, got.image))
        with self.assertRaises(ValueError):
            lorvan.enhance(self.rgb, order="grb")
        # Grey has no channel order to turn.
        grey = formats(self.rgb)["grey 8-bit"]
        np.testing.assert_array_equal(lorvan.enhance(grey, moon=SAMPLE_MOON, model=self.halving,
                                                     order="bgr").image,
                                      lorvan.enhance(grey, moon=SAMPLE_MOON, model=self.halving).image)

    def test_a_rectangle_past_the_edge_is_clamped_with_a_note(self) -> None:
        height, width = self.rgb.shape[:2]
        left, top = SAMPLE_MOON[0], SAMPLE_MOON[1]
        out = lorvan.enhance(self.rgb, moon=(left, top, 4 * width, 4 * height), model=self.halving)
        self.assertEqual(out.moon, (left, top, width - left, height - top))
        self.assertEqual(out.rect, (left // 8 * 8, top // 8 * 8, (width - left) // 8 * 8,
                                    (height - top) // 8 * 8))
        self.assertIn("reaches past the %dx%d frame; clamped to" % (width, height), out.note)
        self.assertIsNone(lorvan.enhance(self.rgb, moon=SAMPLE_MOON, model=self.halving).note)

    def test_gives_the_bytes_the_tool_writes(self) -> None:
        for mode, image in [("RGB", self.rgb), ("RGBA", formats(self.rgb)["RGBA 8-bit"]),
                            ("L", formats(self.rgb)["grey 8-bit"])]:
            with self.subTest(mode):
                photo = os.path.join(self.scratch.name, "photo-" + mode + ".png")
                written = os.path.join(self.scratch.name, "enhanced-" + mode + ".png")
                Image.fromarray(image, mode).save(photo)
                subprocess.run([os.environ["LORVAN_ENHANCE"], "-q", "--model", self.halving, photo,
                                written], check=True)
                with Image.open(written) as tool:
                    self.assertEqual(tool.mode, mode)
                    expected = np.asarray(tool)
                out = lorvan.enhance(image, model=self.halving)
                self.assertEqual(out.image.tobytes(), expected.tobytes())

    def test_finds_the_moon_and_reports_the_library_stages(self) -> None:
        found = lorvan.find_moon(self.rgb)
        self.assertIsNotNone(found)
        cx, cy = found.center
        self.assertAlmostEqual(cx, 610, delta=8)
        self.assertAlmostEqual(cy, 250, delta=8)
        self.assertIsNone(lorvan.find_moon(self.night))

        out = lorvan.enhance(self.rgb, model=SHIPPED_MODEL)
        self.assertEqual(out.found, found)
        self.assertEqual(out.moon, found.rect)
        self.assertEqual(list(out.timings),
                         ["CropAndResize", "AiLorvanFloat", "ResizeToDstYUV", "Binarization_MASK"])
        self.assertGreater(out.total_ms, 0)
        self.assertFalse(out.detail_pass)
        self.assertEqual(outside(out.image, out.rect).tobytes(), outside(self.rgb, out.rect).tobytes())
        self.assertGreater(np.count_nonzero(inside(out.image, out.rect) != inside(self.rgb, out.rect)), 0)

    def test_failures_raise_the_tools_messages_and_statuses(self) -> None:
        broken = os.path.join(self.scratch.name, "broken.onnx")
        with open(broken, "w") as file:
            file.write("not a network\n")
        missing = os.path.join(self.scratch.name, "missing.onnx")
        rgb = self.rgb
        cases = [
            ("float samples", lambda: lorvan.enhance(rgb.astype(np.float32), moon=SAMPLE_MOON), 3,
             "image: unsupported sample format (float32, 3 channels); the tool takes 8- or 16-bit grey, RGB or RGBA"),
            ("two channels", lambda: lorvan.find_moon(rgb[:, :, :2]), 3,
             "image: unsupported array shape (540 x 960 x 2)"),
            ("moon outside", lambda: lorvan.enhance(rgb, moon=(2000, 10, 64, 64)), 5,
             "image: moon rectangle 2000,10 64x64"),
            ("moon too small", lambda: lorvan.enhance(rgb, moon=(100, 100, 4, 4)), 5,
             "image: moon rectangle 100,100 4x4"),
            ("model missing", lambda: lorvan.enhance(rgb, moon=SAMPLE_MOON, model=missing), 6,
             "model " + missing + ": cannot read (No such file or directory)"),
            ("model broken", lambda: lorvan.enhance(rgb, moon=SAMPLE_MOON, model=broken), 6,
             "image: the library could not run the model " + broken),
            ("no moon", lambda: lorvan.enhance(self.night), 4, "image: no moon found ("),
        ]
        for moon in [(1.5, 2, 64, 64), (1, 2, 64), "0,0,64,64"]:
            with self.subTest(moon=moon):
                with self.assertRaisesRegex(TypeError, r"moon must be \(left, top, width, height\)"):
                    lorvan.enhance(rgb, moon=moon)
        for name, call, status, message in cases:
            with self.subTest(name):
                with self.assertRaises(lorvan.LorvanError) as raised:
                    call()
                self.assertEqual(raised.exception.status, status)
                self.assertTrue(str(raised.exception).startswith(message), str(raised.exception))
                self.assertEqual(isinstance(raised.exception, lorvan.NoMoonError), status == 4)

    def test_the_docstrings_state_the_limits_the_library_holds(self) -> None:
        # The smallest side taken, found by trying sides around it.
        smallest = None
        for side in range(8, 33):
            try:
                lorvan.enhance(self.rgb, moon=(440, 80, side, side), model=self.halving)
            except lorvan.LorvanError as error:
                self.assertEqual(error.status, 5)
                continue
            smallest = side
            break
        said = re.search(r"under (\d+) x (\d+) once rounded down to multiples of 8",
                         " ".join(lorvan.LorvanError.__doc__.split()))
        self.assertIsNotNone(said, lorvan.LorvanError.__doc__)
        self.assertEqual((int(said[1]), int(said[2])), (smallest, smallest))
        # The side above which the detail pass runs: the working square's.
        said = re.search(r"rectangle over (\d+) pixels at (\d+) x (\d+)",
                         " ".join(lorvan.Enhanced.__doc__.split()))
        self.assertIsNotNone(said, lorvan.Enhanced.__doc__)
        square = int(said[1])
        self.assertEqual((int(said[2]), int(said[3])), (square, square))
        for side, detail in ((square, False), (square + 8, True)):
            with self.subTest(side=side):
                out = lorvan.enhance(self.rgb, moon=(0, 0, side, side), model=self.halving)
                self.assertEqual(out.rect[2:], (side, side))
                self.assertEqual(out.detail_pass, detail)

    def test_two_threads_at_once_give_what_one_gives(self) -> None:
        images = [self.rgb, formats(self.rgb)["grey 16-bit"]]
        alone = [lorvan.enhance(image, moon=SAMPLE_MOON, model=self.halving).image for image in images]
        with ThreadPoolExecutor(max_workers=2) as pool:
            for _ in range(2):
                together = list(pool.map(
                    lambda image: lorvan.enhance(image, moon=SAMPLE_MOON, model=self.halving).image,
                    images))
                for one, other in zip(alone, together):
                    self.assertEqual(one.tobytes(), other.tobytes())

    def test_other_threads_run_while_it_works(self) -> None:
        # With thread switches this rare, the worker keeps the GIL from its
        # start into the call; this thread runs before the call has ended
        # only if the call lets the GIL go.
        steps = []

        def work() -> None:
            steps.append("called")
            lorvan.enhance(self.rgb, moon=SAMPLE_MOON, model=SHIPPED_MODEL)
            steps.append("returned")

        interval = sys.getswitchinterval()
        sys.setswitchinterval(60)
        try:
            worker = threading.Thread(target=work)
            worker.start()
            seen = list(steps)
            worker.join()
        finally:
            sys.setswitchinterval(interval)
        self.assertEqual(seen, ["called"])
        self.assertEqual(steps, ["called", "returned"])


if __name__ == "__main__":
    unittest.main()


class HostileArgumentsTest(unittest.TestCase):
    """Arrays and arguments that once crashed, copied gigabytes or were read
    wrong: each is converted, or refused with its own exception and message."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.rgb = sample_rgb()

    def test_the_other_byte_order_is_read_as_its_values(self) -> None:
        deep = formats(self.rgb)["RGB 16-bit"]
        native = lorvan.enhance(deep, moon=SAMPLE_MOON, model=SHIPPED_MODEL).image
        swapped = deep.astype(deep.dtype.newbyteorder())
        out = lorvan.enhance(swapped, moon=SAMPLE_MOON, model=SHIPPED_MODEL).image
        self.assertEqual(out.dtype, swapped.dtype)
        self.assertEqual(out.astype(np.uint16).tobytes(), native.tobytes())
        self.assertEqual(lorvan.find_moon(swapped), lorvan.find_moon(deep))

    def test_bad_arguments_raise_their_own_exceptions(self) -> None:
        rgb = self.rgb
        # A broadcast array of a few bytes that stands for 12 GB.
        huge = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (65536, 65536, 3))
        cases = [
            ("huge array", lambda: lorvan.enhance(huge), lorvan.LorvanError,
             "image: 65536x65536 pixels, more than the 200000000 the tool takes"),
            ("huge array, finder", lambda: lorvan.find_moon(huge), lorvan.LorvanError,
             "image: 65536x65536 pixels"),
            ("moon beyond 32 bits", lambda: lorvan.enhance(rgb, moon=(2**63, 0, 64, 64)),
             ValueError, "moon values must fit 32 bits"),
            ("model with a NUL", lambda: lorvan.enhance(rgb, moon=SAMPLE_MOON, model="a\0b"),
             ValueError, "model path has a NUL character"),
            ("model of bytes", lambda: lorvan.enhance(rgb, moon=SAMPLE_MOON, model=b"x.onnx"),
             TypeError, "model must be a path"),
        ]
        for name, call, kind, message in cases:
            with self.subTest(name):
                with self.assertRaises(kind) as raised:
                    call()
                self.assertTrue(str(raised.exception).startswith(message), str(raised.exception))

    def test_memory_that_cannot_be_had_is_a_memory_error(self) -> None:
        # 196 megapixels, under the pixel limit, in 1.2 GB of address space:
        # the array fits, its working copies do not.
        script = (
            "import numpy as np, lorvan\n"
            "image = np.zeros((14000, 14000, 3), np.uint8)\n"
            "try:\n"
            "    lorvan.enhance(image, moon=(0, 0, 64, 64))\n"
            "except MemoryError:\n"
            "    print('MemoryError')\n"
        )
        run = subprocess.run(["prlimit", f"--as={1200 << 20}", sys.executable, "-c", script],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "MemoryError\n", run.stderr)

    def test_the_interpreter_exits_cleanly_while_threads_are_inside(self) -> None:
        script = (
            "import threading, numpy as np, lorvan\n"
            f"image = np.load({self.sample_file()!r})\n"
            "def work():\n"
            "    while True:\n"
            f"        lorvan.enhance(image, moon={SAMPLE_MOON!r})\n"
            "for _ in range(3):\n"
            "    threading.Thread(target=work, daemon=True).start()\n"
            "import time; time.sleep(0.3)\n"
            "print('exiting')\n"
        )
        for _ in range(3):
            run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                 timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, "exiting\n")

    def sample_file(self) -> str:
        path = os.path.join(tempfile.gettempdir(), f"lorvan-sample-{os.getpid()}.npy")
        if not os.path.exists(path):
            np.save(path, self.rgb)
            self.addCleanup(os.remove, path)
        return path


def noisy_burst(count: int, seed: int = 5) -> list:
    """The sample, each frame shifted a few pixels and under noise of its own
    (deviation 8); the first frame is not shifted."""
    rng = np.random.default_rng(seed)
    clean = sample_rgb().astype(np.float64)
    frames = []
    for i in range(count):
        dy, dx = (0, 0) if i == 0 else rng.integers(-4, 5, 2)
        moved = np.roll(clean, (int(dy), int(dx)), axis=(0, 1))
        frames.append(np.clip(np.rint(moved + rng.normal(0, 8, moved.shape)), 0, 255).astype(np.uint8))
    return frames


def disc_psnr(image: np.ndarray, truth: np.ndarray) -> float:
    left, top, width, height = SAMPLE_MOON
    cut = (slice(top + 40, top + height - 40), slice(left + 40, left + width - 40))
    error = image[cut].astype(np.float64) - truth[cut].astype(np.float64)
    return 10 * np.log10(255.0**2 / np.mean(error**2))


class StackTest(unittest.TestCase):
    """lorvan.stack: many frames into one, only the moon's rectangle changed,
    bad frames noted, too few a failure with the tool's status."""

    def test_stacks_a_burst_into_the_reference_frame(self) -> None:
        frames = noisy_burst(4)
        for order in ("rgb", "bgr"):
            with self.subTest(order=order):
                given = frames if order == "rgb" else [np.ascontiguousarray(f[..., ::-1]) for f in frames]
                s = lorvan.stack(given, keep=1.0, order=order)
                image = s.image if order == "rgb" else s.image[..., ::-1]
                self.assertEqual((s.kept, s.usable, s.reference), (4, 4, 0))
                self.assertEqual(image.shape, frames[0].shape)
                self.assertEqual(image.dtype, np.uint8)
                np.testing.assert_array_equal(outside(image, s.moon), outside(frames[0], s.moon))
                self.assertGreater(disc_psnr(image, sample_rgb()), disc_psnr(frames[0], sample_rgb()) + 3)
                # Halved from the weights; measured, the sample's own fine detail counts too.
                self.assertLess(s.noise, s.frame_noise * 0.6)
                self.assertLess(s.measured_noise, s.frame_noise * 0.8)
                self.assertEqual(s.plain_mean.shape, (s.moon[3], s.moon[2]))
                self.assertEqual([f.index for f in s.frames], [0, 1, 2, 3])
                self.assertTrue(all(f.kept for f in s.frames))
        # Its moon through the library, as lorvan-enhance --stack does.
        enhanced = lorvan.enhance(s.image, moon=s.moon, model=SHIPPED_MODEL, order="bgr")
        self.assertEqual(enhanced.result, "RC_OK")

    def test_bad_frames_are_noted_and_too_few_fail(self) -> None:
        frames = noisy_burst(3)
        dark = np.full_like(frames[0], 6)
        s = lorvan.stack([frames[0], dark, frames[1].astype(np.float32), frames[1], frames[2]], keep=2, reference=3)
        self.assertEqual((s.reference, s.usable, s.kept), (3, 3, 2))
        self.assertEqual(len(s.notes), 2)
        self.assertTrue(s.notes[0].startswith("frame 1: no moon found"), s.notes)
        self.assertTrue(s.notes[1].startswith("frame 2: unsupported sample format"), s.notes)
        self.assertFalse(s.frames[1].usable)
        self.assertIsNotNone(s.frames[2].skipped)
        with self.assertRaises(lorvan.LorvanError) as caught:
            lorvan.stack([frames[0], dark])
        self.assertEqual(caught.exception.status, 10)
        self.assertIn("a stack needs at least 2", str(caught.exception))
        self.assertIn("\n  frame 1: no moon found", str(caught.exception))
        with self.assertRaises(lorvan.NoMoonError):
            lorvan.stack([dark, frames[0], frames[1]], reference=0)
        for bad, error in [
            ({"frames": iter(frames)}, TypeError),
            ({"frames": frames, "keep": 1}, ValueError),
            ({"frames": frames, "keep": 1.5}, ValueError),
            ({"frames": frames, "keep": "all"}, TypeError),
            ({"frames": frames, "reference": 3}, ValueError),
            ({"frames": frames, "order": "yuv"}, ValueError),
        ]:
            with self.subTest(bad=bad):
                with self.assertRaises(error):
                    lorvan.stack(**bad)
