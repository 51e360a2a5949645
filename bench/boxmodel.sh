#!/usr/bin/env bash
# The box-model figures of docs/performance.md: builds the benchmark and runs the
# isoprene project's cases (and the benchmark's own 24 h case of 2024) on one
# core, REPS repetitions each, with the machine and its load around the run;
# one line per case: the median time and its range, the solver's counters,
# where the time went and the error against a tight solve, the worst species
# named.
# Usage: [REPS=n] [CORE=c] bash bench/boxmodel.sh [tamvoro_boxmodel_bench options]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAMVORO_BENCH=ON >/dev/null
cmake --build build/release -j4 --target tamvoro_boxmodel_bench >/dev/null
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
printf 'machine: %s cores, %s; load before: %s\n' "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(cut -d' ' -f1-3 /proc/loadavg)"
# Google Benchmark's own table goes nowhere, and its context lines: the
# table below is made of its JSON; anything else it says is shown.
context='^(Running |Run on |CPU Caches|  L[0-9] |Load Average|[0-9]{4}-[0-9]{2}-[0-9]{2}T|\*\*\*WARNING\*\*\* Library was built as DEBUG)'
status=0
TAMVORO_THREADS=1 taskset -c "${CORE:-0}" build/release/bench/tamvoro_boxmodel_bench \
  --benchmark_repetitions="${REPS:-9}" --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null \
  2>"$err" || status=$?
grep -vE "$context" "$err" >&2 || true
[ "$status" = 0 ] || exit "$status"
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
agg = {}
for r in runs:
    if r.get("error_occurred"):
        sys.exit("%s: %s" % (r["run_name"], r.get("error_message", "failed")))
    a = agg.setdefault(r["run_name"].split("/")[1], {})
    if r.get("run_type") == "aggregate":
        a[r["aggregate_name"]] = r
    else:  # one repetition has no aggregates: it is its own median and range
        for name in ("median", "min", "max"):
            a.setdefault(name, r)
print("%-20s %8s %17s %6s %6s %5s %6s %6s %4s %8s %8s %8s %9s %s" % ("case", "median_s", "range_s", "steps",
      "rhs", "jac", "fact", "solves", "rst", "rates_s", "jacob_s", "factor_s", "error", "worst"))
for name, a in agg.items():
    m = a["median"]
    sec = lambda r: r["real_time"] / 1e3  # milliseconds
    err = m.get("error", -1)
    print("%-20s %8.4f %17s %6d %6d %5d %6d %6d %4d %8.4f %8.4f %8.4f %9s %s" % (name, sec(m),
          "%.4f-%.4f" % (sec(a["min"]), sec(a["max"])), m["steps"], m["rhs"], m["jac"], m["fact"], m["solves"],
          m["rst"], m["rates_s"], m["jacob_s"], m["factor_s"], "%.2e" % err if err >= 0 else "-",
          m.get("label", "-") if err >= 0 else "-"))
PY
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
