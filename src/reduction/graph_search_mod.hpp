#pragma once
// Path coefficients over the species graph: Dijkstra's search turned from the
// smallest sum to the largest product of edge weights.
#include <vector>

#include "util/table.hpp"
#include "util/vec1.hpp"

namespace tv {

struct Log;

// nb(u) lists the nodes u has edges to, in increasing number.
using Neighbours = Vec1<std::vector<int>>;

// pic(v): the largest product of weights over the paths from start to v
// that use only edges of weight above 1e-30; 1.0 at the start. Stops the run
// when nodes <= 0.
void grph_dijkstra(Log& log, int nodes, const Table<double>& weights, const Neighbours& nb, int start,
                   Vec1<double>& pic);

// The weights of the edges in list order, ew(u)[m] = weights(u, nb(u)[m]),
// gathered once for many searches over the same graph.
using EdgeWeights = Vec1<std::vector<double>>;
void edge_weights(const Table<double>& weights, const Neighbours& nb, EdgeWeights& ew);
void grph_dijkstra(Log& log, int nodes, const EdgeWeights& ew, const Neighbours& nb, int start, Vec1<double>& pic);

} // namespace tv
