#!/usr/bin/env bash
# The isoprene project's whole tune (the sweep and the sensitivity stage)
# on N cores: wall time, median and range over the repetitions, with the
# number of simulations and of the stage's trials and where the time went,
# as the tune's run.json records them. The cores are taken with taskset
# (0..N-1) when it is there, so that N threads run on N cores.
# Usage: [REPS=n] [CORES="4 8"] [TAMVORO_EXE=tamvoro] bash bench/tune.sh
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${REPS:-3}
cores=${CORES:-4}
if [ -z "${TAMVORO_EXE:-}" ]; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j8 --target tamvoro >/dev/null
fi
exe=${TAMVORO_EXE:-$PWD/build/release/tamvoro}
project=$PWD/examples/mcm331_isoprene/project.toml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f s (%.1f-%.1f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
pin() { if command -v taskset >/dev/null; then taskset -c "0-$(($1 - 1))" "${@:2}"; else "${@:2}"; fi; }

for n in $cores; do
  : > "$work/times"
  for r in $(seq "$reps"); do
    rm -rf "$work/out"
    t0=$EPOCHREALTIME
    TAMVORO_THREADS=$n pin "$n" "$exe" tune "$project" --output "$work/out" > "$work/result" 2> "$work/err"
    t1=$EPOCHREALTIME
    echo "$(elapsed "$t0" "$t1")" >> "$work/times"
  done
  echo "tune, isoprene project, $n cores, $reps runs: $(summary < "$work/times")"
  grep -hv warning "$work/result" "$work/err" | sed 's/^/  /'
  python3 - "$work/out/tune/run.json" <<'PY'
import json, sys
t = json.load(open(sys.argv[1]))["tune"]
print("  run.json: %d simulations, %d of them the stage's (%d trials)" % (t["simulations"], t["trial_simulations"], t["stage_trials"]))
print("  seconds: " + ", ".join("%s %.2f" % (e["what"], e["seconds"]) for e in t["time"]))
PY
done
