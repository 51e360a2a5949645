// The sparse LU against the matrices it factors: random patterns with a
// dominant diagonal (fill-in wherever the order leaves it), factored twice
// on one analysis with different values, each solve checked by its residual;
// and a zero pivot reported.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "boxmodel/sparse_lu.hpp"

namespace {

using tv::box::SparseLu;

// A random n-by-n pattern in compressed columns, rows ascending, every
// diagonal entry present, each off-diagonal entry with probability density.
struct Pattern {
    int n = 0;
    std::vector<std::int32_t> col_begin, rows;
};

Pattern random_pattern(int n, double density, std::mt19937& gen)
{
    std::bernoulli_distribution take(density);
    Pattern p;
    p.n = n;
    p.col_begin.push_back(0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i)
            if (i == j || take(gen)) p.rows.push_back(i);
        p.col_begin.push_back(static_cast<std::int32_t>(p.rows.size()));
    }
    return p;
}

// |A x - b| over |b|, A from the pattern and its values.
double residual(const Pattern& p, const std::vector<double>& a, const std::vector<double>& x,
                const std::vector<double>& b)
{
    std::vector<double> ax(b.size(), 0.0);
    for (int j = 0; j < p.n; ++j)
        for (auto e = static_cast<std::size_t>(p.col_begin[static_cast<std::size_t>(j)]);
             e < static_cast<std::size_t>(p.col_begin[static_cast<std::size_t>(j) + 1]); ++e)
            ax[static_cast<std::size_t>(p.rows[e])] += a[e] * x[static_cast<std::size_t>(j)];
    double num = 0, den = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        num += (ax[i] - b[i]) * (ax[i] - b[i]);
        den += b[i] * b[i];
    }
    return std::sqrt(num / den);
}

TEST(SparseLu, SolvesRandomPatternsOnOneAnalysis)
{
    struct Row {
        int n;
        double density;
    };
    std::mt19937 gen(11);
    for (const Row row : {Row{1, 0.0}, Row{5, 0.5}, Row{40, 0.08}, Row{200, 0.02}, Row{60, 0.6}}) {
        SCOPED_TRACE(testing::Message() << "n " << row.n << ", density " << row.density);
        const Pattern p = random_pattern(row.n, row.density, gen);
        SparseLu lu = tv::box::analyse_sparse_lu(p.n, p.col_begin, p.rows);
        std::uniform_real_distribution<double> u(-1, 1);
        // Two sets of values on the same factors' pattern: what the first
        // left in the fill must not leak into the second.
        for (int round = 0; round < 2; ++round) {
            std::vector<double> a(p.rows.size());
            for (int j = 0; j < p.n; ++j)
                for (auto e = static_cast<std::size_t>(p.col_begin[static_cast<std::size_t>(j)]);
                     e < static_cast<std::size_t>(p.col_begin[static_cast<std::size_t>(j) + 1]); ++e)
                    a[e] = p.rows[e] == j ? (round + 1) * (p.n * row.density + 2) * (u(gen) > 0 ? 1 : -1) : u(gen);
            ASSERT_TRUE(tv::box::factor_sparse_lu(lu, a));
            std::vector<double> b(static_cast<std::size_t>(p.n));
            for (double& v : b) v = u(gen);
            std::vector<double> x = b;
            tv::box::solve_sparse_lu(lu, x);
            EXPECT_LT(residual(p, a, x, b), 1e-13) << "round " << round;
        }
    }
}

TEST(SparseLu, ZeroPivotIsReported)
{
    // [[0 1] [1 0]]: the first pivot is zero whichever comes first, the
    // second then infinite; diag(1, 0): a zero pivot with nothing after it.
    const std::vector<std::int32_t> swap_cols = {0, 2, 4}, swap_rows = {0, 1, 0, 1};
    SparseLu swap = tv::box::analyse_sparse_lu(2, swap_cols, swap_rows);
    EXPECT_FALSE(tv::box::factor_sparse_lu(swap, std::vector<double>{0, 1, 1, 0}));
    EXPECT_TRUE(tv::box::factor_sparse_lu(swap, std::vector<double>{2, 1, 1, 2}));
    const std::vector<std::int32_t> diag_cols = {0, 1, 2}, diag_rows = {0, 1};
    SparseLu diag = tv::box::analyse_sparse_lu(2, diag_cols, diag_rows);
    EXPECT_FALSE(tv::box::factor_sparse_lu(diag, std::vector<double>{1, 0}));
    EXPECT_FALSE(tv::box::factor_sparse_lu(diag, std::vector<double>{0, 1}));
}

} // namespace
