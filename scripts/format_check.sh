#!/usr/bin/env bash
# Fails when a source file is not in the style of .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { . scripts/deps.sh; tamvoro_deps clang-format; }
git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'fuzz/*.cpp' 'fuzz/*.hpp' \
  'tools/*.cpp' 'tools/*.hpp' | grep -v '^tests/fixtures/' | xargs clang-format --dry-run --Werror
echo "clang-format: every source file is in the style"
