#pragma once
// LU factorization of a sparse square matrix whose pattern is fixed, on a
// fixed elimination order without pivoting: the order and the fill are
// worked out once (analyse_sparse_lu), after which each factorization and
// each solve is a straight pass over index arrays. Meant for I - gamma J of
// a chemical mechanism, whose diagonal dominates for the steps a stiff
// integrator takes; a zero or non-finite pivot is reported, and the
// integrator then retries with a smaller step, where the matrix is closer
// to the identity.
#include <cstdint>
#include <span>
#include <vector>

namespace tv::box {

struct SparseLu {
    int n = 0;
    // Pivot p is row and column order[p] of the matrix; position[i] is i's pivot.
    std::vector<int> order, position;
    // The factors by rows of the reordered matrix, L (unit diagonal, not
    // stored) and U together: row p holds [row_begin[p], row_begin[p+1]),
    // columns ascending, its pivot at diag[p]; L left of it, U from it.
    std::vector<int> row_begin, column, diag;
    // Entry x of the input (compressed columns, the analysed pattern) goes
    // to values[from_input[x]].
    std::vector<int> from_input;
    // The elimination: L entries in row order, each subtracting its
    // multiple of the pivot row's U part (right of the pivot) from the
    // entries update_target[...] of its own row, one per U entry.
    std::vector<int> update_target;
    std::vector<double> values, inverse_pivot;
    std::vector<double> scratch; // the right-hand side in pivot order
};

// The elimination order (approximate minimum degree on the pattern of
// A + A') and the pattern of the factors, for the n-by-n pattern given as
// compressed columns (col_begin of n + 1 entries, rows ascending in each
// column, every diagonal entry present).
SparseLu analyse_sparse_lu(int n, std::span<const std::int32_t> col_begin, std::span<const std::int32_t> rows);

// Factors the matrix with values in the analysed pattern's order; false when
// a pivot is zero or not finite (the factors are then not usable).
bool factor_sparse_lu(SparseLu& lu, std::span<const double> values);

// x = A^-1 x with the last factors, in place.
void solve_sparse_lu(SparseLu& lu, std::span<double> x);

} // namespace tv::box
