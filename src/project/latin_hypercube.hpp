#pragma once
// A Latin hypercube of points in [0, 1)^dims from a seeded std::mt19937_64,
// with the generator's raw 64-bit output mapped by this file's own uniform
// functions: the standard distributions may give other numbers under another
// library version, and an ensemble must be the same wherever it is drawn.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tv {

// A double in [0, 1) from the generator's top 53 bits.
double unit_uniform(std::mt19937_64& g);
// An integer in [0, n), n > 0, without modulo bias.
std::uint64_t uniform_below(std::mt19937_64& g, std::uint64_t n);
// 0 .. n-1 in an order drawn from g (Fisher-Yates).
std::vector<std::size_t> shuffled_indices(std::mt19937_64& g, std::size_t n);

// n points of dims coordinates: in every coordinate, each of the n strata
// [k/n, (k+1)/n) holds exactly one point, at a uniform place within it.
// points[i][d]; coordinates drawn dimension by dimension.
std::vector<std::vector<double>> latin_hypercube(std::mt19937_64& g, std::size_t n, std::size_t dims);

} // namespace tv
