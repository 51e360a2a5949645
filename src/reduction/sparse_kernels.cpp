/*
 * Turns lists of non-zero reaction data into species-to-species coefficients and searches the
 * graph they form. rij_row yields one row at a time, and drg_search_sparse walks a full set of
 * such rows from a target. dicep_graph builds neighbour lists with weights in matching positions;
 * jac_edge_weights puts other weights on such lists, so it needs them finished and ascending.
 * dicep_graph only records a failed check, and stopping the run is left to report_dicep_failure.
 */
#include "reduction/sparse_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "reduction/drg.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

namespace tv {

// The sums run over the non-zero entries only, in ascending reaction order,
// so every value is the same double as the pair-by-pair loops give: a
// skipped term would have added +0 to a sum that is never -0.
void rij_row(int a, const SparseRow& wki_a, const Vec1<std::vector<int>>& species_of, RijScratch& s, SparseRow& row)
{
    row.clear();
    double den = 0.0;
    // Lists b once, however many reactions name it. That list drives the sort, the output and the
    // cleanup, so a num(b) changed without it would leak into the next row.
    auto touch = [&](int b) {
        if (!s.is_touched(b)) {
            s.is_touched(b) = 1;
            s.touched.push_back(b);
        }
    };
    for (const auto& [k, wk] : wki_a) {
        const double m = std::fabs(wk);
        den += m;
        // An undefined weight turns the sum into NaN, and it restarts from 0: weights 2, NaN, 3
        // leave den = 3.
        if (den < 0.0 || std::isnan(den)) den = 0.0;
        const auto& sp = species_of(k);
        if (std::isfinite(m)) {
            for (int b : sp) {
                touch(b);
                s.num(b) += m;
            }
        } else {
            // 0 x |w| is not a number for an infinite or undefined |w|: the
            // sums of the species outside the reaction reset to 0.
            for (int b : sp) s.member(b) = 1;
            // Only species touched earlier can hold a sum, so the others need no reset.
            for (int b : s.touched) {
                double& x = s.num(b);
                if (!s.member(b)) x = 0.0;
            }
            for (int b : sp) {
                touch(b);
                double& x = s.num(b);
                x += m;
                if (std::isnan(x)) x = 0.0;
                s.member(b) = 0;
            }
        }
    }
    if (den > rij_den_min) {
        // Species were touched in reaction order; a SparseRow has to ascend by index.
        std::sort(s.touched.begin(), s.touched.end());
        for (int b : s.touched) {
            // With weights 3 and -1 and b in the first reaction only, num(b) is 3 and den is 4,
            // giving 0.75. An infinite den makes each quotient 0 or NaN, so the row can come back
            // empty.
            double v = s.num(b) / den;
            if (v < 0.0 || std::isnan(v)) v = 0.0;
            if (v != 0.0) row.emplace_back(b, v);
        }
    } else {
        row.emplace_back(a, 1.0);
    }
    // Resetting only the touched entries keeps the cost tied to the row instead of nspec. The next
    // call relies on num and is_touched being all zero.
    for (int b : s.touched) {
        s.num(b) = 0.0;
        s.is_touched(b) = 0;
    }
    s.touched.clear();
}

void drg_search_sparse(int trg, int nspec, double tol, const Vec1<SparseRow>& rab, Vec1<int>& result)
{
    const bool zero_passes = 0.0 > tol;
    drg_search(
        trg, nspec,
        [&](int i, auto&& reach) {
            if (zero_passes) {
                for (int j = 1; j <= nspec; ++j) reach(j);
                return;
            }
            // The comparison is strict: a coefficient equal to tol does not reach j.
            for (const auto& [j, v] : rab(i))
                if (v > tol) reach(j);
        },
        result);
}

// For each a, nsum(b) adds up the signed rates p of the reactions a shares with b, so production
// and consumption cancel before the absolute value is taken. With p = 2 in a reaction that has b
// and p = -3 in one that does not, P = 2, C = 3 and the weight is 2/3.
DicepFailure dicep_graph(int nspec, const Vec1<double>& rate, const Vec1<SparseRow>& reactions_of,
                         const Vec1<std::vector<int>>& species_of, Neighbours& nb, EdgeWeights& dic)
{
    nb.assign(nspec);
    dic.assign(nspec);
    // P, C and S depend on A alone, so a failure of those checks shows at
    // B = 1; a coefficient failure can only occur between linked species.
    DicepFailure first;
    Vec1<double> nsum(nspec, 0.0);
    Vec1<char> linked(nspec, 0);
    for (int a = 1; a <= nspec; ++a) {
        double P = 0.0, C = 0.0, S = 0.0;
        auto& lst = nb(a);
        for (const auto& [k, nu] : reactions_of(a)) {
            const double p = nu * rate(k);
            // std::max returns its first argument when a comparison with NaN fails, so a NaN p
            // would spoil both P and C.
            if (!std::isnan(p)) {
                C += std::max(-p, 0.0);
                P += std::max(p, 0.0);
            }
            S += std::fabs(p);
            for (int b : species_of(k)) {
                if (b == a) continue;
                if (!linked(b)) {
                    linked(b) = 1;
                    lst.push_back(b);
                }
                nsum(b) += p;
            }
        }
        std::sort(lst.begin(), lst.end());
        // P + C and S are the same total summed in two ways, so cs holds rounding alone. The
        // allowance grows with S: 1e-6 up to S = 1, 1e-3 at S = 1000.
        const double cs = (P + C) - S;
        const double mx = std::max(P, C);
        const auto ak = cs > 1e-6 * std::max(1.0, S) ? DicepFailure::checksum
                        : mx < 0.0                   ? DicepFailure::mxvl
                                                     : DicepFailure::none;
        if (ak != DicepFailure::none && first.later_than(a, 1)) first = DicepFailure{ak, a, 1, P, C, S, mx, 0.0, 0.0};
        auto& w = dic(a);
        w.assign(lst.size(), 0.0);
        if (mx != 0.0) {
            for (std::size_t m = 0; m < lst.size(); ++m) {
                const int b = lst[m];
                const double n = nsum(b);
                const double v = std::fabs(n) / mx;
                w[m] = v;
                // The loop runs by a, but failures rank by b first. One found at a = 1, b = 5
                // therefore gives way to a later one at a = 3, b = 2.
                if (v > 1.0 && first.later_than(a, b))
                    first = DicepFailure{DicepFailure::dicgt1, a, b, P, C, S, mx, n, v};
            }
        }
        for (int b : lst) {
            nsum(b) = 0.0;
            linked(b) = 0;
        }
    }
    return first;
}

// Needs a real failure: with kind none, a and b are 0, which is outside the 1-based names, and the
// last branch would take it for dicgt1.
void report_dicep_failure(Log& log, const DicepFailure& f, const Vec1<std::string>& cspecnm)
{
    const std::string_view na = cspecnm(f.a), nb = cspecnm(f.b);
    stop_run(log, [&](Log& l) {
        if (f.kind == DicepFailure::checksum) {
            ff(l, "GET_DICEP:ERROR, CHECKSUM");
            ff(l, na, "  ", nb, " CHECKSUM ", (f.p + f.c) - f.s, f.s, f.p + f.c);
        } else if (f.kind == DicepFailure::mxvl) {
            ff(l, "GET_DICEP:ERROR, MXVL.LT.0.0");
        } else {
            ff(l, "GET_DICEP:ERROR, DIC > 1.0");
            ff(l, na, "  ", nb, f.c, f.p, f.mx, (f.p + f.c) - std::fabs(f.n), f.v);
        }
    });
}

// The largest value is taken over the whole row, neighbours or not. A row (2, -4), (5, 1) with
// neighbours 3 and 5 gives the weights 0 and 0.25.
void jac_edge_weights(const Vec1<SparseRow>& jac, const Neighbours& nb, EdgeWeights& w)
{
    w.assign(nb.size());
    for (int a = 1; a <= nb.size(); ++a) {
        const auto& lst = nb(a);
        auto& wa = w(a);
        wa.assign(lst.size(), 0.0);
        double m = 0.0;
        for (const auto& [b, x] : jac(a)) {
            const double ax = std::fabs(x);
            if (ax > m) m = ax; // not-a-number values are passed over
        }
        if (m == 0.0) continue;
        // Both lists ascend: one merge finds each neighbour's entry.
        const auto& row = jac(a);
        std::size_t e = 0;
        for (std::size_t n = 0; n < lst.size(); ++n) {
            while (e < row.size() && row[e].first < lst[n]) ++e;
            const double x = e < row.size() && row[e].first == lst[n] ? row[e].second : 0.0;
            wa[n] = std::fabs(x) / m;
        }
    }
}

} // namespace tv
