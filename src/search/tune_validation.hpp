#pragma once
// What tune's phases share: the reference a skeletal mechanism is validated
// against, the validation of a graph mechanism or of a species set of one,
// and the mechanisms of a method at a tolerance factor.
#include <mutex>
#include <string>
#include <vector>

#include "search/reduce.hpp"
#include "search/tune_search.hpp"
#include "simulation/distributed.hpp"
#include "simulation/validate.hpp"
#include "skeletal/skeletal_kpp.hpp"
#include "storage/reduction_input.hpp"

namespace tv::workflow {

// The detailed runs a skeletal mechanism is validated against.
struct TuneContext {
    std::string project; // the path given
    const LoadedProject& lp;
    const ReductionInput& in;
    const std::vector<DetailedSeries>& reference; // per case, what the errors need of the detailed run
    // The threads of each validation: one for the many validated at once,
    // all of them for the confirmation's, made one at a time.
    int threads = 1;
};

// tune's folders in TMPDIR, where the mechanisms it validates are read
// back from: <prefix><pid>-XXXXXX.
inline constexpr const char* tune_folder_prefix = "tamvoro-tune-";

// Removes those that tunes killed with SIGKILL left.
void remove_stale_tune_folders();

// Simulates a skeletal mechanism's files under the project's cases; its
// errors against the detailed results. The files are read back as a user
// would read them, from a folder of their own; what the reader says names
// them as written (skeletal_SPECIES.spc), not that folder, so that it reads
// the same from run to run.
// simulating: the seconds spent in the simulations added to it (with the
// reading of the files when another rank runs them).
// keep_results: sr keeps the cases' outputs (for the files written);
// otherwise each case's errors are taken as it comes and sr keeps only its
// outcome, so that the members of an ensemble are not all held at once.
bool validate_files(const TuneContext& cx, const skeletal::SkeletalResult& sk, int threads, LoadedProject& skel,
                    std::vector<box::CaseResult>& sr, std::vector<SpeciesError>& errors, Diagnostics& ds,
                    double* simulating = nullptr, bool keep_results = false);

// The settings of a method at a tolerance factor.
ReduceSettings settings_at(const ReduceSettings& base, ReductionMethod method, double factor, bool own_tolerances);

// The mechanism of a species set of the graph mechanism: the graph's
// reactions whose species are all in the set, and the species of the set
// that one of them involves. Species the set takes away are no longer
// selected, so that decisions.csv names them as why a reaction went.
ReduceResult within_set(const ReductionInput& in, const ReduceResult& graph, const SpeciesSet& set);

// The mechanism of a reaction set of a mechanism (0-based flags over the
// reactions): its reactions that are in the set, and the species one of
// them involves; a species left without a reaction goes with the last one.
ReduceResult within_reactions(const ReductionInput& in, const ReduceResult& mechanism, const ItemSet& reactions);

// The reactions a mechanism keeps, as 0-based flags.
ItemSet reactions_of(const ReduceResult& r);

// A mechanism's species set and size, its species counted as every count
// of a skeletal mechanism counts them.
GraphReduction size_of(const LoadedProject& lp, const ReductionInput& in, const ReduceResult& r);

// One candidate of the graph search validated, on cx.threads. One that
// cannot be written or read fails with an error of 1 for every validation
// species in the first case; what the reader said goes to standard error.
SetResult validate_candidate(const TuneContext& cx, const ReduceSettings& s, const ReduceResult& r, std::mutex& print);

// The sweep of the factors: of the targets' own tolerances when they have them.
std::vector<double> sweep_of(const ReduceSettings& base, bool own_tolerances);

// What the sensitivity stage never takes away: targets, keep and the
// validation species.
SpeciesSet fixed_species(const LoadedProject& lp, const ReductionInput& in, const ReduceSettings& base);

// Where the stage's time goes, summed over the threads.
struct StageTime {
    std::mutex m;
    double making = 0, simulating = 0; // writing and reading back the mechanisms; their simulations
    std::size_t simulated = 0;         // the trials simulated
};

// One trial of the stage: the set's mechanism written and validated as the
// graph mechanisms are, on cx.threads. Why it could not be simulated, when
// it could not, goes with it.
SetResult validate_set(const TuneContext& cx, const ReduceSettings& s, const ReduceResult& graph, const SpeciesSet& set,
                       StageTime& time);

// One trial of the reaction stage: validate_set of the reactions of the
// mechanism `of` in the set; its result's set is the reaction set. A set
// that leaves a species of `fixed` without a reaction fails unsimulated:
// the stages never take those species away.
SetResult validate_reactions(const TuneContext& cx, const ReduceSettings& s, const ReduceResult& of,
                             const ItemSet& reactions, const SpeciesSet& fixed, StageTime& time);

// The error of a mechanism found just within a limit may be within it only
// by the solver's own error, which is of that size: the choice is confirmed
// with detailed and skeletal runs at tolerances ten times tighter.
LoadedProject at_tighter_tolerances(const LoadedProject& lp);

} // namespace tv::workflow
