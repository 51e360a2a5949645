/*
 * Runs the tool on a private copy of the example and holds its results against stored ones. Each
 * test makes a temporary folder, fills it through copy_example, runs the tool there and passes the
 * log lines to check_sizes. Method 2 is compared in full with the stored log and mechanism files,
 * while methods 1 and 3 are checked by their species and reaction counts alone.
 */
#include <set>

#include <gtest/gtest.h>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

struct Work : TempDir {
    Work() : TempDir("example") {}
};

// The lines between a heading and the next row of 19 hyphens.
std::vector<std::string> section(const std::vector<std::string>& log, const std::string& head)
{
    // The whole line must match, so callers give the heading with its leading space.
    auto it = std::find(log.begin(), log.end(), head);
    std::vector<std::string> v;
    if (it == log.end()) return v;
    // Dropping the first character removes the log's leading space; substr(1) throws on an empty
    // line, so each line of a section needs at least one character.
    for (++it; it != log.end() && *it != " -------------------"; ++it) v.push_back(it->substr(1));
    return v;
}

void copy_example(const fs::path& to, int method)
{
    fs::copy(TAMVORO_EXAMPLE, to, fs::copy_options::recursive);
    fs::remove(to / "output/.gitkeep");
    if (method != 2) {
        std::string t = read_file(to / "input/target.txt");
        // The example must contain this text: if it is gone, find gives npos and replace throws,
        // which stops the test instead of running the wrong method. Method 3 turns "4 2 3 2" into
        // "4 2 3 3".
        t.replace(t.find("4 2 3 2"), 7, "4 2 3 " + std::to_string(method));
        write_file(to / "input/target.txt", t);
    }
}

// The size report agrees with the lists and with the written files.
void check_sizes(const fs::path& d, const std::vector<std::string>& log, int nspec, int nreac)
{
    EXPECT_NE(std::find(log.begin(), log.end(), " NUNION SPEC= " + std::to_string(nspec)), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), " NUNION REAC= " + std::to_string(nreac)), log.end());
    EXPECT_EQ(section(log, " SPECIES UNION SET:").size(), static_cast<std::size_t>(nspec));
    EXPECT_EQ(section(log, " REACTIONS UNION SET:").size(), static_cast<std::size_t>(nreac));
    // The 6 and the 5 below count the lines that are not entries: 41 species need 47 lines, 113
    // reactions need 118.
    EXPECT_EQ(lines_of(read_file(d / "output/SPECIES.spc")).size(), static_cast<std::size_t>(nspec) + 6);
    EXPECT_EQ(lines_of(read_file(d / "output/REACTIONS.eqn")).size(), static_cast<std::size_t>(nreac) + 5);
}

} // namespace

TEST(Example, WholeLogAndBothFiles)
{
    Work w;
    copy_example(w.d, 2);
    RunResult r = run_tool(w.d, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path exp = fs::path(TAMVORO_FIXTURES) / "e2e/mcm331";
    const std::string want = read_file(exp / "log_tamvoro.txt");
    // Comparing sizes first makes a length mismatch report two numbers.
    ASSERT_EQ(r.log.size(), want.size());
    ASSERT_TRUE(r.log == want) << "the log differs from the stored one"; // byte for byte, not printed: 7.5 MB
    auto got = lines_of(r.log);
    // Only the fresh output goes through masked, so the stored files must already be in masked
    // form.
    EXPECT_EQ(masked(read_file(w.d / "output/REACTIONS.eqn")), read_file(exp / "REACTIONS.eqn"));
    EXPECT_EQ(masked(read_file(w.d / "output/SPECIES.spc")), read_file(exp / "SPECIES.spc"));
    EXPECT_EQ(read_file(w.d / "output/log_tamvoro.txt"), r.log);
    check_sizes(w.d, got, 41, 113);
    // The 15 species that the example's own estimate says DRGEP drops.
    auto gone = section(got, " ELIMINATED SPECIES:");
    EXPECT_EQ(std::set<std::string>(gone.begin(), gone.end()),
              (std::set<std::string>{"CH3NO3", "CH3O2NO2", "CH3OH", "ETHENO3O", "ETHENO3O2", "ETHO2HNO3", "HCOCH2O",
                                     "HCOCO2H", "HCOCO3H", "HO2NO2", "NO3CH2CHO", "NO3CH2CO2H", "NO3CH2CO3",
                                     "NO3CH2CO3H", "NO3CH2PAN"}));
}

TEST(Example, OtherMethodsMatchTheIndependentEstimate)
{
    for (auto [method, ns, nr] : {std::tuple{1, 45, 125}, std::tuple{3, 23, 43}}) {
        Work w;
        copy_example(w.d, method);
        RunResult r = run_tool(w.d, 0);
        ASSERT_EQ(r.status, 0) << r.err;
        // Both rounds fail at the same places in check_sizes, so the trace tells which method was
        // running.
        SCOPED_TRACE("method " + std::to_string(method));
        check_sizes(w.d, lines_of(r.log), ns, nr);
    }
}
