/*
 * Makes up a random reaction mechanism and writes it as a working directory of text files and
 * binary records. The reactions are drawn first, and the equations, net coefficients, rates and
 * Jacobians are all derived from that one list, so the files agree with each other. In memory a
 * species is numbered by its place in the species file, while the matrices are written in a
 * shuffled KPP order; pos translates between the two. One seeded generator feeds every draw, so
 * the order of the steps is part of the result.
 */
#include "workdir_gen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace tvgen {

namespace fs = std::filesystem;

namespace {

// Missing parent folders are made first, so callers can name a path in a folder that does not
// exist yet. An existing file is replaced.
void put_file(const fs::path& p, const std::string& s)
{
    fs::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(s.data(), static_cast<std::streamsize>(s.size()));
    if (!o) throw std::runtime_error("cannot write " + p.string());
}

// Writes the parts as one Fortran-style unformatted record: the total length in bytes as a 32-bit
// integer, the parts without gaps, then the same length again. Parts of 8 and 16 bytes give a file
// of 32 bytes.
void put_record(const fs::path& p, const std::vector<std::string>& parts)
{
    std::size_t n = 0;
    for (auto& s : parts) n += s.size();
    std::string out;
    out.reserve(n + 8);
    auto len = static_cast<std::int32_t>(n);
    out.append(reinterpret_cast<const char*>(&len), 4);
    for (auto& s : parts) out += s;
    out.append(reinterpret_cast<const char*>(&len), 4);
    put_file(p, out);
}

// Copies the elements as they lie in memory, in the byte order of this machine, so T must be a
// plain type such as the integers and doubles used here.
template <class T>
std::string bytes_of(const std::vector<T>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Names with the prefix collisions of real mechanisms first.
std::vector<std::string> species_names(int n)
{
    static const char* const base[] = {"NO", "NO2", "NO3",  "OH",   "HO2", "O",     "O3",   "O1D",
                                       "CO", "CO2", "HONO", "HNO3", "CH4", "CH3O2", "CH3O", "HCHO"};
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
        if (i < static_cast<int>(std::size(base)))
            v.emplace_back(base[i]);
        else
            v.push_back("SP" + std::to_string(i)); // SP1 / SP10 / SP100 collide as prefixes
    }
    return v;
}

struct Reaction {
    std::vector<int> reac; // 0-based species, repeated for a coefficient
    std::vector<int> prod;
};

} // namespace

void write_workdir(const fs::path& dir, const GenSpec& g)
{
    // Adding, dropping or moving a draw changes the values drawn after it for the same seed. At
    // least one species is needed, since the species draws run from 0 to ns - 1.
    std::mt19937_64 rng(g.seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int ns = g.nspec, nr = g.nreac;
    std::vector<std::string> names = species_names(ns);

    // Reactions: one to three reactants, one to four products, none on both sides.
    std::vector<Reaction> rx(static_cast<std::size_t>(nr));
    // The first ns reactions take species 0, 1, 2 and so on as first reactant, so covering them
    // all needs nr to be at least ns.
    for (int k = 0; k < nr; ++k) {
        Reaction& r = rx[static_cast<std::size_t>(k)];
        // Every species is a reactant somewhere, so every species is consumed.
        r.reac.push_back(k < ns ? k : uni(0, ns - 1));
        for (int extra = uni(0, 2); extra > 0; --extra) r.reac.push_back(uni(0, ns - 1));
        int np = uni(1, 4);
        while (static_cast<int>(r.prod.size()) < np) {
            int s = uni(0, ns - 1);
            if (std::find(r.reac.begin(), r.reac.end(), s) == r.reac.end()) r.prod.push_back(s);
            // With fewer reactants than species some species is still free, and the loop ends in
            // time. Otherwise there may be none, as with two species that both react, and drawing
            // on would never end; one try is made, which can leave the product list empty.
            if (ns <= static_cast<int>(r.reac.size())) break;
        }
        // Sorting puts equal species side by side, which the equation text and the Jacobian below
        // rely on.
        std::sort(r.reac.begin(), r.reac.end());
        std::sort(r.prod.begin(), r.prod.end());
    }

    // The equation file: coefficients written apart from the names.
    auto side = [&](const std::vector<int>& v) {
        std::string s;
        // Each run of equal species becomes one term: {0, 5, 5} is written as NO + 2 O.
        for (std::size_t i = 0; i < v.size();) {
            std::size_t j = i;
            while (j < v.size() && v[j] == v[i]) ++j;
            if (!s.empty()) s += " + ";
            if (j - i > 1) s += std::to_string(j - i) + " ";
            s += names[static_cast<std::size_t>(v[i])];
            i = j;
        }
        return s;
    };
    std::string eqn = "// synthetic mechanism\n#EQUATIONS\n";
    for (int k = 0; k < nr; ++k) {
        const Reaction& r = rx[static_cast<std::size_t>(k)];
        char label[32];
        std::snprintf(label, sizeof label, "{%d.} ", k + 1);
        eqn.append(label).append(side(r.reac)).append(" = ").append(side(r.prod));
        // This expression appears in the text only; the rates in the records come from kconst
        // below.
        eqn.append(" : 1.0E-12*EXP(").append(std::to_string(uni(-2000, 500))).append("./TEMP) ;\n");
    }
    put_file(dir / "input/REACTIONS.eqn", eqn);

    // KPP order: a permutation of the species-file order.
    std::vector<int> kpp(static_cast<std::size_t>(ns));
    for (int i = 0; i < ns; ++i) kpp[static_cast<std::size_t>(i)] = i;
    std::shuffle(kpp.begin(), kpp.end(), rng);
    std::string spc = "{ synthetic species }\n#DEFVAR\n";
    for (auto& n : names) spc += n + " = IGNORE ;\n";
    put_file(dir / "input/SPECIES.spc", spc);
    std::string list = "SPECIES IN KPP ORDER\n" + std::to_string(ns) + "\n";
    for (int i : kpp) list += names[static_cast<std::size_t>(i)] + "\n";
    put_file(dir / "input/rates/output_01/SPEC_KPP.txt", list);
    std::vector<int> pos(static_cast<std::size_t>(ns)); // species-file index -> KPP index
    // Inverts kpp, which gives the species at each KPP position: kpp = {2, 0, 1} makes pos = {1,
    // 2, 0}.
    for (int i = 0; i < ns; ++i) pos[static_cast<std::size_t>(kpp[static_cast<std::size_t>(i)])] = i;

    // Net coefficients, species (KPP order) fastest.
    std::vector<double> nu(static_cast<std::size_t>(ns) * static_cast<std::size_t>(nr), 0.0);
    // Takes the species-file index and finds the KPP row itself. With ns = 3 and pos[s] = 1,
    // reaction 2 is at 1 + 2 * 3 = 7.
    auto NU = [&](int s, int k) -> double& {
        return nu[static_cast<std::size_t>(pos[static_cast<std::size_t>(s)]) +
                  static_cast<std::size_t>(k) * static_cast<std::size_t>(ns)];
    };
    // Summing turns a repeated reactant into -2 or -3. Nothing cancels, because a reactant is
    // never drawn as a product of the same reaction.
    for (int k = 0; k < nr; ++k) {
        for (int s : rx[static_cast<std::size_t>(k)].reac) NU(s, k) -= 1.0;
        for (int s : rx[static_cast<std::size_t>(k)].prod) NU(s, k) += 1.0;
    }
    put_record(dir / "input/rates/output_01/DELTANU.dat", {bytes_of(nu)});

    std::string trg = "TARGETS: NTRG NCASE NSETS METHOD\n" + std::to_string(g.ntrg) + " " + std::to_string(g.ncase) +
                      " " + std::to_string(g.nsets) + " " + std::to_string(g.method) + "\nINDEX AND TOLERANCE\n";
    for (int t = 0; t < g.ntrg; ++t) {
        char b[64];
        // Indices count from 1 and step by 7 around the list: 20 species give 1, 8, 15, 2. They
        // differ as long as ntrg is at most ns and ns is not a multiple of 7.
        std::snprintf(b, sizeof b, "%d %.3E\n", (t * 7) % ns + 1, g.tol);
        trg += b;
    }
    put_file(dir / "input/target.txt", trg);

    std::vector<double> kconst(static_cast<std::size_t>(nr));
    // Drawn once, between 1e-4 and 1, and shared by all cases and sets, whose rates therefore
    // differ only through the concentrations.
    for (auto& k : kconst) k = std::pow(10.0, std::uniform_real_distribution<double>(-4.0, 0.0)(rng));
    // A lognormal draw is above zero, which the division by a concentration in the Jacobian needs.
    std::lognormal_distribution<double> conc(0.0, 2.0);
    for (int c = 1; c <= g.ncase; ++c) {
        char cd[32];
        std::snprintf(cd, sizeof cd, "input/rates/output_%02d/", c);
        for (int d = 1; d <= g.nsets; ++d) {
            std::vector<double> x(static_cast<std::size_t>(ns));
            for (auto& v : x) v = conc(rng);
            std::vector<double> rate(static_cast<std::size_t>(nr)),
                wki(static_cast<std::size_t>(nr) * static_cast<std::size_t>(ns), 0.0),
                jac(static_cast<std::size_t>(ns) * static_cast<std::size_t>(ns), 0.0);
            for (int k = 0; k < nr; ++k) {
                double r = kconst[static_cast<std::size_t>(k)];
                // A species listed twice multiplies twice, which gives its square. Here x goes by
                // species-file index, not KPP order.
                for (int s : rx[static_cast<std::size_t>(k)].reac) r *= x[static_cast<std::size_t>(s)];
                rate[static_cast<std::size_t>(k)] = r;
            }
            for (int k = 0; k < nr; ++k)
                for (int s = 0; s < ns; ++s) {
                    // In wki the reaction runs fastest, the other way round from nu, where the
                    // species does.
                    const double n = NU(s, k);
                    if (n != 0.0)
                        wki[static_cast<std::size_t>(k) +
                            static_cast<std::size_t>(pos[static_cast<std::size_t>(s)]) * static_cast<std::size_t>(nr)] =
                            n * rate[static_cast<std::size_t>(k)];
                }
            // Jacobian of mass action: d(dc_A/dt)/dc_B = sum_k nu(A,k) r_k m(B,k) / c_B.
            for (int k = 0; k < nr; ++k) {
                const Reaction& r = rx[static_cast<std::size_t>(k)];
                for (std::size_t i = 0; i < r.reac.size(); ++i) {
                    // A repeated reactant is handled once, as m already holds its count; a second
                    // pass would double its column. For {0, 5, 5} the derivative by species 5 is 2
                    // * rate / x[5].
                    if (i > 0 && r.reac[i] == r.reac[i - 1]) continue;
                    int b = r.reac[i];
                    double m = static_cast<double>(std::count(r.reac.begin(), r.reac.end(), b));
                    double dr = rate[static_cast<std::size_t>(k)] * m / x[static_cast<std::size_t>(b)];
                    for (int a = 0; a < ns; ++a) {
                        const double n = NU(a, k);
                        if (n != 0.0)
                            jac[static_cast<std::size_t>(pos[static_cast<std::size_t>(a)]) +
                                static_cast<std::size_t>(pos[static_cast<std::size_t>(b)]) *
                                    static_cast<std::size_t>(ns)] += n * dr;
                    }
                }
            }
            std::vector<std::int32_t> counts = {ns, nr};
            std::vector<double> extra = {43200.0 + 3600.0 * d, 298.0};
            char fn[32];
            std::snprintf(fn, sizeof fn, "RATESWIJ_%04d.dat", d);
            // The counts come first because they give the sizes of the arrays after them: nr * ns,
            // nr and ns * ns doubles. With ns = 2 and nr = 3 the data take 8 + 16 + 48 + 24 + 32 =
            // 128 bytes.
            put_record(dir / cd / fn,
                       {bytes_of(counts), bytes_of(extra), bytes_of(wki), bytes_of(rate), bytes_of(jac)});
        }
    }
    // No file is written here, so the folder has to be made on its own.
    fs::create_directories(dir / "output");
}

} // namespace tvgen
