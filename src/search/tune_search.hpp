#pragma once
// The search of tune, apart from the reductions and simulations it drives:
// the sweep of tolerance factors, the interval the refinement narrows, the
// choice among the mechanisms found, and the sensitivity stage after them.
// Plain values in and out; what reduces and what validates a mechanism is
// handed in as a function.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::workflow {

// The geometric sweep: four values a decade, 24 of them, from 1e-6 * top to
// below top.
std::vector<double> tolerance_sweep(double top);

// The top of the sweep for targets with their own tolerances, scaled
// together by the factor: where the largest of them would reach 1, so that
// it sweeps the range a single tolerance sweeps (1 without tolerances).
double sweep_top(const std::vector<double>& tolerances);

// Where the refinement starts: the largest value of the sweep whose
// mechanism passes and the sweep's next value, which fails. None when no
// value passes or the last one does. passed[i] belongs to sweep[i].
std::optional<std::pair<double, double>> refinement_interval(const std::vector<double>& sweep,
                                                             const std::vector<char>& passed);

// Halves [lo, hi] in log space `steps` times: a passing midpoint moves the
// lower end up to it, a failing one the upper end down. passes(value) tries
// a value; the values tried, in order.
std::vector<double> refine(double lo, double hi, int steps, const std::function<bool(double)>& passes);

// What the choice needs to know of one distinct skeletal mechanism.
struct CandidateSize {
    int species = 0, reactions = 0;
    bool pass = false;
};

// The smallest passing mechanism: fewest species, then fewest reactions; of
// equal ones the first. candidates.size() when none passes.
std::size_t choose_smallest(const std::vector<CandidateSize>& candidates);

} // namespace tv::workflow

namespace tv::workflow {

// The stages after the sweep take items away from the chosen graph
// mechanism while every validation error stays within its limit: the
// sensitivity stage its species (each with the reactions that involve it),
// the reaction stage its reactions (a species left without one goes with
// it). An item set is flags over the mechanism's reduction species or its
// reactions, 0-based.
using ItemSet = std::vector<char>;
using SpeciesSet = ItemSet;

// One item set validated.
struct SetResult {
    ItemSet kept; // what the set became: species no kept reaction involves drop out with it
    int species = 0, reactions = 0;
    bool pass = false; // every error within its limit
    double worst = 1;
    std::string worst_species, worst_case;
    std::string failure; // why it could not be simulated (it fails); empty when it was
};

// Validates one set; called from several threads at once.
using ValidateSet = std::function<SetResult(const ItemSet&)>;

// A trial keeps no set of its own: its set is its parent's (the accepted
// trial, or the start, it was made from) without the items it dropped, so
// that a stage of many trials over many items holds one set per accepted
// step rather than one per trial. result.kept is empty in a stage's result;
// StageResult::set_of gives it.
struct StageTrial {
    static constexpr std::size_t from_start = static_cast<std::size_t>(-1);
    int step = 0;
    std::vector<int> removed; // the items taken away from the step's current set, in the order tried
    SetResult result;
    bool accepted = false;           // became the current set
    std::size_t parent = from_start; // the trial whose set it was made from
    std::vector<int> dropped;        // what its set lacks of the parent's, ascending: `removed` and what went with them
};

struct StageSettings {
    ItemSet fixed;       // never taken away: targets, keep, validation species
    int max_species = 0; // --species N: go on past the limits down to N species; 0: within the limits
    int max_probes = 8;  // trials made at once while taking away
    int threads = 1;     // trials validated at once; the result is the same whatever it is
    std::function<void(const StageTrial&)> on_trial; // each trial as it is recorded, on the calling thread
    // Whether a result may become the current set and be chosen; by
    // default, when it passes.
    std::function<bool(const SetResult&)> acceptable;
};

struct StageResult {
    ItemSet start; // the start's set
    std::vector<StageTrial> trials;
    // The chosen trial, or trials.size() for the start set.
    std::size_t chosen = 0;
    // With max_species: false when no set found is that small (the smallest
    // one is chosen then).
    bool size_reached = true;
    // Per item: the accepted trial that took it away, or -1.
    std::vector<int> removed_by;
    // The set of a trial, or of the start for trials.size() (or from_start).
    ItemSet set_of(std::size_t trial) const;
};

// The search. Each step measures the error of every single removal from the
// current set, orders the removals that pass by their worst error (then by
// item), and takes them away in that order in growing batches: batches of
// the next 1, 2, 4, ... are tried at once and the largest that passes is
// accepted. Batches grow while the largest passes and shrink when it fails;
// once even the next removal fails on top of the current set, the removals
// after it are tried one by one, max_probes at once, and the first that
// passes is accepted (those before it are skipped for the step). A step that
// accepts nothing ends the search. With max_species, steps go on past the
// limits from the smallest passing set, taking away a quarter of the
// removable species, those of least error, at a time, until the set is small
// enough. Each distinct set is validated once; which sets are tried does not
// depend on the threads. The choice: the smallest passing set (fewest
// species, then reactions, then first), or with max_species the most
// accurate set of at most that many species.
StageResult removal_stage(const SetResult& start, const StageSettings& s, const ValidateSet& validate);

// The sensitivity stage: removal_stage over species.
inline StageResult sensitivity_stage(const SetResult& start, const StageSettings& s, const ValidateSet& validate)
{
    return removal_stage(start, s, validate);
}

// The choice among results under --species N: the smallest worst error of
// those with at most max_species species that could be simulated; then fewer
// species, fewer reactions, the first. results.size() when none is that small.
std::size_t choose_most_accurate(const std::vector<const SetResult*>& results, int max_species);

} // namespace tv::workflow

namespace tv::workflow {

// The graph search: each method's mechanisms at the factors of the sweep,
// each distinct one validated once (several at a time); for each method the
// refinement between the largest factor of the sweep that passes and the
// next; then the smallest passing mechanism of all. A method is known by a
// key of the caller's: methods of equal keys share their mechanisms.

// What the reduction at one factor gives: its species set, which tells
// equal mechanisms of a method apart, and its size.
struct GraphReduction {
    SpeciesSet kept;
    int species = 0, reactions = 0;
};

// One factor tried.
struct GraphTrial {
    int method = 0;
    double factor = 0;
    int species = 0, reactions = 0;
    std::size_t candidate = 0; // its distinct mechanism
};

// One distinct mechanism of a method.
struct GraphCandidate {
    int method = 0;
    double factor = 0;     // of the trial that first gave it
    std::size_t trial = 0; // that trial
    // The set and its size are the reduction's; the pass, the worst error
    // and why it could not be simulated, the validation's. One that could
    // not be simulated fails.
    SetResult result;
};

// The mechanism of a method at a factor; on the calling thread.
using ReduceAt = std::function<GraphReduction(int method, double factor)>;
// Validates one candidate; called from several threads at once.
using ValidateCandidate = std::function<SetResult(const GraphCandidate&)>;

struct GraphSettings {
    std::vector<int> methods;  // searched in this order
    std::vector<double> sweep; // ascending
    int refine_steps = 4;
    int threads = 1; // candidates validated at once; the result is the same whatever it is
    std::function<void(std::size_t done, std::size_t of)> on_validated; // on the calling thread
};

struct GraphSearchResult {
    // Each method's sweep in turn, then each method's refinement.
    std::vector<GraphTrial> trials;
    // In the order first given, every one validated.
    std::vector<GraphCandidate> candidates;
    // The smallest passing candidate (fewest species, then reactions, then
    // the first); candidates.size() when none passes.
    std::size_t chosen = 0;
    // The candidate at the smallest factor tried (of equal ones the first):
    // when none passes, what fails even there.
    std::size_t at_smallest_factor = 0;
};

GraphSearchResult graph_search(const GraphSettings& s, const ReduceAt& reduce, const ValidateCandidate& validate);

// A choice confirmed by validating again (tune: at tighter tolerances).
// The indices of the results that pass, in the choice's order: fewest
// species, then fewest reactions, then the first; one that could not be
// simulated never passes.
std::vector<std::size_t> choice_order(const std::vector<const SetResult*>& results);

// The position in `order` of the first index that validate(index) passes,
// or order.size(); rejected(index, result) for each one before it, in order.
std::size_t first_confirmed(const std::vector<std::size_t>& order,
                            const std::function<SetResult(std::size_t)>& validate,
                            const std::function<void(std::size_t, const SetResult&)>& rejected);

} // namespace tv::workflow
