// The in-process reduction against the batch run on the same working
// directory: the same kept species and reactions for every method, on the
// shipped example and on generated directories. The reduction's input is
// built here with the batch run's own readers, its datasets held sparse.
#include <gtest/gtest.h>

#include <sstream>
#include <set>

#include "batch/run_inputs.hpp"
#include "batch/stoich.hpp"
#include "batch/parsechem.hpp"
#include "batch/read_rates.hpp"
#include "reduction/drg.hpp"
#include "reduction/sparse_kernels.hpp"
#include "tvt/support.hpp"
#include "tvt/workdirs.hpp"
#include "util/log.hpp"
#include "workdir_gen.hpp"
#include "search/reduce.hpp"

using namespace tv;
using namespace tv::batch;
using namespace tvt;

namespace {

struct FromWorkdir {
    workflow::ReductionInput in;
    workflow::ReduceSettings settings;
    Vec1<std::string> labels; // reaction k's text after its label (the batch run renumbers the labels)
};

// The text after the label of a line whose first non-blank is '{', trimmed;
// false for other lines.
bool after_label(const std::string& line, std::string& text)
{
    const auto b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] != '{') return false;
    const auto e = line.find('}', b);
    text = e == std::string::npos ? std::string() : line.substr(e + 1);
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t\r") + 1);
    return true;
}

SparseRow nonzeros(const double* v, int n)
{
    SparseRow r;
    for (int i = 1; i <= n; ++i)
        if (v[i - 1] != 0.0) r.emplace_back(i, v[i - 1]);
    return r;
}

FromWorkdir from_workdir(const fs::path& dir, int method)
{
    const std::string d = dir.string() + "/";
    Log log;
    Mechanism m;
    read_chem(log, d + "input/", "REACTIONS.eqn", "SPECIES.spc", m);
    FromWorkdir w;
    workflow::ReductionInput& in = w.in;
    in.nspec = m.nspec;
    in.nreac = m.nreac;
    const std::string rates = d + "input/rates/output_01/";
    parse_spec_kpp(log, m.nspec, rates, "SPEC_KPP.txt", in.names);
    TargetList trg;
    RunCounts rc;
    read_targets(log, d + "input/target.txt", in.names, trg, rc);
    Table<int> rspec;
    get_rspec(m.nspec, m.nreac, spec_width, reac_width, in.names, m.creacnm_s, rspec);
    in.species_of.assign(m.nreac);
    for (int k = 1; k <= m.nreac; ++k)
        for (int s = 1; s <= m.nspec; ++s)
            if (rspec(k, s) == 1) in.species_of(k).push_back(s);
    Table<double> dn;
    read_deltanu(rates + "DELTANU.dat", m.nspec, m.nreac, dn);
    in.reactions_of.assign(m.nspec);
    in.net_species_of.assign(m.nreac);
    for (int k = 1; k <= m.nreac; ++k)
        for (int a = 1; a <= m.nspec; ++a)
            if (dn(a, k) != 0.0) {
                in.reactions_of(a).emplace_back(k, dn(a, k));
                in.net_species_of(k).push_back(a);
            }
    for (int c = 1; c <= rc.ncase; ++c)
        for (int s = 1; s <= rc.nsets; ++s) {
            char cd[64];
            std::snprintf(cd, sizeof cd, "input/rates/output_%02d/", c);
            Rates r;
            read_rates(log, s, d + cd, "RATESWIJ", m.nspec, m.nreac, r);
            workflow::SparseDataset ds;
            ds.case_no = c;
            ds.set_no = s;
            ds.rate = r.rate;
            ds.wki.assign(m.nspec);
            ds.jac.assign(m.nspec);
            for (int a = 1; a <= m.nspec; ++a) ds.wki(a) = nonzeros(r.wki.col(a), m.nreac);
            for (int a = 1; a <= m.nspec; ++a)
                for (int b = 1; b <= m.nspec; ++b)
                    if (r.jijw(a, b) != 0.0) ds.jac(a).emplace_back(b, r.jijw(a, b));
            in.datasets.push_back(std::move(ds));
        }
    w.settings.method = *reduction_method(method);
    for (int k = 1; k <= trg.ntrg; ++k) w.settings.targets.push_back({trg.indx_trg(k), trg.etol(k), false});
    // A reaction starts on every line whose first non-blank is '{', as the
    // batch run reads them.
    for (const auto& l : lines_of(read_file(dir / "input/REACTIONS.eqn"))) {
        std::string text;
        if (after_label(l, text)) w.labels.push_back(text);
    }
    EXPECT_EQ(w.labels.size(), m.nreac);
    return w;
}

// The kept species (names) and reactions (their text after the label) of a
// batch run's result.
std::pair<std::set<std::string>, std::multiset<std::string>> batch_result(const fs::path& dir)
{
    std::set<std::string> species;
    for (const auto& l : lines_of(read_file(dir / "output/SPECIES.spc"))) {
        const auto eq = l.find('=');
        if (eq == std::string::npos || l.empty() || l[0] == '#' || l[0] == '{') continue;
        std::string n = l.substr(0, eq);
        n.erase(n.find_last_not_of(' ') + 1);
        n.erase(0, n.find_first_not_of(' '));
        species.insert(n);
    }
    std::multiset<std::string> reactions;
    for (const auto& l : lines_of(read_file(dir / "output/REACTIONS.eqn"))) {
        std::string text;
        if (after_label(l, text)) reactions.insert(text);
    }
    return {species, reactions};
}

// Sets the method, and when given every target's tolerance, in the target
// file, which both the batch run and from_workdir read.
void set_targets(const fs::path& dir, int method, double tolerance = -1)
{
    std::string t = read_file(dir / "input/target.txt");
    auto lines = lines_of(t);
    std::istringstream counts(lines[1]);
    int ntrg, ncase, nsets, old;
    counts >> ntrg >> ncase >> nsets >> old;
    lines[1] =
        std::to_string(ntrg) + " " + std::to_string(ncase) + " " + std::to_string(nsets) + " " + std::to_string(method);
    if (tolerance > 0)
        for (int k = 0; k < ntrg; ++k) {
            std::string& l = lines[static_cast<std::size_t>(3 + k)];
            char tol[32];
            std::snprintf(tol, sizeof tol, "%.17g", tolerance);
            l = l.substr(0, l.find(' ')) + " " + tol;
        }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    write_file(dir / "input/target.txt", out);
}

// The kept species (names) and reactions (their text after the label) of sets.
std::pair<std::set<std::string>, std::multiset<std::string>> named(const FromWorkdir& w,
                                                                   const workflow::ReduceResult& r)
{
    std::set<std::string> rs;
    std::multiset<std::string> rr;
    for (int a = 1; a <= w.in.nspec; ++a)
        if (r.kept_species(a) == 1) rs.insert(w.in.names(a));
    for (int k = 1; k <= w.in.nreac; ++k)
        if (r.kept_reactions(k) == 1) rr.insert(w.labels(k));
    return {rs, rr};
}

void expect_equal_to_batch(const fs::path& dir, int method)
{
    set_targets(dir, method);

    RunResult run = run_tool(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto [species, reactions] = batch_result(dir);

    const FromWorkdir w = from_workdir(dir, method);
    const workflow::ReduceResult r = workflow::reduce_datasets(w.in, w.settings, 2);
    ASSERT_EQ(r.error, "");
    const auto [rs, rr] = named(w, r);
    EXPECT_EQ(rs, species);
    EXPECT_EQ(rr, reactions);
}

} // namespace

TEST(Reduce, EqualToTheBatchRunOnTheShippedExample)
{
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE("method " + std::to_string(method));
        TempDir w("reduce-example");
        fs::copy(TAMVORO_EXAMPLE, w.d, fs::copy_options::recursive);
        expect_equal_to_batch(w.d, method);
    }
}

TEST(Reduce, EqualToTheBatchRunOnGeneratedDirectories)
{
    for (unsigned seed : {1u, 2u, 3u, 4u})
        for (int method : {1, 2, 3}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " method " + std::to_string(method));
            TempDir w("reduce-gen");
            tvgen::GenSpec g;
            g.nspec = 30 + 40 * static_cast<int>(seed);
            g.nreac = 2 * g.nspec;
            g.ntrg = 3;
            g.method = method;
            g.ncase = 2;
            g.nsets = 2;
            g.tol = seed % 2 ? 1e-3 : 1e-2;
            g.seed = seed;
            tvgen::write_workdir(w.d, g);
            expect_equal_to_batch(w.d, method);
        }
}

// A negative tolerance: for DRG an absent entry counts as 0, which passes
// it, just as the batch run's dense table holds it, so D, which no
// coefficient links to the targets, is kept.
TEST(Reduce, NegativeToleranceLikeTheBatchRun)
{
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE("method " + std::to_string(method));
        TempDir w("reduce-neg");
        Tiny t;
        t.method = method;
        t.targets = "2 -0.1\n1 0.3\n";
        write_tiny(w.d, t);
        expect_equal_to_batch(w.d, method);
    }
}

// The sets at other tolerances from coefficients computed once, as tune
// uses them, equal the batch run's at those tolerances; for DRG, whose
// coefficients are widest paths rather than the search's own numbers, they
// also equal a reduction run at those tolerances.
TEST(Reduce, SelectionFromCoefficientsEqualsTheSearch)
{
    for (int method : {1, 2, 3}) {
        TempDir w("reduce-select");
        fs::copy(TAMVORO_EXAMPLE, w.d, fs::copy_options::recursive);
        FromWorkdir fw = from_workdir(w.d, method);
        const workflow::ReduceResult once = workflow::reduce_datasets(fw.in, fw.settings, 2);
        ASSERT_EQ(once.error, "");
        std::set<std::size_t> sizes;
        for (double tol : {1e-5, 1e-3, 2e-2, 0.3}) {
            SCOPED_TRACE("method " + std::to_string(method) + " tolerance " + std::to_string(tol));
            workflow::ReduceSettings s = fw.settings;
            for (auto& t : s.targets) t.tolerance = tol;
            const workflow::ReduceResult selected = workflow::select_at(fw.in, s, once);
            const auto [species, reactions] = named(fw, selected);
            sizes.insert(species.size());

            TempDir b("reduce-select-batch");
            fs::copy(TAMVORO_EXAMPLE, b.d, fs::copy_options::recursive);
            set_targets(b.d, method, tol);
            RunResult run = run_tool(b.d);
            ASSERT_EQ(run.status, 0) << run.err;
            const auto [batch_species, batch_reactions] = batch_result(b.d);
            EXPECT_EQ(species, batch_species);
            EXPECT_EQ(reactions, batch_reactions);

            if (method == 1) {
                const workflow::ReduceResult searched = workflow::reduce_datasets(fw.in, s, 2);
                EXPECT_EQ(selected.selected, searched.selected);
                EXPECT_EQ(selected.kept_species, searched.kept_species);
                EXPECT_EQ(selected.kept_reactions, searched.kept_reactions);
            }
        }
        // The tolerances give different sets: the comparison is not of one set.
        EXPECT_GE(sizes.size(), 3u) << "method " << method;
    }
}

// The values themselves, bit for bit: the in-process reduction's path
// coefficients against the batch run's dense kernels on every dataset of
// the shipped example, and the DRG coefficients row by row.
TEST(Reduce, CoefficientsBitForBitAsTheBatchKernels)
{
    TempDir w("reduce-bits");
    fs::copy(TAMVORO_EXAMPLE, w.d, fs::copy_options::recursive);
    for (int method : {2, 3}) {
        SCOPED_TRACE("method " + std::to_string(method));
        const FromWorkdir fw = from_workdir(w.d, method);
        const workflow::ReductionInput& in = fw.in;
        const workflow::ReduceResult r = workflow::reduce_datasets(in, fw.settings, 2);
        const std::size_t nt = fw.settings.targets.size(), ns = static_cast<std::size_t>(in.nspec);
        Table<double> dn(in.nspec, in.nreac, 0.0);
        for (int a = 1; a <= in.nspec; ++a)
            for (const auto& [k, v] : in.reactions_of(a)) dn(a, k) = v;
        for (std::size_t d = 0; d < in.datasets.size(); ++d) {
            const workflow::SparseDataset& ds = in.datasets[d];
            Log log;
            Table<double> dic;
            Neighbours nb;
            get_dicep(log, in.nspec, in.nreac, ds.rate, dn, in.names, dic, nb);
            if (method == 3) {
                Table<double> jac(in.nspec, in.nspec, 0.0);
                for (int a = 1; a <= in.nspec; ++a)
                    for (const auto& [b, v] : ds.jac(a)) jac(a, b) = v;
                jac_weights(in.nspec, jac, dic);
            }
            EdgeWeights ew;
            edge_weights(dic, nb, ew);
            for (std::size_t t = 0; t < nt; ++t) {
                Vec1<double> pic;
                grph_dijkstra(log, in.nspec, ew, nb, fw.settings.targets[t].species, pic);
                for (std::size_t i = 0; i < ns; ++i)
                    ASSERT_EQ(r.coefficients[(d * nt + t) * ns + i], pic(static_cast<int>(i) + 1))
                        << "dataset " << d << " target " << t << " species " << i + 1;
            }
        }
    }
    const FromWorkdir fw = from_workdir(w.d, 1);
    const workflow::ReductionInput& in = fw.in;
    Table<int> idb(in.nreac, in.nspec, 0);
    for (int k = 1; k <= in.nreac; ++k)
        for (int s : in.species_of(k)) idb(k, s) = 1;
    RijScratch scratch(in.nspec);
    for (const auto& ds : in.datasets) {
        Table<double> wki(in.nreac, in.nspec, 0.0), rij;
        for (int a = 1; a <= in.nspec; ++a)
            for (const auto& [k, v] : ds.wki(a)) wki(k, a) = v;
        get_rij(in.nspec, in.nreac, wki, idb, rij);
        for (int a = 1; a <= in.nspec; ++a) {
            SparseRow row;
            rij_row(a, ds.wki(a), in.species_of, scratch, row);
            Vec1<double> dense(in.nspec, 0.0);
            for (const auto& [b, v] : row) dense(b) = v;
            for (int b = 1; b <= in.nspec; ++b) ASSERT_EQ(dense(b), rij(a, b)) << a << " " << b;
        }
    }
}
