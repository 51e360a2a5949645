// The validation error exactly as defined, on hand-made time series.
#include <gtest/gtest.h>

#include <limits>

#include "simulation/simulation.hpp"
#include "simulation/validate.hpp"

using tv::workflow::series_error;

TEST(Validation, ErrorOfTimeSeries)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> det, skel;
        double error;
        std::size_t worst;
    };
    const std::vector<Case> cases = {
        {"identical", {1, 2, 3}, {1, 2, 3}, 0, 0},
        {"relative to the detailed value", {10, 20, 40}, {10, 22, 40}, 0.1, 1},
        // Where the detailed value is small, 1 % of its peak is the floor.
        {"floor at 1 % of the peak", {100, 0.001, 100}, {100, 0.5, 100}, (0.5 - 0.001) / 1.0, 1},
        {"sign does not matter", {-4, -8}, {-4, -6}, 0.25, 1},
        {"zero throughout, both", {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"zero throughout, skeletal not", {0, 0, 0}, {0, 1e-30, 0}, 1, 1},
        {"zero throughout, skeletal negative", {0, 0, 0}, {0, 0, -1e-30}, 1, 2},
        {"zero throughout, skeletal not a number", {0, 0, 0}, {0, nan, 0}, 1, 1},
        {"zero throughout, skeletal a negative zero", {0, 0}, {0, -0.0}, 0, 0},
        {"not a number", {1, 1}, {1, nan}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t worst = 99;
        EXPECT_DOUBLE_EQ(series_error(c.det, c.skel, worst), c.error);
        EXPECT_EQ(worst, c.worst);
    }
}

namespace {

tv::kpp::KppSpecies species(const char* name)
{
    tv::kpp::KppSpecies s;
    s.name = name;
    return s;
}

tv::project::Target limit(const char* name, double l)
{
    tv::project::Target t;
    t.name = name;
    t.tolerance = l;
    return t;
}

tv::workflow::SpeciesError error(const char* sp, const char* c, double e, double t, bool removed = false)
{
    tv::workflow::SpeciesError x;
    x.species = sp;
    x.case_name = c;
    x.error = e;
    x.time = t;
    x.limit = 0.05;
    x.removed = removed;
    return x;
}

tv::box::State at(double t, std::vector<double> c)
{
    tv::box::State s;
    s.time = t;
    s.c = std::move(c);
    return s;
}

} // namespace

// Per species and case: the error of the outputs, 1 for a skeletal run that
// ends before the detailed one (not failed, only short) and for a species
// the skeletal mechanism lacks; the time of the worst output.
TEST(Validation, ErrorsOfEachSpeciesAndCase)
{
    using namespace tv::workflow;
    LoadedProject det, skel;
    det.mechanism.species = {species("A"), species("B")};
    skel.mechanism.species = {species("A")};
    tv::project::CaseSpec whole, short_run;
    whole.name = "whole";
    short_run.name = "short";
    det.project.cases = {whole, short_run};
    skel.project.cases = det.project.cases;
    det.project.validation.species = {limit("A", 0.05), limit("B", 0.05)};
    std::vector<tv::box::CaseResult> d(2), s(2);
    for (auto& r : d) r.outputs = {at(0, {1, 5}), at(600, {2, 5}), at(1200, {4, 5})};
    s[0].outputs = {at(0, {1}), at(600, {2.1}), at(1200, {4})};
    s[1].outputs = {at(0, {1}), at(600, {2})};
    const auto e = validation_errors(det, d, skel, s);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].case_name, "whole");
    EXPECT_NEAR(e[0].error, 0.05, 1e-12);
    EXPECT_EQ(e[0].time, 600);
    EXPECT_FALSE(e[0].removed);
    EXPECT_EQ(e[1].case_name, "short");
    EXPECT_EQ(e[1].error, 1.0);
    EXPECT_FALSE(e[1].removed);
    EXPECT_TRUE(e[2].removed);
    EXPECT_EQ(e[2].error, 1.0);
}

// The table as printed: each species a row, the worst marked and named,
// errors in % (one decimal from 10 %), times of day as hh:mm.
TEST(Validation, TableAsPrinted)
{
    using tv::workflow::SpeciesError;
    const std::vector<SpeciesError> e = {error("O3", "day", 0.000945, 57600),
                                         error("O3", "night", 0.123456, 3600 * 25.5), error("OH", "day", 0.0611, 22200),
                                         error("OH", "night", 1.0, 0, true)};
    const std::string t = tv::workflow::validation_table({e[0], e[1], e[2], e[3]}, {"day", "night"}, 0);
    EXPECT_EQ(t, "species  day                           night                         limit\n"
                 "O3       0.0945 % at 16:00             12.3 % at 01:30 +1d FAIL      5 %\n"
                 "OH       6.11 % at 06:10 FAIL          removed (100 %) FAIL *        5 %\n"
                 "worst (*): OH in night, removed from the skeletal mechanism; 3 of 4 above their limit\n");
    // Without a removed species the worst is the largest error.
    const std::string u = tv::workflow::validation_table({e[0], e[1], e[2]}, {"day", "night"}, 0);
    EXPECT_NE(u.find("12.3 % at 01:30 +1d FAIL *"), std::string::npos) << u;
    EXPECT_NE(u.find("worst (*): O3 in night, 12.3 % at 01:30 +1d; 2 of 3 above their limit\n"), std::string::npos)
        << u;
}

// An ensemble's table is turned: a row per member, a column per species,
// and above ten members only the ten worst, worst first, and where the rest are.
TEST(Validation, MemberTableHasARowPerMemberAndTheWorstTenOfMany)
{
    using tv::workflow::SpeciesError;
    const auto members = [](int n) {
        std::vector<std::string> names;
        for (int m = 1; m <= n; ++m)
            names.push_back("member_" + std::string(m < 10 ? "000" : "00") + std::to_string(m));
        return names;
    };
    // Species by species, each in member order, as validate gives them.
    const auto errors_of = [](const std::vector<std::string>& names, auto o3, auto oh) {
        std::vector<SpeciesError> e;
        for (std::size_t m = 0; m < names.size(); ++m) e.push_back(error("O3", names[m].c_str(), o3(m), 3600));
        for (std::size_t m = 0; m < names.size(); ++m) e.push_back(error("OH", names[m].c_str(), oh(m), 7200));
        return e;
    };
    const std::vector<std::string> three = members(3);
    const std::vector<SpeciesError> e3 = errors_of(
        three, [](std::size_t m) { return 0.01 * static_cast<double>(m + 1); },
        [](std::size_t m) { return m == 1 ? 0.08 : 0.002; });
    EXPECT_EQ(tv::workflow::member_table(e3, three, 0),
              "member       O3            OH\n"
              "limit        5 %           5 %\n"
              "member_0001  1 % at 01:00  0.2 % at 02:00\n"
              "member_0002  2 % at 01:00  8 % at 02:00 FAIL *\n"
              "member_0003  3 % at 01:00  0.2 % at 02:00\n"
              "worst (*): OH in member_0002, 8 % at 02:00; 1 of 6 above their limit\n");

    // Twelve members: member_0007's OH is the worst, then the O3 errors
    // grow with the member; member_0001 and member_0002 are left out.
    const std::vector<std::string> twelve = members(12);
    const std::string t =
        tv::workflow::member_table(errors_of(
                                       twelve, [](std::size_t m) { return 0.001 * static_cast<double>(m + 1); },
                                       [](std::size_t m) { return m == 6 ? 0.5 : 0.0001; }),
                                   twelve, 0);
    std::vector<std::string> lines;
    for (std::size_t a = 0, b; (b = t.find('\n', a)) != std::string::npos; a = b + 1)
        lines.push_back(t.substr(a, b - a));
    ASSERT_EQ(lines.size(), 14u) << t;
    const std::size_t rows[] = {7, 12, 11, 10, 9, 8, 6, 5, 4, 3};
    for (std::size_t r = 0; r < 10; ++r) EXPECT_EQ(lines[r + 2].substr(0, 11), twelve[rows[r] - 1]) << t;
    EXPECT_EQ(lines[12], "10 of 12 members shown (the largest errors first); the others are in members.csv") << t;
    EXPECT_EQ(lines[13], "worst (*): OH in member_0007, 50 % at 02:00; 1 of 24 above their limit") << t;
}

// Errors just within and just over their limit never print as the limit
// itself or across it: the digits grow only where they must.
TEST(Validation, ErrorsNearTheLimitKeepTheirSide)
{
    using tv::workflow::SpeciesError;
    std::vector<SpeciesError> e = {error("O3", "day", 0.04998, 600), error("O3", "night", 0.050004, 1200),
                                   error("OH", "day", 0.0999, 600), error("OH", "night", 0.1, 1200)};
    e[2].limit = e[3].limit = 0.1;
    EXPECT_EQ(tv::workflow::validation_table(e, {"day", "night"}, 0),
              "species  day                           night                         limit\n"
              "O3       4.998 % at 00:10              5.0004 % at 00:20 FAIL        5 %\n"
              "OH       9.99 % at 00:10               10 % at 00:20 *               10 %\n"
              "worst (*): OH in night, 10 % at 00:20; 1 of 4 above their limit\n");
}
