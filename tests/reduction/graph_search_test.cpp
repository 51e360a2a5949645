#include <gtest/gtest.h>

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
        nb[a - 1].push_back(b);
    };
    edge(1, 2, 0.5);
    edge(2, 3, 0.4);
    Log log;
    std::vector<double> pic;
    grph_dijkstra(log, 4, w, nb, 1, pic);
    EXPECT_EQ(pic, (std::vector<double>{1.0, 0.5, 0.2, 0.0}));
    nb[0].push_back(3);
    w(1, 3) = 0.3;
    grph_dijkstra(log, 4, w, nb, 1, pic);
    EXPECT_EQ(pic[2], 0.3);
    // An edge of exactly 1e-30 passes nothing on; any larger weight does.
    edge(3, 4, 1e-30);
    grph_dijkstra(log, 4, w, nb, 1, pic);
    EXPECT_EQ(pic[3], 0.0);
    w(3, 4) = 2e-30;
    grph_dijkstra(log, 4, w, nb, 1, pic);
    EXPECT_EQ(pic[3], 0.3 * 2e-30);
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
    std::vector<double> pic;
    EXPECT_THROW(grph_dijkstra(log, 0, w, nb, 1, pic), Stop);
    EXPECT_EQ(log.buf, "  \n GRAPH_SEARCH: NODES<=0 !\n  \n");
}
