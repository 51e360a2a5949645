/*
 * Checks grph_dijkstra, which gives each node the largest product of edge weights over the paths
 * from a start node. Small graphs with products worked by hand come first, then the stop on zero
 * nodes, then random graphs compared with ref::grph_dijkstra. Nodes count from 1, and a graph is a
 * weight table together with neighbour lists that must agree with it.
 */
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "tvt/reference.hpp"

#include "reduction/graph_search_mod.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

using namespace tv;

TEST(GraphSearch, LargestProductOfWeights)
{
    // 1 -> 2 (0.5) -> 3 (0.4); a direct 1 -> 3 of 0.3 wins over 0.2.
    Table<double> w(4, 4, 0.0);
    Neighbours nb(4);
    auto edge = [&](int a, int b, double x) {
        w(a, b) = x;
        nb(a).push_back(b);
    };
    edge(1, 2, 0.5);
    edge(2, 3, 0.4);
    Log log;
    Vec1<double> pic;
    grph_dijkstra(log, 4, w, nb, 1, pic);
    // Node 3 gets 0.5 * 0.4 = 0.2, and node 4 stays 0 because no edge leads to it yet.
    EXPECT_EQ(pic, (std::vector<double>{1.0, 0.5, 0.2, 0.0}));
    nb(1).push_back(3);
    w(1, 3) = 0.3;
    grph_dijkstra(log, 4, w, nb, 1, pic);
    EXPECT_EQ(pic(3), 0.3);
    // An edge of exactly 1e-30 passes nothing on; any larger weight does.
    edge(3, 4, 1e-30);
    grph_dijkstra(log, 4, w, nb, 1, pic);
    EXPECT_EQ(pic(4), 0.0);
    w(3, 4) = 2e-30;
    grph_dijkstra(log, 4, w, nb, 1, pic);
    // Written as a product because the comparison is exact: the expected value must be rounded as
    // the search rounds it.
    EXPECT_EQ(pic(4), 0.3 * 2e-30);
    // A start without neighbours.
    grph_dijkstra(log, 4, w, nb, 4, pic);
    EXPECT_EQ(pic, (std::vector<double>{0.0, 0.0, 0.0, 1.0}));
    // A single node.
    Table<double> w1(1, 1, 0.0);
    Neighbours nb1(1);
    grph_dijkstra(log, 1, w1, nb1, 1, pic);
    EXPECT_EQ(pic, (std::vector<double>{1.0}));
    EXPECT_TRUE(log.buf.empty());
}

TEST(GraphSearch, NoNodesStops)
{
    Log log;
    Table<double> w;
    Neighbours nb;
    Vec1<double> pic;
    EXPECT_THROW(grph_dijkstra(log, 0, w, nb, 1, pic), Stop);
    EXPECT_EQ(log.buf, "  \n GRAPH_SEARCH: NODES<=0 !\n  \n");
}

TEST(GraphSearch, EqualsTheListScanOnRandomGraphs)
{
    // Weights in [0, 1] with ties, exact zeros, the 1e-30 edge, values below
    // it and not-a-number weights; the values must be the same doubles.
    std::mt19937_64 g(17);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 300; ++trial) {
        int n = 1 + static_cast<int>(g() % 40);
        Table<double> w(n, n, 0.0);
        Neighbours nb(n);
        for (int a = 1; a <= n; ++a)
            for (int b = 1; b <= n; ++b) {
                if (a == b || u(g) > 0.15) continue;
                nb(a).push_back(b);
                double x = u(g);
                // About a quarter of the edges get a special weight; x = 0.21, for example, gives
                // exactly 1e-30. The rest take a fresh draw.
                w(a, b) = x < 0.1    ? 1.0
                          : x < 0.15 ? 0.5
                          : x < 0.2  ? 0.0
                          : x < 0.22 ? 1e-30
                          : x < 0.24 ? 1e-31
                          : x < 0.26 ? std::nan("")
                                     : u(g);
            }
        int start = 1 + static_cast<int>(g() % static_cast<unsigned>(n));
        Log log;
        Vec1<double> a;
        std::vector<double> b;
        grph_dijkstra(log, n, w, nb, start, a);
        ref::grph_dijkstra(n, w, nb, start, b);
        ASSERT_EQ(a.v.size(), b.size());
        // Comparing bytes tells 0.0 from -0.0 and lets identical not-a-number values match, which
        // == would not. The size check before it keeps memcmp inside both arrays.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), b.size() * sizeof(double)), 0) << "trial " << trial;
    }
}
