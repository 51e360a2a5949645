#!/bin/bash
# Three workloads at N ranks of one thread each against N threads in one
# process, each setting run REPEATS times: the tune of the isoprene example
# (3 cases; its stage validates some 1,800 candidate mechanisms), the sample
# of a 99-member ensemble of it (the most cases the batch format holds) and
# the simulate of a 200-member one. Prints the wall times, the ratio
# ranks/threads (median, min-max), and rank 0's messages and bytes per
# simulation run on ranks 1+, from run.json.
# Usage: bench/cluster_scaling.sh [TAMVORO] [REPEATS] [N...]   (N: 1 2 4 8)
set -euo pipefail
exe=$(realpath "${1:-build/release/tamvoro}")
repeats=${2:-3}
shift $(($# < 2 ? $# : 2))
ns=("$@")
[ ${#ns[@]} -gt 0 ] || ns=(1 2 4 8)
src=$(realpath examples/mcm331_isoprene)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/p"
cd "$work/p"
# The ensemble at 99 and 200 members, none held out.
for m in 99 200; do sed -e "s/^members = 50/members = $m/" -e '/^holdout = /d' ensemble.toml > "ensemble$m.toml"; done
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
seconds() { # command...; wall seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>stderr.txt || { cat stderr.txt >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
stats() { # values...: median min max
  printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%.3f %.3f %.3f", m, v[1], v[NR]}'
}
for workload in "tune project.toml" "sample ensemble99.toml" "simulate ensemble200.toml"; do
  cmd=${workload%% *}
  echo "== $workload"
  printf '%-6s %-22s %-22s %-22s %s\n' n "threads s (med min max)" "ranks s (med min max)" "ratio (med min max)" "per simulation"
  for n in "${ns[@]}"; do
    t=() r=() q=()
    for ((i = 0; i < repeats; ++i)); do
      a=$(TAMVORO_THREADS=$n seconds "$exe" $workload --force --output thr)
      b=$(TAMVORO_THREADS=1 seconds mpirun -n "$n" --oversubscribe --bind-to none "$exe" $workload --force --output mpi)
      t+=("$a") r+=("$b") q+=("$(echo "$b / $a" | bc -l)")
    done
    per=""
    if [ "$n" -gt 1 ]; then
      per=$(python3 -c "
import json; r = json.load(open('mpi/$cmd/run.json'))['ranks']
s = r['simulations']; remote = sum(s[1:])
print(f\"{r['messages'] / remote:.2f} messages, {r['bytes'] / remote / 1e3:.1f} kB per simulation on ranks 1+ (simulations by rank: {s})\")")
    fi
    printf '%-6s %-22s %-22s %-22s %s\n' "$n" "$(stats "${t[@]}")" "$(stats "${r[@]}")" "$(stats "${q[@]}")" "$per"
  done
done
