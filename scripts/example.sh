#!/usr/bin/env bash
# Builds tamvoro and runs it on a fresh copy of the shipped example
# (MCM v3.3.1 methane + ethene, 56 species, 159 reactions, 2 cases x 3 datasets),
# then the workflow on the example's project: the smallest skeletal mechanism
# within the error limits, found by tune.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
tamvoro_deps

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target tamvoro >/dev/null

# The tool rewrites its inputs and needs an empty output/: work on a copy.
work=run/mcm331_methane_ethene
rm -rf "$work"
mkdir -p run
cp -r examples/mcm331_methane_ethene "$work"
rm -f "$work/output/.gitkeep"
status=0
(cd "$work" && ../../build/release/tamvoro > log_tamvoro.txt) || status=$?
report=""
if [ "$status" -eq 0 ]; then
  report=$(build/release/tamvoro report "$work") || status=$?
fi

echo "working directory:   $work"
echo "log:                 $work/log_tamvoro.txt (copied to $work/output/)"
echo "skeletal mechanism:  $work/output/SPECIES.spc, $work/output/REACTIONS.eqn"
[ -n "$report" ] && echo "report:              $report (the data of each figure beside it, report_*.csv)"
sed -n '/SKELETAL MECHANISM SIZE:/,/RUN COMPLETED/p' "$work/log_tamvoro.txt"
[ "$status" -eq 0 ] || exit "$status"

# The workflow: simulate the project's cases, sample, reduce at a sweep of
# tolerances and validate each candidate against the detailed mechanism.
flow=run/mcm331_methane_ethene_workflow
rm -rf "$flow"
echo
echo "tune: the smallest skeletal mechanism whose errors stay within the project's limits"
build/release/tamvoro tune examples/mcm331_methane_ethene/project.toml --output "$flow" 2>&1 | grep -v '^tamvoro: warning' || status=$?
echo "tune results:        $flow/tune/ (tune.csv, skeletal_SPECIES.spc, skeletal_REACTIONS.eqn, decisions.csv, validate/)"
[ "$status" -eq 0 ] || exit "$status"
echo "tune report:         $(build/release/tamvoro report "$flow" --limit 0.05)"

# An ensemble: 50 members of the isoprene scheme's conditions drawn by a
# Latin hypercube, 10 held out of the datasets and validated only.
ens=run/mcm331_isoprene_ensemble
rm -rf "$ens"
echo
echo "tune over an ensemble: 50 members around the isoprene forest case, 10 held out"
build/release/tamvoro tune examples/mcm331_isoprene/ensemble.toml --output "$ens" 2>&1 | grep -v '^tamvoro: warning' || status=$?
echo "ensemble results:    $ens/tune/ (validate/validation.csv has every member)"
exit "$status"
