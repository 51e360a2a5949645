#!/usr/bin/env bash
# Whole-run benchmark at the mechanism limits: 500 species x 500 reactions,
# 2 cases x 10 datasets, DRGEP, 10 targets. Measures the run with 1, 2, 4 and
# all threads against the I/O floor of the same run (reading every input file
# to /dev/null plus writing a file of the log's size), and the peak memory.
# Usage: [NSETS=datasets per case] bash bench/run.sh [method]   (best of three runs each)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
tamvoro_deps time bc
method=${1:-2}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target tamvoro tamvoro_gen >/dev/null
exe=$PWD/build/release/tamvoro
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

nsets=${NSETS:-10}
build/release/tamvoro_gen "$work/src" 500 500 10 "$method" 2 "$nsets" 7

best() { sort -n | head -1; }

# One timed run in a fresh copy of the working directory; prints "seconds KB".
run_once() {
  local threads=$1 d=$work/run
  rm -rf "$d"; cp -r "$work/src" "$d"
  (cd "$d" && TAMVORO_THREADS=$threads /usr/bin/time -f '%e %M' -o "$work/time.txt" "$exe" > log_tamvoro.txt)
  cat "$work/time.txt"
}

floor_once() {
  local d=$work/run
  rm -rf "$d"; cp -r "$work/src" "$d"
  local size; size=$(stat -c %s "$work/log_size_ref")
  local t0 t1
  t0=$(date +%s.%N)
  find "$d/input" -type f -exec cat {} + > /dev/null
  head -c "$size" /dev/zero > "$d/floor.txt"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

(cd "$work/src" && cp -r . ../ref && cd ../ref && TAMVORO_THREADS=1 "$exe" > "$work/log_size_ref")
floor=$(for i in 1 2 3; do floor_once; done | best)
printf 'machine: %s cores; log %s bytes; inputs %s\n' "$(nproc)" "$(stat -c %s "$work/log_size_ref")" \
  "$(du -sh "$work/src/input" | cut -f1)"
printf 'I/O floor: %.3f s\n' "$floor"
# The same run without datasets: what the dataset loop adds comes on top.
base_once() {
  local d=$work/run
  rm -rf "$d"; cp -r "$work/src" "$d"
  sed -i '2s/^\([0-9]*\) [0-9]*/\1 0/' "$d/input/target.txt"
  (cd "$d" && /usr/bin/time -f '%e' -o "$work/time.txt" "$exe" > log_tamvoro.txt) || true
  cat "$work/time.txt" | tail -1
}
base=$(for i in 1 2 3; do base_once; done | best)
printf 'without datasets: %.3f s (reading, listing, parsing log)\n' "$base"
t1=
l1=
for threads in 1 2 4 "$(nproc)"; do
  res=$(for i in 1 2 3; do run_once "$threads"; done | sort -n | head -1)
  secs=${res% *}; kb=${res#* }
  loop=$(echo "$secs - $base" | bc -l)
  [ -n "$t1" ] || t1=$secs
  [ -n "$l1" ] || l1=$loop
  printf 'threads %2s: %.3f s  %.2f x floor  peak %s MB  whole-run efficiency %.2f  dataset-loop efficiency %.2f\n' \
    "$threads" "$secs" "$(echo "$secs / $floor" | bc -l)" "$((kb / 1024))" "$(echo "$t1 / $secs / $threads" | bc -l)" \
    "$(echo "$l1 / $loop / $threads" | bc -l)"
done
