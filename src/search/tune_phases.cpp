/*
 * Carries a tuning run from the detailed simulations to the output folder as a chain of phases,
 * called in order by run_phases until one returns an exit status. The phases share one TuneState:
 * sampling leaves datasets and reference series, the method reduction leaves coefficients, and the
 * graph search, the sensitivity stage and the reaction stage each leave results with a `chosen`
 * index. An index past the end of a stage's trials means that the stage's start stands.
 * Confirmation phases may move these indices after runs at tighter tolerances, and the writing
 * phase rebuilds the final mechanism from them.
 */
#include "search/tune_phases.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cluster/cluster.hpp"
#include "search/reduce_files.hpp"
#include "simulation/ensemble_errors.hpp"
#include "util/clock_time.hpp"
#include "util/csv.hpp"
#include "util/number_format.hpp"

namespace tv::workflow {

namespace {

// The validation folder's files: the table's CSV and both time series.
// The detailed results are not kept through the search (an ensemble's
// members would all be in memory at once): the detailed cases are simulated
// again here, the same bytes, each written as it arrives.
void write_validation(OutputFolder& f, const std::string& prefix, const LoadedProject& det, int threads,
                      const LoadedProject& skel, const std::vector<box::CaseResult>& sr,
                      const std::vector<SpeciesError>& errors)
{
    write_output_file(f, prefix + "validation.csv", validation_csv(errors));
    // An empty text means there is nothing to say about members, and no file is made.
    if (const std::string m = members_csv(errors, det.project); !m.empty())
        write_output_file(f, prefix + "members.csv", m); // an ensemble's members, training and held out
    // The detailed project decides which cases run, and the skeletal results are looked up by the
    // same index, so `sr` must have an entry for every detailed case.
    simulate_everywhere(
        det, threads, [&](std::size_t c) { return simulate_one(det, c); },
        [&](std::size_t c, box::CaseResult&& r) {
            // Both files take their name and case from the detailed project, so the two series of
            // a case match by file name across the two folders.
            const auto& cs = det.project.cases[c];
            write_output_file(f, prefix + "detailed/" + cs.name + ".csv", concentrations_csv(det, cs, r));
            write_output_file(f, prefix + "skeletal/" + cs.name + ".csv", concentrations_csv(skel, cs, sr[c]));
        },
        0, ResultParts{.output_rates = false, .samples = false});
}

// run.json's record of the project, the detailed runs and the limits.
RunRecord tune_record(const TuneSetup& setup, const std::vector<CaseOutcome>& detailed)
{
    const LoadedProject& lp = setup.lp;
    RunRecord rec = run_record(setup.command_line, setup.project, lp);
    rec.cases = detailed;
    rec.skip = lp.project.validation.skip;
    const auto& v = lp.project.validation.species;
    // One limit is recorded when all validated species share a tolerance: 0.05 and 0.05 give 0.05,
    // while 0.05 and 0.1 leave error_limit as run_record set it. all_of is true for an empty list,
    // hence the separate test for empty before front() is read below.
    const bool one_limit =
        std::all_of(v.begin(), v.end(), [&](const auto& t) { return t.tolerance == v.front().tolerance; });
    if (!v.empty() && one_limit) rec.error_limit = v.front().tolerance;
    return rec;
}

// The indices are 0-based and in.names counts from 1, so {0, 4} gives names 1 and 5 with a space
// between them. An empty list gives an empty string.
std::string names_of(const ReductionInput& in, const std::vector<int>& species)
{
    std::string s;
    for (int i : species) s += (s.empty() ? "" : " ") + in.names(i + 1);
    return s;
}

// Progress for a person watching: one line, rewritten.
void progress(const TuneSetup& setup, const std::string& what)
{
    // The carriage return goes back to the start of the line and the escape sequence erases to its
    // end, so a short message leaves no tail of a longer one. Without a terminal nothing is
    // written, which keeps control characters out of logs.
    if (setup.tty) std::fprintf(stderr, "\r%s\033[K", what.c_str());
}

// Leaves an empty line with the cursor at its start, so the next message does not run on from the
// progress text.
void end_progress(const TuneSetup& setup)
{
    progress(setup, "");
    if (setup.tty) std::fprintf(stderr, "\r\033[K");
}

// The detailed runs at the project's tolerances, validated against.
TuneContext project_context(const TuneSetup& setup, const TuneState& state)
{
    return TuneContext{setup.project, setup.lp, state.in, state.sampled.reference};
}

// A method's mechanism at a factor, selected from its coefficients.
ReduceResult mechanism_at(const TuneSetup& setup, const TuneState& state, int method, double factor)
{
    // The method must have been through method_reduction_phase: at() throws when no coefficients
    // are stored for it. The selection is repeated on each call, so callers needing the same
    // mechanism twice get it from the same method and factor, not from a stored copy.
    const ReductionMethod m = static_cast<ReductionMethod>(method);
    return select_at(state.in, settings_at(setup.base, m, factor, setup.own_tolerances), state.computed.at(method));
}

// Null when the chosen index lies past the candidates. The stages and the writing dereference the
// result unchecked, so graph_choice_phase, which ends the run on null, has to come before them.
// The pointer looks into state.graph.candidates and holds while that vector is unchanged.
const GraphCandidate* chosen_candidate(const TuneState& state)
{
    const GraphSearchResult& g = state.graph;
    return g.chosen < g.candidates.size() ? &g.candidates[g.chosen] : nullptr;
}

// Built from the same base, method, factor and own_tolerances as in the graph search, so the
// candidate is rebuilt with the settings it was validated with.
ReduceSettings chosen_settings(const TuneSetup& setup, const GraphCandidate& chosen)
{
    return settings_at(setup.base, static_cast<ReductionMethod>(chosen.method), chosen.factor, setup.own_tolerances);
}

// The sensitivity stage's choice, or the graph's without it; its set filled in.
SetResult species_choice(const TuneState& state)
{
    const StageResult& st = state.stage;
    // With 12 trials, an index of 12 or more means the graph mechanism. A stage that did not run
    // has no trials, so whatever its index it ends here too.
    if (st.chosen >= st.trials.size()) return chosen_candidate(state)->result;
    SetResult r = st.trials[st.chosen].result;
    // Callers filter the mechanism by `kept`, so it is taken from the stage's own record of the
    // set that belongs to this trial.
    r.kept = st.set_of(st.chosen);
    return r;
}

// False both when the reaction stage did not run and when its start was kept, since in either case
// the index is not that of a trial.
bool reactions_taken(const TuneState& state) { return state.reactions.chosen < state.reactions.trials.size(); }

// The mechanism finally chosen, of the reaction stage when it took any
// reaction away; its set is the sensitivity stage's species set.
SetResult final_result(const TuneState& state)
{
    // The species set is fetched first because the reaction stage's sets list reactions, not
    // species. Counts and errors come from the reaction trial, while `kept` stays indexed by
    // species for the callers.
    SetResult species = species_choice(state);
    if (!reactions_taken(state)) return species;
    SetResult r = state.reactions.trials[state.reactions.chosen].result;
    r.kept = std::move(species.kept);
    return r;
}

// The final mechanism of the graph mechanism's sets `graph`.
ReduceResult final_mechanism(const TuneState& state, const ReduceResult& graph)
{
    // The species cut comes first, because the reaction stage started from the mechanism already
    // cut to this species set. The same two cuts fit the selected sets and the freshly reduced
    // ones, which is how write_mechanism uses them.
    const ReduceResult r = within_set(state.in, graph, species_choice(state).kept);
    if (!reactions_taken(state)) return r;
    return within_reactions(state.in, r, state.reactions.set_of(state.reactions.chosen));
}

// Who names a reaction in the files: its tag, else its number.
std::string reaction_name(const LoadedProject& lp, int k)
{
    // `k` is 0-based and the printed number counts from 1: an untagged reaction at index 6 is
    // called "7".
    const kpp::KppReaction& rx = lp.mechanism.reactions[static_cast<std::size_t>(k)];
    return rx.tag.empty() ? std::to_string(k + 1) : rx.tag;
}

// The error limit of a validated species, as its worst error is shown against.
double limit_of(const LoadedProject& lp, const std::string& species)
{
    // A species without a target of its own in the validation list is held to the project's
    // general error limit.
    for (const auto& t : lp.project.validation.species)
        if (t.name == species) return t.tolerance;
    return lp.project.validation.error_limit;
}

// Tells why a mechanism was turned down: the failure text if the run failed, otherwise the worst
// error beside its limit.
void say_rejected(const LoadedProject& lp, int species, const SetResult& r)
{
    const std::string worst = percent_beside(r.worst, limit_of(lp, r.worst_species), 4);
    std::fprintf(stderr,
                 "tamvoro: tune: the mechanism of %d species is over a limit at tolerances ten times tighter "
                 "(%s in case %s: %s); the next smallest is checked\n",
                 species, r.worst_species.c_str(), r.worst_case.c_str(),
                 r.failure.empty() ? worst.c_str() : r.failure.c_str());
}

// The detailed runs at tolerances ten times tighter; false when a case
// fails at them.
bool tighter_reference(const TuneSetup& setup, const LoadedProject& tight, std::vector<DetailedSeries>& reference)
{
    // One slot per case is made up front, because each result is stored by its case index and not
    // appended in order of arrival.
    reference.assign(tight.project.cases.size(), {});
    bool ok = true;
    simulate_everywhere(
        tight, setup.threads, [&](std::size_t c) { return simulate_one(tight, c); },
        [&](std::size_t c, box::CaseResult&& r) {
            // One failed case makes the whole reference unusable. The flag stays false once
            // cleared, whatever the later cases give.
            ok = ok && !r.failed;
            reference[c] = detailed_series(tight, c, r);
        },
        0, ResultParts{.output_rates = false, .samples = false});
    return ok;
}

// The stage's share of the threads' time, as its tally reports it.
void report_stage_time(const StageTime& time, PhaseTally& tally)
{
    // times_of looks these parts up by name, and a name it does not find counts as zero, so the
    // spelling here and there must agree.
    tally.parts["simulating_summed"] = time.simulating;
    tally.parts["making_summed"] = time.making;
}

// The skeletal mechanism's files, decisions.csv and coefficients.csv as
// reduce writes them (with the stage's removals), and stage.csv.
skeletal::SkeletalResult write_mechanism(const TuneSetup& setup, const TuneState& state)
{
    const ReductionInput& in = state.in;
    const GraphCandidate& chosen = *chosen_candidate(state);
    // Three results are compared here: the graph mechanism, the one after the sensitivity stage
    // and the final one. Their differences give the counts in the header: 40 species down to 31
    // reads as 9 species taken away, and 120 reactions down to 104 as 16.
    const SetResult& graph_result = chosen.result;
    const SetResult species = species_choice(state);
    const SetResult final = final_result(state);
    const ReduceSettings s = chosen_settings(setup, chosen);
    const ReduceResult chosen_sets = mechanism_at(setup, state, chosen.method, chosen.factor);
    if (setup.staged)
        write_output_file(
            setup.folder, "stage.csv",
            stage_csv(setup.lp, in, graph_result, state.stage, setup.reaction_stage ? &state.reactions : nullptr));
    // The skeletal files come from the sets selected out of the stored coefficients, as in the
    // validation of the candidates, cut by what the stages took away.
    const ReduceResult final_sets = final_mechanism(state, chosen_sets);
    std::string then;
    if (setup.staged)
        then = "the sensitivity stage took away " + std::to_string(graph_result.species - species.species) +
               " species" +
               (setup.reaction_stage
                    ? ", the reaction stage " + std::to_string(species.reactions - final.reactions) + " reactions"
                    : std::string()) +
               " (worst error " + percent_beside(final.worst, limit_of(setup.lp, final.worst_species)) + ")";
    const skeletal::SkeletalResult sk = skeletal_of(setup.lp, in, s, final_sets, then);
    for (const auto& file : sk.files) write_output_file(setup.folder, file.name, file.text);
    // The reduction is run again at the chosen settings instead of being selected from the
    // coefficients of the smallest factor, then cut by the same species and reaction sets.
    // decisions.csv and coefficients.csv are both made from it.
    const ReduceResult full = final_mechanism(state, reduce_datasets(in, s, setup.threads));
    std::vector<std::string> reasons, by_reaction;
    // Without the stage the list stays empty, and decisions.csv gives the reduction's own reasons.
    if (setup.staged) reasons = stage_reasons(in, graph_result, state.stage);
    if (reactions_taken(state)) {
        // A species the reaction stage left without a reaction went with it.
        for (int a = 1; a <= in.nspec; ++a)
            if (species.kept[static_cast<std::size_t>(a - 1)] && full.kept_species(a) != 1)
                reasons[static_cast<std::size_t>(a - 1)] =
                    "removed by the reaction stage: no kept reaction involves it";
        by_reaction = reaction_reasons(in, state.reactions);
    }
    std::vector<std::string> warnings;
    write_output_file(setup.folder, "decisions.csv",
                      decisions_csv(setup.lp, in, s, full, sk, warnings, reasons, by_reaction));
    // The warnings are gathered while decisions.csv is made, so they can be printed only after
    // that call.
    for (const auto& w : warnings) std::fprintf(stderr, "tamvoro: warning: %s\n", w.c_str());
    write_output_file(setup.folder, "coefficients.csv", coefficients_csv(setup.lp, in, s, full));
    return sk;
}

// Where the time went, as the summary and run.json give it: the
// selections from the coefficients in the graph search count as reducing;
// the stage's confirmation as the stage.
struct TuneTimes {
    // `stage` is elapsed time, while the simulating and making figures are summed over threads and
    // can exceed it: four threads busy for 10 s may add up to 40 s.
    double sampling = 0, reducing = 0, validating = 0, stage = 0, stage_simulating = 0, stage_making = 0;
    double reactions = 0, reactions_simulating = 0, reactions_making = 0;
};

TuneTimes times_of(const TuneTally& tally)
{
    TuneTimes t;
    // Selecting happens inside the graph search's elapsed time, so it is moved, not added. With 10
    // s of reducing and a graph search of 30 s that includes 4 s of selecting, reducing shows 14 s
    // and validating 26 s.
    const double selecting = tally.part("graph search", "selecting");
    t.sampling = tally.seconds("sampling");
    t.reducing = tally.seconds("reducing") + selecting;
    t.validating = tally.seconds("graph search") - selecting;
    // A phase that is not in the tally counts as zero, so these sums need no test of which stages
    // the run had.
    t.stage = tally.seconds("stage") + tally.seconds("stage confirmation");
    t.stage_simulating =
        tally.part("stage", "simulating_summed") + tally.part("stage confirmation", "simulating_summed");
    t.stage_making = tally.part("stage", "making_summed") + tally.part("stage confirmation", "making_summed");
    t.reactions = tally.seconds("reactions") + tally.seconds("reactions confirmation");
    t.reactions_simulating =
        tally.part("reactions", "simulating_summed") + tally.part("reactions confirmation", "simulating_summed");
    t.reactions_making =
        tally.part("reactions", "making_summed") + tally.part("reactions confirmation", "making_summed");
    return t;
}

// The result on standard output; where the time went is for the terminal.
void print_summary(const TuneSetup& setup, const TuneState& state, const TuneTally& tally,
                   const std::vector<SpeciesError>& errors)
{
    // Needs a chosen candidate, so it can be called only for a run that got past
    // graph_choice_phase.
    const GraphCandidate& chosen = *chosen_candidate(state);
    const SetResult final = final_result(state);
    const ReductionInput& in = state.in;
    std::printf("%s: %s at tolerance %s", setup.folder.final_dir.c_str(),
                method_title(static_cast<ReductionMethod>(chosen.method)), rounded(chosen.factor).c_str());
    if (setup.staged) std::printf(" (%d species), then the sensitivity stage", chosen.result.species);
    if (setup.reaction_stage) std::printf(" and the reaction stage");
    std::printf(": %d of %d species, %d of %d reactions; worst error %s (%s in %s)\n", final.species, in.nspec,
                final.reactions, in.nreac, percent_beside(final.worst, limit_of(setup.lp, final.worst_species)).c_str(),
                final.worst_species.c_str(), final.worst_case.c_str());
    std::fputs(membership_summary(errors, setup.lp.project).c_str(), stdout); // ensembles: training and held-out apart
    const TuneTimes t = times_of(tally);
    std::fprintf(stderr, "tamvoro: %zu simulations; %.2f s sampling, %.2f s reducing, %.2f s validating",
                 tally.simulations(), t.sampling, t.reducing, t.validating);
    if (setup.staged)
        std::fprintf(stderr,
                     "; the stage: %zu trials of %zu simulations in %.2f s (summed over threads: %.2f s simulating, "
                     "%.2f s writing and reading mechanisms)",
                     state.stage.trials.size(), setup.lp.project.cases.size(), t.stage, t.stage_simulating,
                     t.stage_making);
    if (setup.reaction_stage)
        std::fprintf(stderr,
                     "; the reaction stage: %zu trials in %.2f s (summed over threads: %.2f s simulating, %.2f s "
                     "writing and reading mechanisms)",
                     state.reactions.trials.size(), t.reactions, t.reactions_simulating, t.reactions_making);
    std::fprintf(stderr, "; on %d thread%s\n", setup.threads, setup.threads == 1 ? "" : "s");
    // A max_species of 0 means no limit on the number of species, and neither of the two messages
    // below can appear. With a limit, the search may end above that size, and its choice may also
    // be over the error limits; each is told separately.
    if (setup.max_species > 0 && !state.stage.size_reached)
        std::fprintf(stderr,
                     "tamvoro: tune: no mechanism of at most %d species: targets, keep and validation species stay; "
                     "the smallest found has %d\n",
                     setup.max_species, final.species);
    if (setup.max_species > 0 && !final.pass)
        std::fprintf(stderr,
                     "tamvoro: tune: the chosen mechanism is over the error limits: %s in case %s has an error of %s\n",
                     final.worst_species.c_str(), final.worst_case.c_str(),
                     percent_beside(final.worst, limit_of(setup.lp, final.worst_species)).c_str());
}

} // namespace

// Adds up the phases already in the tally. A phase still running is not among them, which is why
// writing_phase adds its own entry before asking.
std::size_t TuneTally::simulations() const
{
    std::size_t n = 0;
    for (const PhaseTally& p : phases) n += p.simulations;
    return n;
}

// Takes the first phase of that name, and gives 0 when there is none, so a skipped or unknown
// phase reads as no time spent.
double TuneTally::seconds(const std::string& phase) const
{
    for (const PhaseTally& p : phases)
        if (p.phase == phase) return p.seconds;
    return 0;
}

// Both an absent phase and a phase without that part give 0, so a misspelt name shows up as zero
// and not as an error.
double TuneTally::part(const std::string& phase, const std::string& part) const
{
    for (const PhaseTally& p : phases)
        if (p.phase == phase) {
            const auto it = p.parts.find(part);
            return it == p.parts.end() ? 0 : it->second;
        }
    return 0;
}

// Gives 0 for a phase that is not in the tally, as `seconds` does.
std::size_t TuneTally::simulations_of(const std::string& phase) const
{
    for (const PhaseTally& p : phases)
        if (p.phase == phase) return p.simulations;
    return 0;
}

// Runs the phases in the order given, each working on the state the earlier ones left. Returns the
// first status a phase gives, or 0 when all of them run through.
int run_phases(const TuneSetup& setup, TuneState& state, const std::vector<TunePhase>& phases)
{
    TuneTally tally;
    for (const TunePhase& phase : phases) {
        PhaseTally mine;
        mine.phase = phase.name;
        const auto t0 = std::chrono::steady_clock::now();
        // The phase reads the tally of the finished phases and fills in its own. Its elapsed time
        // is set after it returns, so no phase can read its own seconds.
        const PhaseStatus status = phase.run(setup, state, tally, mine);
        mine.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        tally.phases.push_back(std::move(mine));
        // The test asks whether a status is present, not what it is: a phase returning 0 would end
        // the run as well, and only an empty status goes on to the next.
        if (status) return *status;
    }
    return 0;
}

// Sampled once: the detailed run gives both the datasets and the reference
// the candidates are validated against. Each case's result is taken as it
// arrives and let go: its datasets, what the errors need and its outcome
// stay.
PhaseStatus sampling_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally)
{
    const LoadedProject& lp = setup.lp;
    const auto& cases = lp.project.cases;
    progress(setup, "sampling: simulating " + std::to_string(cases.size()) + " cases");
    Sampled& s = state.sampled;
    // Both lists get one slot per case before the runs start, so results can be stored by case
    // index in whatever order they arrive.
    s.reference.assign(cases.size(), {});
    s.detailed.assign(cases.size(), {});
    bool failed = false;
    simulate_everywhere(
        lp, setup.threads, [&](std::size_t c) { return simulate_one(lp, c); },
        [&](std::size_t c, box::CaseResult&& r) {
            // After the first failure the remaining results are dropped without a report, as the
            // run is going to end anyway.
            if (failed) return;
            // A report is about to be printed, so the progress line is closed first; otherwise the
            // text would continue on that line.
            if (setup.tty && (r.failed || !r.retries.empty())) std::fputc('\n', stderr);
            report_case(cases[c].name, r);
            if (r.failed) {
                failed = true;
                return;
            }
            for (const std::string& w : early_loss_warnings(lp, c, r))
                std::fprintf(stderr, "%stamvoro: warning: %s\n", setup.tty ? "\n" : "", w.c_str());
            s.detailed[c] = outcome_of(cases[c].name, r);
            s.detailed[c].units = project::units_name(cases[c].units);
            s.reference[c] = detailed_series(lp, c, r);
            // This return has to come after the reference and the outcome are stored: a held-out
            // case needs both for validation, and only its datasets are left out.
            if (cases[c].holdout) return; // an ensemble's held-out member: validated, never reduced on
            // Cases and datasets are numbered from 1 in the stored data, so the first sample of
            // the case at index 2 becomes case 3, dataset 1.
            for (std::size_t d = 0; d < r.samples.size(); ++d)
                state.in.datasets.push_back(dataset_of_state(lp.chemistry, state.in, r.samples[d],
                                                             static_cast<int>(c) + 1, static_cast<int>(d) + 1));
        });
    tally.simulations = cases.size();
    // A failed detailed case ends the run with status 1, since there would be neither a complete
    // reference nor all datasets to reduce on.
    if (failed) return 1;
    return std::nullopt;
}

// Each method's coefficients, computed once at the smallest factor; its
// mechanism at a factor is selected from them.
PhaseStatus method_reduction_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally&)
{
    // The front of the sweep is taken as the smallest factor, so this depends on sweep_of giving
    // its factors in ascending order.
    const double smallest = sweep_of(setup.base, setup.own_tolerances).front();
    for (ReductionMethod m : setup.methods) {
        // A method listed twice is reduced once, and so is one whose coefficients are already in
        // the state.
        if (state.computed.count(static_cast<int>(m))) continue;
        progress(setup, std::string("reducing: ") + method_key(m));
        // The entry exists before the reduction has succeeded. On an error it stays behind with
        // its message, but the status returned below stops the later phases from selecting from
        // it.
        ReduceResult& c = state.computed[static_cast<int>(m)];
        c = reduce_datasets(state.in, settings_at(setup.base, m, smallest, setup.own_tolerances), setup.threads);
        if (!c.error.empty()) {
            std::fprintf(stderr, "%stamvoro: tune: %s: %s\n", setup.tty ? "\n" : "", method_key(m), c.error.c_str());
            return 1;
        }
    }
    return std::nullopt;
}

// Every method's mechanisms over the sweep and its refinement, each
// distinct one validated once, several at a time.
PhaseStatus graph_search_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally)
{
    GraphSettings gs;
    // The graph search handles methods as plain integers, and the callbacks below turn them back
    // into ReductionMethod.
    for (ReductionMethod m : setup.methods) gs.methods.push_back(static_cast<int>(m));
    gs.sweep = sweep_of(setup.base, setup.own_tolerances);
    gs.threads = cluster::jobs_in_flight(setup.threads);
    // Validations run at the same time, so the progress line and validate_candidate are given the
    // same mutex.
    std::mutex print;
    gs.on_validated = [&](std::size_t done, std::size_t of) {
        std::lock_guard<std::mutex> lock(print);
        progress(setup, "validating: " + std::to_string(done) + " of " + std::to_string(of));
    };
    const TuneContext cx = project_context(setup, state);
    double selecting = 0;
    state.graph = graph_search(
        gs,
        [&](int method, double factor) {
            // This time is kept apart because it lies within the phase's elapsed time but is
            // reported as reducing; times_of moves it.
            const auto r0 = std::chrono::steady_clock::now();
            GraphReduction r = size_of(setup.lp, state.in, mechanism_at(setup, state, method, factor));
            selecting += std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
            return r;
        },
        [&](const GraphCandidate& c) {
            // The mechanism is selected again from the candidate's method and factor. This second
            // selection is not in `selecting`, so it counts as validating.
            const ReductionMethod m = static_cast<ReductionMethod>(c.method);
            return validate_candidate(cx, settings_at(setup.base, m, c.factor, setup.own_tolerances),
                                      mechanism_at(setup, state, c.method, c.factor), print);
        });
    tally.parts["selecting"] = selecting;
    // Counted per distinct mechanism, not per factor tried: 15 candidates on 20 cases make 300
    // simulations, even if 40 factors led to those 15.
    tally.simulations = setup.lp.project.cases.size() * state.graph.candidates.size();
    end_progress(setup);
    return std::nullopt;
}

// Tries the mechanisms of `c.order` against a new detailed reference and returns the index of the
// first that passes. An empty result means that the caller's choice is to stay as it is, either
// because the reference itself failed or because no mechanism passed. Both are warnings and do not
// end the run.
std::optional<std::size_t> confirm_at_tighter_tolerances(const TuneSetup& setup, const TuneState& state,
                                                         const Confirmation& c, PhaseTally& tally)
{
    const LoadedProject tight = at_tighter_tolerances(setup.lp);
    std::vector<DetailedSeries> reference;
    const bool ok = tighter_reference(setup, tight, reference);
    // The reference runs are counted before the check, because they were made even if one of them
    // failed.
    tally.simulations += tight.project.cases.size();
    if (!ok) {
        std::fprintf(stderr, "tamvoro: warning: tune: a detailed case fails at tolerances ten times tighter: the "
                             "choice is not confirmed at them\n");
        return std::nullopt;
    }
    // The reference and the project must both be the tighter ones, so that the mechanism is
    // simulated at the same tolerances as the runs it is compared with.
    const TuneContext cx{setup.project, tight, state.in, reference, setup.threads};
    const std::size_t i = first_confirmed(
        c.order,
        [&](std::size_t k) {
            // Counted at each attempt: with 20 cases and three mechanisms tried, the total is 20
            // for the reference plus 60, so 80.
            tally.simulations += tight.project.cases.size();
            return c.validate(cx, k);
        },
        [&](std::size_t k, const SetResult& r) { say_rejected(tight, c.species(k), r); });
    // first_confirmed gives a position in the order, not the index of a mechanism. For the order
    // {7, 3, 9}, position 1 means mechanism 3; a position equal to the length means none passed.
    if (i < c.order.size()) return c.order[i];
    std::fprintf(stderr, "tamvoro: warning: tune: no mechanism found passes at tolerances ten times tighter; the "
                         "choice at the project's tolerances stands\n");
    return std::nullopt;
}

// Without the stage, the graph search's choice is the one confirmed.
PhaseStatus graph_confirmation_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally)
{
    GraphSearchResult& g = state.graph;
    // With no choice there is nothing to confirm, and graph_choice_phase reports that case.
    if (setup.staged || g.chosen >= g.candidates.size()) return std::nullopt;
    // The pointers look into the candidates, which stay in place here; only the chosen index
    // changes.
    std::vector<const SetResult*> results;
    for (const GraphCandidate& c : g.candidates) results.push_back(&c.result);
    std::mutex print;
    Confirmation c;
    c.order = choice_order(results);
    c.validate = [&](const TuneContext& t, std::size_t k) {
        const GraphCandidate& gc = g.candidates[k];
        return validate_candidate(t, chosen_settings(setup, gc), mechanism_at(setup, state, gc.method, gc.factor),
                                  print);
    };
    c.species = [&](std::size_t k) { return g.candidates[k].result.species; };
    // An empty pick leaves the choice made at the project's tolerances.
    if (const auto pick = confirm_at_tighter_tolerances(setup, state, c, tally)) g.chosen = *pick;
    return std::nullopt;
}

// tune.csv; the end of the run when no factor gives a mechanism within the
// limits.
PhaseStatus graph_choice_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally&)
{
    const GraphSearchResult& g = state.graph;
    // Written before the choice is checked, so the table is there for a run without a usable
    // mechanism too. It marks the chosen row, so a confirmation has to come before this phase to
    // show in it.
    write_output_file(setup.folder, "tune.csv", tune_csv(g));
    if (chosen_candidate(state)) return std::nullopt;
    const GraphCandidate& smallest = g.candidates[g.at_smallest_factor];
    // The output is committed with its run record although the run ends with status 1, so the user
    // can look up in tune.csv how far each factor was from the limits.
    commit_output(setup.folder, tune_record(setup, state.sampled.detailed));
    std::fprintf(stderr,
                 "tamvoro: tune: no tolerance gives a mechanism within the limits; even at %s, %s in case %s "
                 "has an error of %s\n",
                 rounded(smallest.factor).c_str(), smallest.result.worst_species.c_str(),
                 smallest.result.worst_case.c_str(), rounded(smallest.result.worst).c_str());
    return 1;
}

// The sensitivity stage, from the chosen graph mechanism.
PhaseStatus sensitivity_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally)
{
    if (!setup.staged) return std::nullopt;
    const GraphCandidate& chosen = *chosen_candidate(state);
    const ReduceSettings s = chosen_settings(setup, chosen);
    // All trials are cut out of this one mechanism: validate_set gets it together with the species
    // set to try, so the graph reduction is not repeated for a trial.
    const ReduceResult chosen_sets = mechanism_at(setup, state, chosen.method, chosen.factor);
    const TuneContext cx = project_context(setup, state);
    StageSettings ss;
    // Species that the stage has to leave in, worked out from the base settings and not from those
    // of the chosen factor.
    ss.fixed = fixed_species(setup.lp, state.in, setup.base);
    ss.max_species = setup.max_species;
    ss.threads = cluster::jobs_in_flight(setup.threads);
    std::size_t made = 0;
    ss.on_trial = [&](const StageTrial& t) {
        progress(setup, "stage: step " + std::to_string(t.step) + ", trial " + std::to_string(++made) + ": " +
                            std::to_string(t.result.species) + " species, worst error " + shortest(t.result.worst));
    };
    StageTime time;
    state.stage = sensitivity_stage(chosen.result, ss,
                                    [&](const SpeciesSet& set) { return validate_set(cx, s, chosen_sets, set, time); });
    // Every trial counts as one simulation per case: 30 trials on 20 cases give 600.
    tally.simulations = state.stage.trials.size() * setup.lp.project.cases.size();
    report_stage_time(time, tally);
    end_progress(setup);
    return std::nullopt;
}

// Within the limits, the stage's choice is the one confirmed: the trials
// that pass, then the graph mechanism, in the choice's order.
PhaseStatus stage_confirmation_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally)
{
    // Under a species limit the choice may be over the error limits already, so asking it to pass
    // at tighter tolerances would not be a fair test, and the phase is skipped.
    if (!setup.staged || setup.max_species != 0) return std::nullopt;
    StageResult& stage = state.stage;
    const GraphCandidate& chosen = *chosen_candidate(state);
    const ReduceSettings s = chosen_settings(setup, chosen);
    const ReduceResult chosen_sets = mechanism_at(setup, state, chosen.method, chosen.factor);
    std::vector<const SetResult*> results;
    for (const StageTrial& t : stage.trials) results.push_back(&t.result);
    // The index one past the last trial stands for the graph mechanism, the same convention as in
    // species_choice.
    auto result_of = [&](std::size_t k) -> const SetResult& {
        return k < stage.trials.size() ? stage.trials[k].result : chosen.result;
    };
    StageTime time;
    Confirmation c;
    c.order = choice_order(results);
    // The stage's start goes last, as the fallback. If of three trials numbers 2 and 0 are in the
    // order, it becomes {2, 0, 3}; should 3 be the one confirmed, `chosen` becomes 3 and the graph
    // mechanism is used without any removal.
    c.order.push_back(stage.trials.size());
    c.validate = [&](const TuneContext& t, std::size_t k) {
        // set_of is called with the start's index as well as with those of trials, so it has to
        // answer for one past the end.
        return validate_set(t, s, chosen_sets, stage.set_of(k), time);
    };
    c.species = [&](std::size_t k) { return result_of(k).species; };
    if (const auto pick = confirm_at_tighter_tolerances(setup, state, c, tally)) stage.chosen = *pick;
    report_stage_time(time, tally);
    return std::nullopt;
}

// The reaction stage, from the sensitivity stage's choice: single reactions
// taken away, as the sensitivity stage takes species. Under --species N the
// start may be over the limits: a trial is then taken when it is within
// them or no worse than the start, so the choice stays the most accurate
// found of at most N species.
PhaseStatus reaction_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally)
{
    if (!setup.reaction_stage) return std::nullopt;
    const GraphCandidate& chosen = *chosen_candidate(state);
    const ReduceSettings s = chosen_settings(setup, chosen);
    const SetResult species = species_choice(state);
    // The graph mechanism cut to the sensitivity stage's species. Every reaction trial starts from
    // it, and its reactions are the ones the stage may take away.
    const ReduceResult of =
        within_set(state.in, mechanism_at(setup, state, chosen.method, chosen.factor), species.kept);
    SetResult start = species;
    // The errors and counts stay those of the species choice, but the items are now reactions,
    // since removal_stage takes away entries of whatever set `kept` holds.
    start.kept = reactions_of(of);
    const TuneContext cx = project_context(setup, state);
    StageSettings rs;
    rs.threads = cluster::jobs_in_flight(setup.threads);
    // If the start has a worst error of 0.08 against a limit of 0.05, a trial with 0.07 or 0.08 is
    // acceptable, while one with 0.09 is not unless it passes. A trial with a failure is refused
    // whatever its error. When the start passes, the stage's default rule applies.
    if (!start.pass)
        rs.acceptable = [worst = start.worst](const SetResult& r) {
            return r.failure.empty() && (r.pass || r.worst <= worst);
        };
    std::size_t made = 0;
    rs.on_trial = [&](const StageTrial& t) {
        progress(setup, "reactions: step " + std::to_string(t.step) + ", trial " + std::to_string(++made) + ": " +
                            std::to_string(t.result.reactions) + " reactions, worst error " + shortest(t.result.worst));
    };
    StageTime time;
    const SpeciesSet fixed = fixed_species(setup.lp, state.in, setup.base);
    state.reactions =
        removal_stage(start, rs, [&](const ItemSet& set) { return validate_reactions(cx, s, of, set, fixed, time); });
    // Uses the count gathered in `time` and not the number of trials, unlike the sensitivity
    // stage.
    tally.simulations = time.simulated * setup.lp.project.cases.size();
    report_stage_time(time, tally);
    end_progress(setup);
    return std::nullopt;
}

// Within the limits, the reaction stage's choice is confirmed as the
// sensitivity stage's is: its trials that pass, then its start.
PhaseStatus reaction_confirmation_phase(const TuneSetup& setup, TuneState& state, const TuneTally&, PhaseTally& tally)
{
    StageResult& rx = state.reactions;
    // When no reaction was taken away, the mechanism is still the sensitivity stage's choice,
    // which has its own confirmation phase, so there is nothing more to test here.
    if (!setup.reaction_stage || setup.max_species != 0 || rx.chosen >= rx.trials.size()) return std::nullopt;
    const GraphCandidate& chosen = *chosen_candidate(state);
    const ReduceSettings s = chosen_settings(setup, chosen);
    // Must be the same starting mechanism as in reaction_phase, because the stage's reaction sets
    // were cut from it. The species choice therefore may not change between the two phases.
    const ReduceResult of =
        within_set(state.in, mechanism_at(setup, state, chosen.method, chosen.factor), species_choice(state).kept);
    std::vector<const SetResult*> results;
    for (const StageTrial& t : rx.trials) results.push_back(&t.result);
    StageTime time;
    Confirmation c;
    c.order = choice_order(results);
    // The start comes last here too. If it is the one confirmed, `chosen` is no longer the index
    // of a trial, reactions_taken turns false and all of the stage's removals are dropped.
    c.order.push_back(rx.trials.size());
    const SpeciesSet fixed = fixed_species(setup.lp, state.in, setup.base);
    c.validate = [&](const TuneContext& t, std::size_t k) {
        return validate_reactions(t, s, of, rx.set_of(k), fixed, time);
    };
    // The start's index has no trial to read from, so its species count comes from the sensitivity
    // stage's choice.
    c.species = [&](std::size_t k) {
        return k < rx.trials.size() ? rx.trials[k].result.species : species_choice(state).species;
    };
    if (const auto pick = confirm_at_tighter_tolerances(setup, state, c, tally)) rx.chosen = *pick;
    report_stage_time(time, tally);
    return std::nullopt;
}

// The chosen mechanism's files, its validation against the detailed runs
// (simulated again), run.json and the summary.
PhaseStatus writing_phase(const TuneSetup& setup, TuneState& state, const TuneTally& done, PhaseTally& tally)
{
    const std::size_t ncase = setup.lp.project.cases.size();
    RunRecord rec = tune_record(setup, state.sampled.detailed);
    rec.method = method_title(static_cast<ReductionMethod>(chosen_candidate(state)->method));
    const skeletal::SkeletalResult sk = write_mechanism(setup, state);
    LoadedProject skel;
    std::vector<box::CaseResult> sr;
    std::vector<SpeciesError> errors;
    Diagnostics ds;
    // When this gives false, the validation files and the skeletal times are left out, but the
    // mechanism's files, run.json and the summary are still written.
    if (validate_files(project_context(setup, state), sk, setup.threads, skel, sr, errors, ds, nullptr, true)) {
        write_validation(setup.folder, "validate/", setup.lp, setup.threads, skel, sr, errors);
        // The skeletal results and the recorded cases are matched by index, and the loop stops at
        // the shorter list.
        for (std::size_t c = 0; c < sr.size() && c < rec.cases.size(); ++c) {
            for (const std::string& w : retry_warnings(rec.cases[c].name, sr[c], "skeletal mechanism, "))
                std::fprintf(stderr, "tamvoro: warning: %s\n", w.c_str());
            // The time of a failed case is left unset, as it would not compare with a complete
            // detailed run.
            if (!sr[c].failed) rec.cases[c].skeletal_seconds = sr[c].stats.seconds_total;
        }
    }
    // The chosen mechanism lacks some species of the project by design: only
    // its errors are news.
    for (const auto& d : ds)
        if (d.severity == Severity::error) std::fprintf(stderr, "%s\n", format_diagnostic(d).c_str());
    // The chosen mechanism's cases, and the detailed ones again for its
    // validation files.
    tally.simulations = 2 * ncase;
    // run_phases adds this phase to the tally only after it has returned, so a copy with its entry
    // is made here; without it the totals in run.json and the summary would miss these
    // simulations.
    TuneTally all = done;
    all.phases.push_back(tally);
    const TuneTimes t = times_of(all);
    rec.simulations = static_cast<long>(all.simulations());
    // Covers the trials of the two stages only. Simulations for confirming a choice are in the
    // total above but not in this figure.
    rec.trial_simulations = static_cast<long>(all.simulations_of("stage") + all.simulations_of("reactions"));
    rec.stage_trials = static_cast<long>(state.stage.trials.size() + state.reactions.trials.size());
    rec.reaction_trials = static_cast<long>(state.reactions.trials.size());
    rec.seconds = {{"sampling", t.sampling},
                   {"reducing", t.reducing},
                   {"validating_graph", t.validating},
                   {"stage", t.stage},
                   {"stage_simulating_summed", t.stage_simulating},
                   {"stage_making_summed", t.stage_making}};
    // Runs without the reaction stage have no such entries at all, instead of entries of zero.
    if (setup.reaction_stage)
        rec.seconds.insert(rec.seconds.end(), {{"reactions", t.reactions},
                                               {"reactions_simulating_summed", t.reactions_simulating},
                                               {"reactions_making_summed", t.reactions_making}});
    // Comes after the last file is written and after the record is filled in. The summary follows,
    // so it is printed for a folder that is already complete.
    commit_output(setup.folder, rec);
    print_summary(setup, state, all, errors);
    return std::nullopt;
}

// tune.csv: every factor tried, by method and factor; the chosen mechanism
// on the row that first gave it.
std::string tune_csv(const GraphSearchResult& g)
{
    std::string csv = "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen\n";
    std::vector<std::size_t> order(g.trials.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted and not the trials themselves, because a candidate refers to its trial by
    // the original position. Trials equal in method and factor keep the order they were made in.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const GraphTrial &x = g.trials[a], &y = g.trials[b];
        return x.method != y.method ? x.method < y.method : x.factor < y.factor;
    });
    for (std::size_t i : order) {
        const GraphTrial& t = g.trials[i];
        // Several trials can share a candidate, so the errors come from the candidate and rows
        // with the same mechanism repeat them.
        const GraphCandidate& c = g.candidates[t.candidate];
        // If trials 2 and 5 both gave the chosen candidate and its `trial` is 2, the row of trial
        // 2 has a 1 in the last column and that of trial 5 a 0.
        const bool chosen = t.candidate == g.chosen && c.trial == i;
        csv += std::string(method_key(static_cast<ReductionMethod>(t.method))) + "," + shortest(t.factor) + "," +
               std::to_string(t.species) + "," + std::to_string(t.reactions) + "," + shortest(c.result.worst) + "," +
               c.result.worst_species + "," + c.result.worst_case + "," + (c.result.pass ? "1" : "0") + "," +
               (chosen ? "1" : "0") + "\n";
    }
    return csv;
}

// stage.csv: the start (step 0), then every trial in the order made; the
// last column names the stage of each.
std::string stage_csv(const LoadedProject& lp, const ReductionInput& in, const SetResult& start, const StageResult& st,
                      const StageResult* reactions)
{
    std::string csv =
        "step,removed,species,reactions,worst_error,worst_species,worst_case,pass,accepted,chosen,failure,stage\n";
    // Free text such as names and failure messages goes through csv_field, since a comma in it
    // would otherwise shift the columns.
    auto row = [&](int step, const std::string& removed, const SetResult& r, bool accepted, bool chosen,
                   const char* stage) {
        csv += std::to_string(step) + "," + csv_field(removed) + "," + std::to_string(r.species) + "," +
               std::to_string(r.reactions) + "," + shortest(r.worst) + "," + csv_field(r.worst_species) + "," +
               csv_field(r.worst_case) + "," + (r.pass ? "1" : "0") + "," + (accepted ? "1" : "0") + "," +
               (chosen ? "1" : "0") + "," + csv_field(r.failure) + "," + stage + "\n";
    };
    // The reaction stage's choice, when it took a reaction away, is the one.
    const bool by_reactions = reactions && reactions->chosen < reactions->trials.size();
    // The start has no trial behind it and counts as accepted. It is the chosen row when the index
    // equals the number of trials and the reaction stage took nothing away, so the sensitivity
    // stage's rows and the reaction stage's do not both claim the choice.
    row(0, "", start, true, !by_reactions && st.chosen == st.trials.size(), "sensitivity");
    int last = 0;
    for (std::size_t i = 0; i < st.trials.size(); ++i) {
        const StageTrial& t = st.trials[i];
        row(t.step, names_of(in, t.removed), t.result, t.accepted, !by_reactions && st.chosen == i, "sensitivity");
        // Remembers the highest step so that the reaction stage's steps can follow on: after a
        // last step of 6, its step 1 appears as 7.
        last = std::max(last, t.step);
    }
    if (!reactions) return csv;
    // The reaction stage's start gets no row of its own, because it is the mechanism the rows
    // above already show.
    for (std::size_t i = 0; i < reactions->trials.size(); ++i) {
        const StageTrial& t = reactions->trials[i];
        std::string removed;
        for (int k : t.removed) removed += (removed.empty() ? "" : " ") + reaction_name(lp, k);
        row(last + t.step, removed, t.result, t.accepted, reactions->chosen == i, "reactions");
    }
    return csv;
}

// decisions.csv's reason for the species the stage took away: the worst
// error of the trial that took each away on the way to the chosen one (the
// chosen trial itself for those it took away).
std::vector<std::string> stage_reasons(const ReductionInput& in, const SetResult& start, const StageResult& st)
{
    std::vector<std::string> reasons(static_cast<std::size_t>(in.nspec));
    // Nothing was taken away, so all entries stay empty and the reduction's own reasons hold.
    if (st.chosen >= st.trials.size()) return reasons;
    const SpeciesSet chosen = st.set_of(st.chosen);
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        // Passes over species the graph mechanism did not have, whose reason is the reduction's,
        // and those still in the chosen set.
        if (!start.kept[i] || chosen[i]) continue;
        const int by = st.removed_by[i];
        // An earlier trial is used only if it came before the chosen one. With trial 5 chosen, a
        // removed_by of 2 gives trial 2's error, while 5, 8 or a negative value gives trial 5's.
        const std::size_t t =
            by >= 0 && static_cast<std::size_t>(by) < st.chosen ? static_cast<std::size_t>(by) : st.chosen;
        reasons[i] =
            "removed by the sensitivity stage: worst error " + shortest(st.trials[t].result.worst) + " when removed";
    }
    return reasons;
}

// decisions.csv's reason for the reactions the reaction stage took away,
// in the form of the sensitivity stage's.
std::vector<std::string> reaction_reasons(const ReductionInput& in, const StageResult& rx)
{
    std::vector<std::string> reasons(static_cast<std::size_t>(in.nreac));
    if (rx.chosen >= rx.trials.size()) return reasons;
    const ItemSet chosen = rx.set_of(rx.chosen);
    for (std::size_t k = 0; k < reasons.size(); ++k) {
        // The comparison is with the stage's own start, so reactions already lost to the graph
        // reduction or along with a removed species get no reason here.
        if (!rx.start[k] || chosen[k]) continue;
        const int by = rx.removed_by[k];
        // The same rule as for species: with trial 9 chosen, a reaction removed by trial 4 shows
        // that trial's error, and one marked with 9, a later trial or a negative value shows trial
        // 9's.
        const std::size_t t =
            by >= 0 && static_cast<std::size_t>(by) < rx.chosen ? static_cast<std::size_t>(by) : rx.chosen;
        reasons[k] =
            "removed by the reaction stage: worst error " + shortest(rx.trials[t].result.worst) + " when removed";
    }
    return reasons;
}

} // namespace tv::workflow
