#!/usr/bin/env bash
# Installs the Debian 12 packages of the named groups with apt-get (through
# sudo when not run as root), leaving out those already installed. Every
# package a script needs is listed here:
#   bash scripts/install.sh build      # building, testing, benchmarking (setup.sh)
#   bash scripts/install.sh arm64      # the cross toolchain, qemu and arm64 libraries (arm64_test.sh)
#   bash scripts/install.sh fuzz       # clang and libFuzzer (fuzz.sh)
#   bash scripts/install.sh valgrind   # valgrind.sh
#   bash scripts/install.sh package    # debhelper and lintian (package.sh, package_test.sh)
#   bash scripts/install.sh wheel      # the Python build front end and backend (wheel_test.sh)
#   bash scripts/install.sh training   # the moon model's scripts (tools/moon_model/, its smoke test)
set -euo pipefail

packages=()
for group in "$@"; do
  case "$group" in
    build)
      packages+=(build-essential cmake binutils pkg-config
        android-liblog-dev
        libgtest-dev libbenchmark-dev libjpeg-turbo-progs
        libopencv-dev libopencv-dnn-dev
        libexiv2-dev zlib1g-dev libjpeg62-turbo-dev libpng-dev libtiff-dev
        libwebp-dev libheif-dev libraw-dev
        libonnx-dev libprotobuf-dev libonnx-testdata
        clang-format
        pybind11-dev python3-dev python3-numpy python3-pil python3-pyflakes) ;;
    arm64)
      packages+=(g++-aarch64-linux-gnu qemu-user
        android-liblog-dev:arm64 libopencv-dnn-dev:arm64 libopencv-imgproc-dev:arm64
        libgtest-dev:arm64 libbenchmark-dev:arm64 libonnx1:arm64 libprotobuf-dev:arm64) ;;
    fuzz)
      packages+=(clang-14 libclang-rt-14-dev) ;;
    valgrind)
      packages+=(valgrind) ;;
    package)
      packages+=(dpkg-dev debhelper dh-python lintian file) ;;
    wheel)
      packages+=(python3-build python3-setuptools python3-wheel python3-venv python3-pip) ;;
    training)
      packages+=(python3-torch python3-onnx python3-scipy python3-pil python3-opencv python3-numpy) ;;
    *)
      echo "install.sh: unknown package group '$group' (build, arm64, fuzz, valgrind, package, wheel, training)" >&2
      exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' &&
  ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
