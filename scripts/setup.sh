#!/usr/bin/env bash
# Installs what building, testing and benchmarking need on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake binutils pkg-config
  android-liblog-dev
  libgtest-dev libbenchmark-dev
  libopencv-dev libopencv-dnn-dev
  libexiv2-dev
  libonnx-dev libprotobuf-dev libonnx-testdata
  clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
