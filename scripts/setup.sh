#!/usr/bin/env bash
# Installs what building, testing and benchmarking need on Debian 12 (the
# list is in scripts/install.sh).
set -euo pipefail
bash "$(dirname "$0")/install.sh" build
