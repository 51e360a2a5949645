"""Mutants of valid files thrown at every reader of python/tamvoro_io.py:
each reader must return a result that its file bears out or raise
ValueError, never another exception. A fixed seed and a fixed number of
mutants: the same inputs on every run."""
import os
import random
import re
import shutil
import struct
import sys
import tempfile
import traceback
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
import tamvoro_io as tio  # noqa: E402

SEED = 20240105
MUTANTS = 1000  # per file

NAMES = ["O3", "NO", "NO2", "CH3O2"]

KPP_SPECIES = ("// AUTHOR: X\n#DEFVAR\nO3 = IGNORE ;\n{ a comment }\n  NO=IGNORE;\nNO2 = N + O + O ;\n"
               "#DEFFIX\nM = IGNORE ;\n")
KPP_EQUATIONS = ("// header\n#EQUATIONS\n{0001} O3 + NO = NO2 : 1.4D-12*EXP(-1310/TEMP) ;\n"
                 "{0002} NO2\n   = NO + O3 : J(4) ;\n<R3> NO + NO = NO2 + NO2 : 3.3E-39*EXP(530./TEMP)*O2 ;\n")
KPP_MECHANISM = ("{ Skeletal mechanism written by tamvoro }\n#INCLUDE atoms\n#INCLUDE SPECIES.spc\n"
                 "#INLINE F90_RCONST\n  RO2 = C(ind_CH3O2) ;\n#ENDINLINE\n#INCLUDE REACTIONS.eqn\n")
FACSIMILE = ("* Skeletal mechanism written by tamvoro ;\n*;\nVARIABLE\n O O3\n NO ;\nKMT01 = 1.0D-31*M ;\n"
             "% KMT01 : O + NO =\n NO2 ;\n% J<2> : O3 = O ;\n")

TABLES = {
    "sim.csv": (tio.read_simulation, "time_s,O3,NO\n0,40,5\n600,41.5,4.25e-1\n"),
    "env.csv": (tio.read_environment, "time_s,temperature_K,pressure_hPa,M,H2O,O2,N2,cos_zenith,RO2,J1\n"
                                      "0,298,1013,2.5e19,4e17,5e18,2e19,0.5,1e8,1e-5\n"),
    "decisions.csv": (tio.read_decisions, "kind,name,decision,reason,coefficient,target,case,dataset,tolerance,"
                                          "margin\nspecies,A,kept,target,,,,,,\n"
                                          "species,B,kept,above,0.5,A,urban,1,0.01,50\n"),
    "coefficients.csv": (tio.read_coefficients, "target,case,dataset,species,coefficient,kept\n"
                                                "A,urban,1,A,1,1\nA,urban,1,B,0.5,1\n"),
    "validation.csv": (tio.read_validation, "species,case,error,time_s,pass\nA,urban,0.01,3600,1\n"),
    "tune.csv": (tio.read_tune, "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,"
                                "pass,chosen\ndrgep,0.1,3,2,0.001,B,urban,1,0\n"),
    "table.csv": (tio.read_csv, "a,b,c\n1,x,\n2,y,3\n"),
}

# Values a count is set to: below what it counts, at the edges of int32, far
# beyond what the file holds.
COUNTS = [-2, -1, 0, 1, 7, 2**31 - 1, 2**31, 10**20]
SPECIAL = [b"\n", b"\r", b"\r\n", b"\x00", b",", b",,", b";", b"#", b"{", b"}", b"<", b">", b":", b"=", b"\xff",
           b"\x0c", b'"', b" ", b"\t", b"-", b"e", b"#INCLUDE SPECIES.spc\n"]


def mutate(rng, data, binary):
    """One mutant of data and what was done."""
    n = len(data)
    op = rng.choice(["flip", "insert", "delete", "truncate", "repeat", "count", "count"])
    at = rng.randrange(n + 1)
    if op == "flip" and n:
        b = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            b[rng.randrange(n)] = rng.randrange(256)
        return bytes(b), op
    if op == "insert":
        return data[:at] + rng.choice(SPECIAL) + data[at:], op
    if op == "delete":
        return data[:at] + data[at + rng.randint(1, 16):], op
    if op == "truncate":
        return data[:at], op
    if op == "repeat":
        end = min(n, at + rng.randint(1, 64))
        return data[:end] + data[at:end] * rng.randint(1, 3) + data[end:], op
    v = rng.choice(COUNTS)
    if binary:
        # A record length, nspec or nreac, or the trailing length.
        offsets = [o for o in (0, 4, 8, n - 4) if 0 <= o <= n - 4]
        if not offsets:
            return data, op
        o = rng.choice(offsets)
        return data[:o] + struct.pack("<I", v % 2**32) + data[o + 4:], f"{op} {v} at {o}"
    numbers = list(re.finditer(rb"[+-]?[0-9]+", data))
    if not numbers:
        return data, op
    m = rng.choice(numbers)
    return data[:m.start()] + str(v).encode() + data[m.end():], f"{op} {v}"


def bare_int(line):
    """The integer a line holds alone, else None."""
    m = re.fullmatch(rb"[ \t]*([+-]?[0-9]+)[ \t]*\r?", line)
    return int(m.group(1)) if m else None


# Per reader, what its result must hold, given the file's bytes. Each
# returns an empty string when the result holds together, else why not.

def spec_kpp_holds(names, data):
    lines = data.split(b"\n")
    count = bare_int(lines[1]) if len(lines) > 1 else None
    if not names or not all(isinstance(s, str) and "\n" not in s for s in names):
        return f"names {names!r}"
    if count is not None and len(names) != count:
        return f"{len(names)} names where line 2 counts {count}"
    return ""


def target_holds(t, data):
    if t["ntrg"] < 1 or len(t["targets"]) != t["ntrg"]:
        return f"{len(t['targets'])} targets where NTRG is {t['ntrg']}"
    if t["ncase"] > 99 or t["nsets"] > 9999:
        return f"NCASE {t['ncase']}, NSETS {t['nsets']}"
    if any(i < 1 or not np.isfinite(tol) for i, tol in t["targets"]):
        return f"targets {t['targets']!r}"
    return ""


def rates_holds(r, data):
    nspec, nreac = r["nspec"], r["nreac"]
    if nspec < 1 or nreac < 1:
        return f"nspec {nspec}, nreac {nreac}"
    if r["wki"].shape != (nreac, nspec) or r["rates"].shape != (nreac,) or r["jac"].shape != (nspec, nspec):
        return "shapes that differ from nspec and nreac"
    if len(data) < 8 + 24 + 8 * (nreac * nspec + nreac + nspec * nspec):
        return f"{len(data)} bytes cannot hold {nspec} species and {nreac} reactions"
    return ""


def deltanu_holds(nspec, nreac):
    def holds(d, data):
        if d.shape != (nspec, nreac):
            return f"shape {d.shape} for ({nspec}, {nreac})"
        if len(data) < 8 + 8 * nspec * nreac:
            return f"{len(data)} bytes cannot hold {nspec} x {nreac}"
        return ""
    return holds


def species_hold(names, data, some=True):
    if (some and not names) or not all(isinstance(s, str) and s and len(s.split()) == 1 for s in names):
        return f"names {names!r}"
    return ""


def reactions_hold(rs, data):
    if not all(len(r) == 3 and (r[0] is None or isinstance(r[0], str)) and isinstance(r[1], str)
               and isinstance(r[2], str) for r in rs):
        return f"reactions {rs!r}"
    return ""


def table_holds(t, data):
    lengths = {len(c) for c in t.values()}
    if len(lengths) > 1:
        return f"columns of lengths {sorted(lengths)}"
    if any(c.dtype.kind not in "fU" for c in t.values()):
        return "a column neither float64 nor str"
    return ""


class ReaderMutations(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tamvoro-io-mutants-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, text):
        with open(self.path(name), "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def valid_files(self):
        """The files the writers write and those the workflow writes, each
        with its readers: (name, binary, [(reader, check)])."""
        rng = np.random.default_rng(SEED)
        nspec, nreac = len(NAMES), 5
        tio.write_spec_kpp(self.path("SPEC_KPP.txt"), NAMES)
        tio.write_target(self.path("target.txt"), [(1, 1e-3), (3, 0.05)], 2, 3, 2)
        tio.write_deltanu(self.path("DELTANU.dat"), rng.normal(size=(nspec, nreac)))
        tio.write_rates(self.path("RATESWIJ_0001.dat"), rng.normal(size=(nreac, nspec)), rng.normal(size=nreac),
                        rng.normal(size=(nspec, nspec)), time=43200.0, temperature=298.0)
        self.put("SPECIES.spc", KPP_SPECIES)
        self.put("REACTIONS.eqn", KPP_EQUATIONS)
        self.put("mech.kpp", KPP_MECHANISM)
        self.put("skeletal.fac", FACSIMILE)
        for name, (_, text) in TABLES.items():
            self.put(name, text)
        p = self.path
        deltanu = [(lambda f, s=s, r=r: tio.read_deltanu(f, s, r), deltanu_holds(s, r))
                   for s, r in [(nspec, nreac), (1, 1), (-1, nreac), (0, 0), (2**31, 1), (nspec, 2**40)]]
        # A file included by mech.kpp is read through it as well (without
        # the fixed species, which may leave none).
        species = [(tio.read_skeletal_species, species_hold),
                   (lambda f: tio.read_skeletal_species(p("mech.kpp"), fixed=False),
                    lambda names, data: species_hold(names, data, some=False))]
        reactions = [(tio.read_skeletal_reactions, reactions_hold),
                     (lambda f: tio.read_skeletal_reactions(p("mech.kpp")), reactions_hold)]
        return [
            ("SPEC_KPP.txt", False, [(tio.read_spec_kpp, spec_kpp_holds)]),
            ("target.txt", False, [(tio.read_target, target_holds)]),
            ("DELTANU.dat", True, deltanu),
            ("RATESWIJ_0001.dat", True, [(tio.read_rates, rates_holds)]),
            ("SPECIES.spc", False, species),
            ("REACTIONS.eqn", False, reactions),
            ("mech.kpp", False, species[:1] + reactions[:1]),
            ("skeletal.fac", False, species[:1] + reactions[:1]),
        ] + [(name, False, [(read, table_holds)]) for name, (read, _) in TABLES.items()]

    def test_every_reader_returns_a_result_that_holds_or_raises_value_error(self):
        rng = random.Random(SEED)
        faults = []
        files = self.valid_files()
        for name, binary, readers in files:
            with open(self.path(name), "rb") as f:
                valid = f.read()
            # The valid file reads without a fault too.
            mutants = [(valid, "none")] + [mutate(rng, valid, binary) for _ in range(MUTANTS)]
            for k, (data, how) in enumerate(mutants):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                for read, holds in readers:
                    try:
                        why = holds(read(self.path(name)), data)
                    except ValueError:
                        continue
                    except Exception:
                        why = traceback.format_exc(limit=-2)
                    if why:
                        faults.append(f"{name}, mutant {k} ({how}), {data[:120]!r}: {why}")
            with open(self.path(name), "wb") as f:
                f.write(valid)
        self.maxDiff = None
        self.assertEqual(faults[:int(os.environ.get("SHOW_FAULTS", 5))], [], f"{len(faults)} faults")


if __name__ == "__main__":
    unittest.main()
