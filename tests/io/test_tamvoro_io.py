"""Tests of python/tamvoro_io.py. Run by CTest with TAMVORO set to the
executable; the tests that run it are skipped without it."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PYTHON_DIR = os.path.join(REPO, "python")
EXAMPLE = os.path.join(REPO, "examples", "mcm331_methane_ethene", "input")
sys.path.insert(0, PYTHON_DIR)
import tamvoro_io as tio  # noqa: E402


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tamvoro-io-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)


def same_bits(a, b):
    a, b = np.asarray(a, dtype="<f8"), np.asarray(b, dtype="<f8")
    return a.shape == b.shape and a.tobytes() == b.tobytes()


class BinaryFiles(TempDirCase):
    def test_the_shipped_example_is_written_back_byte_for_byte(self):
        for case in ("output_01", "output_02"):
            d = os.path.join(EXAMPLE, "rates", case)
            names = tio.read_spec_kpp(os.path.join(d, "SPEC_KPP.txt"))
            self.assertEqual((len(names), names[0], names[-1]), (56, "C2H4", "SO3"))
            dn = tio.read_deltanu(os.path.join(d, "DELTANU.dat"), 56, 159)
            tio.write_deltanu(self.path("DELTANU.dat"), dn)
            self.assertEqual(read_bytes(self.path("DELTANU.dat")), read_bytes(os.path.join(d, "DELTANU.dat")))
            for n in (1, 2, 3):
                src = os.path.join(d, f"RATESWIJ_{n:04d}.dat")
                r = tio.read_rates(src)
                self.assertEqual((r["nspec"], r["nreac"], r["wki"].shape, r["rates"].shape, r["jac"].shape),
                                 (56, 159, (159, 56), (159,), (56, 56)))
                # The example stores wki(k, i) = deltanu(i, k) * rate(k).
                self.assertTrue(same_bits(r["wki"], dn.T * r["rates"][:, None]))
                tio.write_rates(self.path("R.dat"), r["wki"], r["rates"], r["jac"], r["time"], r["temperature"])
                self.assertEqual(read_bytes(self.path("R.dat")), read_bytes(src), src)

    def test_round_trip_keeps_every_bit(self):
        rng = np.random.default_rng(3)
        nspec, nreac = 4, 7
        wki = rng.standard_normal((nreac, nspec))
        wki[0, :] = [-0.0, np.nan, np.inf, 5e-324]
        rates = rng.standard_normal(nreac)
        jac = rng.standard_normal((nspec, nspec))
        dn = rng.integers(-2, 3, (nspec, nreac))  # integers are accepted and stored as reals
        tio.write_rates(self.path("R.dat"), wki, rates, jac, time=1.5, temperature=280.25)
        tio.write_deltanu(self.path("D.dat"), dn)
        r = tio.read_rates(self.path("R.dat"))
        self.assertEqual((r["nspec"], r["nreac"], r["time"], r["temperature"]), (nspec, nreac, 1.5, 280.25))
        for got, want in ((r["wki"], wki), (r["rates"], rates), (r["jac"], jac)):
            self.assertTrue(same_bits(got, want))
        self.assertTrue(same_bits(tio.read_deltanu(self.path("D.dat"), nspec, nreac), dn))
        # Record length: 2 ints, 2 reals and the three arrays.
        self.assertEqual(struct.unpack("<i", read_bytes(self.path("R.dat"))[:4])[0],
                         24 + 8 * (nreac * nspec + nreac + nspec * nspec))

    def test_bad_records_are_refused_with_the_reason(self):
        good = tio._record(b"\0" * 16)
        cases = [
            ("short", b"\1\0", "too short for a record length"),
            ("cut", good[:-6], "record of 16 bytes is cut short: the file holds 18 bytes, 24 needed"),
            ("trail", good[:-4] + struct.pack("<i", 15), "trailing record length 15 differs from leading length 16"),
            ("small", good, "record holds 16 bytes, 24 needed"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                with self.assertRaisesRegex(ValueError, message):
                    tio.read_deltanu(self.path(name), 1, 3)
        with self.assertRaisesRegex(ValueError, "record holds 16 bytes, 24 needed"):
            tio.read_rates(self.path("small"))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class ArgumentChecks(TempDirCase):
    def test_wrong_arrays_are_named_with_what_was_expected(self):
        w, r, j = np.zeros((159, 56)), np.zeros(159), np.zeros((56, 56))
        out = self.path("out.dat")
        cases = [
            (lambda: tio.write_rates(out, w.T, r, j), ValueError,
             r"write_rates: wki has shape \(56, 159\); expected \(nreac, nspec\) = \(159, 56\) "
             r"from rates \(159,\) and jac \(56, 56\)"),
            (lambda: tio.write_rates(out, w, r[:, None], j), ValueError,
             r"write_rates: rates has shape \(159, 1\); expected a 1-D array \(nreac,\)"),
            (lambda: tio.write_rates(out, w, r, j[:, :3]), ValueError,
             r"write_rates: jac has shape \(56, 3\); expected a square \(nspec, nspec\) array"),
            (lambda: tio.write_rates(out, w, r, j.astype(complex)), TypeError,
             r"write_rates: jac has dtype complex128; expected real numbers"),
            (lambda: tio.write_rates(out, w, r, j, time="noon"), TypeError, r"write_rates: time is 'noon'"),
            (lambda: tio.write_rates(out, np.zeros((0, 0)), r[:0], j[:0, :0]), ValueError, r"at least one"),
            (lambda: tio.write_deltanu(out, np.zeros(5)), ValueError,
             r"write_deltanu: deltanu has shape \(5,\); expected a 2-D array \(nspec, nreac\)"),
            (lambda: tio.write_deltanu(out, [["a", "b"]]), TypeError, r"write_deltanu: deltanu has dtype <U1"),
            (lambda: tio.write_spec_kpp(out, ["O3", "N O"]), ValueError,
             r"write_spec_kpp: names\[1\] 'N O' holds a blank"),
            (lambda: tio.write_spec_kpp(out, ["O3\n"]), ValueError, r"names\[0\] 'O3\\n' holds a blank or a line"),
            (lambda: tio.write_spec_kpp(out, ["O3", 7]), TypeError, r"names\[1\] is 7; expected a str"),
            (lambda: tio.write_spec_kpp(out, "O3"), TypeError, r"names is a single string"),
            (lambda: tio.write_spec_kpp(out, []), ValueError, r"names is empty"),
            (lambda: tio.write_target(out, [(1, 1e-3)], 1, 1, 4), ValueError, r"method is 4"),
            (lambda: tio.write_target(out, [(0, 1e-3)], 1, 1, 2), ValueError, r"targets\[0\] has index 0"),
            (lambda: tio.write_target(out, [(1, 1e-3)], 100, 1, 2), ValueError, r"ncase is 100; expected 1 .. 99"),
        ]
        for n, (call, exc, message) in enumerate(cases):
            with self.subTest(n=n, message=message):
                with self.assertRaisesRegex(exc, message):
                    call()
                self.assertFalse(os.path.exists(out), "a refused write must not create the file")

    def test_mass_action_arguments(self):
        c, k, p, nu = np.ones(3), np.ones(2), np.zeros((2, 3), dtype=int), np.zeros((3, 2))
        cases = [
            (lambda: tio.mass_action_rates(c, k, p.astype(float), nu), TypeError, r"powers has dtype float64"),
            (lambda: tio.mass_action_rates(c, k, p.T, nu), ValueError,
             r"powers has shape \(3, 2\); expected \(nreac, nspec\) = \(2, 3\) from k \(2,\) and c \(3,\)"),
            (lambda: tio.mass_action_rates(c, k, p, nu.T), ValueError,
             r"nu has shape \(2, 3\); expected \(nspec, nreac\) = \(3, 2\)"),
            (lambda: tio.mass_action_rates(c, k, -np.ones((2, 3), dtype=int), nu), ValueError,
             r"powers\[0, 0\] is -1"),
        ]
        for call, exc, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(exc, message):
                    call()


class MassAction(unittest.TestCase):
    # A + B -> C (k 0.1), 2 A -> B (k 0.2), C -> (k 0.3); species A, B, C.
    k = np.array([0.1, 0.2, 0.3])
    powers = np.array([[1, 1, 0], [2, 0, 0], [0, 0, 1]])
    nu = np.array([[-1, -2, 0], [-1, 1, 0], [1, 0, -1]])

    def test_hand_computed_rates_and_jacobian(self):
        wki, rates, jac = tio.mass_action_rates([2.0, 3.0, 5.0], self.k, self.powers, self.nu)
        np.testing.assert_allclose(rates, [0.6, 0.8, 1.5], rtol=1e-15)
        np.testing.assert_allclose(wki, [[-0.6, -0.6, 0.6], [-1.6, 0.8, 0.0], [0.0, 0.0, -1.5]], rtol=1e-15)
        # dr/dc: [k1 B, k1 A, 0], [2 k2 A, 0, 0], [0, 0, k3].
        np.testing.assert_allclose(jac, [[-1.9, -0.2, 0.0], [0.5, -0.2, 0.0], [0.3, 0.2, -0.3]], rtol=1e-14)

    def test_a_species_at_zero(self):
        # With A = 0 no term may become 0 * inf: d r1/dA = k1 B, the rest of A's terms vanish.
        wki, rates, jac = tio.mass_action_rates([0.0, 3.0, 5.0], self.k, self.powers, self.nu)
        np.testing.assert_array_equal(rates, [0.0, 0.0, 1.5])
        np.testing.assert_allclose(jac, [[-0.3, 0.0, 0.0], [-0.3, 0.0, 0.0], [0.3, 0.0, -0.3]], rtol=1e-15)
        self.assertTrue(np.isfinite(wki).all())

    def test_jacobian_matches_finite_differences(self):
        rng = np.random.default_rng(5)
        nspec, nreac = 6, 9
        powers = rng.integers(0, 3, (nreac, nspec)) * (rng.random((nreac, nspec)) < 0.3)
        nu = rng.integers(-2, 3, (nspec, nreac)).astype(float)
        c, k = rng.uniform(0.5, 2.0, nspec), rng.uniform(0.1, 1.0, nreac)
        _, _, jac = tio.mass_action_rates(c, k, powers, nu)
        h = 1e-6
        for b in range(nspec):
            up, down = c.copy(), c.copy()
            up[b] += h
            down[b] -= h
            f = [nu @ tio.mass_action_rates(x, k, powers, nu)[1] for x in (up, down)]
            np.testing.assert_allclose(jac[:, b], (f[0] - f[1]) / (2 * h), rtol=1e-6, atol=1e-8)


class TextFiles(TempDirCase):
    def test_target_file_is_read_free_format(self):
        t = tio.read_target(os.path.join(EXAMPLE, "target.txt"))
        self.assertEqual(t, {"ntrg": 4, "ncase": 2, "nsets": 3, "method": 2,
                             "targets": [(51, 1e-3), (52, 1e-3), (41, 1e-3), (1, 1e-3)]})
        # Commas, D exponents, values over two lines, text after the last value.
        p = self.put("t.txt", "title\n2, 1\n 4 3 ignored\nheading\n5 1.0D-3\n2,\n2.5e-2 tail\n")
        self.assertEqual(tio.read_target(p), {"ntrg": 2, "ncase": 1, "nsets": 4, "method": 3,
                                              "targets": [(5, 1e-3), (2, 2.5e-2)]})
        with self.assertRaisesRegex(ValueError, r"line 4: '1.x' is not a real"):
            tio.read_target(self.put("bad.txt", "title\n1 1 1 2\nheading\n5 1.x\n"))
        with self.assertRaisesRegex(ValueError, r"ends after line 4"):
            tio.read_target(self.put("short.txt", "title\n2 1 1 2\nheading\n5 1e-3\n"))

    def test_counts_and_values_the_run_refuses(self):
        # What the batch run stops on (or keeps nothing with) is refused,
        # with its line; values are read as the run reads them.
        head = "TARGETS\n"
        cases = [
            (tio.read_target, head + "-1 1 1 2\nheading\n", r": line 2: NTRG is -1: without a target the run keeps"),
            (tio.read_target, head + "0 1 1 2\nheading\n", r"line 2: NTRG is 0:"),
            (tio.read_target, head + "1 100 1 2\nheading\n1 1e-3\n", r"line 2: NCASE is 100, more than the 99"),
            (tio.read_target, head + "1 1 10000 2\nheading\n1 1e-3\n", r"line 2: NSETS is 10000, more than the 9999"),
            (tio.read_target, head + "2 1 1 2\nheading\n1 1e-3\n0 1e-3\n", r"line 5: target 2: species index 0"),
            (tio.read_target, head + "1 1 1 2\nheading\n1 nan\n", r"line 4: 'nan' is not a real"),
            (tio.read_target, head + "1 1 1 2\nheading\n1 1e999\n", r"line 4: '1e999' is not a real"),
            (tio.read_target, head + "1_0 1 1 2\nheading\n", r"line 2: '1_0' is not an integer"),
            (tio.read_target, head + "1 2147483648 1 2\nheading\n", r"'2147483648' is not an integer"),
            (tio.read_target, head + "1,,1 1 2\nheading\n", r"line 2: empty value before a comma"),
            (tio.read_spec_kpp, "SPEC_KPP\n-2\nA\nB\n", r": has -2 species; at least 1 expected"),
            (tio.read_spec_kpp, "SPEC_KPP\n0\n", r": has 0 species"),
            (tio.read_spec_kpp, "SPEC_KPP\n3\nA\nB\n", r"holds 2 species names; its count says 3"),
            # Only a line feed ends a line: a form feed is part of a name.
            (tio.read_spec_kpp, "SPEC_KPP\n3\nA\fB\nC\n", r"holds 2 species names; its count says 3"),
        ]
        for n, (read, text, message) in enumerate(cases):
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, message):
                    read(self.put(f"case{n}.txt", text))
        # A carriage return before the line feed is no part of the line.
        self.assertEqual(tio.read_spec_kpp(self.put("crlf.txt", "SPEC_KPP\r\n2\r\n A \r\nB\r\n")), ["A", "B"])
        with self.assertRaisesRegex(ValueError, r"targets is empty"):
            tio.write_target(self.path("t.txt"), [], 1, 1, 2)

    def test_target_file_round_trip(self):
        p = self.path("target.txt")
        tio.write_target(p, [(3, 1e-3), (1, 0.1)], 2, 5, 1)
        self.assertEqual(tio.read_target(p), {"ntrg": 2, "ncase": 2, "nsets": 5, "method": 1,
                                              "targets": [(3, 1e-3), (1, 0.1)]})

    def test_spec_kpp_round_trip(self):
        p = self.path("SPEC_KPP.txt")
        tio.write_spec_kpp(p, ["O3", "NO", "CH3O2"], title="SPECIES IN MODEL ORDER")
        with open(p) as f:
            self.assertEqual(f.read(), "SPECIES IN MODEL ORDER\n3\nO3\nNO\nCH3O2\n")
        self.assertEqual(tio.read_spec_kpp(p), ["O3", "NO", "CH3O2"])

    def test_skeletal_mechanism(self):
        spc = self.put("SPECIES.spc", "// AUTHOR: X\n//\n#DEFVAR\nO3 = IGNORE ;\n{ a comment }\n\n"
                                      "  CH3O2=IGNORE;\nNO = N + O ;\n//\n")
        self.assertEqual(tio.read_skeletal_species(spc), ["O3", "CH3O2", "NO"])
        eqn = self.put("REACTIONS.eqn", "// header\n#EQUATIONS\n{0001} O + O3 = PROD : 8.0E-12*EXP(-2060./TEMP) ;\n"
                                        "{0002} NO +   O3\n   = NO2 : KMT01 ;\n// a comment\n{12.} CH4 = CH3O2 : J(1);\n")
        self.assertEqual(tio.read_skeletal_reactions(eqn), [
            ("0001", "O + O3 = PROD", "8.0E-12*EXP(-2060./TEMP)"),
            ("0002", "NO + O3 = NO2", "KMT01"),
            ("12.", "CH4 = CH3O2", "J(1)"),
        ])
        with self.assertRaisesRegex(ValueError, r"reaction \{7\} has no ':'"):
            tio.read_skeletal_reactions(self.put("bad.eqn", "#EQUATIONS\n{7} A = B ;\n"))

    def test_whole_kpp_file(self):
        # The workflow's skeletal.kpp: <tag> labels, comments of every kind,
        # #INLINE code with '=' and ';', #DEFFIX, an #INCLUDE of a file that
        # is there and of one that is not (KPP's own atoms).
        self.put("more.spc", "#DEFVAR\nC = IGNORE ;\n")
        kpp = self.put("skeletal.kpp", "{ Skeletal mechanism written by tamvoro\n  method: DRGEP }\n// citation ;\n"
                                       "#INCLUDE atoms\n#DEFVAR\nA = IGNORE ; { a comment = ; }\nB = IGNORE ;\n"
                                       "#INCLUDE more.spc\n#DEFFIX\nM = IGNORE ;\n"
                                       "#INLINE F90_RCONST\n  RO2 = C(ind_A) ;\n#ENDINLINE {the RO2 sum}\n"
                                       "#EQUATIONS\n{ A makes B }\n<1937> A = B :\n  1.0E-3 ;\n<R2> B + M = A + M : "
                                       "KMT01 ; // fast\n{3.} C = A : J(4) ;\n")
        self.assertEqual(tio.read_skeletal_species(kpp), ["A", "B", "C", "M"])
        self.assertEqual(tio.read_skeletal_species(kpp, fixed=False), ["A", "B", "C"])
        self.assertEqual(tio.read_skeletal_reactions(kpp), [
            ("1937", "A = B", "1.0E-3"), ("R2", "B + M = A + M", "KMT01"), ("3.", "C = A", "J(4)")])
        untagged = self.put("untagged.eqn", "#EQUATIONS\n{ a note on A }\nA = B : 1.0 ;\n")
        self.assertEqual(tio.read_skeletal_reactions(untagged), [(None, "A = B", "1.0")])

    def test_facsimile_file(self):
        # A skeletal.fac as reduce writes it for a FACSIMILE input: '*'
        # comments, VARIABLE, definitions, '%' reactions without labels.
        fac = self.put("skeletal.fac", "* Skeletal mechanism written by tamvoro ;\n*;\nVARIABLE\n O O3\n NO ;\n"
                                       "KMT01 = 1.0D-31*M ;\nRO2 = ;\n% KMT01 : O + NO =\n NO2 ;\n% J<2> : O3 = O ;\n")
        self.assertEqual(tio.read_skeletal_species(fac), ["O", "O3", "NO"])
        self.assertEqual(tio.read_skeletal_reactions(fac), [(None, "O + NO = NO2", "KMT01"), (None, "O3 = O", "J<2>")])
        cases = [
            (self.put("odd.fac", "VARIABLE A ;\nGENERIC A B ;\n"),
             ":2: 'GENERIC A B' is neither a comment, VARIABLE, a definition nor a reaction: not a FACSIMILE file "
             "this reader knows"),
            (self.put("cut.fac", "VARIABLE A B ;\n% 1.0 : A = B\n"), ":2: '% 1.0 : A = B' is not ended by ';'"),
        ]
        for path, message in cases:
            with self.subTest(path=os.path.basename(path)):
                with self.assertRaises(ValueError) as e:
                    tio.read_skeletal_reactions(path)
                self.assertEqual(str(e.exception), path + message)

    def test_forms_it_does_not_know(self):
        spec = self.put("SPEC_KPP.txt", "SPECIES IN BOX-MODEL (KPP) ORDER\n2\nA\nB\n")
        eqn = self.put("only.eqn", "#EQUATIONS\n<1> A = B : 1.0 ;\n")
        spc = self.put("only.spc", "#DEFVAR\nA = IGNORE ;\n")
        cases = [
            (tio.read_skeletal_species, spec, spec + ":1: 'SPECIES IN BOX-MODEL (KPP) ORDER' stands outside "
                                              "#DEFVAR, #DEFFIX and #EQUATIONS: not a KPP file this reader knows"),
            (tio.read_skeletal_reactions, spec, spec + ":1: 'SPECIES IN BOX-MODEL (KPP) ORDER' stands outside "
                                                "#DEFVAR, #DEFFIX and #EQUATIONS: not a KPP file this reader knows"),
            (tio.read_skeletal_species, eqn, eqn + ": no #DEFVAR or #DEFFIX: not a species file (an equation file "
                                               "is read by read_skeletal_reactions)"),
            (tio.read_skeletal_reactions, spc, spc + ": no #EQUATIONS: not an equation file (a species file is "
                                                 "read by read_skeletal_species)"),
            (tio.read_skeletal_species, self.put("open.spc", "#DEFVAR\nA = IGNORE ; { never closed\n"),
             self.path("open.spc") + ":2: a '{' comment is never closed"),
            (tio.read_skeletal_species, self.put("no_eq.spc", "#DEFVAR\nA IGNORE ;\n"),
             self.path("no_eq.spc") + ":2: 'A IGNORE' is not a species declaration (NAME = ... ;)"),
            (tio.read_skeletal_reactions, self.put("cut.eqn", "#EQUATIONS\n<1> A = B : 1.0\n"),
             self.path("cut.eqn") + ":2: 'A = B : 1.0' is not ended by ';'"),
            (tio.read_skeletal_species, self.put("inline.kpp", "#DEFVAR\nA = IGNORE ;\n#INLINE F90_INIT\nx = 1\n"),
             self.path("inline.kpp") + ":3: #INLINE without #ENDINLINE"),
        ]
        for read, path, message in cases:
            with self.subTest(read=read.__name__, path=os.path.basename(path)):
                with self.assertRaises(ValueError) as e:
                    read(path)
                self.assertEqual(str(e.exception), message)


class CsvTables(TempDirCase):
    def test_workflow_tables(self):
        tables = [
            (tio.read_simulation, "time_s,O3,NO\n0,40,5\n600,41.5,4.25e-1\n",
             {"time_s": [0, 600], "O3": [40, 41.5], "NO": [5, 0.425]}),
            (tio.read_environment,
             "time_s,temperature_K,pressure_hPa,M,H2O,O2,N2,cos_zenith,RO2,J_NO2\n0,298,1013.25,2.46e19,4e17,"
             "5.1e18,1.9e19,-0.25,0,inf\n",
             {"temperature_K": [298], "cos_zenith": [-0.25], "J_NO2": [np.inf]}),
            (tio.read_decisions,
             "kind,name,decision,reason,coefficient,target,case,dataset,tolerance,margin\n"
             "species,O3,kept,target,,,,,,\nspecies,CH4,removed,below tolerance,2.5e-4,O3,polluted,2,1e-3,-7.5e-4\n"
             "reaction,1,kept,all species kept,,,,,,\n",
             {"kind": ["species", "species", "reaction"], "name": ["O3", "CH4", "1"],
              "coefficient": [np.nan, 2.5e-4, np.nan], "case": ["", "polluted", ""], "dataset": [np.nan, 2, np.nan]}),
            (tio.read_coefficients, "target,case,dataset,species,coefficient,kept\nO3,clean,1,NO,0.5,true\n",
             {"target": ["O3"], "dataset": [1], "coefficient": [0.5], "kept": ["true"]}),
            (tio.read_validation, "species,case,error,time_s,pass\nO3,clean,0.0125,43200,true\n",
             {"species": ["O3"], "error": [0.0125], "time_s": [43200], "pass": ["true"]}),
            (tio.read_tune, "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen\n"
                            "drgep,1,41,113,0.02,OH,clean,true,false\n",
             {"method": ["drgep"], "species": [41], "reactions": [113], "worst_species": ["OH"], "chosen": ["false"]}),
        ]
        for reader, text, want in tables:
            with self.subTest(reader.__name__):
                got = reader(self.put("t.csv", text))
                self.assertEqual(list(got), text.split("\n", 1)[0].split(","))
                for col, values in want.items():
                    if isinstance(values[0], str):
                        self.assertEqual(list(got[col]), values, col)
                    else:
                        self.assertEqual(got[col].dtype, np.float64, col)
                        np.testing.assert_array_equal(got[col], values, col)

    def test_malformed_tables(self):
        cases = [
            (tio.read_validation, "species,case,time_s,error,pass\n", r"expected it to start with 'species,case,error"),
            (tio.read_simulation, "time_s,O3\n0,4,5\n", r"row 2 has 3 fields; the header has 2"),
            (tio.read_simulation, "time_s,O3\n0,high\n", r"column O3, row 2: 'high' is not a number"),
            (tio.read_csv, "a,b,a\n", r"header repeats a column name"),
            (tio.read_csv, "", r"is empty; expected a header row"),
        ]
        for reader, text, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(ValueError, message):
                    reader(self.put("t.csv", text))

    def test_generic_reader_infers_numeric_columns(self):
        got = tio.read_csv(self.put("t.csv", 'name,x,blank,mixed\n"a,b",1e3,,1\nc,-2,,x\n'))
        self.assertEqual(list(got["name"]), ["a,b", "c"])
        np.testing.assert_array_equal(got["x"], [1000.0, -2.0])
        self.assertEqual(list(got["blank"]), ["", ""])
        self.assertEqual(list(got["mixed"]), ["1", "x"])


# A tiny mechanism: species A, B, C in the species file, numbered C, A, B in
# the model (SPEC_KPP order), three reactions, two cases of two datasets.
SPECIES = ["C", "A", "B"]
EQUATIONS = ["A + B = C", "C = A + B", "A + A = B"]
POWERS = np.array([[0, 1, 1], [1, 0, 0], [0, 2, 0]])  # reaction x species, SPEC_KPP order
NU = np.array([[1, -1, 0], [-1, 1, -2], [-1, 1, 1]])  # species x reaction


def write_tiny_workdir(root, targets):
    os.makedirs(os.path.join(root, "output"))
    os.makedirs(os.path.join(root, "input"))
    with open(os.path.join(root, "input", "SPECIES.spc"), "w") as f:
        f.write("#DEFVAR\n" + "".join(f"{s} = IGNORE ;\n" for s in sorted(SPECIES)))
    with open(os.path.join(root, "input", "REACTIONS.eqn"), "w") as f:
        f.write("#EQUATIONS\n" + "".join(f"{{{n + 1}.}} {e} : 1.0E-3 ;\n" for n, e in enumerate(EQUATIONS)))
    tio.write_target(os.path.join(root, "input", "target.txt"), targets, ncase=2, nsets=2, method=3)
    k = np.array([0.02, 0.001, 0.005])
    for case in (1, 2):
        d = os.path.dirname(tio.rates_path(root, case, 1))
        os.makedirs(d)
        tio.write_spec_kpp(os.path.join(d, "SPEC_KPP.txt"), SPECIES)
        tio.write_deltanu(os.path.join(d, "DELTANU.dat"), NU)
        for dataset in (1, 2):
            c = np.array([1.0, 2.0, 3.0]) * (case + dataset)
            wki, rates, jac = tio.mass_action_rates(c, k, POWERS, NU)
            tio.write_rates(tio.rates_path(root, case, dataset), wki, rates, jac, time=3600.0 * dataset,
                            temperature=298.0)


@unittest.skipUnless(os.environ.get("TAMVORO"), "TAMVORO is not set")
class WorkingDirectory(TempDirCase):
    def check(self, root):
        env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
        return subprocess.run([sys.executable, "-m", "tamvoro_io", "check", root], env=env,
                              capture_output=True, text=True)

    def test_a_written_directory_passes_check_and_runs(self):
        root = self.path("run")
        write_tiny_workdir(root, [(1, 1e-3)])
        done = self.check(root)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("0 errors, 0 warnings", done.stdout)
        run = subprocess.run([os.environ["TAMVORO"], "run", root], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(tio.read_skeletal_species(os.path.join(root, "output", "SPECIES.spc"))),
                         ["A", "B", "C"])
        eqs = tio.read_skeletal_reactions(os.path.join(root, "output", "REACTIONS.eqn"))
        self.assertEqual([(label, eq) for label, eq, _ in eqs], [("0001", "A + B = C"), ("0002", "C = A + B"),
                                                                 ("0003", "A + A = B")])

    def test_what_reduce_writes_reads_back(self):
        # Both forms the workflow writes: a whole KPP file (the isoprene
        # project) and split files in the batch label form (methane/ethene).
        # The equations read are the reactions decisions.csv keeps, in order,
        # and every species they name is declared.
        fac = self.path("fac")
        os.makedirs(fac)
        shutil.copy(os.path.join(REPO, "tests", "fixtures", "fac", "small.fac"), fac)
        with open(os.path.join(fac, "project.toml"), "w") as f:
            f.write('mechanism = "small.fac"\noutput = "work"\n[defaults]\nstart = 06:00:00\nend = 14:00:00\n'
                    'samples = [08:00:00, 12:00:00]\n[defaults.initial]\nO3 = 40.0\nNO = 5.0\nNO2 = 20.0\n'
                    '[[case]]\nname = "day"\n[reduction]\ntargets = ["O3", "NO2"]\ntolerance = 0.3\n')
        for project, files in [(fac, ["skeletal.fac"]), ("mcm331_isoprene", ["skeletal.kpp"]),
                               ("mcm331_methane_ethene", ["skeletal_SPECIES.spc", "skeletal_REACTIONS.eqn"])]:
            with self.subTest(project=project):
                root = project
                if not os.path.isabs(project):
                    root = self.path(project)
                    shutil.copytree(os.path.join(REPO, "examples", project), root,
                                    ignore=shutil.ignore_patterns("rates", "output", "work"))
                done = subprocess.run([os.environ["TAMVORO"], "reduce", "project.toml", "--sample"], cwd=root,
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                out = os.path.join(root, "work", "reduce")
                species = tio.read_skeletal_species(os.path.join(out, files[0]))
                reactions = tio.read_skeletal_reactions(os.path.join(out, files[-1]))
                decisions = tio.read_decisions(os.path.join(out, "decisions.csv"))
                kept = [n for kind, n, d in zip(decisions["kind"], decisions["name"], decisions["decision"])
                        if kind == "reaction" and d == "kept"]
                if files[0].endswith(".fac"):  # no labels: reactions are numbered in the input's order
                    self.assertEqual(len(reactions), len(kept))
                else:
                    self.assertEqual([label for label, _, _ in reactions], kept)
                named = set()
                for _, equation, _ in reactions:
                    for side in equation.split("="):
                        for term in side.split("+"):
                            name = term.split()[-1]
                            if name not in ("hv", "PROD"):
                                named.add(name)
                self.assertEqual(sorted(named - set(species)), [])

    def test_check_passes_the_exit_status_through(self):
        root = self.path("run")
        write_tiny_workdir(root, [(4, 1e-3)])  # a target beyond the three species
        done = self.check(root)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(self.check(self.path("missing")).returncode, 2)


if __name__ == "__main__":
    unittest.main()
