// `tamvoro validate` and `tamvoro tune`: the skeletal mechanism against the
// detailed one under the project's cases, and the smallest skeletal
// mechanism within the error limits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "cluster/cluster.hpp"
#include "kpp/kpp_reader.hpp"
#include "skeletal/skeletal_kpp.hpp"
#include "util/clock_time.hpp"
#include "util/csv.hpp"
#include "util/file.hpp"
#include "util/signal_cleanup.hpp"
#include "util/number_format.hpp"
#include "util/ordered_parallel.hpp"
#include "util/stop.hpp"
#include "util/thread_count.hpp"
#include "simulation/distributed.hpp"
#include "simulation/ensemble_errors.hpp"
#include "storage/output_folder.hpp"
#include "search/reduce.hpp"
#include "search/reduce_files.hpp"
#include "storage/reduction_input.hpp"
#include "simulation/simulation.hpp"
#include "search/tune_search.hpp"
#include "simulation/validate.hpp"
#include "commands/workflow_commands.hpp"

#ifndef TAMVORO_VERSION
#define TAMVORO_VERSION "unknown"
#endif

namespace fs = std::filesystem;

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
    if (const std::string m = members_csv(errors, det.project); !m.empty())
        write_output_file(f, prefix + "members.csv", m); // an ensemble's members, training and held out
    simulate_everywhere(
        det, threads,
        [&](std::size_t c) { return simulate_one(det, c); },
        [&](std::size_t c, box::CaseResult&& r) {
            const auto& cs = det.project.cases[c];
            write_output_file(f, prefix + "detailed/" + cs.name + ".csv", concentrations_csv(det, cs, r));
            write_output_file(f, prefix + "skeletal/" + cs.name + ".csv", concentrations_csv(skel, cs, sr[c]));
        },
        0, ResultParts{.output_rates = false, .samples = false});
}

struct TuneContext {
    const WorkflowOptions& o;
    const LoadedProject& lp;
    const ReductionInput& in;
    const std::vector<DetailedSeries>& reference; // per case, what the errors need of the detailed run
    // The threads of each validation: one for the many validated at once,
    // all of them for the confirmation's, made one at a time.
    int threads = 1;
};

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
                    double* simulating = nullptr, bool keep_results = false)
{
    std::string tmpl = (fs::temp_directory_path() / "tamvoro-tune-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) fail_file(fs::temp_directory_path().string(), "cannot create a folder in it");
    struct Remove {
        std::string d;
        ~Remove()
        {
            std::error_code ec;
            fs::remove_all(d, ec);
            keep_on_signal(d);
        }
    } remove{tmpl};
    remove_on_signal(tmpl);
    MechanismFiles m;
    for (const auto& f : sk.files) {
        const std::string p = (fs::path(tmpl) / f.name).string();
        create_new(p, f.text, "exists already");
        m.files.emplace_back(p, f.text);
    }
    // An included file is read through its includer.
    if (m.files.size() == 1 || cx.lp.project.mechanism.size() == m.files.size())
        for (const auto& f : m.files) m.given.push_back(f.first);
    else m.given = {m.files.front().first};
    const std::string folder = tmpl + "/";
    auto as_written = [&] {
        for (auto& d : ds)
            if (d.file.starts_with(folder)) d.file.erase(0, folder.size());
    };
    const auto t0 = std::chrono::steady_clock::now();
    double reading = 0;
    bool read = false;
    auto read_here = [&] {
        const auto r0 = std::chrono::steady_clock::now();
        read = load_project(cx.o.project, m.given, skel, ds);
        reading = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    };
    std::vector<std::vector<SpeciesError>> per_case;
    std::vector<char> taken;
    auto take = [&](std::size_t c, box::CaseResult& r) {
        if (per_case.size() <= c) per_case.resize(c + 1), taken.resize(c + 1, 0);
        per_case[c] = case_errors(cx.lp, c, cx.reference[c], skel, r);
        taken[c] = 1;
        if (keep_results) return;
        r.outputs = {};
        r.samples = {};
    };
    if (threads == 1) {
        // A candidate among the many validated at once, or a run of one
        // thread: its cases as one job, the files read only by the slot that
        // runs it, here or on another rank, and of their results only the
        // outputs, which the errors and the files written are made of: of
        // the validation species only when no file is written.
        ResultParts parts{.output_rates = false, .samples = false};
        if (!keep_results)
            for (const auto& v : cx.lp.project.validation.species) parts.output_species.push_back(v.name);
        read = simulate_files_on_one_slot(cx.lp, m, parts, skel, ds, sr, &reading, take);
    } else {
        read_here();
        if (read) {
            // At the reference's solver settings, which the jobs carry to
            // the other ranks (tune's confirmation: tighter than the file's).
            for (std::size_t c = 0; c < skel.project.cases.size() && c < cx.lp.project.cases.size(); ++c)
                skel.project.cases[c].solver = cx.lp.project.cases[c].solver;
            sr.assign(skel.project.cases.size(), {});
            ResultParts parts;
            parts.samples = false;
            simulate_everywhere(
                skel, threads, [&](std::size_t c) { return simulate_one(skel, c); },
                [&](std::size_t c, box::CaseResult&& r) {
                    take(c, r);
                    sr[c] = std::move(r);
                },
                0, parts);
        }
    }
    as_written();
    if (!read) return false;
    if (simulating)
        *simulating += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - reading;
    per_case.resize(sr.size());
    taken.resize(sr.size(), 0);
    for (std::size_t c = 0; c < sr.size(); ++c)
        if (!taken[c]) per_case[c] = case_errors(cx.lp, c, cx.reference[c], skel, sr[c]);
    errors = species_by_species(per_case);
    return true;
}

// The settings of a method at a tolerance factor.
ReduceSettings settings_at(const ReduceSettings& base, ReductionMethod method, double factor, bool own_tolerances)
{
    ReduceSettings s = base;
    s.method = method;
    for (auto& t : s.targets)
        if (!t.keep) t.tolerance = own_tolerances ? t.tolerance * factor : factor;
    return s;
}

// The mechanism of a species set of the graph mechanism: the graph's
// reactions whose species are all in the set, and the species of the set
// that one of them involves. Species the set takes away are no longer
// selected, so that decisions.csv names them as why a reaction went.
ReduceResult within_set(const ReductionInput& in, const ReduceResult& graph, const SpeciesSet& set)
{
    ReduceResult r = graph;
    auto in_set = [&](int a) { return set[static_cast<std::size_t>(a - 1)] != 0; };
    for (int a = 1; a <= in.nspec; ++a)
        if (!in_set(a)) r.selected(a) = 0;
    r.kept_species.assign(in.nspec, 0);
    for (int k = 1; k <= in.nreac; ++k) {
        bool all = graph.kept_reactions(k) == 1;
        for (int sp : in.species_of(k)) all = all && in_set(sp);
        r.kept_reactions(k) = all ? 1 : 0;
        if (all)
            for (int sp : in.species_of(k)) r.kept_species(sp) = 1;
    }
    return r;
}

SpeciesSet set_of(const ReduceResult& r)
{
    SpeciesSet set;
    for (int a = 1; a <= static_cast<int>(r.kept_species.size()); ++a) set.push_back(r.kept_species(a) == 1 ? 1 : 0);
    return set;
}

// A mechanism's species set and size, its species counted as every count
// of a skeletal mechanism counts them.
GraphReduction size_of(const LoadedProject& lp, const ReductionInput& in, const ReduceResult& r)
{
    GraphReduction g;
    g.kept = set_of(r);
    const Vec1<int> declared = declared_batch_species(lp, in, r);
    for (int a = 1; a <= in.nspec; ++a) g.species += declared(a);
    for (int k = 1; k <= static_cast<int>(r.kept_reactions.size()); ++k) g.reactions += r.kept_reactions(k);
    return g;
}

// What the search needs of a mechanism's validation.
SetResult set_result(const LoadedProject& lp, const ReductionInput& in, const ReduceResult& r,
                     const std::vector<SpeciesError>& errors, const std::string& failure)
{
    SetResult res;
    GraphReduction g = size_of(lp, in, r);
    res.kept = std::move(g.kept);
    res.species = g.species;
    res.reactions = g.reactions;
    res.failure = failure;
    res.pass = failure.empty();
    res.worst = errors.empty() ? 1 : 0;
    for (const auto& e : errors) {
        if (!e.pass()) res.pass = false;
        if (e.error >= res.worst) {
            res.worst = e.error;
            res.worst_species = e.species;
            res.worst_case = e.case_name;
        }
    }
    return res;
}

// One candidate of the graph search validated, on one thread. One that
// cannot be written or read fails with an error of 1 for every validation
// species in the first case; what the reader said goes to standard error.
SetResult validate_candidate(const TuneContext& cx, const ReduceSettings& s, const ReduceResult& r, std::mutex& print)
{
    const skeletal::SkeletalResult sk = skeletal_of(cx.lp, cx.in, s, r);
    LoadedProject skel;
    std::vector<box::CaseResult> sr;
    std::vector<SpeciesError> errors;
    Diagnostics ds;
    std::string failure;
    if (has_error(sk.warnings)) failure = "cannot be written";
    else if (!validate_files(cx, sk, cx.threads, skel, sr, errors, ds)) failure = "cannot be read";
    if (!failure.empty()) {
        {
            std::lock_guard<std::mutex> lock(print);
            print_diagnostics(stderr, ds);
        }
        for (const auto& v : cx.lp.project.validation.species)
            errors.push_back({v.name, cx.lp.project.cases.front().name, 1.0, 0, v.tolerance, true});
    }
    return set_result(cx.lp, cx.in, r, errors, failure);
}

// tune.csv: every factor tried, by method and factor; the chosen mechanism
// on the row that first gave it.
std::string tune_csv(const GraphSearchResult& g)
{
    std::string csv = "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen\n";
    std::vector<std::size_t> order(g.trials.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const GraphTrial &x = g.trials[a], &y = g.trials[b];
        return x.method != y.method ? x.method < y.method : x.factor < y.factor;
    });
    for (std::size_t i : order) {
        const GraphTrial& t = g.trials[i];
        const GraphCandidate& c = g.candidates[t.candidate];
        const bool chosen = t.candidate == g.chosen && c.trial == i;
        csv += std::string(method_key(static_cast<ReductionMethod>(t.method))) + "," + shortest(t.factor) + "," +
               std::to_string(t.species) + "," + std::to_string(t.reactions) + "," + shortest(c.result.worst) + "," +
               c.result.worst_species + "," + c.result.worst_case + "," + (c.result.pass ? "1" : "0") + "," +
               (chosen ? "1" : "0") + "\n";
    }
    return csv;
}

// The sweep of the factors: of the targets' own tolerances when they have them.
std::vector<double> sweep_of(const ReduceSettings& base, bool own_tolerances)
{
    std::vector<double> own;
    if (own_tolerances)
        for (const auto& t : base.targets)
            if (!t.keep) own.push_back(t.tolerance);
    return tolerance_sweep(own_tolerances ? sweep_top(own) : 1.0);
}

// run.json's record of the project, the detailed runs and the limits.
RunRecord tune_record(const WorkflowOptions& o, const LoadedProject& lp, const std::vector<CaseOutcome>& detailed)
{
    RunRecord rec = run_record(o.command_line, o.project, lp);
    rec.cases = detailed;
    rec.skip = lp.project.validation.skip;
    const auto& v = lp.project.validation.species;
    const bool one_limit = std::all_of(v.begin(), v.end(), [&](const auto& t) { return t.tolerance == v.front().tolerance; });
    if (!v.empty() && one_limit) rec.error_limit = v.front().tolerance;
    return rec;
}

// What the sensitivity stage never takes away: targets, keep and the
// validation species.
SpeciesSet fixed_species(const LoadedProject& lp, const ReductionInput& in, const ReduceSettings& base)
{
    SpeciesSet fixed(static_cast<std::size_t>(in.nspec), 0);
    for (const auto& t : base.targets) fixed[static_cast<std::size_t>(t.species - 1)] = 1;
    for (const auto& v : lp.project.validation.species)
        for (int a = 1; a <= in.nspec; ++a)
            if (in.names(a) == v.name) fixed[static_cast<std::size_t>(a - 1)] = 1;
    return fixed;
}

// Where the stage's time goes, summed over the threads.
struct StageTime {
    std::mutex m;
    double making = 0, simulating = 0; // writing and reading back the mechanisms; their simulations
};

// One trial of the stage: the set's mechanism written and validated as the
// graph mechanisms are, on one thread. Why it could not be simulated, when
// it could not, goes with it.
SetResult validate_set(const TuneContext& cx, const ReduceSettings& s, const ReduceResult& graph, const SpeciesSet& set,
                       StageTime& time)
{
    const auto t0 = std::chrono::steady_clock::now();
    const ReduceResult r = within_set(cx.in, graph, set);
    const skeletal::SkeletalResult sk = skeletal_of(cx.lp, cx.in, s, r);
    LoadedProject skel;
    std::vector<box::CaseResult> sr;
    std::vector<SpeciesError> errors;
    Diagnostics ds;
    double simulating = 0;
    std::string failure;
    auto first_error = [](const Diagnostics& d) {
        for (const auto& e : d)
            if (e.severity == Severity::error) return format_diagnostic(e);
        return std::string("error");
    };
    if (has_error(sk.warnings)) failure = "cannot be written: " + first_error(sk.warnings);
    else if (!validate_files(cx, sk, cx.threads, skel, sr, errors, ds, &simulating))
        failure = "cannot be read: " + first_error(ds);
    else
        for (std::size_t c = 0; c < sr.size(); ++c)
            if (sr[c].failed) {
                failure = "case " + cx.lp.project.cases[c].name + " failed at t = " + shortest(sr[c].fail_time) +
                          " s: " + sr[c].message;
                break;
            }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    {
        std::lock_guard<std::mutex> lock(time.m);
        time.simulating += simulating;
        time.making += total - simulating;
    }
    return set_result(cx.lp, cx.in, r, errors, failure);
}

std::string names_of(const ReductionInput& in, const std::vector<int>& species)
{
    std::string s;
    for (int i : species) s += (s.empty() ? "" : " ") + in.names(i + 1);
    return s;
}

// stage.csv: the start (step 0), then every trial in the order made.
std::string stage_csv(const ReductionInput& in, const SetResult& start, const StageResult& st)
{
    std::string csv = "step,removed,species,reactions,worst_error,worst_species,worst_case,pass,accepted,chosen,failure\n";
    auto row = [&](int step, const std::vector<int>& removed, const SetResult& r, bool accepted, bool chosen) {
        csv += std::to_string(step) + "," + csv_field(names_of(in, removed)) + "," + std::to_string(r.species) + "," +
               std::to_string(r.reactions) + "," + shortest(r.worst) + "," + csv_field(r.worst_species) + "," +
               csv_field(r.worst_case) + "," + (r.pass ? "1" : "0") + "," + (accepted ? "1" : "0") + "," +
               (chosen ? "1" : "0") + "," + csv_field(r.failure) + "\n";
    };
    row(0, {}, start, true, st.chosen == st.trials.size());
    for (std::size_t i = 0; i < st.trials.size(); ++i)
        row(st.trials[i].step, st.trials[i].removed, st.trials[i].result, st.trials[i].accepted, st.chosen == i);
    return csv;
}

// decisions.csv's reason for the species the stage took away: the worst
// error of the trial that took each away on the way to the chosen one (the
// chosen trial itself for those it took away).
std::vector<std::string> stage_reasons(const ReductionInput& in, const SetResult& start, const StageResult& st)
{
    std::vector<std::string> reasons(static_cast<std::size_t>(in.nspec));
    if (st.chosen >= st.trials.size()) return reasons;
    const SpeciesSet& chosen = st.trials[st.chosen].result.kept;
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (!start.kept[i] || chosen[i]) continue;
        const int by = st.removed_by[i];
        const std::size_t t = by >= 0 && static_cast<std::size_t>(by) < st.chosen ? static_cast<std::size_t>(by) : st.chosen;
        reasons[i] = "removed by the sensitivity stage: worst error " + shortest(st.trials[t].result.worst) + " when removed";
    }
    return reasons;
}

// The error of a mechanism found just within a limit may be within it only
// by the solver's own error, which is of that size: the choice is confirmed
// with detailed and skeletal runs at tolerances ten times tighter.
LoadedProject at_tighter_tolerances(const LoadedProject& lp)
{
    LoadedProject t = lp;
    for (auto& c : t.project.cases) c.solver = solver::tighter(c.solver, 10);
    return t;
}

} // namespace

int tune_command(const WorkflowOptions& o)
{
    LoadedProject lp;
    if (!load_reporting(o.project, {}, lp)) return 2;
    std::vector<ReductionMethod> methods;
    if (o.methods.empty()) methods.push_back(lp.project.reduction.method);
    for (const auto& m : o.methods) {
        const auto method = method_of_key(m);
        if (!method) {
            std::fprintf(stderr, "tamvoro: --methods %s: expected drg, drgep or jac-drgep\n", m.c_str());
            return 2;
        }
        methods.push_back(*method);
    }
    ReductionInput in = reduction_input(lp.mechanism, lp.chemistry);
    ReduceSettings base;
    if (!reduction_settings(lp, in, std::nullopt, "", base)) return 2;
    if (lp.project.validation.species.empty()) {
        std::fprintf(stderr, "tamvoro: %s: validation.species: tune needs species to validate\n", o.project.c_str());
        return 2;
    }
    if (o.stage == "graph" && o.max_species > 0) {
        std::fprintf(stderr, "tamvoro: tune: --species needs the sensitivity stage, not --stage graph\n");
        return 2;
    }
    const auto& cases = lp.project.cases;
    if (std::all_of(cases.begin(), cases.end(), [](const auto& c) { return c.samples.empty(); })) {
        std::fprintf(stderr, "tamvoro: %s: tune needs sample times in the cases\n", o.project.c_str());
        return 2;
    }
    const bool own = lp.project.reduction.own_tolerances;
    const std::string root = o.output.empty() ? lp.project.output : o.output;
    OutputFolder f = begin_output(root, "tune", o.force);
    OutputGuard guard{f};
    const int threads = thread_count();
    const bool tty = ::isatty(2) == 1;
    auto progress = [&](const std::string& what) {
        if (tty) std::fprintf(stderr, "\r%s\033[K", what.c_str());
    };

    // Sampled once: the detailed run gives both the datasets and the
    // reference the candidates are validated against.
    // Where the time goes: sampling, reductions, validations.
    using clock = std::chrono::steady_clock;
    double t_sample = 0, t_reduce = 0, t_validate = 0;
    auto seconds_since = [](clock::time_point t0) { return std::chrono::duration<double>(clock::now() - t0).count(); };
    auto t0 = clock::now();
    progress("sampling: simulating " + std::to_string(lp.project.cases.size()) + " cases");
    // Each case's result taken as it arrives and let go: its datasets, what
    // the errors need and its outcome stay.
    const std::size_t ncase = cases.size();
    std::vector<DetailedSeries> reference(ncase);
    std::vector<CaseOutcome> detailed(ncase);
    bool failed = false;
    simulate_everywhere(
        lp, threads,
        [&](std::size_t c) { return simulate_one(lp, c); },
        [&](std::size_t c, box::CaseResult&& r) {
            if (failed) return;
            if (r.failed) {
                if (tty) std::fputc('\n', stderr);
                report_failure(cases[c].name, r);
                failed = true;
                return;
            }
            for (const std::string& w : early_loss_warnings(lp, c, r))
                std::fprintf(stderr, "%stamvoro: warning: %s\n", tty ? "\n" : "", w.c_str());
            detailed[c] = outcome_of(cases[c].name, r);
            detailed[c].units = project::units_name(cases[c].units);
            reference[c] = detailed_series(lp, c, r);
            if (cases[c].holdout) return; // an ensemble's held-out member: validated, never reduced on
            for (std::size_t d = 0; d < r.samples.size(); ++d)
                in.datasets.push_back(dataset_of_state(lp.chemistry, in, r.samples[d], static_cast<int>(c) + 1,
                                                       static_cast<int>(d) + 1));
        });
    if (failed) return 1;
    t_sample = seconds_since(t0);
    const TuneContext cx{o, lp, in, reference};
    // The check of the choice at tighter tolerances, made when first needed;
    // empty when a detailed case fails at them (the choice then stands).
    std::optional<LoadedProject> lp_tight;
    std::vector<DetailedSeries> reference_tight;
    std::optional<TuneContext> cx_tight;
    auto tight = [&]() -> const TuneContext* {
        if (lp_tight) return cx_tight ? &*cx_tight : nullptr;
        lp_tight = at_tighter_tolerances(lp);
        reference_tight.assign(ncase, {});
        bool ok = true;
        simulate_everywhere(
            *lp_tight, threads, [&](std::size_t c) { return simulate_one(*lp_tight, c); },
            [&](std::size_t c, box::CaseResult&& r) {
                ok = ok && !r.failed;
                reference_tight[c] = detailed_series(*lp_tight, c, r);
            },
            0, ResultParts{.output_rates = false, .samples = false});
        if (!ok) {
            std::fprintf(stderr, "tamvoro: warning: tune: a detailed case fails at tolerances ten times tighter: the "
                                 "choice is not confirmed at them\n");
            return nullptr;
        }
        cx_tight.emplace(TuneContext{o, *lp_tight, in, reference_tight, threads});
        return &*cx_tight;
    };
    std::size_t tight_validations = 0;
    auto say_rejected = [](int species, const SetResult& r) {
        char worst[32];
        std::snprintf(worst, sizeof worst, "%.4g %%", 100 * r.worst);
        std::fprintf(stderr,
                     "tamvoro: tune: the mechanism of %d species is over a limit at tolerances ten times tighter "
                     "(%s in case %s: %s); the next smallest is checked\n",
                     species, r.worst_species.c_str(), r.worst_case.c_str(),
                     r.failure.empty() ? worst : r.failure.c_str());
    };
    // The first of `order` that passes at tighter tolerances, validated by
    // validate(context, k); nullopt when there is no such check or none
    // passes (the choice at the project's tolerances then stands).
    auto confirmed = [&](const std::vector<std::size_t>& order,
                         const std::function<SetResult(const TuneContext&, std::size_t)>& validate,
                         const std::function<int(std::size_t)>& species) -> std::optional<std::size_t> {
        const TuneContext* t = tight();
        if (!t) return std::nullopt;
        const std::size_t i = first_confirmed(
            order,
            [&](std::size_t k) {
                ++tight_validations;
                return validate(*t, k);
            },
            [&](std::size_t k, const SetResult& r) { say_rejected(species(k), r); });
        if (i < order.size()) return order[i];
        std::fprintf(stderr, "tamvoro: warning: tune: no mechanism found passes at tolerances ten times tighter; the "
                             "choice at the project's tolerances stands\n");
        return std::nullopt;
    };
    GraphSettings gs;
    for (ReductionMethod m : methods) gs.methods.push_back(static_cast<int>(m));
    gs.sweep = sweep_of(base, own);
    gs.threads = cluster::jobs_in_flight(threads);
    // Each method's coefficients, computed once at the smallest factor; its
    // mechanism at a factor is selected from them.
    std::map<int, ReduceResult> computed;
    for (ReductionMethod m : methods) {
        if (computed.count(static_cast<int>(m))) continue;
        progress(std::string("reducing: ") + method_key(m));
        const auto r0 = clock::now();
        ReduceResult& c = computed[static_cast<int>(m)];
        c = reduce_datasets(in, settings_at(base, m, gs.sweep.front(), own), threads);
        t_reduce += seconds_since(r0);
        if (!c.error.empty()) {
            std::fprintf(stderr, "%stamvoro: tune: %s: %s\n", tty ? "\n" : "", method_key(m), c.error.c_str());
            return 1;
        }
    }
    auto mechanism_at = [&](int method, double factor) {
        const ReductionMethod m = static_cast<ReductionMethod>(method);
        return select_at(in, settings_at(base, m, factor, own), computed.at(method));
    };
    std::mutex print;
    gs.on_validated = [&](std::size_t done, std::size_t of) {
        std::lock_guard<std::mutex> lock(print);
        progress("validating: " + std::to_string(done) + " of " + std::to_string(of));
    };
    const auto g0 = clock::now();
    double t_selecting = 0;
    GraphSearchResult g = graph_search(
        gs,
        [&](int method, double factor) {
            const auto r0 = clock::now();
            GraphReduction r = size_of(lp, in, mechanism_at(method, factor));
            t_selecting += seconds_since(r0);
            return r;
        },
        [&](const GraphCandidate& c) {
            const ReductionMethod m = static_cast<ReductionMethod>(c.method);
            return validate_candidate(cx, settings_at(base, m, c.factor, own), mechanism_at(c.method, c.factor), print);
        });
    t_reduce += t_selecting;
    t_validate = seconds_since(g0) - t_selecting;
    progress("");
    if (tty) std::fprintf(stderr, "\r\033[K");

    const bool staged = o.stage != "graph";
    if (!staged && g.chosen < g.candidates.size()) {
        std::vector<const SetResult*> results;
        for (const GraphCandidate& c : g.candidates) results.push_back(&c.result);
        const auto pick = confirmed(
            choice_order(results),
            [&](const TuneContext& t, std::size_t k) {
                const GraphCandidate& c = g.candidates[k];
                const ReductionMethod m = static_cast<ReductionMethod>(c.method);
                return validate_candidate(t, settings_at(base, m, c.factor, own), mechanism_at(c.method, c.factor), print);
            },
            [&](std::size_t k) { return g.candidates[k].result.species; });
        if (pick) g.chosen = *pick;
    }
    write_output_file(f, "tune.csv", tune_csv(g));
    const GraphCandidate* chosen = g.chosen < g.candidates.size() ? &g.candidates[g.chosen] : nullptr;
    RunRecord rec = tune_record(o, lp, detailed);
    if (chosen) rec.method = method_title(static_cast<ReductionMethod>(chosen->method));
    std::size_t simulations = ncase * (1 + g.candidates.size());

    if (!chosen) {
        const GraphCandidate& smallest = g.candidates[g.at_smallest_factor];
        commit_output(f, rec);
        std::fprintf(stderr, "tamvoro: tune: no tolerance gives a mechanism within the limits; even at %s, %s in case %s "
                             "has an error of %s\n",
                     rounded(smallest.factor).c_str(), smallest.result.worst_species.c_str(),
                     smallest.result.worst_case.c_str(), rounded(smallest.result.worst).c_str());
        return 1;
    }
    const ReductionMethod chosen_method = static_cast<ReductionMethod>(chosen->method);
    const ReduceSettings s = settings_at(base, chosen_method, chosen->factor, own);
    const ReduceResult chosen_sets = mechanism_at(chosen->method, chosen->factor);

    // The sensitivity stage, from the chosen graph mechanism.
    const SetResult& graph_result = chosen->result;
    const SetResult* final_result = &graph_result;
    StageResult stage;
    StageTime stage_time;
    double t_stage = 0;
    if (staged) {
        const auto s0 = clock::now();
        StageSettings ss;
        ss.fixed = fixed_species(lp, in, base);
        ss.max_species = o.max_species;
        ss.threads = cluster::jobs_in_flight(threads);
        std::size_t made = 0;
        ss.on_trial = [&](const StageTrial& t) {
            progress("stage: step " + std::to_string(t.step) + ", trial " + std::to_string(++made) + ": " +
                     std::to_string(t.result.species) + " species, worst error " + shortest(t.result.worst));
        };
        stage = sensitivity_stage(graph_result, ss, [&](const SpeciesSet& set) {
            return validate_set(cx, s, chosen_sets, set, stage_time);
        });
        if (o.max_species == 0) {
            // The trials that pass, then the graph mechanism, in the choice's order.
            std::vector<const SetResult*> results;
            for (const StageTrial& t : stage.trials) results.push_back(&t.result);
            std::vector<std::size_t> order = choice_order(results);
            order.push_back(stage.trials.size());
            auto result_of = [&](std::size_t k) -> const SetResult& {
                return k < stage.trials.size() ? stage.trials[k].result : graph_result;
            };
            const auto pick = confirmed(
                order,
                [&](const TuneContext& t, std::size_t k) {
                    return validate_set(t, s, chosen_sets, result_of(k).kept, stage_time);
                },
                [&](std::size_t k) { return result_of(k).species; });
            if (pick) stage.chosen = *pick;
        }
        if (stage.chosen < stage.trials.size()) final_result = &stage.trials[stage.chosen].result;
        write_output_file(f, "stage.csv", stage_csv(in, graph_result, stage));
        t_stage = seconds_since(s0);
        progress("");
        if (tty) std::fprintf(stderr, "\r\033[K");
    }
    const ReduceResult final_sets = within_set(in, chosen_sets, final_result->kept);
    const std::string then =
        staged ? "the sensitivity stage took away " + std::to_string(graph_result.species - final_result->species) +
                     " species (worst error " + percent(final_result->worst) + ")"
               : std::string();
    const skeletal::SkeletalResult sk = skeletal_of(lp, in, s, final_sets, then);
    for (const auto& file : sk.files) write_output_file(f, file.name, file.text);
    // decisions.csv and coefficients.csv as reduce writes them, with the
    // stage's removals.
    const ReduceResult full = within_set(in, reduce_datasets(in, s, threads), final_result->kept);
    std::vector<std::string> warnings;
    write_output_file(f, "decisions.csv",
                      decisions_csv(lp, in, s, full, sk, warnings, staged ? stage_reasons(in, graph_result, stage)
                                                                          : std::vector<std::string>{}));
    for (const auto& w : warnings) std::fprintf(stderr, "tamvoro: warning: %s\n", w.c_str());
    write_output_file(f, "coefficients.csv", coefficients_csv(lp, in, s, full));
    LoadedProject skel;
    std::vector<box::CaseResult> sr;
    std::vector<SpeciesError> errors;
    Diagnostics ds;
    if (validate_files(cx, sk, threads, skel, sr, errors, ds, nullptr, true)) {
        write_validation(f, "validate/", lp, threads, skel, sr, errors);
        for (std::size_t c = 0; c < sr.size() && c < rec.cases.size(); ++c)
            if (!sr[c].failed) rec.cases[c].skeletal_seconds = sr[c].stats.seconds_total;
    }
    // The chosen mechanism lacks some species of the project by design: only
    // its errors are news.
    for (const auto& d : ds)
        if (d.severity == Severity::error) std::fprintf(stderr, "%s\n", format_diagnostic(d).c_str());

    // The chosen mechanism's cases, and the detailed ones again for its
    // validation files.
    const std::size_t trial_simulations = stage.trials.size() * ncase;
    simulations += trial_simulations + 2 * ncase;
    // The check at tighter tolerances: its detailed cases and each mechanism it validated.
    if (lp_tight) simulations += ncase * (1 + tight_validations);
    rec.simulations = static_cast<long>(simulations);
    rec.trial_simulations = static_cast<long>(trial_simulations);
    rec.stage_trials = static_cast<long>(stage.trials.size());
    rec.seconds = {{"sampling", t_sample},
                   {"reducing", t_reduce},
                   {"validating_graph", t_validate},
                   {"stage", t_stage},
                   {"stage_simulating_summed", stage_time.simulating},
                   {"stage_making_summed", stage_time.making}};
    commit_output(f, rec);
    // The result on standard output; where the time went is for the
    // terminal.
    std::printf("%s: %s at tolerance %s", f.final_dir.c_str(), method_title(chosen_method), rounded(chosen->factor).c_str());
    if (staged) std::printf(" (%d species), then the sensitivity stage", graph_result.species);
    std::printf(": %d of %d species, %d of %d reactions; worst error %s (%s in %s)\n", final_result->species, in.nspec,
                final_result->reactions, in.nreac, percent(final_result->worst).c_str(),
                final_result->worst_species.c_str(), final_result->worst_case.c_str());
    std::fputs(membership_summary(errors, lp.project).c_str(), stdout); // ensembles: training and held-out apart
    std::fprintf(stderr, "tamvoro: %zu simulations; %.2f s sampling, %.2f s reducing, %.2f s validating", simulations,
                 t_sample, t_reduce, t_validate);
    if (staged)
        std::fprintf(stderr,
                     "; the stage: %zu trials of %zu simulations in %.2f s (summed over threads: %.2f s simulating, "
                     "%.2f s writing and reading mechanisms)",
                     stage.trials.size(), ncase, t_stage, stage_time.simulating, stage_time.making);
    std::fprintf(stderr, "; on %d thread%s\n", threads, threads == 1 ? "" : "s");
    if (o.max_species > 0 && !stage.size_reached)
        std::fprintf(stderr,
                     "tamvoro: tune: no mechanism of at most %d species: targets, keep and validation species stay; "
                     "the smallest found has %d\n",
                     o.max_species, final_result->species);
    if (o.max_species > 0 && !final_result->pass)
        std::fprintf(stderr, "tamvoro: tune: the chosen mechanism is over the error limits: %s in case %s has an error of %s\n",
                     final_result->worst_species.c_str(), final_result->worst_case.c_str(),
                     percent(final_result->worst).c_str());
    return 0;
}

} // namespace tv::workflow
