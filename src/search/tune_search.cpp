/*
 * Searches for small sets that still pass a caller-supplied validation, in two ways. graph_search
 * reduces at a sweep of factors for each method, validates the distinct sets in parallel, then
 * bisects between the last passing factor and the next one. removal_stage starts from a given set
 * and takes items away greedily through StageSearch, first within the limits and then, if a size
 * is asked for, past them. Both record trials in order and refer to them by index, so the vectors
 * only grow during a search. choice_order and first_confirmed then serve to recheck passing
 * results, smallest first.
 */
#include "search/tune_search.hpp"

#include "util/ordered_parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <cstdint>
#include <tuple>

namespace tv::workflow {

// Four factors per decade, from 1e-6 * top up to 10^-0.25 * top, about 0.56 * top; top itself is
// not among them. The values ascend, which refinement_interval relies on.
std::vector<double> tolerance_sweep(double top)
{
    std::vector<double> sweep;
    for (int i = 0; i < 24; ++i) sweep.push_back(std::pow(10.0, -6.0 + i / 4.0) * top);
    return sweep;
}

// The factor at which the largest tolerance reaches 1: for tolerances 0.1 and 0.5 it is 1 / 0.5 =
// 2. With an empty list, or none above zero, it is 1.
double sweep_top(const std::vector<double>& tolerances)
{
    double largest = 0;
    for (double t : tolerances) largest = std::max(largest, t);
    return largest > 0 ? 1.0 / largest : 1.0;
}

// Brackets the largest passing factor, even when smaller ones failed: with passes at 0, 1 and 3
// the interval is from sweep[3] to sweep[4]. Empty when nothing passes or when the last factor
// passes, as there is then no failing end to search towards.
std::optional<std::pair<double, double>> refinement_interval(const std::vector<double>& sweep,
                                                             const std::vector<char>& passed)
{
    std::optional<std::pair<double, double>> interval;
    for (std::size_t i = 0; i < sweep.size() && i < passed.size(); ++i)
        if (passed[i]) {
            if (i + 1 < sweep.size())
                interval = std::make_pair(sweep[i], sweep[i + 1]);
            else
                interval.reset();
        }
    return interval;
}

// Bisection on a logarithmic scale, so lo and hi must be positive: between 0.001 and 0.1 the first
// try is 0.01. lo stays the end taken as passing and hi the one taken as failing; neither is tried
// here.
std::vector<double> refine(double lo, double hi, int steps, const std::function<bool(double)>& passes)
{
    std::vector<double> tried;
    for (int step = 0; step < steps; ++step) {
        const double mid = std::sqrt(lo * hi);
        tried.push_back(mid);
        if (passes(mid))
            lo = mid;
        else
            hi = mid;
    }
    return tried;
}

// Fewest species, then fewest reactions; a full tie keeps the earlier candidate. Returns
// candidates.size() when none passes, which callers must check before indexing.
std::size_t choose_smallest(const std::vector<CandidateSize>& candidates)
{
    std::size_t chosen = candidates.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CandidateSize& c = candidates[i];
        if (!c.pass) continue;
        if (chosen == candidates.size() || c.species < candidates[chosen].species ||
            (c.species == candidates[chosen].species && c.reactions < candidates[chosen].reactions))
            chosen = i;
    }
    return chosen;
}

} // namespace tv::workflow

namespace tv::workflow {

namespace {

int count_of(const SpeciesSet& set)
{
    int n = 0;
    for (char c : set) n += c != 0;
    return n;
}

// The set's hash, which finds the trials that may have made it before.
std::uint64_t hash_of(const ItemSet& set)
{
    // Different sets can share a hash, so a match only narrows the search and the sets themselves
    // must still be compared.
    std::uint64_t h = 1469598103934665603ull;
    for (char c : set) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// The working state of one removal_stage call. It keeps references to the settings and the
// validation, so both must outlive it. The steps choose what to remove, run() turns that into
// trials, and accept() moves the current set on; nothing else changes current once the search has
// begun.
struct StageSearch {
    const StageSettings& s;
    const ValidateSet& validate;
    StageResult out;
    // Keyed by the set asked for, not by what validation left of it, since a later request can
    // only be recognised by what it asks.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> seen; // an asked set's hash -> the trials asking it
    // Equals out.set_of(current_trial) between calls; accept() changes the two together.
    ItemSet current;
    std::size_t current_trial = StageTrial::from_start; // the accepted trial whose set is current
    int step = 0;

    // A caller's own criterion replaces the pass flag entirely rather than adding to it.
    bool ok(const SetResult& r) const { return s.acceptable ? s.acceptable(r) : r.pass; }

    // The set a trial asked for: its parent's without its removals (what it
    // became may lack more).
    ItemSet asked_by(std::size_t t) const
    {
        // Rebuilt from the parent on demand, because a trial stores only its differences and not a
        // whole set.
        ItemSet set = out.set_of(out.trials[t].parent);
        for (int i : out.trials[t].removed) set[static_cast<std::size_t>(i)] = 0;
        return set;
    }

    // The trial that asked for a set before, if any.
    std::optional<std::size_t> trial_of(std::uint64_t h, const ItemSet& set) const
    {
        const auto it = seen.find(h);
        if (it != seen.end())
            for (std::size_t t : it->second)
                if (asked_by(t) == set) return t;
        return std::nullopt;
    }

    // The items that may still be taken away, in item order.
    std::vector<int> removable() const
    {
        std::vector<int> r;
        // fixed may be shorter than the set; items past its end count as removable.
        for (std::size_t i = 0; i < current.size(); ++i)
            if (current[i] && !(i < s.fixed.size() && s.fixed[i])) r.push_back(static_cast<int>(i));
        return r;
    }

    // The trials of the current set without each list of items: those not
    // validated yet in one call, the others from before.
    std::vector<std::size_t> run(const std::vector<std::vector<int>>& removals)
    {
        // Each removal ends in one of three ways: answered by an earlier trial, sharing a new set
        // with another removal of this call, or validated as a new set. The result has one trial
        // index per removal, in the order given.
        std::vector<ItemSet> asked;
        std::vector<std::size_t> new_of; // index into `removals` of each new set
        std::vector<std::size_t> trials(removals.size(), 0);
        std::vector<std::size_t> asked_of(removals.size(), 0); // for a removal not validated before: its new set
        std::vector<char> before(removals.size(), 0);
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> in_call; // hash -> index into `asked`
        for (std::size_t k = 0; k < removals.size(); ++k) {
            ItemSet set = current;
            for (int i : removals[k]) set[static_cast<std::size_t>(i)] = 0;
            const std::uint64_t h = hash_of(set);
            if (const auto t = trial_of(h, set)) {
                // The earlier trial may hang from another parent and belong to an older step. That
                // does not matter to accept(), which rebuilds its set through its own chain of
                // parents.
                trials[k] = *t;
                before[k] = 1;
                continue;
            }
            auto& same = in_call[h];
            const auto it = std::find_if(same.begin(), same.end(), [&](std::size_t a) { return asked[a] == set; });
            if (it != same.end()) {
                asked_of[k] = *it;
                continue;
            }
            same.push_back(asked.size());
            asked_of[k] = asked.size();
            asked.push_back(std::move(set));
            new_of.push_back(k);
        }
        // New set a becomes trial first + a. This needs the results to be handed over one at a
        // time in index order, as each is appended at the end.
        const std::size_t first = out.trials.size();
        ordered_parallel(
            static_cast<int>(asked.size()), s.threads,
            [&](int j) { return validate(asked[static_cast<std::size_t>(j)]); },
            [&](int j, SetResult&& result) {
                const std::size_t a = static_cast<std::size_t>(j);
                StageTrial t;
                t.step = step;
                t.removed = removals[new_of[a]];
                t.result = std::move(result);
                t.parent = current_trial;
                // An empty kept means that validation reports no set of its own, so the one asked
                // for stands.
                const ItemSet& kept = t.result.kept.empty() ? asked[a] : t.result.kept;
                // Measured against the parent's set, so it holds the asked removals and whatever
                // else validation took away. From items 0 to 3 without 1, a kept set of 0 and 3
                // gives dropped 1 and 2.
                for (std::size_t i = 0; i < current.size(); ++i)
                    if (current[i] && !(i < kept.size() && kept[i])) t.dropped.push_back(static_cast<int>(i));
                // Swapping with a temporary releases the memory, which clear() need not do.
                // set_of() can rebuild the set from dropped.
                ItemSet().swap(t.result.kept);
                // Must come before the push_back, while the size is still the index this trial
                // will get.
                seen[hash_of(asked[a])].push_back(out.trials.size());
                out.trials.push_back(std::move(t));
                if (s.on_trial) s.on_trial(out.trials.back());
            });
        // Only now do the new sets have trial indices to translate to.
        for (std::size_t k = 0; k < removals.size(); ++k)
            if (!before[k]) trials[k] = first + asked_of[k];
        return trials;
    }

    // The old and new sets are compared before current is replaced, so removed_by names the trial
    // that took each item out, including items validation dropped unasked. Trials run afterwards
    // get t as their parent.
    void accept(std::size_t t)
    {
        out.trials[t].accepted = true;
        ItemSet next = out.set_of(t);
        for (std::size_t i = 0; i < current.size(); ++i)
            if (current[i] && !next[i]) out.removed_by[i] = static_cast<int>(t);
        current = std::move(next);
        current_trial = t;
    }

    // Every single removal from the current set: its trials, in species order.
    std::vector<std::pair<int, std::size_t>> singles(const std::vector<int>& candidates)
    {
        std::vector<std::vector<int>> removals;
        for (int c : candidates) removals.push_back({c});
        const std::vector<std::size_t> t = run(removals);
        std::vector<std::pair<int, std::size_t>> r;
        for (std::size_t i = 0; i < candidates.size(); ++i) r.emplace_back(candidates[i], t[i]);
        return r;
    }

    // By worst error, then species (the sort is stable on species order).
    void order_by_error(std::vector<std::pair<int, std::size_t>>& order) const
    {
        std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            return out.trials[a.second].result.worst < out.trials[b.second].result.worst;
        });
    }

    // One step within the limits; false when it accepts nothing.
    bool step_within_limits()
    {
        // Measures each removable item alone, queues those that pass by their error, then takes
        // them away in batches. The errors were measured on the set at the start of the step, so
        // each batch is validated again on the current set. The caller repeats steps until one
        // accepts nothing, which gives items skipped here another chance.
        ++step;
        const std::vector<int> candidates = removable();
        if (candidates.empty()) return false;
        std::vector<std::pair<int, std::size_t>> order;
        for (const auto& p : singles(candidates))
            if (ok(out.trials[p.second].result)) order.push_back(p);
        order_by_error(order);
        std::vector<int> queue;
        for (const auto& p : order) queue.push_back(p.first);
        bool accepted = false;
        std::size_t at = 0;
        std::size_t cap = queue.size(); // the largest batch worth trying: it shrinks when batches fail
        for (;;) {
            // What is left of the order in the current set.
            std::vector<int> rest;
            // An accepted trial may have lost more than was asked, so queued items can already be
            // gone.
            for (std::size_t i = at; i < queue.size(); ++i)
                if (current[static_cast<std::size_t>(queue[i])]) rest.push_back(queue[i]);
            if (rest.empty()) break;
            queue = rest;
            at = 0;
            // Batches of the next 1, 2, 4, ... up to the cap; the room left
            // goes to the removals after the first, each alone, which say
            // where to go on should the first fail.
            const std::size_t top = std::min(rest.size(), cap);
            const std::size_t probes = static_cast<std::size_t>(std::max(1, s.max_probes));
            std::vector<std::size_t> lengths;
            // Leaves one place for top itself. With top 10 and 6 probes the lengths are 1, 2, 4, 8
            // and 10, and one place is left for a lone removal; with 4 probes they are 1, 2, 4 and
            // 10.
            for (std::size_t l = 1; l < top && lengths.size() + 1 < probes; l *= 2) lengths.push_back(l);
            lengths.push_back(top);
            std::vector<std::vector<int>> removals;
            for (std::size_t l : lengths) removals.emplace_back(rest.begin(), rest.begin() + static_cast<long>(l));
            for (std::size_t j = 1; j < rest.size() && removals.size() < probes; ++j) removals.push_back({rest[j]});
            const std::vector<std::size_t> t = run(removals);
            auto passes = [&](std::size_t i) { return ok(out.trials[t[i]].result); };
            std::size_t best = lengths.size();
            // Keeps the longest batch that passes, even if a shorter one failed.
            for (std::size_t i = 0; i < lengths.size(); ++i)
                if (passes(i)) best = i;
            if (best < lengths.size()) {
                accept(t[best]);
                accepted = true;
                at = lengths[best];
                // When the full batch passed, the cap doubles; otherwise it falls to the length
                // that did pass. With top 10, success at 10 gives 20 and success at 4 gives 4.
                cap = best + 1 == lengths.size() ? 2 * top : lengths[best];
                continue;
            }
            // The first fails on top of those taken away since it was
            // measured: the first of the others that passes alone.
            cap = 1;
            // Skips the first item and those probed alone, rest[1] onwards. at is at least 1 on
            // each path through the loop, so the queue shrinks and the loop ends.
            at = removals.size() - lengths.size() + 1;
            for (std::size_t i = lengths.size(); i < removals.size(); ++i)
                if (passes(i)) {
                    accept(t[i]);
                    accepted = true;
                    // Probe number lengths.size() + q removes rest[q + 1], so the search goes on
                    // at q + 2. The items before it are left for the next step.
                    at = i - lengths.size() + 2;
                    cap = 2;
                    break;
                }
        }
        return accepted;
    }

    // One step past the limits; false when the set cannot get smaller.
    bool step_past_limits()
    {
        ++step;
        const std::vector<int> candidates = removable();
        if (candidates.empty()) return false;
        std::vector<std::pair<int, std::size_t>> order;
        // Here the limits no longer count: an item qualifies as long as its removal did not end in
        // a failure.
        for (const auto& p : singles(candidates))
            if (out.trials[p.second].result.failure.empty()) order.push_back(p);
        order_by_error(order);
        if (order.empty()) return false;
        // Positive only because the caller checks that the set is still above max_species;
        // otherwise the cast would wrap to a huge number.
        const std::size_t need = static_cast<std::size_t>(count_of(current) - s.max_species);
        // At most a quarter of the candidates, rounded up, goes at once, so that errors are
        // measured again before more is removed. With 50 items, a target of 30 and 45 candidates,
        // need is 20 and the quarter is 12, so m is 12.
        std::size_t m = std::min({need, order.size(), std::max<std::size_t>(1, (candidates.size() + 3) / 4)});
        for (;;) {
            std::vector<int> removal;
            for (std::size_t i = 0; i < m; ++i) removal.push_back(order[i].first);
            const std::size_t t = run({removal}).front();
            if (out.trials[t].result.failure.empty()) {
                accept(t);
                return true;
            }
            if (m == 1) return false;
            // 12 goes to 6, 3 and then 1. A batch of one repeats a removal already run by
            // singles() without failure, so run() answers it from the earlier trial.
            m /= 2;
        }
    }
};

} // namespace

ItemSet StageResult::set_of(std::size_t trial) const
{
    // Up the chain of parents to the start, then down it.
    std::vector<std::size_t> chain;
    // An index outside the trials ends the walk, which is how from_start stops it. For the same
    // reason set_of(trials.size()) gives the start set, matching the meaning of that value in
    // chosen.
    for (std::size_t t = trial; t < trials.size(); t = trials[t].parent) chain.push_back(t);
    ItemSet set = start;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (int i : trials[*it].dropped) set[static_cast<std::size_t>(i)] = 0;
    return set;
}

// Every trial competes in the final choice, accepted or not, along with the start set. With a
// species limit the lowest error within that size wins; without one, the smallest acceptable
// result does.
StageResult removal_stage(const SetResult& start, const StageSettings& s, const ValidateSet& validate)
{
    StageSearch search{s, validate, {}, {}, start.kept};
    search.out.start = start.kept;
    search.out.removed_by.assign(start.kept.size(), -1);
    while (search.step_within_limits()) {}
    // Runs after the steps within the limits are exhausted, so the limits are exceeded only for
    // the size still missing.
    if (s.max_species > 0)
        while (count_of(search.current) > s.max_species && search.step_past_limits()) {}
    StageResult out = std::move(search.out);
    // Holds pointers into out.trials, which must not grow until the choice is made.
    std::vector<const SetResult*> all{&start};
    for (const auto& t : out.trials) all.push_back(&t.result);
    std::size_t chosen;
    if (s.max_species > 0) {
        chosen = choose_most_accurate(all, s.max_species);
        if (chosen == all.size()) {
            // None is that small: the smallest that could be simulated.
            int smallest = std::numeric_limits<int>::max();
            for (const SetResult* r : all)
                if (r->failure.empty()) smallest = std::min(smallest, r->species);
            // Still reports a usable choice, flagged as missing the size. If every result failed,
            // smallest stays at the maximum, nothing is chosen and the start set is returned.
            out.size_reached = false;
            chosen = choose_most_accurate(all, smallest);
        }
    } else {
        std::vector<CandidateSize> sizes;
        for (const SetResult* r : all) sizes.push_back({r->species, r->reactions, search.ok(*r)});
        chosen = choose_smallest(sizes);
    }
    // The start set comes first among the results; it is trials.size() in the answer.
    out.chosen = chosen == 0 || chosen >= all.size() ? out.trials.size() : chosen - 1;
    return out;
}

// Ignores the pass flag: only a failure or too many species rules a result out. Ties on error go
// to fewer species, then fewer reactions, then the earlier result. Returns results.size() when
// none qualifies.
std::size_t choose_most_accurate(const std::vector<const SetResult*>& results, int max_species)
{
    std::size_t chosen = results.size();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const SetResult& r = *results[i];
        if (!r.failure.empty() || r.species > max_species) continue;
        if (chosen == results.size()) {
            chosen = i;
            continue;
        }
        const SetResult& c = *results[chosen];
        if (std::make_tuple(r.worst, r.species, r.reactions) < std::make_tuple(c.worst, c.species, c.reactions))
            chosen = i;
    }
    return chosen;
}

} // namespace tv::workflow

namespace tv::workflow {

// Neighbouring factors often give the same set, so each factor is recorded as a trial while each
// distinct set per method is one candidate, validated once. Candidates are only appended, which
// lets a single count separate the validated from the pending.
GraphSearchResult graph_search(const GraphSettings& s, const ReduceAt& reduce, const ValidateCandidate& validate)
{
    GraphSearchResult out;
    std::map<std::pair<int, SpeciesSet>, std::size_t> seen; // (method, species set) -> candidate
    std::size_t validated = 0;                              // the candidates before it are
    auto trial_at = [&](int method, double factor) {
        GraphReduction r = reduce(method, factor);
        GraphTrial t{method, factor, r.species, r.reactions, 0};
        auto key = std::make_pair(method, std::move(r.kept));
        auto it = seen.find(key);
        if (it == seen.end()) {
            GraphCandidate c;
            c.method = method;
            c.factor = factor;
            c.trial = out.trials.size();
            // Copied from the key because r.kept has been moved into it, and before the key itself
            // is moved into the map.
            c.result.kept = key.second;
            c.result.species = r.species;
            c.result.reactions = r.reactions;
            c.result.pass = false;
            it = seen.emplace(std::move(key), out.candidates.size()).first;
            out.candidates.push_back(std::move(c));
        }
        t.candidate = it->second;
        out.trials.push_back(t);
        return t.candidate;
    };
    // Every candidate not validated yet, at once.
    auto validate_pending = [&] {
        // When a refined factor gives a set already known, n is 0 and the earlier verdict is used.
        const std::size_t from = validated, n = out.candidates.size() - from;
        std::size_t done = 0;
        ordered_parallel(
            static_cast<int>(n), s.threads,
            [&](int j) { return validate(out.candidates[from + static_cast<std::size_t>(j)]); },
            [&](int j, SetResult&& v) {
                // Only the verdict is taken over; kept, species and reactions stay as the
                // reduction gave them.
                SetResult& r = out.candidates[from + static_cast<std::size_t>(j)].result;
                r.failure = std::move(v.failure);
                r.pass = v.pass && r.failure.empty();
                r.worst = v.worst;
                r.worst_species = std::move(v.worst_species);
                r.worst_case = std::move(v.worst_case);
                if (s.on_validated) s.on_validated(++done, n);
            });
        validated = out.candidates.size();
    };

    // The whole sweep of all methods goes into one parallel call. Refinement cannot be batched
    // like this, since each factor depends on the verdict before it.
    for (int m : s.methods)
        for (double v : s.sweep) trial_at(m, v);
    validate_pending();
    for (int m : s.methods) {
        std::vector<char> passed(s.sweep.size(), 0);
        for (std::size_t i = 0; i < s.sweep.size(); ++i)
            for (const GraphTrial& t : out.trials)
                if (t.method == m && t.factor == s.sweep[i]) passed[i] = out.candidates[t.candidate].result.pass;
        const auto interval = refinement_interval(s.sweep, passed);
        if (!interval) continue;
        refine(interval->first, interval->second, s.refine_steps, [&](double factor) {
            // An index, since further candidates may move the vector's elements.
            const std::size_t c = trial_at(m, factor);
            validate_pending();
            return out.candidates[c].result.pass;
        });
    }

    std::vector<CandidateSize> sizes;
    for (const GraphCandidate& c : out.candidates)
        sizes.push_back({c.result.species, c.result.reactions, c.result.pass});
    out.chosen = choose_smallest(sizes);
    std::size_t smallest = 0; // the trial
    // On equal factors the first trial wins, so with a shared sweep this is the first method's.
    for (std::size_t i = 0; i < out.trials.size(); ++i)
        if (out.trials[i].factor < out.trials[smallest].factor) smallest = i;
    if (!out.trials.empty()) out.at_smallest_factor = out.trials[smallest].candidate;
    return out;
}

// The same ranking as choose_smallest, but listing each passing result, so that the next can be
// tried when one is rejected.
std::vector<std::size_t> choice_order(const std::vector<const SetResult*>& results)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i]->pass && results[i]->failure.empty()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const SetResult &x = *results[a], &y = *results[b];
        return x.species != y.species ? x.species < y.species : x.reactions < y.reactions;
    });
    return order;
}

// Validates one at a time and stops at the first success. Returns a position in order, not a
// candidate index: for order 4, 1, 7 with 4 rejected and 1 confirmed, it returns 1 because 1 is at
// position 1. order.size() means none was confirmed.
std::size_t first_confirmed(const std::vector<std::size_t>& order,
                            const std::function<SetResult(std::size_t)>& validate,
                            const std::function<void(std::size_t, const SetResult&)>& rejected)
{
    for (std::size_t i = 0; i < order.size(); ++i) {
        const SetResult r = validate(order[i]);
        if (r.pass && r.failure.empty()) return i;
        rejected(order[i], r);
    }
    return order.size();
}

} // namespace tv::workflow
