/*
 * Draws repeatable random numbers, shuffles and Latin hypercube points; any change in the number
 * or order of generator calls changes every later draw.
 */
#include "project/latin_hypercube.hpp"

#include <cmath>
#include <utility>

namespace tv {

double unit_uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

std::uint64_t uniform_below(std::mt19937_64& g, std::uint64_t n)
{
    // Values below `limit` fall evenly on every residue.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    // Draws at or above the limit are thrown back: for n = 10 these are the top six values, which
    // would favour the residues 0 to 5.
    std::uint64_t x = g();
    while (x >= limit) x = g();
    return x % n;
}

std::vector<std::size_t> shuffled_indices(std::mt19937_64& g, std::size_t n)
{
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    for (std::size_t i = n; i > 1; --i) std::swap(v[i - 1], v[uniform_below(g, i)]);
    return v;
}

std::vector<std::vector<double>> latin_hypercube(std::mt19937_64& g, std::size_t n, std::size_t dims)
{
    std::vector<std::vector<double>> points(n, std::vector<double>(dims, 0.0));
    for (std::size_t d = 0; d < dims; ++d) {
        const std::vector<std::size_t> stratum = shuffled_indices(g, n);
        for (std::size_t i = 0; i < n; ++i) {
            // With n = 4, stratum 2 and a draw of 0.5 this gives 2.5 / 4 = 0.625.
            const double u = (static_cast<double>(stratum[i]) + unit_uniform(g)) / static_cast<double>(n);
            // Rounding may carry the top stratum's point onto 1.
            points[i][d] = u < 1.0 ? u : std::nextafter(1.0, 0.0);
        }
    }
    return points;
}

} // namespace tv
