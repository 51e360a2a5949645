#!/usr/bin/env bash
# An ensemble of the isoprene scheme at size: the example's ensemble
# (12 h each, 3 sample times, a fifth held out) at 100 and 1,000 members,
# `simulate` (CSV and NetCDF) and `sample` on every core: wall time (median
# and range over the repetitions) and peak memory (the largest resident set
# /usr/bin/time -v reports), to show that memory does not grow with the
# members: each member is written as it arrives and dropped.
# Usage: [REPS=n] [MEMBERS="100 1000"] [TAMVORO_EXE=tamvoro] bash bench/ensemble.sh
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${REPS:-2}
members=${MEMBERS:-"100 1000"}
if [ -z "${TAMVORO_EXE:-}" ]; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j4 --target tamvoro >/dev/null
fi
exe=${TAMVORO_EXE:-$PWD/build/release/tamvoro}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/mcm331_isoprene/mcm_isoprene.kpp "$work/"

summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f (%.1f-%.1f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
printf 'machine: %s cores, %s; load before: %s\n' "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(cut -d' ' -f1-3 /proc/loadavg)"

for n in $members; do
  sed "s/^members = 50$/members = $n/" examples/mcm331_isoprene/ensemble.toml > "$work/ensemble.toml"
  for run in "simulate" "simulate --format netcdf" "sample"; do
    : > "$work/times"
    : > "$work/rss"
    for r in $(seq "$reps"); do
      rm -rf "$work/out"
      # shellcheck disable=SC2086
      # Status 1: a member failed (said on standard error), the others are written.
      status=0
      /usr/bin/time -v -o "$work/time.txt" "$exe" $run "$work/ensemble.toml" --output "$work/out" \
        > "$work/result" 2> "$work/err" || status=$?
      if [ "$status" -gt 1 ]; then cat "$work/err" >&2; exit 1; fi
      awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' \
        "$work/time.txt" >> "$work/times"
      awk -F': ' '/Maximum resident set size/ { print $2 / 1024 }' "$work/time.txt" >> "$work/rss"
    done
    size=$(du -sm "$work/out" | cut -f1)
    echo "$n members, $run, $reps runs: $(summary < "$work/times") s, peak memory $(summary < "$work/rss") MB, $size MB written"
    sed 's/^/  /' "$work/result"
    failed=$(grep -c 'failed at t' "$work/err" || true)
    if [ "$failed" -gt 0 ]; then echo "  ($failed members failed, as standard error says)"; fi
  done
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
