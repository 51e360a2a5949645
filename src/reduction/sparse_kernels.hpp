#pragma once
// The reduction kernels on sparse data: the batch run feeds them from its
// dense tables, the in-process reduction from datasets of any size held as
// their non-zeros. Species and reactions are numbered from 1.
#include <string>
#include <utility>
#include <vector>

#include "reduction/graph_search_mod.hpp"
#include "util/vec1.hpp"

namespace tv {

struct Log;

// (index, value) pairs in ascending index: the non-zeros of a row or column.
using SparseRow = std::vector<std::pair<int, double>>;

// The scratch of rij_row, sized for nspec species and reused.
struct RijScratch {
    Vec1<double> num;
    Vec1<char> member;
    std::vector<int> touched; // species whose num may be non-zero
    Vec1<char> is_touched;
    explicit RijScratch(int nspec) : num(nspec, 0.0), member(nspec, 0), is_touched(nspec, 0) {}
};

// Row a of the DRG coefficients: rij(a, b) is the share of a's summed
// |wki(k, a)| that comes from reactions in which b occurs (species_of(k)).
// wki_a holds the non-zeros of column a of wki in ascending reaction order.
// The row comes back as its non-zeros; the identity row {(a, 1)} when the sum
// is not above rij_den_min.
void rij_row(int a, const SparseRow& wki_a, const Vec1<std::vector<int>>& species_of, RijScratch& s, SparseRow& row);

// The DRG search from trg: result(j) = 1 for every species reached through
// coefficients above tol. for_above(i, fn) calls fn(j) for every j with
// rab(i, j) > tol.
template <class ForAbove>
void drg_search(int trg, int nspec, ForAbove for_above, Vec1<int>& result)
{
    result.assign(nspec, 0);
    Vec1<int> work(nspec, 0), expanded(nspec, 0);
    work(trg) = 1;
    for (;;) {
        for (int i = 1; i <= nspec; ++i) {
            if (work(i) != 1 || expanded(i) != 0) continue;
            for_above(i, [&](int j) { result(j) = 1; });
        }
        expanded = work;
        long d = 0;
        for (int i = 1; i <= nspec; ++i) d += result(i) - work(i);
        work = result;
        if (d == 0) return;
    }
}

// The search over sparse rows: an absent entry is 0, which passes a negative
// tolerance.
void drg_search_sparse(int trg, int nspec, double tol, const Vec1<SparseRow>& rab, Vec1<int>& result);

// The first failing check of the DRGEP coefficients, in the order of the
// pair loops (B outer, A inner), with the sums its message shows.
struct DicepFailure {
    enum Kind { none, checksum, mxvl, dicgt1 } kind = none;
    int a = 0, b = 0;
    double p = 0, c = 0, s = 0, mx = 0, n = 0, v = 0;

    bool later_than(int a2, int b2) const { return kind == none || b2 < b || (b2 == b && a2 < a); }
};

// The DRGEP coefficients and the species graph. reactions_of(a) lists (k,
// deltanu(a, k)) for every reaction whose net coefficient of a is not
// exactly 0, ascending k; species_of(k) the species of those entries of
// reaction k, ascending. nb(a) comes back as a's neighbours (ascending) and
// dic(a)[m] as dic(a, nb(a)[m]). Returns the first failing check.
DicepFailure dicep_graph(int nspec, const Vec1<double>& rate, const Vec1<SparseRow>& reactions_of,
                         const Vec1<std::vector<int>>& species_of, Neighbours& nb, EdgeWeights& dic);

// Writes the messages of a failed check and stops the run.
[[noreturn]] void report_dicep_failure(Log& log, const DicepFailure& f, const Vec1<std::string>& cspecnm);

// JAC-DRGEP weights on the graph's edges: |jijw(a, b)| over the largest
// |jijw(a, .)| of row a (0 for a row without a non-zero); jac(a) holds the
// non-zeros of row a.
void jac_edge_weights(const Vec1<SparseRow>& jac, const Neighbours& nb, EdgeWeights& w);

} // namespace tv
