/*
 * Checks the reaction-by-species membership table that get_rspec fills from equation text, and the
 * layout and size check of the binary record that read_deltanu loads.
 */
#include <gtest/gtest.h>

#include "driver/stoich.hpp"
#include "support/support.hpp"
#include "util/stop.hpp"

using namespace tv;

TEST(Rspec, WordSearchDecidesMembership)
{
    std::vector<std::string> sp = {"NO", "NO2", "O3", "OH"};
    std::vector<std::string> rx = {
        "NO2  +  O3  =  NO3",   // NO only inside NO2
        "NO  +  O3  =  NO2",    // at the very start
        "2NO2  =  NO  +  NO3",  // NO2 glued to its coefficient
        "OH  +  OH  =  OH",     // on both sides
        "HO2  =  O  +  O2",     // none
    };
    Table<int> r;
    get_rspec(4, 5, 500, 800, sp, rx, r);
    // One row per reaction, one column per species in sp; both table indices start at 1, hence the
    // shifts by one below.
    std::vector<std::vector<int>> want = {{0, 1, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    for (int i = 1; i <= 5; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(r(i, j), want[i - 1][j - 1]) << rx[i - 1] << " / " << sp[j - 1];
}

TEST(Deltanu, ReadsSpeciesFastestAndIgnoresExtra)
{
    auto d = tvt::temp_dir("dnu");
    std::string p = (d / "DELTANU.dat").string();
    // The first record holds 6 reals and 5 stray bytes, 53 in all. For 2 species and 3 reactions,
    // t(2, 3) is value (3 - 1) * 2 + 2 = 6, the 8; 3 by 3 would need 72 bytes.
    tvt::write_file(p, tvt::framed(tvt::Bytes().f64s({-1, 1, 0, 2, 7, 8}).b + "extra") + tvt::framed("more"));
    Table<double> t;
    read_deltanu(p, 2, 3, t);
    EXPECT_EQ(t(1, 1), -1);
    EXPECT_EQ(t(2, 1), 1);
    EXPECT_EQ(t(1, 2), 0);
    EXPECT_EQ(t(2, 3), 8);
    try {
        read_deltanu(p, 3, 3, t);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.reason, "record holds 53 bytes, 72 needed");
    }
    std::filesystem::remove_all(d);
}
