#include "reduction/graph_search_mod.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/log.hpp"
#include "util/stop.hpp"

namespace tv {

void edge_weights(const Table<double>& weights, const Neighbours& nb, EdgeWeights& ew)
{
    ew.assign(nb.size());
    for (int u = 1; u <= nb.size(); ++u) {
        const auto& lst = nb(u);
        auto& w = ew(u);
        w.resize(lst.size());
        for (std::size_t m = 0; m < lst.size(); ++m) w[m] = weights(u, lst[m]);
    }
}

void grph_dijkstra(Log& log, int nodes, const Table<double>& weights, const Neighbours& nb, int start,
                   Vec1<double>& pic)
{
    EdgeWeights ew;
    if (nodes > 0) edge_weights(weights, nb, ew);
    grph_dijkstra(log, nodes, ew, nb, start, pic);
}

void grph_dijkstra(Log& log, int nodes, const EdgeWeights& ew, const Neighbours& nb, int start, Vec1<double>& pic)
{
    if (nodes <= 0)
        stop_run(log, [](Log& l) {
            ff(l, " ");
            ff(l, "GRAPH_SEARCH: NODES<=0 !");
            ff(l, " ");
        });
    pic.assign(nodes, 0.0);
    pic(start) = 1.0;
    // Largest value first. With every weight at most 1 a node's value is
    // final when it is settled and does not depend on the order in which
    // nodes of equal value are settled, so a heap gives the same values as a
    // scan of the unsettled list. Nodes that stay at 0 pass nothing on and
    // need no visit; weights of 1e-30 or less, and undefined ones, are passed
    // over.
    Vec1<char> settled(nodes, 0);
    std::vector<std::pair<double, int>> heap;
    heap.emplace_back(1.0, start);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        const auto [pu, u] = heap.back();
        heap.pop_back();
        char& done = settled(u);
        if (done || pu != pic(u)) continue;
        done = 1;
        const auto& lst = nb(u);
        const auto& wl = ew(u);
        for (std::size_t m = 0; m < lst.size(); ++m) {
            const int v = lst[m];
            const double w = wl[m];
            if (!(w > 1e-30)) continue;
            const double cand = w * pu;
            double& pv = pic(v);
            if (cand > pv) {
                pv = cand;
                heap.emplace_back(cand, v);
                std::push_heap(heap.begin(), heap.end());
            }
        }
    }
}

} // namespace tv
