// `tamvoro validate` and `tamvoro tune`: the skeletal mechanism against the
// detailed one under the project's cases, and the smallest skeletal
// mechanism within the error limits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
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
#include "workflow/distributed.hpp"
#include "workflow/ensemble_errors.hpp"
#include "workflow/output_folder.hpp"
#include "workflow/reduce.hpp"
#include "workflow/reduce_files.hpp"
#include "workflow/reduction_input.hpp"
#include "workflow/simulation.hpp"
#include "workflow/tune_search.hpp"
#include "workflow/validate.hpp"
#include "workflow/workflow_commands.hpp"

#ifndef TAMVORO_VERSION
#define TAMVORO_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace tv::workflow {

namespace {

std::vector<std::string> case_names(const LoadedProject& lp)
{
    std::vector<std::string> n;
    for (const auto& c : lp.project.cases) n.push_back(c.name);
    return n;
}

// The validation folder's files: the table's CSV and both time series.
void write_validation(OutputFolder& f, const std::string& prefix, const LoadedProject& det,
                      const std::vector<box::CaseResult>& dr, const LoadedProject& skel,
                      const std::vector<box::CaseResult>& sr, const std::vector<SpeciesError>& errors)
{
    // The files go through the staging folder of f, so they appear in the final one only at
    // commit. dr and sr are indexed by the detailed project's cases: both must hold one result per
    // case, in that order.
    write_output_file(f, prefix + "validation.csv", validation_csv(errors));
    if (const std::string m = members_csv(errors, det.project); !m.empty())
        write_output_file(f, prefix + "members.csv", m); // an ensemble's members, training and held out
    for (std::size_t c = 0; c < det.project.cases.size(); ++c) {
        const auto& cs = det.project.cases[c];
        write_output_file(f, prefix + "detailed/" + cs.name + ".csv", concentrations_csv(det, cs, dr[c]));
        write_output_file(f, prefix + "skeletal/" + cs.name + ".csv", concentrations_csv(skel, cs, sr[c]));
    }
}

// One tried tolerance.
struct Trial {
    // Several trials may share one Candidate, because neighbouring tolerances often keep the same
    // species. The counts are stored here too, so that a trial can be listed without its
    // candidate.
    ReductionMethod method{};
    double factor = 0;
    int species = 0, reactions = 0;
    std::size_t set = 0; // index of its distinct species set
};

// One distinct skeletal mechanism, validated once.
struct Candidate {
    // The factor is that of the first trial to reach this set; later trials with the same set do
    // not change it. pass and worst mean nothing until evaluate has set validated: before that a
    // candidate stands as failing with an error of 1.
    ReductionMethod method{};
    ReduceResult sets;
    double factor = 0;
    int species = 0, reactions = 0;
    bool validated = false, pass = false;
    double worst = 1;
    std::string worst_species, worst_case;
    std::vector<SpeciesError> errors;
};

// References only, so the options, project, reduction input and detailed results must outlive it.
// The validating threads share one context and only read through it. tune_command makes it after
// the datasets are filled in and the detailed runs are known to have succeeded.
struct TuneContext {
    const WorkflowOptions& o;
    const LoadedProject& lp;
    const ReductionInput& in;
    const std::vector<box::CaseResult>& detailed;
};

// Simulates a skeletal mechanism's files under the project's cases; its
// errors against the detailed results. The files are read back as a user
// would read them, from a folder of their own.
// simulating: the seconds spent in the simulations added to it.
bool validate_files(const TuneContext& cx, const skeletal::SkeletalResult& sk, int threads, LoadedProject& skel,
                    std::vector<box::CaseResult>& sr, std::vector<SpeciesError>& errors, Diagnostics& ds,
                    double* simulating = nullptr)
{
    std::string tmpl = (fs::temp_directory_path() / "tamvoro-tune-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) fail_file(fs::temp_directory_path().string(), "cannot create a folder in it");
    struct Remove {
        std::string d;
        ~Remove()
        {
            // Takes the folder off the signal list only after removing it, so that a signal during
            // the removal still finds it listed. The error code keeps the destructor from throwing
            // when the removal fails.
            std::error_code ec;
            fs::remove_all(d, ec);
            keep_on_signal(d);
        }
    } remove{tmpl};
    // From here until the destructor runs, a signal that ends the process removes the folder too;
    // destructors do not run in that case.
    remove_on_signal(tmpl);
    std::vector<std::string> files;
    for (const auto& f : sk.files) {
        const std::string p = (fs::path(tmpl) / f.name).string();
        create_new(p, f.text, "exists already");
        files.push_back(p);
    }
    // An included file is read through its includer.
    std::vector<std::string> top;
    // With one file, or as many files as the project names, each is given to the reader. Otherwise
    // some are included by others, and only the first is given: a project naming one file that
    // includes two yields three files here, of which just the first is passed.
    if (files.size() == 1 || cx.lp.project.mechanism.size() == files.size()) top = files;
    else top = {files.front()};
    // False means that the mechanism could not be read. ds then says why, and sr and errors are
    // left untouched; callers must not take empty errors for a pass.
    if (!load_project(cx.o.project, top, skel, ds)) return false;
    const auto t0 = std::chrono::steady_clock::now();
    // On one thread (a candidate among the many validated at once, or a run
    // of one thread): its cases as one job, so that another rank reads the
    // mechanism once, and of their results only the outputs, which the
    // errors and the files written are made of.
    sr = threads == 1 ? simulate_on_one_slot(skel, ResultParts{.output_rates = false, .samples = false})
                      : simulate_all(skel, threads);
    // Only the simulations are timed; writing and reading the files lie outside t0. The value is
    // added, not set, so the caller starts it at 0.
    if (simulating) *simulating += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    errors = validation_errors(cx.lp, cx.detailed, skel, sr);
    return true;
}

void evaluate(Candidate& c, const std::vector<SpeciesError>& errors)
{
    c.validated = true;
    c.errors = errors;
    c.pass = true;
    c.worst = 0;
    for (const auto& e : errors) {
        if (!e.pass()) c.pass = false;
        // With >= an error of 0 still names a species and a case although worst starts at 0. On a
        // tie the later entry is named.
        if (e.error >= c.worst) {
            c.worst = e.error;
            c.worst_species = e.species;
            c.worst_case = e.case_name;
        }
    }
}

// Gives a copy of base with each target's tolerance at this factor. With own tolerances the factor
// scales them, so 0.1 at factor 0.5 becomes 0.05; without, the factor is itself the tolerance,
// here 0.5. Species marked keep hold theirs, since they stay at any factor.
ReduceSettings settings_at(const ReduceSettings& base, double factor, bool own_tolerances)
{
    ReduceSettings s = base;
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
    // Starts from a copy so that the graph result, which is shared by the trials running at once,
    // is never changed. Species are numbered from 1 in the reduction and from 0 in a SpeciesSet,
    // hence the a - 1.
    ReduceResult r = graph;
    auto in_set = [&](int a) { return set[static_cast<std::size_t>(a - 1)] != 0; };
    for (int a = 1; a <= in.nspec; ++a)
        if (!in_set(a)) r.selected(a) = 0;
    // Kept species are rebuilt from the reactions that remain. If A and B are in the set, C is
    // not, and B occurs only in B + C, that reaction goes and B goes with it although the set
    // holds it; the result can thus be smaller than the set.
    r.kept_species.assign(in.nspec, 0);
    for (int k = 1; k <= in.nreac; ++k) {
        // A reaction the graph dropped never comes back, even when all its species are in the set.
        bool all = graph.kept_reactions(k) == 1;
        for (int sp : in.species_of(k)) all = all && in_set(sp);
        r.kept_reactions(k) = all ? 1 : 0;
        if (all)
            for (int sp : in.species_of(k)) r.kept_species(sp) = 1;
    }
    return r;
}

// The reverse of the numbering step in within_set: species a goes to element a - 1, as 1 when kept
// and 0 otherwise.
SpeciesSet set_of(const ReduceResult& r)
{
    SpeciesSet set;
    for (int a = 1; a <= static_cast<int>(r.kept_species.size()); ++a) set.push_back(r.kept_species(a) == 1 ? 1 : 0);
    return set;
}

// What the stage needs of a mechanism's validation; its species counted as
// every count of a skeletal mechanism counts them.
SetResult set_result(const LoadedProject& lp, const ReductionInput& in, const ReduceResult& r,
                     const std::vector<SpeciesError>& errors, const std::string& failure)
{
    SetResult res;
    // The set as it came out of within_set, which may hold fewer species than the one that was
    // asked for.
    res.kept = set_of(r);
    const Vec1<int> declared = declared_batch_species(lp, in, r);
    // The flags are 0 or 1, so their sum is the count. declared_batch_species is used instead of
    // the kept flags, just as trial_at does, so that the sizes of the graph and the stage can be
    // compared.
    for (int a = 1; a <= in.nspec; ++a) res.species += declared(a);
    for (int k = 1; k <= static_cast<int>(r.kept_reactions.size()); ++k) res.reactions += r.kept_reactions(k);
    res.failure = failure;
    res.pass = failure.empty();
    // No errors means nothing was measured, and worst is then 1 instead of a perfect 0. With
    // errors it starts at 0 and the loop raises it, as in evaluate. A failure text makes the
    // result fail whatever the errors are, for instance when one case broke off but the others
    // agree well.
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

// Where the stage's time goes, summed over the threads.
struct StageTime {
    // The mutex guards the two sums, which several trials may add to at once. Being sums over
    // threads, they can exceed the time that passed: four trials of 2 s side by side add 8 s in
    // all.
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
    // The first diagnostic that is an error, passing over warnings. The plain word at the end
    // keeps the failure text from being empty, which set_result would read as success.
    auto first_error = [](const Diagnostics& d) {
        for (const auto& e : d)
            if (e.severity == Severity::error) return format_diagnostic(e);
        return std::string("error");
    };
    // Each step runs only when the one before it went well. A mechanism with errors is never
    // written, and the cases are looked through only after they were simulated; the first failed
    // case is the one named.
    if (has_error(sk.warnings)) failure = "cannot be written: " + first_error(sk.warnings);
    else if (!validate_files(cx, sk, 1, skel, sr, errors, ds, &simulating)) failure = "cannot be read: " + first_error(ds);
    else
        for (std::size_t c = 0; c < sr.size(); ++c)
            if (sr[c].failed) {
                failure = "case " + cx.lp.project.cases[c].name + " failed at t = " + shortest(sr[c].fail_time) +
                          " s: " + sr[c].message;
                break;
            }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    {
        // Locked only for the sums, after the simulations are done, so trials do not wait for each
        // other while they work. All time outside the simulations counts as making: 5 s in total
        // with 3 s of simulating adds 2 s.
        std::lock_guard<std::mutex> lock(time.m);
        time.simulating += simulating;
        time.making += total - simulating;
    }
    return set_result(cx.lp, cx.in, r, errors, failure);
}

// Joins the names with single spaces. The stage numbers species from 0 and in.names from 1, hence
// i + 1; an empty list gives an empty field.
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
    // Name and failure fields go through csv_field, since a message may hold a comma or a quote
    // that would otherwise shift the columns.
    auto row = [&](int step, const std::vector<int>& removed, const SetResult& r, bool accepted, bool chosen) {
        csv += std::to_string(step) + "," + csv_field(names_of(in, removed)) + "," + std::to_string(r.species) + "," +
               std::to_string(r.reactions) + "," + shortest(r.worst) + "," + csv_field(r.worst_species) + "," +
               csv_field(r.worst_case) + "," + (r.pass ? "1" : "0") + "," + (accepted ? "1" : "0") + "," +
               (chosen ? "1" : "0") + "," + csv_field(r.failure) + "\n";
    };
    // A chosen index equal to the number of trials means that no trial was chosen and the start
    // stands. So exactly one row is marked as chosen, be it this one or a trial's.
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
    // One entry per species, numbered from 0. An entry stays empty for a species that was not in
    // the start or is still in the chosen set, and all stay empty when the start itself was
    // chosen.
    std::vector<std::string> reasons(static_cast<std::size_t>(in.nspec));
    if (st.chosen >= st.trials.size()) return reasons;
    const SpeciesSet& chosen = st.trials[st.chosen].result.kept;
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (!start.kept[i] || chosen[i]) continue;
        const int by = st.removed_by[i];
        // With trial 5 chosen, a species removed by trial 2 is given trial 2's error. One marked
        // with trial 7, or with -1 for none, was not taken away before the chosen trial, so trial
        // 5's own error is given.
        const std::size_t t = by >= 0 && static_cast<std::size_t>(by) < st.chosen ? static_cast<std::size_t>(by) : st.chosen;
        reasons[i] = "removed by the sensitivity stage: worst error " + shortest(st.trials[t].result.worst) + " when removed";
    }
    return reasons;
}

} // namespace

// When the project's mechanism is split into files and fewer skeletal files
// are given, the one message that says which are missing (empty when the
// files given may well be whole): the reader would name every species of
// a missing file instead, and a species file alone validates as a
// mechanism without reactions. A skeletal file stands for a file of the
// project by its own name or the name reduce gives it, skeletal_<name>.
std::string missing_split_files(const project::Project& p, const std::vector<std::string>& given, bool unreadable)
{
    // As many files as the project has, or more, leaves nothing to miss; no files at all is not a
    // split mechanism given in part.
    if (given.empty() || given.size() >= p.mechanism.size()) return {};
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (const auto& g : given) names.push_back(fs::path(g).filename().string());
    // Missing files are looked for beside the first file given: the suggested paths are built from
    // its folder, without a check that they exist.
    const fs::path dir = fs::path(given.front()).parent_path();
    // The suggested names follow the given ones. As soon as one given file bears the project's own
    // file name the prefix is dropped for all the suggestions.
    std::string prefix = "skeletal_";
    std::vector<int> match; // per project file: the given file for it, or -1
    for (const auto& m : p.mechanism) {
        const std::string b = fs::path(m).filename().string();
        // Only file names are compared, so the skeletal files may lie in another folder than the
        // project's.
        const auto it = std::find_if(names.begin(), names.end(),
                                     [&](const std::string& n) { return n == b || n == "skeletal_" + b; });
        match.push_back(it == names.end() ? -1 : static_cast<int>(it - names.begin()));
        if (it != names.end() && *it == b) prefix.clear();
    }
    // When no given name matches and the files could be read, they may be a whole mechanism under
    // other names, so nothing is said. When they could not be read the message is given even
    // without a match, and lists every file as missing.
    if (!unreadable && std::all_of(match.begin(), match.end(), [](int i) { return i < 0; })) return {};
    std::string missing, order, all;
    // For a project of a.spc and b.eqn with only out/skeletal_a.spc given, missing becomes
    // "out/skeletal_b.eqn" and order names both files, a first. order follows the project's list
    // and not the order in which the files were given, so it can be used as a command line as it
    // stands.
    for (std::size_t i = 0; i < p.mechanism.size(); ++i) {
        const std::string b = fs::path(p.mechanism[i]).filename().string();
        all += (all.empty() ? "" : ", ") + b;
        if (match[i] >= 0) {
            order += " --skeletal " + given[static_cast<std::size_t>(match[i])];
            continue;
        }
        const std::string guess = (dir / (prefix + b)).string();
        missing += (missing.empty() ? "" : ", ") + guess;
        order += " --skeletal " + guess;
    }
    return "the project's mechanism is split in " + std::to_string(p.mechanism.size()) + " files (" + all + ") and " +
           std::to_string(given.size()) + " skeletal " + (given.size() == 1 ? "file is" : "files are") +
           " given: " + (missing.empty() ? "give the others" : "missing " + missing) +
           "; give each with its own --skeletal, in the project's order:" + order;
}

// Returns 2 when the input cannot be used, 1 when a detailed case failed or an error is over its
// limit, and 0 otherwise. The result folder is put in place for both 0 and 1, so the tables behind
// a failed validation can be read.
int validate_command(const WorkflowOptions& o)
{
    LoadedProject lp, skel;
    Diagnostics ds;
    if (!load_project(o.project, {}, lp, ds)) {
        print_diagnostics(stderr, ds);
        return 2;
    }
    // Kept apart from the project's own diagnostics so that they can be dropped: if files of a
    // split mechanism are missing, that one message replaces everything the reader had to say
    // about the skeletal files.
    Diagnostics sds;
    const bool read = load_project(o.project, o.mechanism, skel, sds);
    if (const std::string why = missing_split_files(lp.project, o.mechanism, !read); !why.empty()) {
        {
            print_diagnostics(stderr, ds);
            std::fprintf(stderr, "tamvoro: %s\n", why.c_str());
            return 2;
        }
    }
    ds.insert(ds.end(), sds.begin(), sds.end());
    print_diagnostics(stderr, ds);
    if (has_error(ds)) return 2;
    if (lp.project.validation.species.empty()) {
        std::fprintf(stderr, "tamvoro: %s: validation.species: name the species to validate (or reduction.targets)\n",
                     lp.project.path.c_str());
        return 2;
    }
    const std::string root = o.output.empty() ? lp.project.output : o.output;
    // Taken before the simulations, so that a folder holding an earlier result is refused at once
    // and not after the long part. From here each early return or exception removes the staging
    // folder through the guard.
    OutputFolder f = begin_output(root, "validate", o.force);
    OutputGuard guard{f};
    const int threads = thread_count();
    const std::vector<box::CaseResult> dr = simulate_all(lp, threads), sr = simulate_all(skel, threads);
    bool detailed_failed = false;
    for (std::size_t c = 0; c < dr.size(); ++c) {
        if (dr[c].failed) report_failure(lp.project.cases[c].name, dr[c], "detailed mechanism, ");
        if (sr[c].failed) report_failure(lp.project.cases[c].name, sr[c], "skeletal mechanism, ");
        detailed_failed = detailed_failed || dr[c].failed;
    }
    const std::vector<SpeciesError> errors = validation_errors(lp, dr, skel, sr);
    std::fputs(validation_table(errors, case_names(lp), lp.project.validation.skip).c_str(), stdout);
    std::fputs(membership_summary(errors, lp.project).c_str(), stdout); // ensembles: training and held-out apart
    write_validation(f, "", lp, dr, skel, sr, errors);
    RunRecord rec = run_record(o.command_line, o.project, lp);
    // The skeletal files are recorded beside the detailed ones, so a later change to either is
    // seen when the hashes are compared.
    rec.mechanism.insert(rec.mechanism.end(), skel.mechanism.files.begin(), skel.mechanism.files.end());
    for (std::size_t c = 0; c < dr.size(); ++c) {
        // The detailed mechanism's failure first, else the skeletal one's.
        rec.cases.push_back(outcome_of(lp.project.cases[c].name, dr[c].failed ? dr[c] : sr[c]));
        rec.cases.back().seconds = dr[c].stats.seconds_total;
        rec.cases.back().units = project::units_name(lp.project.cases[c].units);
        if (!dr[c].failed && !sr[c].failed) rec.cases.back().skeletal_seconds = sr[c].stats.seconds_total;
    }
    rec.skip = lp.project.validation.skip;
    commit_output(f, rec);
    // Tested before the errors: a reference that broke off makes the validation a failure whatever
    // the errors say.
    if (detailed_failed) return 1;
    return std::all_of(errors.begin(), errors.end(), [](const SpeciesError& e) { return e.pass(); }) ? 0 : 1;
}

// Searches in two passes. Each method is reduced over a sweep of tolerances, the distinct
// mechanisms are validated, and the interval where passing turns to failing is refined; the
// smallest passing one is then cut further by the sensitivity stage, unless the stage is "graph".
// Returns 2 for unusable input, 1 when a detailed case or a reduction fails or nothing passes, and
// 0 once a mechanism is in place.
int tune_command(const WorkflowOptions& o)
{
    LoadedProject lp;
    if (!load_reporting(o.project, {}, lp)) return 2;
    std::vector<ReductionMethod> methods;
    // Methods from the command line replace the project's own; they are not added to it.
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
    // A species limit is met by taking species away in the stage; the sweep alone has no means to
    // aim at a count.
    if (o.stage == "graph" && o.max_species > 0) {
        std::fprintf(stderr, "tamvoro: tune: --species needs the sensitivity stage, not --stage graph\n");
        return 2;
    }
    const auto& cases = lp.project.cases;
    // The datasets for the reduction are made from the samples, so without sample times in at
    // least one case there would be nothing to reduce on.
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
        // The carriage return writes over the line before, and the escape clears what a longer one
        // left behind. Messages printed in between start with a line feed for the same reason.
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
    const std::vector<box::CaseResult> detailed = simulate_all(lp, threads);
    for (std::size_t c = 0; c < detailed.size(); ++c) {
        // The detailed results are the reference for every candidate, so one failed case ends the
        // command before any reduction.
        if (detailed[c].failed) {
            if (tty) std::fputc('\n', stderr);
            report_failure(lp.project.cases[c].name, detailed[c]);
            return 1;
        }
        for (const std::string& w : early_loss_warnings(lp, c, detailed[c]))
            std::fprintf(stderr, "%stamvoro: warning: %s\n", tty ? "\n" : "", w.c_str());
        if (cases[c].holdout) continue; // an ensemble's held-out member: validated, never reduced on
        for (std::size_t d = 0; d < detailed[c].samples.size(); ++d)
            in.datasets.push_back(dataset_of_state(lp.chemistry, in, detailed[c].samples[d], static_cast<int>(c) + 1,
                                                   static_cast<int>(d) + 1));
    }
    t_sample = seconds_since(t0);
    const TuneContext cx{o, lp, in, detailed};

    std::vector<Trial> trials;
    std::vector<Candidate> candidates;
    // Two tolerances that keep the same species share one validation. The method is part of the
    // key, so the same set found by two methods makes two candidates.
    std::map<std::pair<int, std::vector<int>>, std::size_t> seen; // (method, kept species) -> candidate
    // One result per method, filled by reduce_datasets before the first trial of that method;
    // trial_at then only selects from it.
    std::vector<ReduceResult> computed(methods.size());
    std::vector<double> own_tolerances;
    if (own)
        for (const auto& t : base.targets)
            if (!t.keep) own_tolerances.push_back(t.tolerance);
    // With own tolerances the sweep holds factors and its top is derived from them; otherwise it
    // holds the tolerances themselves, with 1.0 as the top.
    const std::vector<double> sweep = tolerance_sweep(own ? sweep_top(own_tolerances) : 1.0);

    // Adds one trial, and a candidate only when its species set is new. Nothing is simulated here:
    // the candidate waits for validate_pending. computed[mi] must be filled in first.
    auto trial_at = [&](std::size_t mi, double factor) {
        ReduceSettings s = settings_at(base, factor, own);
        s.method = methods[mi];
        ReduceResult r = select_at(in, s, computed[mi]);
        Trial t;
        t.method = methods[mi];
        t.factor = factor;
        const Vec1<int> declared = declared_batch_species(lp, in, r);
        for (int a = 1; a <= in.nspec; ++a) t.species += declared(a);
        for (int k = 1; k <= in.nreac; ++k) t.reactions += r.kept_reactions(k);
        // The key copies the kept species, and the counts above are taken, before r is moved into
        // the candidate.
        const auto key = std::make_pair(static_cast<int>(methods[mi]), r.kept_species.v);
        auto it = seen.find(key);
        if (it == seen.end()) {
            Candidate c;
            c.method = methods[mi];
            c.sets = std::move(r);
            c.factor = factor;
            c.species = t.species;
            c.reactions = t.reactions;
            it = seen.emplace(key, candidates.size()).first;
            candidates.push_back(std::move(c));
        }
        t.set = it->second;
        trials.push_back(t);
    };
    // Validates every candidate not yet validated, in parallel.
    auto validate_pending = [&]() {
        const auto v0 = clock::now();
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (!candidates[i].validated) pending.push_back(i);
        std::mutex m;
        std::size_t done = 0;
        ordered_parallel(
            static_cast<int>(pending.size()), cluster::slots(threads),
            [&](int j) {
                // A reference is fine here because candidates does not grow while the parallel
                // loop runs; trial_at is never called from inside it.
                Candidate& c = candidates[pending[static_cast<std::size_t>(j)]];
                ReduceSettings s = settings_at(base, c.factor, own);
                s.method = c.method;
                const skeletal::SkeletalResult sk = skeletal_of(lp, in, s, c.sets);
                LoadedProject skel;
                std::vector<box::CaseResult> sr;
                std::vector<SpeciesError> errors;
                Diagnostics ds;
                // A mechanism that cannot be written or read is not an end to the search. It gets
                // an error of 1.0 for each validation species, under the first case's name, so
                // evaluate has something to judge and tune.csv something to show.
                if (has_error(sk.warnings) || !validate_files(cx, sk, 1, skel, sr, errors, ds)) {
                    {
                        std::lock_guard<std::mutex> lock(m);
                        print_diagnostics(stderr, ds);
                    }
                    // Not a usable mechanism: it fails.
                    for (const auto& v : lp.project.validation.species)
                        errors.push_back({v.name, lp.project.cases.front().name, 1.0, 0, v.tolerance, true});
                }
                {
                    std::lock_guard<std::mutex> lock(m);
                    progress("validating: " + std::to_string(++done) + " of " + std::to_string(pending.size()));
                }
                return errors;
            },
            [&](int j, std::vector<SpeciesError>&& errors) {
                evaluate(candidates[pending[static_cast<std::size_t>(j)]], errors);
            });
        t_validate += seconds_since(v0);
    };

    for (std::size_t mi = 0; mi < methods.size(); ++mi) {
        progress(std::string("reducing: ") + method_key(methods[mi]));
        const auto r0 = clock::now();
        // The datasets are reduced once per method, at the first value of the sweep; each value,
        // the first included, then goes through trial_at, which selects from that result.
        ReduceSettings s = settings_at(base, sweep.front(), own);
        s.method = methods[mi];
        computed[mi] = reduce_datasets(in, s, threads);
        if (!computed[mi].error.empty()) {
            std::fprintf(stderr, "%stamvoro: tune: %s: %s\n", tty ? "\n" : "", method_key(methods[mi]),
                         computed[mi].error.c_str());
            return 1;
        }
        for (double v : sweep) trial_at(mi, v);
        t_reduce += seconds_since(r0);
    }
    // Called once for all methods together, so that the candidates of every method fill the
    // threads side by side.
    validate_pending();
    // Refinement between the largest passing value of the sweep and the
    // next one, which failed.
    for (std::size_t mi = 0; mi < methods.size(); ++mi) {
        // The factors can be compared with == because trial_at stored the very value taken from
        // the sweep. The flags line up with the sweep's values.
        std::vector<char> passed(sweep.size(), 0);
        for (std::size_t i = 0; i < sweep.size(); ++i)
            for (const auto& tr : trials)
                if (tr.method == methods[mi] && tr.factor == sweep[i]) passed[i] = candidates[tr.set].pass;
        const auto interval = refinement_interval(sweep, passed);
        // No interval means there is nothing between a pass and a failure to look into for this
        // method.
        if (!interval) continue;
        // Each step needs its verdict before the next factor can be picked, so it is validated on
        // its own. A factor that leads to a known set simulates nothing and takes over the verdict
        // already there.
        refine(interval->first, interval->second, 4, [&](double factor) {
            trial_at(mi, factor);
            validate_pending();
            // The last trial is the one trial_at has just added; its set may be an older
            // candidate.
            return candidates[trials.back().set].pass;
        });
    }
    progress("");
    if (tty) std::fprintf(stderr, "\r\033[K");

    // The smallest passing mechanism of all those tried.
    std::vector<CandidateSize> sizes;
    for (const auto& c : candidates) sizes.push_back({c.species, c.reactions, c.pass});
    // An index past the end says that no candidate passes.
    const std::size_t chosen_at = choose_smallest(sizes);
    // The pointer stays valid because no candidate is added after this point.
    const Candidate* chosen = chosen_at < candidates.size() ? &candidates[chosen_at] : nullptr;

    std::string csv = "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen\n";
    std::vector<Trial> ordered = trials;
    // Sorts a copy, as trials stays in the order tried. The stable sort keeps that order for a
    // factor that was tried twice.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Trial& a, const Trial& b) {
        return a.method != b.method ? a.method < b.method : a.factor < b.factor;
    });
    bool chosen_marked = false;
    for (const auto& t : ordered) {
        const Candidate& c = candidates[t.set];
        // Several rows can share the chosen candidate. The mark goes to the row with the factor
        // that first reached it, and chosen_marked keeps it to one row when that factor occurs
        // twice.
        const bool is_chosen = &c == chosen && !chosen_marked && t.factor == c.factor;
        chosen_marked = chosen_marked || is_chosen;
        csv += std::string(method_key(t.method)) + "," + shortest(t.factor) + "," + std::to_string(t.species) + "," +
               std::to_string(t.reactions) + "," + shortest(c.worst) + "," + c.worst_species + "," + c.worst_case +
               "," + (c.pass ? "1" : "0") + "," + (is_chosen ? "1" : "0") + "\n";
    }
    write_output_file(f, "tune.csv", csv);
    RunRecord rec = run_record(o.command_line, o.project, lp);
    for (std::size_t c = 0; c < detailed.size(); ++c) {
        rec.cases.push_back(outcome_of(lp.project.cases[c].name, detailed[c]));
        rec.cases.back().units = project::units_name(lp.project.cases[c].units);
    }
    if (chosen) rec.method = method_title(chosen->method);
    rec.skip = lp.project.validation.skip;
    {
        const auto& v = lp.project.validation.species;
        // A single limit is recorded only when all species share it: 0.1 and 0.1 gives 0.1, while
        // 0.1 and 0.2 leaves 0. With no species all_of is true without calling front(), and the
        // next line leaves the limit unset.
        const bool one_limit = std::all_of(v.begin(), v.end(), [&](const auto& t) { return t.tolerance == v.front().tolerance; });
        if (!v.empty() && one_limit) rec.error_limit = v.front().tolerance;
    }
    // Counts one simulation per case for the detailed run and for each validated candidate: 3
    // cases and 10 candidates give 3 + 30 = 33.
    std::size_t simulations = detailed.size();
    for (const auto& c : candidates) simulations += c.validated ? detailed.size() : 0;

    if (!chosen) {
        // What fails even at the smallest tolerance.
        const Candidate* smallest = nullptr;
        for (const auto& t : trials)
            if (!smallest || t.factor < smallest->factor) smallest = &candidates[t.set];
        // tune.csv is still put in place, so that the tolerances tried can be looked at after a
        // failure.
        commit_output(f, rec);
        std::fprintf(stderr, "tamvoro: tune: no tolerance gives a mechanism within the limits; even at %s, %s in case %s "
                             "has an error of %s\n",
                     rounded(smallest->factor).c_str(), smallest->worst_species.c_str(), smallest->worst_case.c_str(),
                     rounded(smallest->worst).c_str());
        return 1;
    }
    ReduceSettings s = settings_at(base, chosen->factor, own);
    s.method = chosen->method;

    // The sensitivity stage, from the chosen graph mechanism.
    const SetResult graph_result = set_result(lp, in, chosen->sets, chosen->errors, "");
    // Points to the graph result or, later, into stage.trials. Both must stay as they are until
    // the last message is printed.
    const SetResult* final_result = &graph_result;
    StageResult stage;
    StageTime stage_time;
    double t_stage = 0;
    const bool staged = o.stage != "graph";
    if (staged) {
        const auto s0 = clock::now();
        StageSettings ss;
        // Species the stage may not take away: the targets, those marked keep among them, and
        // those to validate. Without the last, a trial could remove the very species its errors
        // are measured on. Element a - 1 stands for species a.
        ss.fixed.assign(static_cast<std::size_t>(in.nspec), 0);
        for (const auto& t : base.targets) ss.fixed[static_cast<std::size_t>(t.species - 1)] = 1;
        for (const auto& v : lp.project.validation.species)
            for (int a = 1; a <= in.nspec; ++a)
                if (in.names(a) == v.name) ss.fixed[static_cast<std::size_t>(a - 1)] = 1;
        ss.max_species = o.max_species;
        ss.threads = cluster::slots(threads);
        std::size_t made = 0;
        ss.on_trial = [&](const StageTrial& t) {
            progress("stage: step " + std::to_string(t.step) + ", trial " + std::to_string(++made) + ": " +
                     std::to_string(t.result.species) + " species, worst error " + shortest(t.result.worst));
        };
        // Each trial starts again from the chosen graph mechanism and the set it is given, not
        // from the files of an earlier trial. The function may run on several threads at once,
        // which is why stage_time has a lock.
        stage = sensitivity_stage(graph_result, ss, [&](const SpeciesSet& set) {
            return validate_set(cx, s, chosen->sets, set, stage_time);
        });
        // When the stage chose no trial the graph mechanism remains the result.
        if (stage.chosen < stage.trials.size()) final_result = &stage.trials[stage.chosen].result;
        write_output_file(f, "stage.csv", stage_csv(in, graph_result, stage));
        t_stage = seconds_since(s0);
        progress("");
        if (tty) std::fprintf(stderr, "\r\033[K");
    }
    // Without a stage the set is the graph mechanism's own, so both ways go through the same steps
    // from here on.
    const ReduceResult final_sets = within_set(in, chosen->sets, final_result->kept);
    const std::string then =
        staged ? "the sensitivity stage took away " + std::to_string(chosen->species - final_result->species) +
                     " species (worst error " + percent(final_result->worst) + ")"
               : std::string();
    // The files are made anew from the final set, because the trials wrote theirs into folders
    // that are gone by now.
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
    // The final mechanism is validated once more from its files, now on all threads. Candidates
    // and trials kept only their errors, while the validation folder needs the time series as
    // well.
    LoadedProject skel;
    std::vector<box::CaseResult> sr;
    std::vector<SpeciesError> errors;
    Diagnostics ds;
    if (validate_files(cx, sk, threads, skel, sr, errors, ds)) {
        write_validation(f, "validate/", lp, detailed, skel, sr, errors);
        for (std::size_t c = 0; c < sr.size() && c < rec.cases.size(); ++c)
            if (!sr[c].failed) rec.cases[c].skeletal_seconds = sr[c].stats.seconds_total;
    }
    // The chosen mechanism lacks some species of the project by design: only
    // its errors are news.
    for (const auto& d : ds)
        if (d.severity == Severity::error) std::fprintf(stderr, "%s\n", format_diagnostic(d).c_str());

    // The stage adds one simulation per case and trial, and the final validation one more per
    // case. With 3 cases, 10 candidates and 20 trials the total is 33 + 60 + 3 = 96.
    const std::size_t trial_simulations = stage.trials.size() * detailed.size();
    simulations += trial_simulations + detailed.size();
    rec.simulations = static_cast<long>(simulations);
    rec.trial_simulations = static_cast<long>(trial_simulations);
    rec.stage_trials = static_cast<long>(stage.trials.size());
    // The first four are times that passed, the last two are sums over threads; the summed ones
    // can be larger than "stage".
    rec.seconds = {{"sampling", t_sample},
                   {"reducing", t_reduce},
                   {"validating_graph", t_validate},
                   {"stage", t_stage},
                   {"stage_simulating_summed", stage_time.simulating},
                   {"stage_making_summed", stage_time.making}};
    // Put in place before anything is printed, so the folder named on standard output is there
    // when the line appears.
    commit_output(f, rec);
    // The result on standard output; where the time went is for the
    // terminal.
    std::printf("%s: %s at tolerance %s", f.final_dir.c_str(), method_title(chosen->method), rounded(chosen->factor).c_str());
    if (staged) std::printf(" (%d species), then the sensitivity stage", chosen->species);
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
                     stage.trials.size(), detailed.size(), t_stage, stage_time.simulating, stage_time.making);
    std::fprintf(stderr, "; on %d thread%s\n", threads, threads == 1 ? "" : "s");
    // The limit can be out of reach because the fixed species stay. The smallest mechanism found
    // is kept then, and the message gives its size.
    if (o.max_species > 0 && !stage.size_reached)
        std::fprintf(stderr,
                     "tamvoro: tune: no mechanism of at most %d species: targets, keep and validation species stay; "
                     "the smallest found has %d\n",
                     o.max_species, final_result->species);
    // With a species limit the stage may settle on a mechanism over the error limits. It is
    // written all the same and the command returns 0, so this message is what tells.
    if (o.max_species > 0 && !final_result->pass)
        std::fprintf(stderr, "tamvoro: tune: the chosen mechanism is over the error limits: %s in case %s has an error of %s\n",
                     final_result->worst_species.c_str(), final_result->worst_case.c_str(),
                     percent(final_result->worst).c_str());
    return 0;
}

} // namespace tv::workflow
