// tune's search on tables of hand-made results: the sweep's values, the
// interval the refinement starts from and which end each step moves, and
// which passing mechanism is chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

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

// The sensitivity stage on a table of errors: taking species i away adds
// cost[i] to the worst error (the limit is 0.05); some removals cannot be
// simulated, one drops another species with it. Every call is counted, to
// see that each distinct set is validated once.
struct StageTable {
    std::vector<double> cost;
    std::vector<int> crash;                 // removing any of these cannot be simulated
    std::vector<std::pair<int, int>> drops; // removing first drops second too
    std::vector<std::pair<int, int>> pairs; // removing both adds 0.1
    double limit = 0.05;
    mutable std::mutex m;
    mutable std::map<SpeciesSet, int> calls;

    SetResult start() const { return result_of(SpeciesSet(cost.size(), 1)); }
    SetResult result_of(const SpeciesSet& asked) const
    {
        SetResult r;
        r.kept = asked;
        for (const auto& [a, b] : drops)
            if (!asked[static_cast<std::size_t>(a)]) r.kept[static_cast<std::size_t>(b)] = 0;
        r.worst = 0;
        for (std::size_t i = 0; i < cost.size(); ++i)
            if (!r.kept[i]) r.worst += cost[i];
        for (const auto& [a, b] : pairs)
            if (!r.kept[static_cast<std::size_t>(a)] && !r.kept[static_cast<std::size_t>(b)]) r.worst += 0.1;
        for (int c : crash)
            if (!asked[static_cast<std::size_t>(c)]) r.failure = "case x failed at t = 1 s: too much work";
        for (char k : r.kept) r.species += k;
        r.reactions = 2 * r.species;
        r.pass = r.failure.empty() && r.worst <= limit;
        r.worst_species = "O3";
        r.worst_case = "x";
        return r;
    }
    ValidateSet validate() const
    {
        return [this](const SpeciesSet& s) {
            {
                std::lock_guard<std::mutex> lock(m);
                ++calls[s];
            }
            return result_of(s);
        };
    }
};

std::vector<int> kept_of(const SpeciesSet& s)
{
    std::vector<int> k;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i]) k.push_back(static_cast<int>(i));
    return k;
}

const SpeciesSet& chosen_set(const StageResult& r, const SetResult& start)
{
    return r.chosen < r.trials.size() ? r.trials[r.chosen].result.kept : start.kept;
}

TEST(TuneStage, TakesAwayInOrderOfErrorInGrowingBatches)
{
    // Species 0 is a target. In order of error: 7, 4, then 1 and 5 tied (in
    // species order), 2, 6; 3 fails alone.
    StageTable t;
    t.cost = {0, 0.01, 0.02, 0.3, 0.005, 0.01, 0.04, 0.001};
    StageSettings s;
    s.fixed = {1, 0, 0, 0, 0, 0, 0, 0};
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        t.calls.clear();
        s.threads = threads;
        const SetResult start = t.start();
        const StageResult r = sensitivity_stage(start, s, t.validate());
        // The batches of 1, 2, 4 and all 6 of the order: 4 is the largest
        // that passes (0.026); then of [2, 6] one more (0.046), and 6 on top
        // of that fails.
        std::vector<std::vector<int>> accepted;
        for (const auto& tr : r.trials)
            if (tr.accepted) accepted.push_back(tr.removed);
        EXPECT_EQ(accepted, (std::vector<std::vector<int>>{{7, 4, 1, 5}, {2}}));
        EXPECT_EQ(kept_of(chosen_set(r, start)), (std::vector<int>{0, 3, 6}));
        EXPECT_TRUE(r.trials[r.chosen].result.pass);
        EXPECT_EQ(r.removed_by[2], static_cast<int>(r.chosen));
        EXPECT_EQ(r.removed_by[6], -1);
        // A second step measures 3 and 6 alone on what is left, and stops.
        EXPECT_EQ(r.trials.back().step, 2);
        for (const auto& [set, n] : t.calls) EXPECT_EQ(n, 1) << "validated twice";
        EXPECT_EQ(t.calls.size(), r.trials.size());
        EXPECT_EQ(t.calls.count(start.kept), 0u) << "the start is validated by the sweep";
    }
}

TEST(TuneStage, ARemovalThatFailsOnTopOfAnotherIsSkipped)
{
    // 1 and 2 pass alone but not together: once 1 is gone, 2 fails and is
    // skipped; 3 and 4 after it are taken away in the same step.
    StageTable t;
    t.cost = {0, 0.001, 0.002, 0.003, 0.004};
    t.pairs = {{1, 2}};
    StageSettings s;
    s.fixed = {1, 0, 0, 0, 0};
    const SetResult start = t.start();
    const StageResult r = sensitivity_stage(start, s, t.validate());
    std::vector<std::pair<int, std::vector<int>>> accepted;
    for (const auto& tr : r.trials)
        if (tr.accepted) accepted.emplace_back(tr.step, tr.removed);
    const std::vector<std::pair<int, std::vector<int>>> want = {{1, {1}}, {1, {3}}, {1, {4}}};
    EXPECT_EQ(accepted, want);
    EXPECT_EQ(kept_of(chosen_set(r, start)), (std::vector<int>{0, 2}));
}

TEST(TuneStage, ARemovalThatCannotBeSimulatedFails)
{
    // 2 cannot be taken away; a batch that holds it fails though the sum of
    // its errors would pass. Taking 5 away drops 6 with it.
    StageTable t;
    t.cost = {0, 0.001, 0, 0.002, 0.003, 0.004, 0.004};
    t.crash = {2};
    t.drops = {{5, 6}};
    StageSettings s;
    s.fixed = {1, 0, 0, 0, 0, 0, 0};
    const SetResult start = t.start();
    const StageResult r = sensitivity_stage(start, s, t.validate());
    EXPECT_EQ(kept_of(chosen_set(r, start)), (std::vector<int>{0, 2}));
    bool crashed = false;
    for (const auto& tr : r.trials) {
        const bool with_2 = std::find(tr.removed.begin(), tr.removed.end(), 2) != tr.removed.end();
        EXPECT_EQ(with_2, !tr.result.failure.empty());
        if (with_2) {
            EXPECT_FALSE(tr.result.pass || tr.accepted);
        }
        crashed = crashed || with_2;
    }
    EXPECT_TRUE(crashed);
    EXPECT_GE(r.removed_by[6], 0);
    EXPECT_EQ(r.removed_by[6], r.removed_by[5]);
}

TEST(TuneStage, DownToASizePastTheLimits)
{
    StageTable t;
    t.cost = {0, 0.01, 0.02, 0.3, 0.005, 0.01, 0.04, 0.001};
    StageSettings s;
    s.fixed = {1, 0, 0, 0, 0, 0, 0, 0};
    s.max_species = 2;
    const SetResult start = t.start();
    StageResult r = sensitivity_stage(start, s, t.validate());
    // Within the limits it stops at {0, 3, 6}; past them 6 goes before 3.
    EXPECT_TRUE(r.size_reached);
    EXPECT_EQ(kept_of(chosen_set(r, start)), (std::vector<int>{0, 3}));
    EXPECT_FALSE(r.trials[r.chosen].result.pass);

    // Larger than the size: the most accurate of those found, here the
    // start, which is within it.
    s.max_species = 8;
    r = sensitivity_stage(start, s, t.validate());
    EXPECT_EQ(r.chosen, r.trials.size());

    // Past the limits too, a removal that cannot be simulated is not taken,
    // however small its error: 5 stays.
    t.crash = {5};
    s.max_species = 2;
    r = sensitivity_stage(start, s, t.validate());
    EXPECT_TRUE(r.size_reached);
    EXPECT_EQ(kept_of(chosen_set(r, start)), (std::vector<int>{0, 5}));
    t.crash.clear();

    // The fixed species alone are more: the smallest found.
    s.fixed = {1, 0, 0, 1, 0, 0, 0, 0};
    s.max_species = 1;
    r = sensitivity_stage(start, s, t.validate());
    EXPECT_FALSE(r.size_reached);
    EXPECT_EQ(kept_of(chosen_set(r, start)), (std::vector<int>{0, 3}));
}

TEST(TuneStage, MostAccurateWithinTheSize)
{
    auto set = [](int species, int reactions, double worst, const char* failure = "") {
        SetResult r;
        r.species = species;
        r.reactions = reactions;
        r.worst = worst;
        r.failure = failure;
        return r;
    };
    struct Case {
        const char* what;
        std::vector<SetResult> results;
        std::size_t chosen;
    };
    const std::vector<Case> cases = {
        {"the smallest error of those small enough", {set(12, 30, 0.001), set(10, 30, 0.2), set(9, 20, 0.1)}, 2},
        {"equal errors: fewer species, then reactions", {set(10, 30, 0.1), set(9, 31, 0.1), set(9, 30, 0.1)}, 2},
        {"equal in all: the first", {set(9, 30, 0.1), set(9, 30, 0.1)}, 0},
        {"one that cannot be simulated is passed over", {set(9, 30, 0.5), set(8, 20, 0, "failed")}, 0},
        {"none small enough", {set(11, 30, 0.1)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const SetResult*> p;
        for (const auto& r : c.results) p.push_back(&r);
        EXPECT_EQ(choose_most_accurate(p, 10), c.chosen);
    }
}
