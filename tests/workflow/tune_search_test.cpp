// tune's search on tables of hand-made results: the sweep's values, the
// interval the refinement starts from and which end each step moves, and
// which passing mechanism is chosen.
#include <gtest/gtest.h>

#include <cmath>

#include "workflow/tune_search.hpp"

using namespace tv::workflow;

TEST(TuneSearch, SweepFourValuesADecadeBelowTheTop)
{
    for (double top : {1.0, 40.0}) {
        SCOPED_TRACE(top);
        const std::vector<double> s = tolerance_sweep(top);
        ASSERT_EQ(s.size(), 24u);
        EXPECT_DOUBLE_EQ(s.front(), 1e-6 * top);
        EXPECT_DOUBLE_EQ(s[4], 1e-5 * top);
        EXPECT_DOUBLE_EQ(s[1], std::pow(10.0, -5.75) * top);
        EXPECT_DOUBLE_EQ(s.back(), std::pow(10.0, -0.25) * top);
        for (std::size_t i = 1; i < s.size(); ++i) EXPECT_NEAR(s[i] / s[i - 1], std::pow(10.0, 0.25), 1e-12) << i;
    }
    // Tolerances of their own: the largest sweeps what a single tolerance does.
    EXPECT_DOUBLE_EQ(sweep_top({1e-3, 2e-2, 5e-3}), 50);
    EXPECT_DOUBLE_EQ(sweep_top({}), 1);
}

TEST(TuneSearch, RefinementStartsAtTheLargestPassingValue)
{
    const std::vector<double> sweep = {1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        std::vector<char> passed;
        std::optional<std::pair<double, double>> interval;
    };
    const std::vector<Case> cases = {
        {"passes up to the middle", {1, 1, 1, 0, 0}, std::make_pair(3.0, 4.0)},
        // Not monotonic: the largest passing value, not the first failure.
        {"a failure between passes", {1, 0, 1, 1, 0}, std::make_pair(4.0, 5.0)},
        {"only the smallest passes", {1, 0, 0, 0, 0}, std::make_pair(1.0, 2.0)},
        {"nothing passes", {0, 0, 0, 0, 0}, std::nullopt},
        {"the largest passes: nothing above it to refine", {0, 1, 0, 0, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refinement_interval(sweep, c.passed), c.interval);
    }
}

TEST(TuneSearch, RefinementMovesTheEndOnTheFailingSide)
{
    // Passing up to a threshold of 0.3 in [0.1, 1]: log-space midpoints,
    // a pass moving the lower end up, a failure the upper end down.
    const double r = std::sqrt(10.0);
    std::vector<double> asked;
    const std::vector<double> tried = refine(0.1, 1.0, 4, [&](double v) {
        asked.push_back(v);
        return v <= 0.3;
    });
    ASSERT_EQ(tried.size(), 4u);
    EXPECT_EQ(tried, asked);
    const double m1 = 0.1 * r;              // 0.316: fails
    const double m2 = std::sqrt(0.1 * m1);  // 0.178: passes
    const double m3 = std::sqrt(m2 * m1);   // 0.237: passes
    const double m4 = std::sqrt(m3 * m1);   // 0.274: passes
    const std::vector<double> want = {m1, m2, m3, m4};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(tried[i], want[i]) << i;
    EXPECT_TRUE(refine(1, 2, 0, [](double) { return true; }).empty());
}

TEST(TuneSearch, ChoosesTheFewestSpeciesThenTheFewestReactions)
{
    struct Case {
        const char* what;
        std::vector<CandidateSize> candidates;
        std::size_t chosen;
    };
    const std::vector<Case> cases = {
        {"fewest species, though it has more reactions", {{50, 100, true}, {40, 130, true}, {45, 90, true}}, 1},
        {"equal species: fewest reactions", {{40, 120, true}, {40, 110, true}, {40, 115, true}}, 1},
        {"a smaller one that fails is passed over", {{30, 80, false}, {42, 116, true}, {35, 90, false}}, 1},
        // Whatever order they were found in: the smallest comes last here.
        {"the smallest found last", {{56, 159, true}, {52, 146, true}, {41, 113, true}}, 2},
        {"equal in both: the first found", {{40, 110, true}, {40, 110, true}}, 0},
        {"none passes", {{40, 110, false}, {50, 140, false}}, 2},
        {"none at all", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_smallest(c.candidates), c.chosen);
    }
}
