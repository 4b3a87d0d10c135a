"""Finds (and on first use builds) the Python module of the library's own
steps. It lives in its own build tree, whose model path the evaluation
points at the model under test."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("LORVAN_MOON_BUILD", os.path.join(ROOT, "build-moon"))
MODEL_PATH = os.path.join(BUILD, "model", "lorvan.bin")


def build():
    # A tree named by LORVAN_MOON_BUILD is the caller's (the test command's
    # build, say): its module target is built, its configuration left alone.
    if "LORVAN_MOON_BUILD" not in os.environ:
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", BUILD, "-DLORVAN_MOON_TOOLS=ON", "-DLORVAN_BUILD_TESTS=OFF",
            "-DLORVAN_BUILD_BENCH=OFF", "-DPython3_EXECUTABLE=" + sys.executable,
            "-DLORVAN_MODEL_PATH=" + MODEL_PATH, "-DLORVAN_DUMP_DIR=" + BUILD + "/dump/",
            "-DLORVAN_PUSHBACK_PATH=" + BUILD + "/pushback.yuv"], stdout=subprocess.DEVNULL)
    subprocess.check_call(["cmake", "--build", BUILD, "-j4", "--target", "lorvan_moon"],
                          stdout=subprocess.DEVNULL)


_module = None


def load():
    global _module
    # The model under test is written to MODEL_PATH: the library reads it
    # from there whatever path its build was configured with.
    os.environ["LORVAN_MODEL_FILE"] = MODEL_PATH
    if _module is None:
        path = os.path.join(BUILD, "moon_model")
        if path not in sys.path:
            sys.path.insert(0, path)
        try:
            import lorvan_moon
        except ImportError:
            build()
            # The folder did not exist at the first try: forget that.
            import importlib
            sys.path_importer_cache.pop(path, None)
            importlib.invalidate_caches()
            import lorvan_moon
        _module = lorvan_moon
    return _module


def quiet():
    """The library logs every step to stderr; keep the scripts' output
    readable by sending this process's stderr to a file."""
    os.makedirs(BUILD, exist_ok=True)
    log = open(os.path.join(BUILD, "library.log"), "a")
    python_err = os.dup(2)
    os.dup2(log.fileno(), 2)
    sys.stderr = os.fdopen(python_err, "w", buffering=1)
