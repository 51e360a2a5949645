#!/usr/bin/env bash
# Builds tamvoro (and its benchmarks, so that they keep building) and runs
# the whole test suite twice: in the release build,
# and under the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# chromium: the report's test opens the page in it (about 290 MB).
tamvoro_deps libbenchmark-dev gfortran python3-numpy chromium libopenmpi-dev openmpi-bin libnetcdf-dev
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAMVORO_WERROR=ON -DTAMVORO_BENCH=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure

# Under the sanitizers, and built without MPI: the one-process tool, exactly
# as before there was MPI (the cluster tests skip themselves there).
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMVORO_SANITIZE=ON -DTAMVORO_WERROR=ON \
  -DTAMVORO_MPI=OFF >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j"$jobs" --output-on-failure
