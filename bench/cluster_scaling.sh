#!/bin/bash
# Three workloads at N ranks of one thread each against N threads in one
# process, each setting run REPEATS times: the tune of the isoprene example
# (3 cases; its stage validates some 1,700 candidate mechanisms), and the
# sample and the simulate of a 200-member ensemble of it. Prints the wall
# times, the ratio ranks/threads (median, min-max), the same ratio less the
# start-up (the median time of `check` of the project, under mpirun and in
# one process), and rank 0's messages and bytes per simulation run on ranks
# 1+, from run.json.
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
# The ensemble at 200 members, none held out.
sed -e "s/^members = 50/members = 200/" -e '/^holdout = /d' ensemble.toml > ensemble200.toml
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
# The start-up at each N: check of the project, which runs no simulation.
declare -A start_threads start_ranks
for n in "${ns[@]}"; do
  a=() b=()
  for ((i = 0; i < 5; ++i)); do
    a+=("$(TAMVORO_THREADS=$n seconds "$exe" check project.toml)")
    b+=("$(TAMVORO_THREADS=1 seconds mpirun -n "$n" --oversubscribe --bind-to none "$exe" check project.toml)")
  done
  start_threads[$n]=$(stats "${a[@]}" | cut -d' ' -f1)
  start_ranks[$n]=$(stats "${b[@]}" | cut -d' ' -f1)
  echo "start-up at $n: one process ${start_threads[$n]} s, $n ranks ${start_ranks[$n]} s"
done
for workload in "tune project.toml" "sample ensemble200.toml" "simulate ensemble200.toml"; do
  cmd=${workload%% *}
  echo "== $workload"
  printf '%-6s %-22s %-22s %-22s %-10s %s\n' n "threads s (med min max)" "ranks s (med min max)" "ratio (med min max)" "less start" "per simulation"
  for n in "${ns[@]}"; do
    t=() r=() q=() u=()
    for ((i = 0; i < repeats; ++i)); do
      a=$(TAMVORO_THREADS=$n seconds "$exe" $workload --force --output thr)
      b=$(TAMVORO_THREADS=1 seconds mpirun -n "$n" --oversubscribe --bind-to none "$exe" $workload --force --output mpi)
      t+=("$a") r+=("$b") q+=("$(echo "$b / $a" | bc -l)")
      u+=("$(echo "($b - ${start_ranks[$n]}) / ($a - ${start_threads[$n]})" | bc -l)")
    done
    per=""
    if [ "$n" -gt 1 ]; then
      per=$(python3 -c "
import json; r = json.load(open('mpi/$cmd/run.json'))['ranks']
s = r['simulations']; remote = sum(s[1:])
print(f\"{r['messages'] / remote:.2f} messages, {r['bytes'] / remote / 1e3:.1f} kB per simulation on ranks 1+ (simulations by rank: {s})\")")
    fi
    printf '%-6s %-22s %-22s %-22s %-10s %s\n' "$n" "$(stats "${t[@]}")" "$(stats "${r[@]}")" "$(stats "${q[@]}")" \
      "$(stats "${u[@]}" | cut -d' ' -f1)" "$per"
  done
done
