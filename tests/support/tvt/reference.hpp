/*
 * Works out how strongly species are coupled, with dense loops over species pairs and reactions,
 * and finds the strongest paths through such a matrix. get_rij and get_dicep each fill a
 * species-by-species matrix; get_dicep also builds neighbour lists of the kind that grph_dijkstra
 * walks beside its weights, and sort_order ranks a vector of values. The order of sums and
 * comparisons is part of the result, since regrouping floating-point additions can change the last
 * bits.
 */
#pragma once
// The coefficients computed pair by pair, exactly in the order of their
// definition: the reference that the sparse routines must equal bit for bit.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reduction/drg.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/table.hpp"

namespace ref {

using tv::Table;

// rij(a, b) is the sum of |wki(k, a)| weighted by idb(k, b), over the plain sum: sizes 1 and 3
// with idb 0 and 1 give 3 / 4 = 0.75. The diagonal is not skipped, so its 1.0 lasts only where the
// plain sum is too small or there are no reactions.
inline void get_rij(int nspec, int nreac, const Table<double>& wki, const Table<int>& idb, Table<double>& rij)
{
    rij.resize(nspec, nspec, 0.0);
    for (int i = 1; i <= nspec; ++i) rij(i, i) = 1.0;
    if (nreac <= 0) return;
    for (int b = 1; b <= nspec; ++b)
        for (int a = 1; a <= nspec; ++a) {
            double num = 0.0, den = 0.0;
            for (int k = 1; k <= nreac; ++k) {
                den += std::fabs(wki(k, a));
                num += idb(k, b) * std::fabs(wki(k, a));
                // Reset inside the loop, not after it: the terms 2, NaN, 3 leave 3, because the
                // sum starts again from zero.
                if (den < 0.0 || std::isnan(den)) den = 0.0;
                if (num < 0.0 || std::isnan(num)) num = 0.0;
            }
            // The float 1e-20f widened to double is not the double 1e-20, so the suffix matters in
            // borderline cases.
            if (den > static_cast<double>(1e-20f)) {
                double v = num / den;
                // Two infinite sums divide to NaN, which becomes 0 here.
                if (v < 0.0 || std::isnan(v)) v = 0.0;
                rij(a, b) = v;
            }
        }
}

// dic(a, b) is |N| / max(P, C). If a has net rates 3 and -1 and b takes part only in the first, P
// = 3, C = 1 and N = 3 give 1; with b in both, N = 2 gives 2/3. The diagonal stays 0, since N
// skips b == a.
inline void get_dicep(tv::Log& log, int nspec, int nreac, const tv::Vec1<double>& rate, const Table<double>& deltanu,
                      const tv::Vec1<std::string>& names, Table<double>& dic, tv::Neighbours& nb)
{
    dic.resize(nspec, nspec, 0.0);
    nb.assign(nspec);
    Table<int> linked(nspec, nspec, 0);
    for (int b = 1; b <= nspec; ++b)
        for (int a = 1; a <= nspec; ++a) {
            if (nreac <= 0) continue;
            double P = 0, C = 0, S = 0, N = 0;
            for (int k = 1; k <= nreac; ++k) {
                if (deltanu(a, k) == 0.0) continue;
                double p = deltanu(a, k) * rate(k);
                if (!std::isnan(p)) {
                    C += std::max(-p, 0.0);
                    P += std::max(p, 0.0);
                }
                S += std::fabs(p);
                if (deltanu(b, k) != 0.0 && b != a) {
                    // Lists b once however many reactions the two share, even where zero rates
                    // leave dic(a, b) at 0. With b in the outer loop, each list rises in species
                    // number.
                    if (!linked(a, b)) {
                        linked(a, b) = 1;
                        nb(a).push_back(b);
                    }
                    N += p;
                }
            }
            const std::string& na = names(a);
            const std::string& nbm = names(b);
            // P + C and S add up the same magnitudes in different groupings, so they should differ
            // only by rounding.
            if ((P + C) - S > 1e-6 * std::max(1.0, S)) {
                tv::ff(log, "GET_DICEP:ERROR, CHECKSUM");
                tv::ff(log, na, "  ", nbm, " CHECKSUM ", (P + C) - S, S, P + C);
                throw tv::Stop();
            }
            double mx = std::max(P, C);
            if (mx < 0.0) {
                tv::ff(log, "GET_DICEP:ERROR, MXVL.LT.0.0");
                throw tv::Stop();
            }
            if (mx == 0.0) continue;
            dic(a, b) = std::fabs(N) / mx;
            if (dic(a, b) > 1.0) {
                tv::ff(log, "GET_DICEP:ERROR, DIC > 1.0");
                tv::ff(log, na, "  ", nbm, C, P, mx, (P + C) - std::fabs(N), dic(a, b));
                throw tv::Stop();
            }
        }
}

} // namespace ref

namespace ref {

// The search as a linear scan of the unsettled list, ties to the highest
// node number, every node settled once.
inline void grph_dijkstra(int nodes, const Table<double>& weights, const tv::Neighbours& nb, int start,
                          std::vector<double>& pic)
{
    pic.assign(static_cast<std::size_t>(nodes), 0.0);
    pic[static_cast<std::size_t>(start - 1)] = 1.0;
    std::vector<int> iarr(static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i) iarr[static_cast<std::size_t>(i)] = i + 1;
    std::size_t cnt = iarr.size();
    while (cnt > 0) {
        // Starting from 0.0 with >= lets nodes that no path reaches be picked too.
        double best = 0.0;
        std::size_t p = 0;
        for (std::size_t q = 0; q < cnt; ++q)
            if (pic[static_cast<std::size_t>(iarr[q] - 1)] >= best) {
                best = pic[static_cast<std::size_t>(iarr[q] - 1)];
                p = q;
            }
        const int u = iarr[p];
        // Closing the gap keeps the list in rising node order, on which the tie rule rests; moving
        // the last entry into the hole would break it.
        for (std::size_t q = p + 1; q < cnt; ++q) iarr[q - 1] = iarr[q];
        --cnt;
        for (int v : nb(u)) {
            const double w = weights(u, v);
            // Written as a negation so that a NaN weight is skipped as well.
            if (!(w > 1e-30)) continue;
            // A path's strength is the product of its weights: 0.5 and then 0.4 give 0.2, which
            // replaces a direct 0.1.
            const double cand = w * pic[static_cast<std::size_t>(u - 1)];
            double& pv = pic[static_cast<std::size_t>(v - 1)];
            if (cand > pv || std::isnan(pv)) pv = cand;
        }
    }
}

// Insertion sort, largest first, moving back past strictly smaller values.
inline void sort_order(int n, const std::vector<double>& vals, std::vector<int>& order)
{
    order.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    for (int i = 1; i < n; ++i) {
        int taken = order[static_cast<std::size_t>(i)];
        int p = i;
        // The strict < keeps equal values in index order: the values 1, 3, 3, 2 give the order 1,
        // 2, 3, 0.
        while (p > 0 && vals[static_cast<std::size_t>(order[static_cast<std::size_t>(p - 1)])] <
                            vals[static_cast<std::size_t>(taken)]) {
            order[static_cast<std::size_t>(p)] = order[static_cast<std::size_t>(p - 1)];
            --p;
        }
        order[static_cast<std::size_t>(p)] = taken;
    }
}

} // namespace ref
