#!/bin/sh
# The installed tool, away from the source and build trees: `cmake --install`
# into a fresh prefix, then the commands a user runs first. The built-in
# definitions (builtin:mcm-3.3.1) must be found by the installed executable,
# their files installed beside it, and the Python module run as
# docs/rate-files-python-fortran.md says.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PYTHON
set -eu
build=$1 src=$2 python=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tamvoro-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
cd "$tmp"
unset TAMVORO || true
fails=0
# expect WHAT WANT GOT: one row of the table.
expect() {
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        printf 'FAIL: %s\n  want: %s\n  got:  %s\n' "$1" "$2" "$3"
        fails=$((fails + 1))
    fi
}

# Rates that only the built-in definitions give: KMT01 and the photolysis J(4).
printf '#DEFVAR\nNO = IGNORE ;\nO = IGNORE ;\nNO2 = IGNORE ;\n#EQUATIONS\n<1> NO + O = NO2 : KMT01 ;\n<2> NO2 = NO + O : J(4) ;\n' > m.kpp
cp "$src/examples/mcm331_isoprene/project.toml" "$src/examples/mcm331_isoprene/mcm_isoprene.kpp" .
mkdir work
cp -R "$src/examples/mcm331_methane_ethene/input" "$src/examples/mcm331_methane_ethene/output" work/

tv=$prefix/bin/tamvoro
expect "the version" "tamvoro" "$("$tv" --version | cut -d' ' -f1)"
expect "check of a mechanism on the built-in definitions" "0 errors, 0 warnings" "$("$tv" check m.kpp | tail -n 1)"
expect "the definitions installed as a file" "0 errors, 0 warnings" \
    "$("$tv" check m.kpp --definitions "$prefix/share/tamvoro/definitions/mcm-3.3.1.def" | tail -n 1)"
expect "check of the isoprene project" "0 errors, 1 warning" "$("$tv" check project.toml | tail -n 1)"
if "$python" -c "import numpy" 2> /dev/null; then
    expect "python3 -m tamvoro_io check, tamvoro from PATH" "0 errors, 0 warnings" \
        "$(PATH="$prefix/bin:$PATH" PYTHONPATH="$prefix/share/tamvoro/python" "$python" -m tamvoro_io check work | tail -n 1)"
else
    echo "skipped: the Python module ($python cannot import numpy)"
fi
[ "$fails" -eq 0 ]
