#!/usr/bin/env bash
# Whether a change to the box model keeps the shipped projects' results:
# runs `tamvoro simulate` on every project in examples/ with a reference
# build and with this one, and compares every column of every output file
# the way validate compares (each row's difference over max(|reference|,
# 1 % of the column's largest value)). Prints the worst per file over every
# column and over the species the projects validate (SPECIES), and exits 1
# when one of those exceeds the limit. A changed step sequence moves every
# species by up to its integration error, which for minor species at rtol
# 1e-4 is larger than 1e-3: the limit is on the validated species.
# Usage: [SPECIES="O3 OH ..."] bash bench/compare_simulate.sh REFERENCE_TAMVORO [LIMIT (1e-3)] [TAMVORO]
set -euo pipefail
cd "$(dirname "$0")/.."
ref=${1:?usage: compare_simulate.sh REFERENCE_TAMVORO [LIMIT] [TAMVORO]}
limit=${2:-1e-3}
new=${3:-$PWD/build/release/tamvoro}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for project in examples/*/project.toml; do
  name=$(basename "$(dirname "$project")")
  "$ref" simulate "$project" --output "$work/ref/$name" >/dev/null
  "$new" simulate "$project" --output "$work/new/$name" >/dev/null
done
python3 - "$work" "$limit" "${SPECIES:-O3 OH HO2 NO NO2 C5H8 HCHO}" <<'EOF'
import csv, pathlib, sys
work, limit, listed = pathlib.Path(sys.argv[1]), float(sys.argv[2]), set(sys.argv[3].split())
worst_listed = 0.0
for ref_file in sorted((work / "ref").glob("*/simulate/*.csv")):
    new_file = work / "new" / ref_file.relative_to(work / "ref")
    ref = list(csv.reader(open(ref_file)))
    new = list(csv.reader(open(new_file)))
    if ref[0] != new[0] or len(ref) != len(new):
        print(f"{ref_file.relative_to(work / 'ref')}: different header or row count")
        sys.exit(1)
    worst, where, worst_l, where_l = 0.0, "-", 0.0, "-"
    for col, name in enumerate(ref[0]):
        a = [float(r[col]) for r in ref[1:]]
        b = [float(r[col]) for r in new[1:]]
        peak = max(abs(x) for x in a)
        for t, (x, y) in enumerate(zip(a, b)):
            if peak == 0:
                e = 0.0 if y == 0 else 1.0
            else:
                e = abs(y - x) / max(abs(x), 0.01 * peak)
            if e > worst:
                worst, where = e, f"{name} at {ref[t + 1][0]} s"
            if name in listed and e > worst_l:
                worst_l, where_l = e, f"{name} at {ref[t + 1][0]} s"
    worst_listed = max(worst_listed, worst_l)
    print(f"{str(ref_file.relative_to(work / 'ref')):58s} all {worst:9.2e} {where:28s} validated {worst_l:9.2e} {where_l}")
print(f"worst over the validated species {worst_listed:.2e} (limit {limit:g})")
sys.exit(0 if worst_listed <= limit else 1)
EOF
