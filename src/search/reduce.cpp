/*
 * Runs the chosen graph reduction on each dataset and merges the outcomes into one set of kept
 * species and reactions. reduce_datasets computes the datasets in parallel through reduce_one,
 * then folds each result into the per-target unions, the coefficient array and the best margins;
 * choose_kept turns the unions into the final sets. select_at does the same merge from stored
 * coefficients, without running the graph kernels, so it needs a result that reduce_datasets
 * finished without an error. Species, reactions and the Vec1 arrays count from 1, while datasets
 * and targets count from 0.
 */
#include "search/reduce.hpp"

#include <algorithm>
#include <utility>

#include "reduction/graph_search_mod.hpp"
#include "reduction/sparse_kernels.hpp"
#include "util/log.hpp"
#include "util/ordered_parallel.hpp"
#include "util/stop.hpp"

namespace tv::workflow {

namespace {

// The largest over paths from start of the smallest coefficient along the
// path: a species enters the DRG set of a tolerance exactly when this is
// above it.
void widest_paths(int nspec, const Vec1<SparseRow>& rows, int start, Vec1<double>& best)
{
    best.assign(nspec, 0.0);
    // The start has the full width of 1, so the first step out of it takes the width of its edge.
    // No width can therefore exceed 1, and species never reached stay at 0.
    best(start) = 1.0;
    Vec1<char> done(nspec, 0);
    std::vector<std::pair<double, int>> heap{{1.0, start}};
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        const auto [bu, u] = heap.back();
        heap.pop_back();
        // A species is pushed again whenever its width improves, and the older entries stay in the
        // heap. They are recognised here because their width no longer equals the best one.
        if (done(u) || bu != best(u)) continue;
        done(u) = 1;
        for (const auto& [v, w] : rows(u)) {
            if (v == u || !(w > 0.0)) continue;
            // A path is as wide as its narrowest edge. With edges 1 to 2 of 0.8, 2 to 3 of 0.3 and
            // 1 to 3 of 0.2, species 3 first gets 0.2, then min(0.8, 0.3) = 0.3 by way of 2.
            const double cand = std::min(bu, w);
            if (cand > best(v)) {
                best(v) = cand;
                heap.emplace_back(cand, v);
                std::push_heap(heap.begin(), heap.end());
            }
        }
    }
}

// Entry t of both lists belongs to target t of the settings. When error is set, both lists are
// empty and must not be indexed.
struct DatasetSets {
    std::vector<Vec1<int>> sets;     // per target
    std::vector<Vec1<double>> coefs; // per target
    std::string error;
};

DatasetSets reduce_one(const ReductionInput& in, const ReduceSettings& s, const SparseDataset& ds)
{
    DatasetSets out;
    const int ns = in.nspec;
    if (s.method == ReductionMethod::drg) {
        // The rows depend on the dataset but not on the target, so they are built once and
        // searched for each target.
        Vec1<SparseRow> rows(ns);
        RijScratch scratch(ns);
        for (int a = 1; a <= ns; ++a) rij_row(a, ds.wki(a), in.species_of, scratch, rows(a));
        for (const ReduceTarget& t : s.targets) {
            Vec1<int> set;
            drg_search_sparse(t.species, ns, t.tolerance, rows, set);
            set(t.species) = 1;
            Vec1<double> c;
            // Run on the same rows as the search above, so that select_at can later find the set
            // of another tolerance by comparing these widths alone.
            widest_paths(ns, rows, t.species, c);
            out.sets.push_back(std::move(set));
            out.coefs.push_back(std::move(c));
        }
        return out;
    }
    Neighbours nb;
    EdgeWeights dic;
    const DicepFailure f = dicep_graph(ns, ds.rate, in.reactions_of, in.net_species_of, nb, dic);
    if (f.kind != DicepFailure::none) {
        Log log;
        // A Stop thrown by the report is caught here and its message returned as data, so it does
        // not leave the worker's computation and the caller can add the case and dataset.
        try {
            report_dicep_failure(log, f, in.names);
        } catch (const Stop& e) {
            out.error = e.message;
        }
        return out;
    }
    EdgeWeights jw;
    // JAC-DRGEP takes its weights from the Jacobian but lays them on the neighbour lists that
    // dicep_graph built, which is why that graph is made for both methods.
    if (s.method == ReductionMethod::jac_drgep) jac_edge_weights(ds.jac, nb, jw);
    const EdgeWeights& w = s.method == ReductionMethod::jac_drgep ? jw : dic;
    Log log;
    for (const ReduceTarget& t : s.targets) {
        Vec1<double> pic;
        grph_dijkstra(log, ns, w, nb, t.species, pic);
        Vec1<int> set(ns, 0);
        // Strictly above: a coefficient equal to the tolerance stays out. select_at must use the
        // same comparison or the two would disagree. The target itself is then set whatever its
        // coefficient.
        for (int i = 1; i <= ns; ++i) set(i) = pic(i) > t.tolerance ? 1 : 0;
        set(t.species) = 1;
        out.sets.push_back(std::move(set));
        out.coefs.push_back(std::move(pic));
    }
    return out;
}

// The union of the sets and the targets; the reactions whose species are
// all kept; then the kept species that no kept reaction involves dropped.
void choose_kept(const ReductionInput& in, const ReduceSettings& s, const std::vector<Vec1<int>>& union_of_target,
                 ReduceResult& res)
{
    const int ns = in.nspec, nr = in.nreac;
    res.selected.assign(ns, 0);
    // Targets are selected here regardless of the unions, because select_at does not mark them
    // itself.
    for (const ReduceTarget& t : s.targets) res.selected(t.species) = 1;
    for (const auto& u : union_of_target)
        for (int i = 1; i <= ns; ++i)
            if (u(i) == 1) res.selected(i) = 1;
    res.kept_reactions.assign(nr, 0);
    for (int k = 1; k <= nr; ++k) {
        // A reaction for which species_of lists nothing counts as kept, since no species speaks
        // against it.
        bool all = true;
        for (int sp : in.species_of(k)) all = all && res.selected(sp) == 1;
        res.kept_reactions(k) = all ? 1 : 0;
    }
    // With A, B and C selected and A + B the only kept reaction, C is dropped here but stays in
    // selected, which is how decisions_csv can tell it was dropped late. This can happen to a
    // target as well.
    res.kept_species.assign(ns, 0);
    for (int k = 1; k <= nr; ++k)
        if (res.kept_reactions(k) == 1)
            for (int sp : in.species_of(k)) res.kept_species(sp) = 1;
    for (int i = 1; i <= ns; ++i) res.kept_species(i) = res.kept_species(i) && res.selected(i) ? 1 : 0;
}

void note_best(const ReduceSettings& s, std::size_t t, int i, double c, int case_no, int set_no, ReduceResult& res)
{
    // Kept species get no say in where a species came closest.
    if (s.targets[t].keep || i == s.targets[t].species) return;
    BestCoefficient& b = res.best(i);
    // Margins make targets of different tolerance comparable: 0.02 at tolerance 0.01 gives 2 and
    // beats 0.05 at 0.1, which gives 0.5. On a tie the first one noted stays; a coefficient of 0
    // still replaces the initial -1.
    const double margin = c / s.targets[t].tolerance;
    if (margin > b.margin) b = {c, margin, static_cast<int>(t), case_no, set_no};
}

} // namespace

ReduceResult select_at(const ReductionInput& in, const ReduceSettings& s, const ReduceResult& computed)
{
    const int ns = in.nspec;
    const std::size_t nt = s.targets.size();
    ReduceResult res;
    res.best.assign(ns);
    std::vector<Vec1<int>> union_of_target(nt, Vec1<int>(ns, 0));
    for (std::size_t d = 0; d < in.datasets.size(); ++d) {
        const SparseDataset& ds = in.datasets[d];
        for (std::size_t t = 0; t < nt; ++t)
            for (int i = 1; i <= ns; ++i) {
                // The layout that reduce_datasets writes: with 2 targets and 100 species, dataset
                // 1, target 0, species 3 is at (1 * 2 + 0) * 100 + 2 = 202.
                const double c =
                    computed
                        .coefficients[(d * nt + t) * static_cast<std::size_t>(ns) + static_cast<std::size_t>(i - 1)];
                if (c > s.targets[t].tolerance) union_of_target[t](i) = 1;
                note_best(s, t, i, c, ds.case_no, ds.set_no, res);
            }
    }
    choose_kept(in, s, union_of_target, res);
    return res;
}

ReduceResult reduce_datasets(const ReductionInput& in, const ReduceSettings& s, int threads)
{
    const int ns = in.nspec;
    const std::size_t nt = s.targets.size();
    ReduceResult res;
    res.best.assign(ns);
    res.coefficients.assign(in.datasets.size() * nt * static_cast<std::size_t>(ns), 0.0);
    std::vector<Vec1<int>> union_of_target(nt, Vec1<int>(ns, 0));
    auto compute = [&](int d) { return reduce_one(in, s, in.datasets[static_cast<std::size_t>(d)]); };
    // Writes the unions, the coefficients and the best margins without a lock, so calls to it must
    // not overlap. Only compute may run side by side.
    auto consume = [&](int d, DatasetSets&& r) {
        if (!r.error.empty()) {
            // The first failure handed over is the one reported. A failed dataset adds nothing to
            // the result.
            if (res.error.empty()) {
                const SparseDataset& ds = in.datasets[static_cast<std::size_t>(d)];
                res.error =
                    "case " + std::to_string(ds.case_no) + " dataset " + std::to_string(ds.set_no) + ": " + r.error;
            }
            return;
        }
        const SparseDataset& ds = in.datasets[static_cast<std::size_t>(d)];
        for (std::size_t t = 0; t < nt; ++t) {
            for (int i = 1; i <= ns; ++i) {
                if (r.sets[t](i) == 1) union_of_target[t](i) = 1;
                const double c = r.coefs[t](i);
                res.coefficients[(static_cast<std::size_t>(d) * nt + t) * static_cast<std::size_t>(ns) +
                                 static_cast<std::size_t>(i - 1)] = c;
                note_best(s, t, i, c, ds.case_no, ds.set_no, res);
            }
        }
    };
    ordered_parallel(static_cast<int>(in.datasets.size()), threads, compute, consume);
    // After a failure the kept sets are left unfilled, so callers have to look at error before
    // they read them.
    if (!res.error.empty()) return res;
    choose_kept(in, s, union_of_target, res);
    return res;
}

} // namespace tv::workflow
