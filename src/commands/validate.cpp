// `tamvoro validate`: the skeletal mechanism against the detailed one under
// the project's cases. Each case's results are written as they arrive and
// dropped; of the detailed run only what the errors need is kept, so that
// an ensemble's members are never all in memory.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "project/project.hpp"
#include "util/thread_count.hpp"
#include "simulation/distributed.hpp"
#include "simulation/ensemble_errors.hpp"
#include "storage/output_folder.hpp"
#include "simulation/simulation.hpp"
#include "simulation/validate.hpp"
#include "commands/project_options.hpp"
#include "commands/workflow_commands.hpp"

namespace tv::workflow {

// When the project's mechanism is split into files and fewer skeletal files
// are given, the one message that says which are missing (empty when the
// files given may well be whole): the reader would name every species of
// a missing file instead, and a species file alone validates as a
// mechanism without reactions. A skeletal file stands for a file of the
// project by its own name or the name reduce gives it, skeletal_<name>.
std::string missing_split_files(const project::Project& p, const std::vector<std::string>& given, bool unreadable)
{
    if (given.empty() || given.size() >= p.mechanism.size()) return {};
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (const auto& g : given) names.push_back(fs::path(g).filename().string());
    const fs::path dir = fs::path(given.front()).parent_path();
    std::string prefix = "skeletal_";
    std::vector<int> match; // per project file: the given file for it, or -1
    for (const auto& m : p.mechanism) {
        const std::string b = fs::path(m).filename().string();
        const auto it = std::find_if(names.begin(), names.end(),
                                     [&](const std::string& n) { return n == b || n == "skeletal_" + b; });
        match.push_back(it == names.end() ? -1 : static_cast<int>(it - names.begin()));
        if (it != names.end() && *it == b) prefix.clear();
    }
    if (!unreadable && std::all_of(match.begin(), match.end(), [](int i) { return i < 0; })) return {};
    std::string missing, order, all;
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

int validate_command(const ValidateOptions& o)
{
    LoadedProject lp, skel;
    Diagnostics ds;
    if (!load_project(o.project, {}, lp, ds)) {
        print_diagnostics(stderr, ds);
        return 2;
    }
    Diagnostics sds;
    bool read = false;
    {
        // The folders of the skeletal files (reduce's, tune's) held while
        // they are read, so that a --force there does not replace them
        // between one file and the next.
        const std::vector<ReadLock> held = lock_folders_of(o.skeletal);
        read = load_project(o.project, o.skeletal, skel, sds);
    }
    if (const std::string why = missing_split_files(lp.project, o.skeletal, !read); !why.empty()) {
        print_diagnostics(stderr, ds);
        std::fprintf(stderr, "tamvoro: %s\n", why.c_str());
        return 2;
    }
    ds.insert(ds.end(), sds.begin(), sds.end());
    print_diagnostics(stderr, ds);
    if (has_error(ds)) return 2;
    const project::Project& p = lp.project;
    if (p.validation.species.empty()) {
        std::fprintf(stderr, "tamvoro: %s: validation.species: name the species to validate (or reduction.targets)\n",
                     p.path.c_str());
        return 2;
    }
    const std::string root = output_root(o, p.output);
    OutputFolder f = begin_output(root, "validate", o.force);
    OutputGuard guard{f};
    const int threads = o.threads;
    const std::size_t n = p.cases.size();

    // The detailed run: each case written, and its validation species kept.
    std::vector<DetailedSeries> det(n);
    std::vector<CaseOutcome> det_outcome(n);
    bool detailed_failed = false;
    simulate_everywhere(
        lp, threads, [&](std::size_t c) { return simulate_one(lp, c); },
        [&](std::size_t c, box::CaseResult&& r) {
            const project::CaseSpec& cs = p.cases[c];
            report_case(cs.name, r, "detailed mechanism, ");
            detailed_failed = detailed_failed || r.failed;
            write_output_file(f, "detailed/" + cs.name + ".csv", concentrations_csv(lp, cs, r));
            det[c] = detailed_series(lp, c, r);
            det_outcome[c] = outcome_of(cs.name, r);
        },
        0, ResultParts{.output_rates = false, .samples = false}); // validate reads no sample states
    // The skeletal run: each case written and its errors taken.
    std::vector<std::vector<SpeciesError>> per_case(n);
    RunRecord rec = run_record(o.command_line, o.project, lp);
    rec.mechanism.insert(rec.mechanism.end(), skel.mechanism.files.begin(), skel.mechanism.files.end());
    simulate_everywhere(
        skel, threads, [&](std::size_t c) { return simulate_one(skel, c); },
        [&](std::size_t c, box::CaseResult&& r) {
            const project::CaseSpec& cs = p.cases[c];
            report_case(cs.name, r, "skeletal mechanism, ");
            write_output_file(f, "skeletal/" + cs.name + ".csv", concentrations_csv(skel, cs, r));
            per_case[c] = case_errors(lp, c, det[c], skel, r);
            det[c] = {};
            // The detailed mechanism's failure first, else the skeletal one's.
            const CaseOutcome& d = det_outcome[c];
            CaseOutcome out = d.failed ? d : outcome_of(cs.name, r);
            out.seconds = d.seconds;
            out.units = project::units_name(cs.units);
            if (!d.failed && !r.failed) out.skeletal_seconds = r.stats.seconds_total;
            rec.cases.push_back(out);
        },
        0, ResultParts{.output_rates = false, .samples = false});
    const std::vector<SpeciesError> errors = species_by_species(per_case);
    std::vector<std::string> names;
    for (const auto& c : p.cases) names.push_back(c.name);
    // An ensemble's members as rows: a column each would not fit a terminal.
    const std::string table = drawn_members(p) ? member_table(errors, names, p.validation.skip)
                                               : validation_table(errors, names, p.validation.skip);
    std::fputs(table.c_str(), stdout);
    std::fputs(membership_summary(errors, p).c_str(), stdout); // ensembles: training and held-out apart
    write_output_file(f, "validation.csv", validation_csv(errors));
    if (const std::string m = members_csv(errors, p); !m.empty())
        write_output_file(f, "members.csv", m); // an ensemble's members, training and held out
    rec.skip = p.validation.skip;
    commit_output(f, rec);
    if (detailed_failed) return 1;
    return std::all_of(errors.begin(), errors.end(), [](const SpeciesError& e) { return e.pass(); }) ? 0 : 1;
}

} // namespace tv::workflow

namespace tv::commands {

CommandRun define_validate(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto threads = std::make_shared<int>(0);
    auto o = project_options<workflow::ValidateOptions>(sub, argv, *threads);
    sub.add_option("--skeletal", o->skeletal, "the skeletal mechanism; given again for split files, read in order")
        ->required()
        ->type_name("FILE")
        ->allow_extra_args(false);
    return project_run(o, threads, workflow::validate_command);
}

} // namespace tv::commands
