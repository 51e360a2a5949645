// The sparse LU of a fixed pattern: AMD for the order, a symbolic
// elimination for the fill and the update positions, then numeric passes.
#include "boxmodel/sparse_lu.hpp"

#include <amd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numeric>

namespace tv::box {

namespace {

std::size_t sz(int i) { return static_cast<std::size_t>(i); }

} // namespace

namespace {

// lu.order and lu.position: approximate minimum degree, the identity when
// AMD refuses the pattern.
void elimination_order(SparseLu& lu, std::span<const std::int32_t> col_begin, std::span<const std::int32_t> rows)
{
    const int n = lu.n;
    lu.order.resize(sz(n));
    if (n > 0) {
        double control[AMD_CONTROL];
        amd_defaults(control);
        // Rows and columns with more than max(16, sqrt(n)) entries (the
        // species most others react with: OH, NO, HO2 and the like) go last:
        // on the isoprene scheme that takes the elimination from 48,000
        // updates (AMD's default, 10 sqrt(n)) to 24,000, with 8,000 entries
        // in the factors for 5,500 in the matrix.
        control[AMD_DENSE] = 1.0;
        if (amd_order(n, col_begin.data(), rows.data(), lu.order.data(), control, nullptr) < AMD_OK)
            std::iota(lu.order.begin(), lu.order.end(), 0);
    }
    lu.position.resize(sz(n));
    for (int p = 0; p < n; ++p) lu.position[sz(lu.order[sz(p)])] = p;
}

// The rows of the reordered pattern, compressed: row p's columns and input
// entries at [begin[p], begin[p+1]).
struct ReorderedRows {
    std::vector<int> begin, column, entry;
};

ReorderedRows reordered_rows(const SparseLu& lu, std::span<const std::int32_t> col_begin,
                             std::span<const std::int32_t> rows)
{
    const int n = lu.n;
    const std::size_t nnz = rows.size();
    ReorderedRows in{std::vector<int>(sz(n) + 1, 0), std::vector<int>(nnz), std::vector<int>(nnz)};
    for (std::size_t x = 0; x < nnz; ++x) ++in.begin[sz(lu.position[sz(rows[x])]) + 1];
    for (int p = 0; p < n; ++p) in.begin[sz(p) + 1] += in.begin[sz(p)];
    std::vector<int> next(in.begin.begin(), in.begin.end() - 1);
    for (int j = 0; j < n; ++j)
        for (std::int32_t x = col_begin[sz(j)]; x < col_begin[sz(j) + 1]; ++x) {
            const int at = next[sz(lu.position[sz(rows[sz(x)])])]++;
            in.column[sz(at)] = lu.position[sz(j)];
            in.entry[sz(at)] = static_cast<int>(x);
        }
    return in;
}

// Row by row: the fill from the U parts of the rows above, taken in
// ascending column order (a heap of the marked columns left of the pivot);
// where the row's input entries go; and each of its updates' target,
// through the row's column-to-position map.
void symbolic_elimination(SparseLu& lu, const ReorderedRows& in)
{
    const int n = lu.n;
    lu.row_begin.assign(1, 0);
    lu.from_input.assign(in.entry.size(), 0);
    std::vector<char> mark(sz(n), 0);
    std::vector<int> row, left, position_in_row(sz(n), 0);
    for (int p = 0; p < n; ++p) {
        row.clear();
        left.clear();
        auto add = [&](int q) {
            if (mark[sz(q)]) return;
            mark[sz(q)] = 1;
            row.push_back(q);
            if (q < p) {
                left.push_back(q);
                std::push_heap(left.begin(), left.end(), std::greater<>());
            }
        };
        add(p);
        for (int e = in.begin[sz(p)]; e < in.begin[sz(p) + 1]; ++e) add(in.column[sz(e)]);
        while (!left.empty()) {
            std::pop_heap(left.begin(), left.end(), std::greater<>());
            const int q = left.back();
            left.pop_back();
            for (int y = lu.diag[sz(q)] + 1; y < lu.row_begin[sz(q) + 1]; ++y) add(lu.column[sz(y)]);
        }
        std::sort(row.begin(), row.end());
        const int first = lu.row_begin.back();
        for (std::size_t i = 0; i < row.size(); ++i) {
            mark[sz(row[i])] = 0;
            position_in_row[sz(row[i])] = first + static_cast<int>(i);
        }
        lu.column.insert(lu.column.end(), row.begin(), row.end());
        lu.diag.push_back(position_in_row[sz(p)]);
        lu.row_begin.push_back(static_cast<int>(lu.column.size()));
        for (int e = in.begin[sz(p)]; e < in.begin[sz(p) + 1]; ++e)
            lu.from_input[sz(in.entry[sz(e)])] = position_in_row[sz(in.column[sz(e)])];
        for (int e = first; e < lu.diag[sz(p)]; ++e) {
            const int q = lu.column[sz(e)];
            for (int y = lu.diag[sz(q)] + 1; y < lu.row_begin[sz(q) + 1]; ++y)
                lu.update_target.push_back(position_in_row[sz(lu.column[sz(y)])]);
        }
    }
}

} // namespace

SparseLu analyse_sparse_lu(int n, std::span<const std::int32_t> col_begin, std::span<const std::int32_t> rows)
{
    SparseLu lu;
    lu.n = n;
    elimination_order(lu, col_begin, rows);
    symbolic_elimination(lu, reordered_rows(lu, col_begin, rows));
    lu.values.assign(lu.column.size(), 0.0);
    lu.inverse_pivot.assign(sz(n), 0.0);
    lu.scratch.assign(sz(n), 0.0);
    return lu;
}

bool factor_sparse_lu(SparseLu& lu, std::span<const double> input)
{
    double* v = lu.values.data();
    std::fill(lu.values.begin(), lu.values.end(), 0.0);
    const int* to = lu.from_input.data();
    for (std::size_t x = 0; x < input.size(); ++x) v[to[x]] = input[x];
    const int* rb = lu.row_begin.data();
    const int* col = lu.column.data();
    const int* dg = lu.diag.data();
    const int* target = lu.update_target.data();
    double* inv = lu.inverse_pivot.data();
    for (int p = 0; p < lu.n; ++p) {
        for (int e = rb[p]; e < dg[p]; ++e) {
            const int q = col[e];
            const double m = v[e] * inv[q];
            v[e] = m;
            for (int y = dg[q] + 1; y < rb[q + 1]; ++y) v[*target++] -= m * v[y];
        }
        const double pivot = v[dg[p]];
        if (pivot == 0.0 || !std::isfinite(pivot)) return false;
        inv[p] = 1.0 / pivot;
    }
    return true;
}

void solve_sparse_lu(SparseLu& lu, std::span<double> x)
{
    const int n = lu.n;
    double* w = lu.scratch.data();
    const int* order = lu.order.data();
    for (int p = 0; p < n; ++p) w[p] = x[sz(order[p])];
    const int* rb = lu.row_begin.data();
    const int* col = lu.column.data();
    const int* dg = lu.diag.data();
    const double* v = lu.values.data();
    for (int p = 0; p < n; ++p) {
        double s = w[p];
        for (int e = rb[p]; e < dg[p]; ++e) s -= v[e] * w[col[e]];
        w[p] = s;
    }
    const double* inv = lu.inverse_pivot.data();
    for (int p = n - 1; p >= 0; --p) {
        double s = w[p];
        for (int e = dg[p] + 1; e < rb[p + 1]; ++e) s -= v[e] * w[col[e]];
        w[p] = s * inv[p];
    }
    for (int p = 0; p < n; ++p) x[sz(order[p])] = w[p];
}

} // namespace tv::box
