#pragma once
// tune as a list of phases: sampling, the graph reduction per method, the
// graph search, the confirmation at tighter tolerances, the sensitivity
// stage, writing. Each phase reads what the setup and the phases before it
// made, adds its own output to the state, and reports its simulations and
// seconds into its tally; the summary and run.json are made of the tallies.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "search/tune_validation.hpp"
#include "storage/output_folder.hpp"

namespace tv::workflow {

// What the run is given, from the command's options.
struct TuneSetup {
    std::vector<std::string> command_line;
    std::string project; // the path given
    const LoadedProject& lp;
    ReduceSettings base; // the project's reduction settings
    bool own_tolerances = false;
    std::vector<ReductionMethod> methods;
    bool staged = true;         // the sensitivity stage after the graph search
    bool reaction_stage = true; // the reaction stage after the sensitivity stage
    int max_species = 0;        // --species N: at most N species, within the limits or not
    int threads = 1;
    bool tty = false; // progress on standard error
    OutputFolder& folder;
};

// One phase's share of the run. parts: named shares of its seconds, or of
// the seconds summed over its threads.
struct PhaseTally {
    std::string phase;
    std::size_t simulations = 0;
    double seconds = 0;
    std::map<std::string, double> parts;
};

// The tallies of the phases run, in order.
struct TuneTally {
    std::vector<PhaseTally> phases;
    std::size_t simulations() const;
    double seconds(const std::string& phase) const;                       // 0 for a phase not run
    double part(const std::string& phase, const std::string& part) const; // 0 when it has none
    std::size_t simulations_of(const std::string& phase) const;
};

// What the sampling gives: per case, what the errors need of the detailed
// run and its outcome; the datasets went into TuneState::in.
struct Sampled {
    std::vector<DetailedSeries> reference;
    std::vector<CaseOutcome> detailed;
};

// What the phases make, for the phases after them.
struct TuneState {
    ReductionInput in; // with the sampling's datasets
    Sampled sampled;
    std::map<int, ReduceResult> computed; // per method: its coefficients at the sweep's smallest factor
    GraphSearchResult graph;              // graph.chosen: confirmed when the stage does not follow
    StageResult stage;                    // stage.chosen: confirmed when under the limits
    StageResult reactions;                // the reaction stage, from stage.chosen; its chosen: the same
};

// A phase: nullopt to go on, else the command's exit status.
using PhaseStatus = std::optional<int>;
using PhaseRun = std::function<PhaseStatus(const TuneSetup&, TuneState&, const TuneTally&, PhaseTally&)>;
struct TunePhase {
    std::string name;
    PhaseRun run;
};

// The phases in order, each timed into its tally; the first status a
// phase gives ends the run with it (0 after the last).
int run_phases(const TuneSetup& setup, TuneState& state, const std::vector<TunePhase>& phases);

// The phases, in the order tune runs them. Those that do not apply to the
// setup (the stage under --stage graph) return at once.
PhaseStatus sampling_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus method_reduction_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus graph_search_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus graph_confirmation_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus graph_choice_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus sensitivity_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus stage_confirmation_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus reaction_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus reaction_confirmation_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally);
PhaseStatus writing_phase(const TuneSetup& setup, TuneState& state, const TuneTally& done, PhaseTally& tally);

// The confirmation at tighter tolerances of a choice among candidates:
// the first of `order` that passes, each validated by validate(context at
// the tighter tolerances, k); nullopt when a detailed case fails at them or
// none passes (the choice at the project's tolerances then stands).
// species(k): the candidate's size, for the message of one rejected.
struct Confirmation {
    std::vector<std::size_t> order;
    std::function<SetResult(const TuneContext&, std::size_t)> validate;
    std::function<int(std::size_t)> species;
};
std::optional<std::size_t> confirm_at_tighter_tolerances(const TuneSetup& setup, const TuneState& state,
                                                         const Confirmation& c, PhaseTally& tally);

// The files' text.
std::string tune_csv(const GraphSearchResult& g);
// stage.csv: the sensitivity stage's rows, then the reaction stage's (its
// steps numbered on from the sensitivity stage's); `reactions` is null
// without it.
std::string stage_csv(const LoadedProject& lp, const ReductionInput& in, const SetResult& start, const StageResult& st,
                      const StageResult* reactions = nullptr);
// decisions.csv's reasons for what a stage took away: per species, or per
// reaction for the reaction stage (both 0-based), empty for the others.
std::vector<std::string> stage_reasons(const ReductionInput& in, const SetResult& start, const StageResult& st);
std::vector<std::string> reaction_reasons(const ReductionInput& in, const StageResult& reactions);

} // namespace tv::workflow
