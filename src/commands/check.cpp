// `tamvoro check`: a batch working directory, a project file, or a KPP
// mechanism and the rate constants it gives, every problem listed.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "batch/workdir_check.hpp"
#include "commands/commands.hpp"
#include "commands/workflow_commands.hpp"
#include "kinetics/check_kpp.hpp"
#include "project/project.hpp"
#include "simulation/project_findings.hpp"
#include "simulation/simulation.hpp"
#include "storage/output_folder.hpp"
#include "util/diagnostic.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"

namespace tv::workflow {

// Sends the command line to one of three checks: a single .toml path to the project check, a
// single directory to the batch check, everything else to the KPP check. define_check ties the
// options to a shared CheckArgs and returns the callable that later hands them to check_paths. For
// a mechanism, refused output paths come first, then case_conditions fills the check's options
// from a project's case, and last the command line's own options go on top. Misuse found here ends
// with status 2; otherwise the status is that of the check that ran.
bool case_conditions(const std::string& project, const std::string& case_name, std::optional<double> time,
                     kin::KppCheckOptions& opt)
{
    Diagnostics ds;
    const project::Project p = project::read_project(project, ds);
    print_diagnostics(stderr, ds);
    if (has_error(ds)) return false;
    const project::CaseSpec* c = nullptr;
    std::string names;
    for (const auto& cs : p.cases) {
        names += (names.empty() ? "" : ", ") + cs.name;
        // The loop runs on after a match so that names lists every case for the message below.
        // With cases a and b and no name given, nothing matches and names is "a, b"; with a alone,
        // an empty name picks it.
        if (cs.name == case_name || (case_name.empty() && p.cases.size() == 1)) c = &cs;
    }
    if (c == nullptr) {
        // The joined string is a temporary that lives to the end of this whole call, so its
        // c_str() is still valid while fprintf reads it.
        std::fprintf(stderr, "tamvoro: %s: %s; its cases: %s\n", project.c_str(),
                     case_name.empty() ? "it has more than one case: give --case"
                                       : ("no case named " + case_name).c_str(),
                     names.c_str());
        return false;
    }
    opt.conditions = c->conditions;
    opt.fixed_j.clear();
    for (const auto& j : c->j_values) opt.fixed_j.emplace_back(j.key, j.value);
    opt.fixed_j_source = project;
    // Tests whether a time was given, not its value: 0 means 00:00 UTC and does not fall back to
    // the case's start.
    opt.time = time ? *time : c->start;
    opt.definitions = p.definitions;
    return true;
}

int check_project(const std::string& path, std::FILE* out)
{
    LoadedProject lp;
    Diagnostics ds;
    // The further checks need a loaded project, so a failed load skips them; what the load itself
    // put in ds is still printed below.
    if (load_project(path, {}, lp, ds)) {
        check_loaded(lp, ds);
        workflow_findings(lp, ds);
    }
    print_diagnostics(out, ds);
    std::fprintf(out, "%s\n", diagnostic_summary(ds).c_str());
    // Only an error makes the status 1; lesser findings are printed and leave it 0.
    return has_error(ds) ? 1 : 0;
}

} // namespace tv::workflow

namespace tv::commands {

namespace {

// An empty string or list stands for an option not given. The time is an optional instead, since
// each number, 0 included, is a usable value.
struct CheckArgs {
    std::vector<std::string> paths;
    std::vector<std::string> definitions;
    std::string rates, environment;
    std::string project, case_name; // a case's conditions instead of the standard one
    std::optional<double> time;     // s after 00:00 UTC of the case's date; default: its start
};

bool is_directory(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
    // looked up gives false and is then taken for a mechanism file.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Refuses, before anything is read, a CSV asked for that would land on a
// file the check reads, or on the other CSV: the check would destroy its own
// input, or one CSV the other.
void refuse_outputs_over_inputs(const CheckArgs& a, const std::vector<std::string>& mechanism)
{
    struct Output {
        const char* option;
        const std::string& path;
    };
    struct Input {
        const char* what;
        std::vector<std::string> paths;
    };
    const Output outputs[] = {{"--rates", a.rates}, {"--environment", a.environment}};
    std::vector<std::string> project;
    // Left out when empty, so that no empty path is compared with the outputs.
    if (!a.project.empty()) project.push_back(a.project);
    const Input inputs[] = {{"the mechanism", mechanism}, {"the definitions", a.definitions}, {"the project", project}};
    for (const Output& o : outputs) {
        if (o.path.empty()) continue;
        for (const Input& in : inputs)
            if (const std::string* hit = written_over(o.path, in.paths))
                fail_file(o.path, std::string(o.option) + " would overwrite " + in.what + " (" + *hit + "); give " +
                                      o.option + " another file");
    }
    if (!a.rates.empty() && !a.environment.empty() && same_output(a.rates, a.environment))
        fail_file(a.environment, "--rates and --environment name the same file; give each its own");
}

// A directory is a batch working directory; anything else a KPP mechanism
// (several files are read in order, as if included).
int check_paths(const CheckArgs& a)
{
    const std::vector<std::string> paths = a.paths.empty() ? std::vector<std::string>{"."} : a.paths;
    // The length test keeps size() - 5 from wrapping round on short names and leaves a bare
    // ".toml" out; "a.toml" is compared from index 1. Only the name counts, so a directory called
    // x.toml is taken for a project too.
    const bool toml =
        paths.size() == 1 && paths[0].size() > 5 && paths[0].compare(paths[0].size() - 5, 5, ".toml") == 0;
    if (toml || (paths.size() == 1 && is_directory(paths[0]))) {
        if (!a.definitions.empty() || !a.rates.empty() || !a.environment.empty()) {
            std::fprintf(stderr,
                         "tamvoro: %s: --definitions, --rates and --environment are for a KPP mechanism, "
                         "not a %s\n",
                         paths[0].c_str(), toml ? "project" : "working directory");
            return 2;
        }
        if (toml) return workflow::check_project(paths[0], stdout);
        // A sample folder read whole, not replaced by a `sample --force` meanwhile.
        const workflow::ReadLock held = workflow::lock_for_reading(paths[0]);
        // sample's folder above the batch run's limits holds no batch files.
        std::string recorded, why;
        // The current directory gives plain "run.json", a folder out gives "out/run.json". When
        // the file cannot be read, the test ends there and the batch check goes ahead.
        if (read_whole((paths[0] == "." ? std::string() : paths[0] + "/") + "run.json", recorded, why) &&
            workflow::recorded_dataset_form(recorded) == "sparse") {
            std::fprintf(stderr,
                         "tamvoro: %s: its datasets are in sparse form, which no batch run reads (the mechanism is "
                         "above the batch run's limits); 'tamvoro reduce' reads them\n",
                         paths[0].c_str());
            return 2;
        }
        // The lock is still in scope here, so it is held until the whole check has returned.
        return batch::check_workdir(paths[0] == "." ? std::string() : paths[0], stdout);
    }
    refuse_outputs_over_inputs(a, paths);
    kin::KppCheckOptions opt;
    opt.mechanism = paths;
    // case_conditions has already printed the reason, so only the status is left to give.
    if (!a.project.empty() && !workflow::case_conditions(a.project, a.case_name, a.time, opt)) return 2;
    if (a.project.empty() && (!a.case_name.empty() || a.time)) {
        std::fprintf(stderr, "tamvoro: --case and --time need --project\n");
        return 2;
    }
    // Has to follow case_conditions, which sets the definitions from the project: those given on
    // the command line replace that list whole, and without any the project's stay.
    if (!a.definitions.empty()) opt.definitions = a.definitions;
    opt.rates_csv = a.rates;
    opt.environment_csv = a.environment;
    return kin::check_kpp(opt, stdout);
}

} // namespace

CommandRun define_check(CLI::App& sub, const std::vector<std::string>&)
{
    // The options write into these fields during parsing, and the callable reads them after this
    // function has returned, so they live on the heap.
    auto a = std::make_shared<CheckArgs>();
    sub.add_option("PATH", a->paths,
                   "a batch working directory (default: the current one), or a mechanism: a KPP file, or "
                   "several read in order as if included, or a FACSIMILE file (.fac)");
    // One file per --definitions: in "--definitions a.f90 b.kpp" the second name stays a PATH
    // instead of being taken as another definitions file.
    sub.add_option("--definitions", a->definitions,
                   "definitions of the names the rates use: a Fortran file or builtin:mcm-3.3.1 (the default); "
                   "given again, read in order")
        ->type_name("FILE")
        ->allow_extra_args(false);
    sub.add_option("--rates", a->rates, "write the rate constants at the standard condition as CSV: index,tag,k")
        ->type_name("FILE");
    sub.add_option("--environment", a->environment, "write the environment of the standard condition as CSV")
        ->type_name("FILE");
    sub.add_option("--project", a->project, "evaluate under the conditions of a case of this project")
        ->type_name("PROJECT.toml");
    sub.add_option("--case", a->case_name, "the case (needed when the project has more than one)")->type_name("NAME");
    sub.add_option("--time", a->time, "seconds after 00:00 UTC of the case's date; default: the case's start")
        ->type_name("T");
    // Captures the pointer by value, which keeps the arguments alive as long as the callable.
    return [a] { return check_paths(*a); };
}

} // namespace tv::commands
