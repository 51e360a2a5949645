#include "search/tune_validation.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "simulation/ensemble_errors.hpp"
#include "search/reduce_files.hpp"
#include "util/file.hpp"
#include "util/number_format.hpp"
#include "util/signal_cleanup.hpp"
#include "util/stop.hpp"
#include "util/temp_folder.hpp"

namespace fs = std::filesystem;

namespace tv::workflow {

namespace {

SpeciesSet set_of(const ReduceResult& r)
{
    SpeciesSet set;
    for (int a = 1; a <= static_cast<int>(r.kept_species.size()); ++a) set.push_back(r.kept_species(a) == 1 ? 1 : 0);
    return set;
}

} // namespace

void remove_stale_tune_folders() { remove_stale_temp_folders(tune_folder_prefix); }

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
                    double* simulating, bool keep_results)
{
    const TempFolder folder_made = make_temp_folder(tune_folder_prefix);
    const std::string& tmpl = folder_made.path;
    MechanismFiles m;
    for (const auto& f : sk.files) {
        const std::string p = (fs::path(tmpl) / f.name).string();
        without_signal_cleanup([&] { create_new(p, f.text, "exists already"); });
        m.files.emplace_back(p, f.text);
    }
    // An included file is read through its includer.
    if (m.files.size() == 1 || cx.lp.project.mechanism.size() == m.files.size())
        for (const auto& f : m.files) m.given.push_back(f.first);
    else
        m.given = {m.files.front().first};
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
        read = load_project(cx.project, m.given, skel, ds);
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

ReduceResult within_reactions(const ReductionInput& in, const ReduceResult& mechanism, const ItemSet& reactions)
{
    ReduceResult r = mechanism;
    r.kept_species.assign(in.nspec, 0);
    for (int k = 1; k <= in.nreac; ++k) {
        const bool kept = mechanism.kept_reactions(k) == 1 && reactions[static_cast<std::size_t>(k - 1)];
        r.kept_reactions(k) = kept ? 1 : 0;
        if (kept)
            for (int sp : in.species_of(k)) r.kept_species(sp) = 1;
    }
    return r;
}

ItemSet reactions_of(const ReduceResult& r)
{
    ItemSet set;
    for (int k = 1; k <= static_cast<int>(r.kept_reactions.size()); ++k) set.push_back(r.kept_reactions(k) == 1);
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

namespace {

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

} // namespace

// One candidate of the graph search validated, on cx.threads. One that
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
    if (has_error(sk.warnings))
        failure = "cannot be written";
    else if (!validate_files(cx, sk, cx.threads, skel, sr, errors, ds))
        failure = "cannot be read";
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

// The sweep of the factors: of the targets' own tolerances when they have them.
std::vector<double> sweep_of(const ReduceSettings& base, bool own_tolerances)
{
    std::vector<double> own;
    if (own_tolerances)
        for (const auto& t : base.targets)
            if (!t.keep) own.push_back(t.tolerance);
    return tolerance_sweep(own_tolerances ? sweep_top(own) : 1.0);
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

namespace {

// A stage's trial of a mechanism, its time counted from t0.
SetResult validate_mechanism(const TuneContext& cx, const ReduceSettings& s, const ReduceResult& r, StageTime& time,
                             std::chrono::steady_clock::time_point t0)
{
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
    if (has_error(sk.warnings))
        failure = "cannot be written: " + first_error(sk.warnings);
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
        ++time.simulated;
    }
    return set_result(cx.lp, cx.in, r, errors, failure);
}

} // namespace

// One trial of the stage: the set's mechanism written and validated as the
// graph mechanisms are, on cx.threads. Why it could not be simulated, when
// it could not, goes with it.
SetResult validate_set(const TuneContext& cx, const ReduceSettings& s, const ReduceResult& graph, const SpeciesSet& set,
                       StageTime& time)
{
    const auto t0 = std::chrono::steady_clock::now();
    return validate_mechanism(cx, s, within_set(cx.in, graph, set), time, t0);
}

SetResult validate_reactions(const TuneContext& cx, const ReduceSettings& s, const ReduceResult& of,
                             const ItemSet& reactions, const SpeciesSet& fixed, StageTime& time)
{
    const auto t0 = std::chrono::steady_clock::now();
    const ReduceResult r = within_reactions(cx.in, of, reactions);
    std::string lost;
    for (int a = 1; a <= cx.in.nspec; ++a)
        if (fixed[static_cast<std::size_t>(a - 1)] && of.kept_species(a) == 1 && r.kept_species(a) != 1)
            lost += (lost.empty() ? "" : " ") + cx.in.names(a);
    SetResult res = lost.empty() ? validate_mechanism(cx, s, r, time, t0)
                                 : set_result(cx.lp, cx.in, r, {}, "takes away the last reaction of " + lost);
    res.kept = reactions;
    return res;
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

} // namespace tv::workflow
