// The in-process reduction at any size: a synthetic mechanism of the whole
// MCM's size (6,000 species, 18,000 reactions; two reactants and two
// products each), 10 targets and 9 datasets held as their non-zeros, for
// each method. Counters: datasets, non-zeros per dataset, and the peak
// resident memory of the process after the run (kB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <sys/resource.h>

#include "search/reduce.hpp"

namespace {

using tv::workflow::ReductionInput;

// Builds the mechanism first and then the datasets on top of it. Species and reactions count from
// 1, but net is a plain vector, hence the k - 1. One seed gives the same input again with the same
// standard library.
ReductionInput synthetic(int nspec, int nreac, int ndata, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(1, nspec);
    // The median is e^0 = 1 and one standard deviation is a factor of e^4, about 55, so the rates
    // spread over many orders of magnitude.
    std::lognormal_distribution<double> rate(0.0, 4.0);
    ReductionInput in;
    in.nspec = nspec;
    in.nreac = nreac;
    for (int i = 1; i <= nspec; ++i) in.names.push_back("S" + std::to_string(i));
    in.species_of.assign(nreac);
    in.reactions_of.assign(nspec);
    in.net_species_of.assign(nreac);
    std::vector<std::vector<std::pair<int, double>>> net(static_cast<std::size_t>(nreac));
    for (int k = 1; k <= nreac; ++k) {
        // A chain backbone keeps the graph connected; the rest is random.
        const int a = k <= nspec - 1 ? k : pick(rng), b = pick(rng), c = k <= nspec - 1 ? k + 1 : pick(rng),
                  d = pick(rng);
        // Sums the coefficients per species, so a species on both sides cancels. With a = 5, b =
        // 9, c = 6, d = 9 the result is 5: -1, 6: +1 and 9: 0.
        std::map<int, double> nu;
        nu[a] -= 1;
        nu[b] -= 1;
        nu[c] += 1;
        nu[d] += 1;
        // The distinct species taking part, in rising order. One whose net coefficient is zero
        // stays in this list, though it is left out of the net lists below.
        auto& sp = in.species_of(k);
        for (int s : {a, b, c, d}) sp.push_back(s);
        std::sort(sp.begin(), sp.end());
        sp.erase(std::unique(sp.begin(), sp.end()), sp.end());
        for (auto [s, v] : nu)
            if (v != 0) {
                // k only grows, so each species' reactions come out in rising order without a
                // sort.
                in.reactions_of(s).emplace_back(k, v);
                net[static_cast<std::size_t>(k - 1)].emplace_back(s, v);
            }
    }
    // The reverse index. Going through the species in order leaves each reaction's list sorted
    // too.
    for (int s = 1; s <= nspec; ++s)
        for (const auto& [k, v] : in.reactions_of(s)) in.net_species_of(k).push_back(s);
    for (int d = 0; d < ndata; ++d) {
        tv::workflow::SparseDataset ds;
        // Three sets to a case: d = 4 becomes case 2, set 2, and the nine datasets fill cases 1 to
        // 3.
        ds.case_no = d / 3 + 1;
        ds.set_no = d % 3 + 1;
        ds.rate.assign(nreac);
        for (int k = 1; k <= nreac; ++k) ds.rate(k) = 1e-3 * rate(rng);
        ds.wki.assign(nspec);
        ds.jac.assign(nspec);
        for (int k = 1; k <= nreac; ++k)
            for (const auto& [s, v] : net[static_cast<std::size_t>(k - 1)]) ds.wki(s).emplace_back(k, v * ds.rate(k));
        for (int s = 1; s <= nspec; ++s) {
            std::sort(ds.wki(s).begin(), ds.wki(s).end());
            // A Jacobian row: the species' own loss and its neighbours.
            for (const auto& [k, v] : in.reactions_of(s))
                for (int b : in.species_of(k)) ds.jac(s).emplace_back(b, v * ds.rate(k));
            // Several reactions can link the same two species. Sorting brings their entries
            // together and the loop adds them up: (3, 0.2), (3, -0.5), (7, 0.1) becomes (3, -0.3),
            // (7, 0.1).
            auto& row = ds.jac(s);
            std::sort(row.begin(), row.end());
            std::vector<std::pair<int, double>> merged;
            for (const auto& e : row)
                if (!merged.empty() && merged.back().first == e.first)
                    merged.back().second += e.second;
                else
                    merged.push_back(e);
            row = merged;
        }
        in.datasets.push_back(std::move(ds));
    }
    return in;
}

void BM_ReduceWholeMcmSize(benchmark::State& st)
{
    // Built once and shared by every method and thread count, so its memory is part of each
    // reported peak.
    static const ReductionInput in = synthetic(6000, 18000, 9, 7);
    tv::workflow::ReduceSettings s;
    s.method = static_cast<tv::ReductionMethod>(st.range(0));
    // Species 1, 578 and so on up to 1 + 577 * 9 = 5194, within the 6,000.
    for (int t = 0; t < 10; ++t) s.targets.push_back({1 + 577 * t, 1e-3, false});
    std::size_t kept = 0;
    for (auto _ : st) {
        const tv::workflow::ReduceResult r = tv::workflow::reduce_datasets(in, s, static_cast<int>(st.range(1)));
        // Reset on each pass, so that the counter reports one reduction and not the sum over the
        // iterations.
        kept = 0;
        for (int a = 1; a <= in.nspec; ++a) kept += static_cast<std::size_t>(r.kept_species(a));
        benchmark::DoNotOptimize(kept);
    }
    // The first dataset is enough: all of them are built on the same mechanism and differ in their
    // rates, not in which entries they hold.
    std::size_t nz = 0;
    for (int a = 1; a <= in.nspec; ++a) nz += in.datasets[0].wki(a).size() + in.datasets[0].jac(a).size();
    rusage ru{};
    // The peak covers the whole life of the process, so a later benchmark never shows less than an
    // earlier one.
    getrusage(RUSAGE_SELF, &ru);
    st.counters["datasets"] = static_cast<double>(in.datasets.size());
    st.counters["nonzeros_per_dataset"] = static_cast<double>(nz);
    st.counters["kept_species"] = static_cast<double>(kept);
    st.counters["peak_rss_kB"] = static_cast<double>(ru.ru_maxrss);
}
// (method, threads)
BENCHMARK(BM_ReduceWholeMcmSize)->Args({1, 1})->Args({2, 1})->Args({3, 1})->Args({2, 4})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
