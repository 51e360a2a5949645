// tune's search on tables of hand-made results: the sweep's values, the
// interval the refinement starts from and which end each step moves, which
// passing mechanism is chosen, the graph search over fake reductions, and
// the stages that take species and reactions away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "search/tune_search.hpp"
#include "search/tune_validation.hpp"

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
    const double m1 = 0.1 * r;             // 0.316: fails
    const double m2 = std::sqrt(0.1 * m1); // 0.178: passes
    const double m3 = std::sqrt(m2 * m1);  // 0.237: passes
    const double m4 = std::sqrt(m3 * m1);  // 0.274: passes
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

SpeciesSet chosen_set(const StageResult& r, const SetResult& start)
{
    EXPECT_EQ(r.start, start.kept);
    return r.set_of(r.chosen);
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
    // A set asked for again is not validated again, though what it became
    // (5 and 6 gone) is not what was asked (5 gone).
    for (const auto& [set, n] : t.calls) EXPECT_EQ(n, 1) << "validated twice";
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

// The reaction stage's search on a table: the items are reactions, each of
// the species of a row of `uses`; a species goes when none of its reactions
// is left. Taking reaction i away adds cost[i]; taking both of a pair adds
// 0.1, so that what a batch does is measured again on the set it leaves.
struct ReactionTable {
    std::vector<double> cost;
    std::vector<int> species_of;            // per reaction
    std::vector<std::pair<int, int>> pairs; // removing both adds 0.1
    double limit = 0.05;
    mutable std::mutex m;
    mutable std::map<ItemSet, int> calls;

    SetResult start() const { return result_of(ItemSet(cost.size(), 1)); }
    SetResult result_of(const ItemSet& asked) const
    {
        SetResult r;
        r.kept = asked;
        r.worst = 0;
        std::map<int, int> left;
        for (std::size_t i = 0; i < cost.size(); ++i) {
            if (!asked[i]) r.worst += cost[i];
            left[species_of[i]] += asked[i] ? 1 : 0;
            r.reactions += asked[i] ? 1 : 0;
        }
        for (const auto& [a, b] : pairs)
            if (!asked[static_cast<std::size_t>(a)] && !asked[static_cast<std::size_t>(b)]) r.worst += 0.1;
        for (const auto& [sp, n] : left) r.species += n > 0;
        r.pass = r.worst <= limit;
        return r;
    }
    ValidateSet validate() const
    {
        return [this](const ItemSet& s) {
            {
                std::lock_guard<std::mutex> lock(m);
                ++calls[s];
            }
            return result_of(s);
        };
    }
};

TEST(TuneReactionStage, TakesReactionsAwayInOrderOfErrorAndMeasuresAgain)
{
    // Reactions 0..7 of species 0,0,1,1,2,2,3,3. 4 and 6 pass alone but
    // not together: once 4 is gone, 6 fails and is skipped, and in the next
    // step it is measured again on what is left and fails there. At 1 and 8
    // threads alike.
    ReactionTable t;
    t.cost = {0.02, 0.03, 0.001, 0.002, 0.003, 0.04, 0.004, 0.06};
    t.species_of = {0, 0, 1, 1, 2, 2, 3, 3};
    t.pairs = {{4, 6}};
    const SetResult start = t.start();
    std::vector<std::vector<int>> at_each;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        t.calls.clear();
        StageSettings s;
        s.threads = threads;
        const StageResult r = removal_stage(start, s, t.validate());
        std::vector<std::vector<int>> accepted;
        for (const auto& tr : r.trials)
            if (tr.accepted) accepted.push_back(tr.removed);
        // By error 2, 3, 4, 6, 0, 1, 5: the batch {2, 3} (the batch of four
        // holds 4 and 6), {4}, then 6 fails on top and 0 is taken instead.
        EXPECT_EQ(accepted, (std::vector<std::vector<int>>{{2, 3}, {4}, {0}}));
        // The choice is the smallest passing set of all tried: 5 alone on top
        // of {2, 3, 4} passes too (0.046) and leaves species 1 and 2 without
        // a reaction.
        const ItemSet chosen = r.set_of(r.chosen);
        EXPECT_EQ(kept_of(chosen), (std::vector<int>{0, 1, 6, 7}));
        EXPECT_EQ(r.trials[r.chosen].result.species, 2);
        EXPECT_EQ(r.trials[r.chosen].result.reactions, 4);
        EXPECT_EQ(r.removed_by[2], r.removed_by[3]);
        EXPECT_EQ(r.removed_by[5], -1) << "not on the path of accepted trials";
        // 6 is measured again, alone, on the set after the batch.
        bool again = false;
        for (const auto& tr : r.trials)
            again = again || (tr.step == 2 && tr.removed == std::vector<int>{6} && !tr.result.pass);
        EXPECT_TRUE(again);
        // Each trial keeps only what it dropped of its parent, and that gives
        // back the set it was validated as.
        for (std::size_t i = 0; i < r.trials.size(); ++i) {
            EXPECT_TRUE(r.trials[i].result.kept.empty());
            ItemSet asked = r.set_of(r.trials[i].parent);
            for (int k : r.trials[i].removed) asked[static_cast<std::size_t>(k)] = 0;
            EXPECT_EQ(r.set_of(i), t.result_of(asked).kept) << i;
            EXPECT_EQ(t.calls.count(asked), 1u) << i;
        }
        for (const auto& [set, n] : t.calls) EXPECT_EQ(n, 1) << "validated twice";
        at_each.push_back(kept_of(chosen));
    }
    EXPECT_EQ(at_each[0], at_each[1]);
}

TEST(TuneReactionStage, OverTheLimitsNoWorseThanTheStart)
{
    // Under --species the start may be over the limits: a trial is taken
    // when it is no worse than the start, by the caller's rule.
    ReactionTable t;
    t.cost = {0, 0.01, 0, 0.02};
    t.species_of = {0, 1, 2, 3};
    t.limit = -1; // nothing passes, the start neither
    const SetResult start = t.start();
    StageSettings s;
    s.acceptable = [&](const SetResult& r) { return r.failure.empty() && (r.pass || r.worst <= start.worst); };
    const StageResult r = removal_stage(start, s, t.validate());
    EXPECT_EQ(kept_of(r.set_of(r.chosen)), (std::vector<int>{1, 3})) << "only those that add nothing";
    EXPECT_EQ(removal_stage(start, StageSettings{}, t.validate()).chosen,
              removal_stage(start, StageSettings{}, t.validate()).trials.size())
        << "by default nothing over the limits is taken";
}

// A species left without a kept reaction goes with the last one; a
// reaction the mechanism does not keep stays out whatever the set.
TEST(TuneReactionStage, WithinReactions)
{
    ReductionInput in;
    in.nspec = 3;
    in.nreac = 3;
    in.species_of.assign(3);
    in.species_of(1) = {1, 2}; // A -> B
    in.species_of(2) = {2, 3}; // B -> C
    in.species_of(3) = {3};    // C -> (nothing counted)
    ReduceResult m;
    m.kept_species.assign(3, 1);
    m.kept_reactions.assign(3, 1);
    m.kept_reactions(3) = 0;
    const ReduceResult r = within_reactions(in, m, {1, 0, 1});
    EXPECT_EQ(reactions_of(r), (ItemSet{1, 0, 0}));
    EXPECT_EQ(r.kept_species(1), 1);
    EXPECT_EQ(r.kept_species(2), 1);
    EXPECT_EQ(r.kept_species(3), 0) << "C has no reaction left";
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

// The graph search over a table: a method keeps the species whose
// coefficient is above the factor, as a reduction does, with a number of
// reactions per species of its own; taking species i away adds cost[i] to
// the worst error (the limit is 0.05). Every validation is counted, to see
// that each distinct mechanism is validated once.
struct GraphTable {
    std::map<int, std::vector<double>> coefficients; // per method, per species
    std::map<int, int> reactions_per_species;
    std::vector<double> cost;
    double base = 0;        // the error with every species
    std::vector<int> crash; // taking any of these away cannot be simulated
    double limit = 0.05;
    mutable std::mutex m;
    mutable std::map<std::pair<int, SpeciesSet>, int> calls;

    GraphReduction reduce(int method, double factor) const
    {
        GraphReduction r;
        for (double c : coefficients.at(method)) r.kept.push_back(c > factor ? 1 : 0);
        for (char k : r.kept) r.species += k;
        const auto rps = reactions_per_species.find(method);
        r.reactions = r.species * (rps == reactions_per_species.end() ? 2 : rps->second);
        return r;
    }
    SetResult validate(const GraphCandidate& c) const
    {
        {
            std::lock_guard<std::mutex> lock(m);
            ++calls[{c.method, c.result.kept}];
        }
        // Finished out of order on several threads.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (c.result.species % 3)));
        SetResult r;
        r.worst = base;
        for (std::size_t i = 0; i < cost.size(); ++i)
            if (!c.result.kept[i]) r.worst += cost[i];
        r.pass = r.worst <= limit; // even when it cannot be simulated: the search must see to that
        for (int i : crash)
            if (!c.result.kept[static_cast<std::size_t>(i)]) r.failure = "cannot be read";
        r.worst_species = "O3";
        r.worst_case = "x";
        return r;
    }
    GraphSearchResult search(const std::vector<int>& methods, int threads) const
    {
        calls.clear();
        GraphSettings s;
        s.methods = methods;
        s.sweep = tolerance_sweep(1.0);
        s.threads = threads;
        return graph_search(
            s, [this](int method, double factor) { return reduce(method, factor); },
            [this](const GraphCandidate& c) { return validate(c); });
    }
};

// Species taken away in this order, one at each of 10^-5.1, 10^-4.3, ...
// (four sweep values apart); the others never.
std::vector<double> removed_in_order(const std::vector<int>& order, std::size_t species)
{
    std::vector<double> c(species, 10.0);
    for (std::size_t k = 0; k < order.size(); ++k)
        c[static_cast<std::size_t>(order[k])] = std::pow(10.0, -5.1 + 0.8 * static_cast<double>(k));
    return c;
}

// Every field of a search's result, to compare runs.
std::string table_of(const GraphSearchResult& g)
{
    std::string t;
    for (const auto& tr : g.trials)
        t += std::to_string(tr.method) + " " + std::to_string(tr.factor) + " " + std::to_string(tr.species) + " " +
             std::to_string(tr.reactions) + " -> " + std::to_string(tr.candidate) + "\n";
    for (const auto& c : g.candidates) {
        t += std::to_string(c.method) + " " + std::to_string(c.factor) + " " + std::to_string(c.trial) + ":";
        for (int k : kept_of(c.result.kept)) t += " " + std::to_string(k);
        t += " " + std::to_string(c.result.species) + " " + std::to_string(c.result.reactions) + " " +
             std::to_string(c.result.worst) + " " + (c.result.pass ? "pass" : "fail") + " " + c.result.failure + "\n";
    }
    return t + std::to_string(g.chosen) + " " + std::to_string(g.at_smallest_factor) + "\n";
}

void expect_each_validated_once(const GraphTable& t, const GraphSearchResult& g)
{
    EXPECT_EQ(t.calls.size(), g.candidates.size());
    for (const auto& [key, n] : t.calls) EXPECT_EQ(n, 1) << "validated twice";
    for (std::size_t i = 0; i < g.candidates.size(); ++i) {
        const GraphCandidate& c = g.candidates[i];
        EXPECT_EQ(t.calls.count({c.method, c.result.kept}), 1u) << i;
        EXPECT_EQ(g.trials[c.trial].candidate, i) << "first given by another trial";
        EXPECT_EQ(g.trials[c.trial].factor, c.factor);
    }
}

TEST(TuneGraphSearch, RefinesBetweenTheLastPassingFactorAndTheNext)
{
    // 3, 4 and 5 go early and cheaply; 6 (0.045) and 2 (0.05) both lie
    // between the sweep's 10^-1.5, which passes, and 10^-1.25, which fails
    // for 2. Only the refinement finds the mechanism without 6 but with 2.
    GraphTable t;
    t.coefficients[0] = {10, 0.5, 0.05, 3e-3, 2e-4, 1.2e-5, 0.045};
    t.cost = {0, 0.5, 0.2, 0.03, 0.01, 0.001, 0.001};
    const GraphSearchResult one = t.search({0}, 1);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const GraphSearchResult g = t.search({0}, threads);
        EXPECT_EQ(table_of(g), table_of(one)) << "depends on the threads";
        expect_each_validated_once(t, g);
        ASSERT_EQ(g.trials.size(), 28u);
        // The midpoints in log space of [10^-1.5, 10^-1.25]: pass, pass, fail, fail.
        const std::vector<double> want = {-1.375, -1.3125, -1.28125, -1.296875};
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(std::log10(g.trials[24 + i].factor), want[i], 1e-12) << i;
        // The first is the sweep's mechanism at 10^-1.5 again, the last two
        // that at 10^-1.25: one new mechanism.
        EXPECT_EQ(g.trials[24].candidate, g.trials[18].candidate);
        EXPECT_EQ(g.trials[26].candidate, g.trials[19].candidate);
        EXPECT_EQ(g.trials[27].candidate, g.trials[19].candidate);
        ASSERT_EQ(g.candidates.size(), 7u);
        ASSERT_EQ(g.chosen, 6u);
        const GraphCandidate& c = g.candidates[g.chosen];
        EXPECT_EQ(kept_of(c.result.kept), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(c.trial, 25u);
        EXPECT_EQ(c.factor, g.trials[25].factor);
        EXPECT_TRUE(c.result.pass);
        EXPECT_NEAR(c.result.worst, 0.042, 1e-12);
        EXPECT_EQ(c.result.reactions, 6);
    }
}

TEST(TuneGraphSearch, ChoosesAcrossMethods)
{
    // Order a takes away all but 0 and 1 within the limit (2 species);
    // order b takes 1 away third, which fails, and stops at 4 species.
    const std::vector<int> a = {5, 4, 3, 2, 1}, b = {5, 4, 1, 3, 2}, a2 = {5, 3, 4, 2, 1};
    struct Case {
        const char* what;
        std::vector<int> methods;
        std::map<int, std::vector<int>> order;
        std::map<int, int> reactions_per_species;
        int method, species, reactions;
    };
    const std::vector<Case> cases = {
        {"fewest species, though more reactions", {0, 1}, {{0, b}, {1, a}}, {{0, 1}, {1, 5}}, 1, 2, 10},
        {"equal species: fewest reactions", {0, 1}, {{0, a}, {1, a}}, {{0, 3}, {1, 2}}, 1, 2, 4},
        {"equal in both: the method searched first", {7, 3}, {{7, a}, {3, a2}}, {{7, 2}, {3, 2}}, 7, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphTable t;
        for (const auto& [m, order] : c.order) t.coefficients[m] = removed_in_order(order, 6);
        t.reactions_per_species = c.reactions_per_species;
        t.cost = {0, 0.5, 0.02, 0.02, 0.005, 0.001};
        const GraphSearchResult g = t.search(c.methods, 4);
        expect_each_validated_once(t, g);
        ASSERT_LT(g.chosen, g.candidates.size());
        const GraphCandidate& chosen = g.candidates[g.chosen];
        EXPECT_EQ(chosen.method, c.method);
        EXPECT_EQ(chosen.result.species, c.species);
        EXPECT_EQ(chosen.result.reactions, c.reactions);
        // Each method's sweep, then each method's refinement, between its
        // own largest passing factor of the sweep and the next.
        for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(g.trials[i].method, c.methods[i / 24]) << i;
        ASSERT_EQ(g.trials.size(), 56u);
        for (std::size_t mi = 0; mi < 2; ++mi) {
            std::size_t last = 0;
            for (std::size_t i = 0; i < 24; ++i)
                if (g.candidates[g.trials[24 * mi + i].candidate].result.pass) last = i;
            for (std::size_t i = 48 + 4 * mi; i < 52 + 4 * mi; ++i) {
                EXPECT_EQ(g.trials[i].method, c.methods[mi]);
                EXPECT_GT(g.trials[i].factor, g.trials[24 * mi + last].factor) << i;
                EXPECT_LT(g.trials[i].factor, g.trials[24 * mi + last + 1].factor) << i;
            }
        }
    }
}

TEST(TuneGraphSearch, EqualMechanismsAreValidatedOnce)
{
    // One species set at every factor: 24 trials, one mechanism.
    GraphTable t;
    t.coefficients[0] = {10, 10, 10};
    t.cost = {0, 0, 0};
    GraphSearchResult g = t.search({0}, 4);
    EXPECT_EQ(g.trials.size(), 24u) << "the largest passes: nothing to refine";
    EXPECT_EQ(g.candidates.size(), 1u);
    expect_each_validated_once(t, g);
    EXPECT_EQ(g.chosen, 0u);

    // A method twice is one method: its trials twice, its mechanisms once;
    // another method's equal sets are its own.
    t.coefficients[0] = removed_in_order({5, 4, 3, 2, 1}, 6);
    t.coefficients[1] = t.coefficients[0];
    t.cost = {0, 0.5, 0.02, 0.02, 0.005, 0.001};
    const GraphSearchResult once = t.search({0}, 4);
    g = t.search({0, 0}, 4);
    expect_each_validated_once(t, g);
    EXPECT_EQ(g.trials.size(), 2 * once.trials.size());
    EXPECT_EQ(g.candidates.size(), once.candidates.size());
    EXPECT_EQ(g.chosen, once.chosen);
    g = t.search({0, 1}, 4);
    expect_each_validated_once(t, g);
    EXPECT_EQ(g.candidates.size(), 2 * once.candidates.size());
    EXPECT_EQ(g.candidates[g.chosen].method, 0);
}

TEST(TuneGraphSearch, OneThatCannotBeSimulatedFails)
{
    // Taking 3 away cannot be simulated, though its error would pass: the
    // search stops at the 4 species before it.
    GraphTable t;
    t.coefficients[0] = removed_in_order({5, 4, 3, 2, 1}, 6);
    t.cost = {0, 0.5, 0.02, 0.02, 0.005, 0.001};
    t.crash = {3};
    const GraphSearchResult g = t.search({0}, 4);
    expect_each_validated_once(t, g);
    for (const auto& c : g.candidates) EXPECT_EQ(c.result.pass, c.result.failure.empty() && c.result.worst <= t.limit);
    ASSERT_LT(g.chosen, g.candidates.size());
    EXPECT_EQ(kept_of(g.candidates[g.chosen].result.kept), (std::vector<int>{0, 1, 2, 3}));
}

TEST(TuneGraphSearch, NothingPasses)
{
    // Over the limit with every species: no refinement, no choice, and the
    // mechanism at the smallest factor, of the method searched first, says
    // by how much.
    GraphTable t;
    t.coefficients[0] = removed_in_order({5, 4, 3, 2, 1}, 6);
    t.coefficients[1] = removed_in_order({1, 2, 3, 4, 5}, 6);
    t.cost = {0, 0.5, 0.02, 0.02, 0.005, 0.001};
    t.base = 0.06;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const GraphSearchResult g = t.search({1, 0}, threads);
        expect_each_validated_once(t, g);
        EXPECT_EQ(g.trials.size(), 48u);
        EXPECT_EQ(g.chosen, g.candidates.size());
        ASSERT_LT(g.at_smallest_factor, g.candidates.size());
        const GraphCandidate& c = g.candidates[g.at_smallest_factor];
        EXPECT_EQ(c.method, 1);
        EXPECT_DOUBLE_EQ(c.factor, 1e-6);
        EXPECT_DOUBLE_EQ(c.result.worst, 0.06);
    }
}

TEST(TuneConfirm, TheChoicesOrderThenTheFirstThatPassesAgain)
{
    // species, reactions, pass, failure
    auto result = [](int species, int reactions, bool pass, const char* failure = "") {
        SetResult r;
        r.species = species;
        r.reactions = reactions;
        r.pass = pass;
        r.failure = failure;
        return r;
    };
    const std::vector<SetResult> results = {result(40, 90, true), result(30, 80, false),
                                            result(35, 70, true), result(35, 60, true),
                                            result(35, 60, true), result(20, 10, true, "case x failed"),
                                            result(50, 120, true)};
    std::vector<const SetResult*> ptrs;
    for (const auto& r : results) ptrs.push_back(&r);
    // Fewest species, then reactions, then the first; failing and unsimulated ones left out.
    const std::vector<std::size_t> order = choice_order(ptrs);
    EXPECT_EQ(order, (std::vector<std::size_t>{3, 4, 2, 0, 6}));

    struct Case {
        std::vector<std::size_t> passing_again;
        std::size_t position;
        std::vector<std::size_t> rejected;
    };
    for (const Case& c : std::vector<Case>{
             {{3, 4, 2, 0, 6}, 0, {}}, {{2, 6}, 2, {3, 4}}, {{6}, 4, {3, 4, 2, 0}}, {{}, 5, {3, 4, 2, 0, 6}}}) {
        std::vector<std::size_t> validated, rejected;
        const std::size_t at = first_confirmed(
            order,
            [&](std::size_t k) {
                validated.push_back(k);
                SetResult r = results[k];
                r.pass = std::find(c.passing_again.begin(), c.passing_again.end(), k) != c.passing_again.end();
                return r;
            },
            [&](std::size_t k, const SetResult& r) {
                EXPECT_FALSE(r.pass);
                rejected.push_back(k);
            });
        EXPECT_EQ(at, c.position);
        EXPECT_EQ(rejected, c.rejected);
        // Validated in order, and none after the first that passes.
        std::vector<std::size_t> want(order.begin(), order.begin() + static_cast<long>(std::min(at + 1, order.size())));
        EXPECT_EQ(validated, want);
    }
    // One that passes again but could not be simulated is rejected.
    const std::size_t at = first_confirmed(
        {0}, [&](std::size_t) { return result(40, 90, true, "case x failed"); }, [](std::size_t, const SetResult&) {});
    EXPECT_EQ(at, 1u);
}
