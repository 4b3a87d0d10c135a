#!/usr/bin/env bash
# Formats every C and C++ source of the tree with the project's
# .clang-format; with --check, changes nothing and fails when a file differs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp' '*.cc')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files in the project's style"
else
  clang-format -i "${files[@]}"
fi
