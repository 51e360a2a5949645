/*
 * Picks, for each target species, the species that matter to it in one dataset. driver_drg sizes
 * set_trg and hands over to reduce_drg or reduce_drgep. The first builds one coefficient table and
 * searches it from every target; the second builds coefficients with a neighbour graph, optionally
 * replaces the coefficients by Jacobian weights, and keeps species by their path coefficient. Both
 * write row k of set_trg for target k, as flags of 0 or 1. Species, reactions and targets are
 * numbered from 1.
 */
#include "reduction/drg.hpp"

#include <algorithm>
#include <cmath>

#include "reduction/sort.hpp"
#include "reduction/sparse_kernels.hpp"
#include "util/log.hpp"
#include "util/number_format.hpp"
#include "util/stop.hpp"

namespace tv {

void get_rij(int nspec, int nreac, const Table<double>& wki, const Table<int>& idb, Table<double>& rij)
{
    rij.resize(nspec, nspec, 0.0);
    for (int i = 1; i <= nspec; ++i) rij(i, i) = 1.0;
    if (nreac <= 0) return;
    // Species of each reaction.
    Vec1<std::vector<int>> in(nreac);
    // With species in the outer loop, each reaction's list comes out in increasing species number.
    for (int b = 1; b <= nspec; ++b)
        for (int k = 1; k <= nreac; ++k)
            if (idb(k, b) != 0) in(k).push_back(b);
    RijScratch scratch(nspec);
    SparseRow col, row;
    for (int a = 1; a <= nspec; ++a) {
        const double* w = wki.col(a); // w[k - 1] = wki(k, a)
        col.clear();
        // Gathers just the nonzero rates of species a, so that rij_row need not go through all
        // reactions. A not-a-number differs from 0 and is kept.
        for (int k = 1; k <= nreac; ++k)
            if (w[k - 1] != 0.0) col.emplace_back(k, w[k - 1]);
        rij_row(a, col, in, scratch, row);
        // Drops the 1 set at the start: the diagonal becomes what `row` holds for a, or 0 when
        // `row` has no entry for it.
        rij(a, a) = 0.0;
        for (const auto& [b, v] : row) rij(a, b) = v;
    }
}

void get_dicep(Log& log, int nspec, int nreac, const Vec1<double>& rate, const Table<double>& deltanu,
               const Vec1<std::string>& cspecnm, Table<double>& dic, Neighbours& nb)
{
    dic.resize(nspec, nspec, 0.0);
    nb.assign(nspec);
    if (nreac <= 0) return;
    // Reactions of each species and species of each reaction, both where the
    // net coefficient is not exactly 0 (not-a-number included).
    Vec1<SparseRow> rx(nspec);
    Vec1<std::vector<int>> sp(nreac);
    // This loop order leaves rx(a) sorted by reaction and sp(k) sorted by species.
    for (int k = 1; k <= nreac; ++k)
        for (int a = 1; a <= nspec; ++a)
            if (deltanu(a, k) != 0.0) {
                rx(a).emplace_back(k, deltanu(a, k));
                sp(k).push_back(a);
            }
    EdgeWeights w;
    const DicepFailure first = dicep_graph(nspec, rate, rx, sp, nb, w);
    // w(a) runs parallel to nb(a), so entry m of both describes the same edge. Pairs that are not
    // neighbours get no value here.
    for (int a = 1; a <= nspec; ++a)
        for (std::size_t m = 0; m < nb(a).size(); ++m) dic(a, nb(a)[m]) = w(a)[m];
    if (first.kind != DicepFailure::none) report_dicep_failure(log, first, cspecnm);
}

// The comparison is strict, so a coefficient equal to tol is no link, and neither is a
// not-a-number.
void get_seta(int trg, int nspec, double tol, const Table<double>& rab, Vec1<int>& result)
{
    drg_search(
        trg, nspec,
        [&](int i, auto&& reach) {
            for (int j = 1; j <= nspec; ++j)
                if (rab(i, j) > tol) reach(j);
        },
        result);
}

// Both outputs are added to and never cleared, so the caller sizes and initialises them. A
// reaction with no species marked 1 in idb is flagged as well, since nothing speaks against it.
void get_sets(int nspec, int nreac, const Table<int>& idb, const Vec1<int>& isp_set, Vec1<int>& isp_set_upd,
              Vec1<int>& reac_flags)
{
    for (int i = 1; i <= nspec; ++i)
        if (isp_set(i) == 1) isp_set_upd(i) = 1;
    for (int k = 1; k <= nreac; ++k) {
        bool all = true;
        for (int i = 1; i <= nspec && all; ++i)
            if (idb(k, i) == 1 && isp_set_upd(i) != 1) all = false;
        if (all) reac_flags(k) = 1;
    }
}

// A row of 2, -4, 1 becomes 0.5, 1, 0.25. Finite weights therefore stay within 0 and 1, which the
// search by largest product relies on.
void jac_weights(int nspec, const Table<double>& jijw, Table<double>& dic)
{
    dic.resize(nspec, nspec, 0.0);
    for (int a = 1; a <= nspec; ++a) {
        double m = 0.0;
        for (int b = 1; b <= nspec; ++b) {
            const double x = std::fabs(jijw(a, b));
            if (x > m) m = x; // not-a-number values are passed over
        }
        // Without this a row of zeros would be divided by 0.
        if (m == 0.0) continue;
        for (int b = 1; b <= nspec; ++b) dic(a, b) = std::fabs(jijw(a, b)) / m;
    }
}

void select_by_path(int k, int target, double tol, const Vec1<double>& pic, Table<int>& set_trg)
{
    for (int i = 1; i <= pic.size(); ++i) set_trg(k, i) = pic(i) > tol ? 1 : 0;
    // The target's own coefficient is 1.0, which a tolerance of 1 or more would not let through.
    set_trg(k, target) = 1;
}

void reduce_drg(Log& log, const RunModel& rm, const Rates& r, Table<int>& set_trg)
{
    Table<double> rij;
    // The coefficients do not depend on the target, so one table serves all searches; the
    // tolerance comes in with each search.
    get_rij(rm.nspec, rm.nreac, r.wki, rm.rspec, rij);
    ff(log, "SEARCHING...MY WAY");
    Vec1<int> res;
    for (int k = 1; k <= rm.trg.ntrg; ++k) {
        const int t = rm.trg.indx_trg(k);
        get_seta(t, rm.nspec, rm.trg.etol(k), rij, res);
        for (int i = 1; i <= rm.nspec; ++i) set_trg(k, i) = res(i);
        set_trg(k, t) = 1;
    }
}

void reduce_drgep(Log& log, ReductionMethod method, const RunModel& rm, const Rates& r, Table<int>& set_trg)
{
    const auto& name = rm.cspec;
    Table<double> dic;
    Neighbours nb;
    get_dicep(log, rm.nspec, rm.nreac, r.rate, rm.deltanu, name, dic, nb);
    // get_dicep is needed for this method too, because it supplies the graph. Only the weights are
    // replaced, so a Jacobian entry between species that are not neighbours has no effect on the
    // search.
    if (method == ReductionMethod::jac_drgep) jac_weights(rm.nspec, r.jijw, dic);
    ff(log, "DICs:");
    for (int a = 1; a <= rm.nspec; ++a) {
        const auto& lst = nb(a);
        ff(log, name(a), static_cast<int>(lst.size()));
        for (int b : lst) ff(log, name(a), "->", name(b), dic(a, b));
    }

    ff(log, "SEARCHING...GRAPH SEARCH");
    Vec1<double> pic;
    Vec1<int> order;
    EdgeWeights ew;
    // Copies the weights out of dic, so it has to come after jac_weights.
    edge_weights(dic, nb, ew);
    for (int k = 1; k <= rm.trg.ntrg; ++k) {
        const int t = rm.trg.indx_trg(k);
        // Weights multiply along a path and the best path counts: 0.5 then 0.4 gives 0.2, which
        // beats a direct edge of 0.1.
        grph_dijkstra(log, rm.nspec, ew, nb, t, pic);
        select_by_path(k, t, rm.trg.etol(k), pic, set_trg);
        // The count includes the target itself, whose flag is always set.
        int count = 0;
        for (int i = 1; i <= rm.nspec; ++i) count += set_trg(k, i);
        ff(log, "TARGET=", name(t), ",", "NO OF CONNECTIONS=", count);
        for (int i = 1; i <= rm.nspec; ++i)
            if (set_trg(k, i) == 1) ff(log, "->", name(i), pic(i));
        empty_line(log);
        sort_order(rm.nspec, pic, order);
        ff(log, "SORTED OICs");
        for (int i : order) {
            log.buf.append(name(i));
            put_g12_5(log.buf, pic(i));
            log.buf.push_back('\n');
        }
        maybe_drain(log);
    }
}

void driver_drg(Log& log, const RunModel& rm, const Rates& r, Table<int>& set_trg)
{
    ff(log, "DRIVER_DRG");
    ff(log, "----------");
    ff(log, "TARGET SPECIES (NO, KPP SPEC INDEX, NAME):");
    for (int k = 1; k <= rm.trg.ntrg; ++k) ff(log, k, rm.trg.indx_trg(k), rm.cspec(rm.trg.indx_trg(k)));
    // Has to come before the reduction, which writes to set_trg by index and does not size it.
    set_trg.resize(rm.trg.ntrg, rm.nspec, 0);
    // With an unknown method code no row is written, so not even the targets are flagged.
    if (const auto method = reduction_method(rm.rc.method)) {
        if (*method == ReductionMethod::drg)
            reduce_drg(log, rm, r, set_trg);
        else
            reduce_drgep(log, *method, rm, r, set_trg);
    }
    ff(log, "EXITING DRIVER DRG");
    ff(log, "------------------");
}

} // namespace tv
