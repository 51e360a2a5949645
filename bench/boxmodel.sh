#!/usr/bin/env bash
# The box-model figures of the README: builds the benchmark and runs the
# isoprene project's cases on one core, REPS repetitions each, with the
# machine and its load around the run.
# Usage: [REPS=n] bash bench/boxmodel.sh [tamvoro_boxmodel_bench options]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAMVORO_BENCH=ON >/dev/null
cmake --build build/release -j8 --target tamvoro_boxmodel_bench >/dev/null
printf 'machine: %s cores, %s; load before: %s\n' "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(cut -d' ' -f1-3 /proc/loadavg)"
TAMVORO_THREADS=1 taskset -c 0 build/release/bench/tamvoro_boxmodel_bench --reps "${REPS:-9}" "$@"
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
