#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "util/log.hpp"

using namespace tv;

TEST(Log, FreeFormatLines)
{
    Log l;
    ff(l, "MAIN:");
    ff(l, "CASE", 7);
    ff(l, 1, 51, "O3", 0.001);
    ff(l, "TARGET=", "O3", ",", "NO OF CONNECTIONS=", 5);
    ff(l, "A", "->", "B", 1.0);
    ff(l, "NUNION SPEC=", 41);
    ff(l);
    EXPECT_EQ(l.buf, " MAIN:\n"
                     " CASE 7\n"
                     "  1 51 O3 0.001\n"
                     " TARGET=O3,NO OF CONNECTIONS= 5\n"
                     " A->B 1.0\n"
                     " NUNION SPEC= 41\n"
                     "\n");
}

TEST(Log, RealsReadBackExactly)
{
    std::mt19937_64 g(3);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t b = bits(g);
        double v;
        std::memcpy(&v, &b, 8);
        if (!std::isfinite(v)) continue;
        std::string t = real_text(v);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
    }
    EXPECT_EQ(real_text(1.0), "1.0");
    EXPECT_EQ(real_text(-3.0), "-3.0");
    EXPECT_EQ(real_text(0.1), "0.1");
}
