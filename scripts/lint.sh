#!/usr/bin/env bash
# Fails when a source file is not in the style of .clang-format, or when a
# function in src/ is longer than .clang-tidy allows.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
tamvoro_deps clang-format clang-tidy
git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'fuzz/*.cpp' 'fuzz/*.hpp' \
  'tools/*.cpp' 'tools/*.hpp' | grep -v '^tests/fixtures/' | xargs clang-format --dry-run --Werror
echo "clang-format: every source file is in the style"
cmake -S . -B build/lint -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTAMVORO_TESTS=OFF >/dev/null
run-clang-tidy -p build/lint -j "$(nproc)" -quiet "$PWD/src/" >build/lint/clang-tidy.log 2>&1 || {
  grep -E 'error:|warning:' -A3 build/lint/clang-tidy.log | head -40 || true
  exit 1
}
echo "clang-tidy: no function in src/ over the size limit"
