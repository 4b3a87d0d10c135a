"""Builds the Python module lorvan with CMake (see pyproject.toml).

The module links the library's code into itself; beside it in the package go
the runtime stand-in and the property store it loads (lib/<multiarch>/lorvan/)
and the model, the identity network and the samples (share/lorvan/), where the
module finds them from its own folder. The build records its paths relative to the trees,
so the wheel names no folder of the machine that built it.
"""

import os
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))


class BuildWithCMake(build_py):
    def run(self):
        super().run()
        build = os.path.join(os.path.dirname(os.path.abspath(self.build_lib)), "cmake")
        jobs = os.environ.get("JOBS", str(os.cpu_count() or 1))
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build,
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DLORVAN_BUILD_TESTS=OFF", "-DLORVAN_BUILD_BENCH=OFF",
            "-DLORVAN_MAP_BUILD_PATHS=ON", "-DLORVAN_PYTHON_SELF_CONTAINED=ON",
            "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
            "-DPython_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build, "-j", jobs, "--target", "_lorvan"])
        package = os.path.join(self.build_lib, "lorvan")
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        for built in ("_lorvan" + suffix, "_version.py"):
            shutil.copy2(os.path.join(build, "python", "lorvan", built), package)
        private = os.path.join(package, self.cmake_value(build, "CMAKE_INSTALL_LIBDIR"), "lorvan")
        os.makedirs(private, exist_ok=True)
        for library in ("platform/nn_runtime/libZrNNAdapter.so", "platform/property_store/libc.so"):
            shutil.copy2(os.path.join(build, library), private)
        data = os.path.join(package, "share", "lorvan")
        os.makedirs(data, exist_ok=True)
        shutil.copy2(os.path.join(ROOT, "models", "lorvan.bin"), data)
        shutil.copy2(os.path.join(build, "models", "identity.onnx"), data)
        os.makedirs(os.path.join(data, "samples"), exist_ok=True)
        for sample in ("moon_photo.jpg", "moon_960x540.nv12", "README.md"):
            shutil.copy2(os.path.join(ROOT, "samples", sample), os.path.join(data, "samples"))

    @staticmethod
    def cmake_value(build, name):
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
        raise RuntimeError(name + " is not in " + build + "/CMakeCache.txt")


class BinaryDistribution(Distribution):
    """The module is built for this interpreter and machine."""

    def has_ext_modules(self):
        return True


# Out of the CMake build folders (build/, build-PRESET/) of a checkout.
setup(cmdclass={"build_py": BuildWithCMake}, distclass=BinaryDistribution,
      options={"build": {"build_base": "build-wheel"}})
