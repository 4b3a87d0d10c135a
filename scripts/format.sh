#!/usr/bin/env bash
# Formats every C and C++ source of the tree with the project's
# .clang-format; with --check, changes nothing and fails when a file differs,
# and runs pyflakes over the Python sources (unused imports and names, which
# the moon model's smoke run, passing through only part of its scripts, would
# not catch).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp' '*.cc')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files in the project's style"
  mapfile -t python < <(git ls-files '*.py')
  /usr/bin/python3 -m pyflakes "${python[@]}"
  echo "pyflakes: ${#python[@]} Python files clean"
else
  clang-format -i "${files[@]}"
fi
