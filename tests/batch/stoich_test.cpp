/*
 * Tests for the table that marks which species occur in which reaction, and for the reader of the
 * binary DELTANU record. The occurrence table is checked first against rows worked out by hand,
 * then on random texts against nostr, the plain word search it must agree with.
 */
#include <random>

#include <gtest/gtest.h>

#include "batch/stoich.hpp"
#include "tvt/expect.hpp"
#include "tvt/support.hpp"
#include "util/char_util.hpp"
#include "util/stop.hpp"

using namespace tv;
using namespace tv::batch;

TEST(Rspec, WordSearchDecidesMembership)
{
    std::vector<std::string> sp = {"NO", "NO2", "O3", "OH"};
    std::vector<std::string> rx = {
        "NO2  +  O3  =  NO3",  // NO only inside NO2
        "NO  +  O3  =  NO2",   // at the very start
        "2NO2  =  NO  +  NO3", // NO2 glued to its coefficient
        "OH  +  OH  =  OH",    // on both sides
        "HO2  =  O  +  O2",    // none
    };
    Table<int> r;
    get_rspec(4, 5, 500, 800, sp, rx, r);
    // Rows are reactions, columns are species. In the third row NO counts because it stands alone
    // on the right, while NO2 does not, since "2NO2" is a different word. OH on both sides still
    // gives 1, not a count.
    const Vec1<Vec1<int>> want = {{0, 1, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    // Copied into Vec1 so that the names in the failure message use the same 1-based indices as
    // the table.
    const Vec1<std::string> rxs = rx, sps = sp;
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(r(i, j), want(i)(j)) << rxs(i) << " / " << sps(j);
}

TEST(Deltanu, ReadsSpeciesFastestAndIgnoresExtra)
{
    tvt::TempDir d("dnu");
    // The first record holds six doubles and five stray bytes, 48 + 5 = 53, and a second record
    // follows it.
    const std::string p =
        d.put("DELTANU.dat", tvt::framed(tvt::Bytes().f64s({-1, 1, 0, 2, 7, 8}).b + "extra") + tvt::framed("more"));
    Table<double> t;
    read_deltanu(p, 2, 3, t);
    // The first index is the species and runs fastest, so -1 and 1 belong to reaction 1 and the
    // sixth value, 8, is t(2, 3).
    EXPECT_EQ(t(1, 1), -1);
    EXPECT_EQ(t(2, 1), 1);
    EXPECT_EQ(t(1, 2), 0);
    EXPECT_EQ(t(2, 3), 8);
    // A 3 by 3 table needs 9 * 8 = 72 bytes. The record that follows is not used to make up the
    // difference.
    EXPECT_EQ(tvt::expect_file_error([&] { read_deltanu(p, 3, 3, t); }).reason, "record holds 53 bytes, 72 needed");
}

TEST(Rspec, EqualsTheWordSearchOnRandomTexts)
{
    // Short random words over a small alphabet collide as prefixes, and some
    // names hold blanks or are empty; texts may fill all 800 columns.
    std::mt19937_64 g(9);
    auto word = [&] {
        std::string w;
        for (int n = 1 + static_cast<int>(g() % 3); n > 0; --n) w.push_back("NO2H"[g() % 4]);
        return w;
    };
    for (int trial = 0; trial < 50; ++trial) {
        Vec1<std::string> sp, rx;
        for (int j = 0; j < 12; ++j) sp.push_back(j == 0 ? "" : j == 1 ? "NO O" : word());
        for (int i = 0; i < 15; ++i) {
            std::string t = i % 5 == 0 ? " " : "";
            while (t.size() < (i % 7 == 0 ? 800u : 40u)) t += word() + std::string(1 + g() % 2, ' ');
            // Texts 0, 7 and 14 grow to at least 800 characters and are cut to exactly 800, which
            // may split the last word at the edge.
            t.resize(i % 7 == 0 ? 800 : t.size());
            rx.push_back(t);
        }
        Table<int> r;
        get_rspec(12, 15, 500, 800, sp, rx, r);
        for (int i = 1; i <= 15; ++i)
            for (int j = 1; j <= 12; ++j)
                ASSERT_EQ(r(i, j), nostr(rx(i), 800, sp(j)) > 0 ? 1 : 0) << "[" << rx(i) << "] / [" << sp(j) << "]";
    }
}
