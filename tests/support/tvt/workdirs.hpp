#pragma once
// Small working directories for the end-to-end runs, written from the tests.
#include <string>
#include <vector>

#include "tvt/support.hpp"

namespace tvt {

// A rate file: counts, two skipped reals, wki (nreac x nspec, reaction
// fastest), the rates, jijw (nspec x nspec).
inline std::string rate_record(int ns, int nr, const std::vector<double>& wki, const std::vector<double>& rate,
                               const std::vector<double>& jijw)
{
    return framed(Bytes().i32(ns).i32(nr).f64(43200.0).f64(298.15).f64s(wki).f64s(rate).f64s(jijw).b);
}

// The tiny mechanism: species A B C D in the species file, KPP order C A B D.
// Reactions: 1 A = B, 2 B = C, 3 A + C = B, 4 D = D (net 0). The equation
// file holds a tab and CRLF line ends, the species file a tab.
struct Tiny {
    int method = 2;
    int ncase = 2;
    int nsets = 2;
    std::string targets = "2 0.1\n1 0.3\n"; // A and C
    int ntrg = 2;
};

inline void write_tiny(const fs::path& dir, const Tiny& t)
{
    write_file(dir / "input/SPECIES.spc",
               "{ tiny }\n#DEFVAR\nA = IGNORE ;\nB\t= IGNORE ;\nC = IGNORE ;\nD = IGNORE ;\n");
    write_file(
        dir / "input/REACTIONS.eqn",
        "#EQUATIONS\r\n{1.} A = B : k1 ;\r\n{2.}\tB = C : k2 ;\r\n{3.} A + C = B : k3 ;\r\n{4.} D = D : k4 ;\r\n");
    write_file(dir / "input/target.txt", "TARGETS\n" + std::to_string(t.ntrg) + " " + std::to_string(t.ncase) + " " +
                                             std::to_string(t.nsets) + " " + std::to_string(t.method) +
                                             "\nINDEX TOL\n" + t.targets);
    write_file(dir / "input/rates/output_01/SPEC_KPP.txt", "KPP\n4\nC\nA\nB\nD\n");
    // deltanu, KPP species fastest: C A B D per reaction.
    const std::vector<double> nu = {0, -1, 1, 0, /**/ 1, 0, -1, 0, /**/ -1, -1, 1, 0, /**/ 0, 0, 0, 0};
    write_file(dir / "input/rates/output_01/DELTANU.dat", framed(Bytes().f64s(nu).b));
    for (int c = 1; c <= t.ncase; ++c)
        for (int d = 1; d <= t.nsets; ++d) {
            double f = c * 10.0 + d;
            // Dataset 2 of every case nearly switches reaction 3 off.
            std::vector<double> r = {1.0 * f, 2.0 * f, d == 2 ? 1e-6 : 0.5 * f, 3.0 * f};
            std::vector<double> wki(16, 0.0), jac(16, 0.0);
            for (int k = 0; k < 4; ++k)
                for (int s = 0; s < 4; ++s)
                    wki[static_cast<std::size_t>(k + 4 * s)] =
                        nu[static_cast<std::size_t>(s + 4 * k)] * r[static_cast<std::size_t>(k)];
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    jac[static_cast<std::size_t>(a + 4 * b)] = (a == b ? -1.0 : 0.1 * (a + 1) + 0.05 * (b + 1)) * f;
            char name[64];
            std::snprintf(name, sizeof name, "input/rates/output_%02d/RATESWIJ_%04d.dat", c, d);
            write_file(dir / name, rate_record(4, 4, wki, r, jac));
        }
    fs::create_directories(dir / "output");
}

} // namespace tvt
