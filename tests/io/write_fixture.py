"""Writes the cross-language fixture with tamvoro_io: SPEC_KPP.txt,
DELTANU.dat and RATESWIJ_0001.dat of 3 species and 5 reactions into the
directory given as argument. write_fixture.f90 writes the same arrays and
roundtrip_test.cpp knows them too:

  entry (i, j) of array a (0-based; 0 deltanu, 1 wki, 2 rates, 3 jac) is
  ((i + 1) * 1.25e-3 - j * 0.5) + a * 1000, except that the first four
  entries in storage order (first index fastest) are 1e-300, -0.0,
  1.0000000000000002 and the smallest subnormal; rates' fifth is the
  largest double. The time is 43200.5 s, the temperature 298.15 K.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import tamvoro_io  # noqa: E402

NAMES = ["O3", "NO", "NO2"]
NSPEC, NREAC = 3, 5
SPECIALS = [1e-300, -0.0, 1.0000000000000002, 5e-324]


def table(rows, cols, a):
    t = np.empty((rows, cols))
    for i in range(rows):
        for j in range(cols):
            t[i, j] = ((i + 1) * 1.25e-3 - j * 0.5) + a * 1000
    flat = t.reshape(-1, order="F")  # storage order, first index fastest
    flat[:4] = SPECIALS
    return np.asfortranarray(flat.reshape((rows, cols), order="F"))


def arrays():
    deltanu = table(NSPEC, NREAC, 0)
    wki = table(NREAC, NSPEC, 1)
    rates = table(NREAC, 1, 2)[:, 0]
    rates[4] = sys.float_info.max
    jac = table(NSPEC, NSPEC, 3)
    return deltanu, wki, rates, jac


def main(out):
    os.makedirs(out, exist_ok=True)
    deltanu, wki, rates, jac = arrays()
    tamvoro_io.write_spec_kpp(os.path.join(out, "SPEC_KPP.txt"), NAMES)
    tamvoro_io.write_deltanu(os.path.join(out, "DELTANU.dat"), deltanu)
    tamvoro_io.write_rates(os.path.join(out, "RATESWIJ_0001.dat"), wki, rates, jac, time=43200.5, temperature=298.15)


if __name__ == "__main__":
    main(sys.argv[1])
