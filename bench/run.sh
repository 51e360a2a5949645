#!/usr/bin/env bash
# Whole-run benchmark at the mechanism limits: 500 species x 500 reactions,
# 2 cases x 10 datasets, DRGEP, 10 targets, everything in a memory file
# system. Each repetition measures, one right after the other: the run with
# its log going to a file, the same run with its log going to /dev/null, and
# the floor (reading every input file, then writing a file of the log's size
# in 1 MB blocks). Per thread count (1, 2, all cores) it prints the median and
# range of each, the median of the per-repetition ratio run-to-file / floor,
# and the peak memory of the run to a file; then the decomposition listing's
# throughput from the kernel benchmark, when that is built.
# Usage: [REPS=n] [NSETS=datasets per case] [TAMVORO_EXE=tamvoro] bash bench/run.sh [method]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
tamvoro_deps time
method=${1:-2}
reps=${REPS:-9}
nsets=${NSETS:-10}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j6 --target tamvoro tamvoro_gen >/dev/null
exe=${TAMVORO_EXE:-$PWD/build/release/tamvoro} # another build to compare with
bench=$PWD/build/release/bench/tamvoro_bench
work=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work"' EXIT

build/release/tamvoro_gen "$work/src" 500 500 10 "$method" 2 "$nsets" 7
(cp -r "$work/src" "$work/ref" && cd "$work/ref" && TAMVORO_THREADS=1 "$exe" > "$work/ref.log")
log_bytes=$(stat -c %s "$work/ref.log")
rm -rf "$work/ref" "$work/ref.log"

# Seconds between two $EPOCHREALTIME stamps.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

# A fresh copy of the working directory, outside the timed part.
fresh() { rm -rf "$work/run" "$work/out.log" "$work/floor.dat"; cp -r "$work/src" "$work/run"; }

# Prints "seconds peak-KB" of one run with its log going to $2.
run_once() {
  local threads=$1 log=$2 t0 t1
  fresh
  cd "$work/run"
  t0=$EPOCHREALTIME
  TAMVORO_THREADS=$threads /usr/bin/time -f '%M' -o "$work/mem.txt" "$exe" > "$log"
  t1=$EPOCHREALTIME
  cd - >/dev/null
  echo "$(elapsed "$t0" "$t1") $(tail -1 "$work/mem.txt")"
}

floor_once() {
  local t0 t1
  fresh
  t0=$EPOCHREALTIME
  find "$work/run/input" -type f -exec cat {} + > /dev/null
  dd if=/dev/zero of="$work/floor.dat" bs=1M iflag=count_bytes count="$log_bytes" status=none
  t1=$EPOCHREALTIME
  elapsed "$t0" "$t1"
}

# Median and range of the numbers on standard input: "median (min-max)".
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

printf 'machine: %s cores, %s; load before: %s\n' "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'log %s bytes; inputs %s; %s repetitions; medians (range)\n' "$log_bytes" \
  "$(du -sh "$work/src/input" | cut -f1)" "$reps"
printf '%7s  %-22s %-22s %-22s %-22s %s\n' threads 'to file s' 'to /dev/null s' 'floor s' 'file/floor' 'peak MB'
for threads in 1 2 "$(nproc)"; do
  : > "$work/rows.txt"
  for ((i = 0; i < reps; i++)); do
    read -r tf kb < <(run_once "$threads" "$work/out.log")
    read -r tn _ < <(run_once "$threads" /dev/null)
    fl=$(floor_once)
    echo "$tf $tn $fl $(awk -v a="$tf" -v b="$fl" 'BEGIN { print a / b }') $kb" >> "$work/rows.txt"
  done
  printf '%7s  %-22s %-22s %-22s %-22s %s\n' "$threads" \
    "$(cut -d' ' -f1 "$work/rows.txt" | summary)" "$(cut -d' ' -f2 "$work/rows.txt" | summary)" \
    "$(cut -d' ' -f3 "$work/rows.txt" | summary)" "$(cut -d' ' -f4 "$work/rows.txt" | summary)" \
    "$(cut -d' ' -f5 "$work/rows.txt" | sort -n | awk '{ v[NR] = $1 } END { printf "%.0f", v[int((NR + 1) / 2)] / 1024 }')"
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

if cmake --build build/release -j6 --target tamvoro_bench >/dev/null 2>&1 && [ -x "$bench" ]; then
  # The listing alone, written to a file in the same memory file system.
  TMPDIR=$work "$bench" --benchmark_filter='(BM_decomposition_listing_to_file|BM_write_floor_of_listing)/500' --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'Benchmark|median|stddev' || true
fi
