#include "reduction/graph_search_mod.hpp"

#include <cmath>

#include "util/log.hpp"
#include "util/stop.hpp"

namespace tv {

void grph_dijkstra(Log& log, int nodes, const Table<double>& weights, const Neighbours& nb, int start,
                   std::vector<double>& pic)
{
    if (nodes <= 0) {
        ff(log, " ");
        ff(log, "GRAPH_SEARCH: NODES<=0 !");
        ff(log, " ");
        stop_run();
    }
    pic.assign(static_cast<std::size_t>(nodes), 0.0);
    pic[static_cast<std::size_t>(start - 1)] = 1.0;
    // The unsettled nodes, in increasing order; settling removes one.
    std::vector<int> iarr(static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i) iarr[static_cast<std::size_t>(i)] = i + 1;
    std::size_t cnt = iarr.size();
    while (cnt > 0) {
        double best = 0.0;
        std::size_t p = 0;
        for (std::size_t q = 0; q < cnt; ++q) {
            // Ties go to the last, the highest node number.
            if (pic[static_cast<std::size_t>(iarr[q] - 1)] >= best) {
                best = pic[static_cast<std::size_t>(iarr[q] - 1)];
                p = q;
            }
        }
        const int u = iarr[p];
        for (std::size_t q = p + 1; q < cnt; ++q) iarr[q - 1] = iarr[q];
        --cnt;
        const double pu = pic[static_cast<std::size_t>(u - 1)];
        for (int v : nb[static_cast<std::size_t>(u - 1)]) {
            const double w = weights(u, v);
            if (!(w > 1e-30)) continue;
            const double cand = w * pu;
            double& pv = pic[static_cast<std::size_t>(v - 1)];
            if (cand > pv || std::isnan(pv)) pv = cand;
        }
    }
}

} // namespace tv
