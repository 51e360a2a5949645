#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-
# behaviour sanitizers) and runs each for SECONDS on its corpus.
# Usage: bash fuzz/run.sh SECONDS
# The seeds in fuzz/corpus/ are copied into build/fuzz/corpus/, where the
# fuzzer keeps what it finds; a failing input is written to
# build/fuzz/artifacts/ and the script exits non-zero. What the code under
# test prints to stderr is dropped (-close_fd_mask=2), so that the logs stay
# small; the sanitizers' and libFuzzer's reports still reach them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
tamvoro_deps clang-14 libclang-rt-14-dev
secs=${1:?usage: fuzz/run.sh SECONDS}

CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMVORO_FUZZ=ON -DTAMVORO_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" >/dev/null

status=0
mkdir -p build/fuzz/artifacts
for t in species_reader equation_reader free_format record_reader whole_run workdir_check kpp_reader expression project_reader sample_reader report_reader net_coefficients fac_reader series_csv \
         output_folder kpp_files project_series; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  cp -n fuzz/corpus/$t/* "$corpus"/
  log=build/fuzz/$t.log
  if build/fuzz/fuzz/fuzz_$t -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 \
       -artifact_prefix=build/fuzz/artifacts/$t- "$corpus" >"$log" 2>&1; then
    printf '%-16s %s\n' "$t" "$(grep -E '^Done' "$log" | tail -1)"
  else
    status=1
    printf '%-16s FAILED, see %s\n' "$t" "$log"
    grep -E 'ERROR|SUMMARY' "$log" | head -5
  fi
done
exit "$status"
