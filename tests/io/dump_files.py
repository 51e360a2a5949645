"""Prints what tamvoro_io reads from a file, for roundtrip_test.cpp to
compare with the batch run's readers. Doubles are printed as the 16 hex
digits of their bits, arrays by index with the last index fastest:

  dump_files.py names FILE                   the names, one a line
  dump_files.py deltanu FILE NSPEC NREAC     deltanu[i, k]
  dump_files.py rates FILE                   nspec nreac, time, temperature, wki[k, i], rates[k], jac[a, b]
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import tamvoro_io  # noqa: E402


def bits(values):
    """The lines of the bits of every value, C order."""
    return [format(int(b), "016x") for b in np.ascontiguousarray(values, dtype="<f8").view("<u8").reshape(-1)]


def main(argv):
    what, path = argv[0], argv[1]
    if what == "names":
        lines = tamvoro_io.read_spec_kpp(path)
    elif what == "deltanu":
        lines = bits(tamvoro_io.read_deltanu(path, int(argv[2]), int(argv[3])))
    elif what == "rates":
        r = tamvoro_io.read_rates(path)
        lines = [f"{r['nspec']} {r['nreac']}"] + bits([r["time"], r["temperature"]])
        lines += bits(r["wki"]) + bits(r["rates"]) + bits(r["jac"])
    else:
        raise SystemExit(f"unknown kind {what}")
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main(sys.argv[1:])
