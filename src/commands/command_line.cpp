#include "commands/command_line.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "commands/convert.hpp"
#include "batch/workdir_check.hpp"
#include "kinetics/check_kpp.hpp"
#include "storage/output_folder.hpp"
#include "commands/workflow_commands.hpp"
#include "batch/driver.hpp"
#include "project/suggest.hpp"
#include "report/report.hpp"
#include "util/file.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

#ifndef TAMVORO_VERSION
#define TAMVORO_VERSION "unknown"
#endif
#ifndef TAMVORO_BUILD_TYPE
#define TAMVORO_BUILD_TYPE "unknown"
#endif

namespace tv {

namespace {

// What a command's definition hands back: the work to do once its
// arguments are parsed, returning the exit status.
using CommandRun = std::function<int()>;

struct Command {
    const char* name;
    const char* summary;
    // Adds the command's arguments to its subcommand.
    CommandRun (*define)(CLI::App& sub, const std::vector<std::string>& argv);
};

// The batch run in the working directory dir, its log on standard output.
int batch_run_in(const std::string& dir)
{
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "tamvoro: %s: cannot enter: %s\n", dir.c_str(), errno_text().c_str());
        return 2;
    }
    Log log;
    log.fd = 1;
    return batch::main_tamvoro(log);
}

CommandRun define_run(CLI::App& sub, const std::vector<std::string>&)
{
    auto dir = std::make_shared<std::string>(".");
    sub.add_option("DIR", *dir, "the working directory (input/ and output/); default: the current one");
    return [dir] { return batch_run_in(*dir); };
}

struct CheckArgs {
    std::vector<std::string> paths;
    std::vector<std::string> definitions;
    std::string rates, environment;
    std::string project, case_name; // a case's conditions instead of the standard one
    std::optional<double> time;      // s after 00:00 UTC of the case's date; default: its start
};

bool is_directory(const std::string& path)
{
    struct stat st {};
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
    const bool toml = paths.size() == 1 && paths[0].size() > 5 && paths[0].compare(paths[0].size() - 5, 5, ".toml") == 0;
    if (toml || (paths.size() == 1 && is_directory(paths[0]))) {
        if (!a.definitions.empty() || !a.rates.empty() || !a.environment.empty()) {
            std::fprintf(stderr, "tamvoro: %s: --definitions, --rates and --environment are for a KPP mechanism, "
                                 "not a %s\n", paths[0].c_str(), toml ? "project" : "working directory");
            return 2;
        }
        if (toml) return workflow::check_project(paths[0], stdout);
        // sample's folder above the batch run's limits holds no batch files.
        std::string recorded, why;
        if (read_whole((paths[0] == "." ? std::string() : paths[0] + "/") + "run.json", recorded, why) &&
            workflow::recorded_dataset_form(recorded) == "sparse") {
            std::fprintf(stderr,
                         "tamvoro: %s: its datasets are in sparse form, which no batch run reads (the mechanism is "
                         "above the batch run's limits); 'tamvoro reduce' reads them\n",
                         paths[0].c_str());
            return 2;
        }
        return batch::check_workdir(paths[0] == "." ? std::string() : paths[0], stdout);
    }
    refuse_outputs_over_inputs(a, paths);
    kin::KppCheckOptions opt;
    opt.mechanism = paths;
    if (!a.project.empty() && !workflow::case_conditions(a.project, a.case_name, a.time, opt)) return 2;
    if (a.project.empty() && (!a.case_name.empty() || a.time)) {
        std::fprintf(stderr, "tamvoro: --case and --time need --project\n");
        return 2;
    }
    if (!a.definitions.empty()) opt.definitions = a.definitions;
    opt.rates_csv = a.rates;
    opt.environment_csv = a.environment;
    return kin::check_kpp(opt, stdout);
}

CommandRun define_check(CLI::App& sub, const std::vector<std::string>&)
{
    auto a = std::make_shared<CheckArgs>();
    sub.add_option("PATH", a->paths,
                   "a batch working directory (default: the current one), or a mechanism: a KPP file, or "
                   "several read in order as if included, or a FACSIMILE file (.fac)");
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
    return [a] { return check_paths(*a); };
}

// The options every command on a project file takes.
std::shared_ptr<workflow::WorkflowOptions> project_options(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto o = std::make_shared<workflow::WorkflowOptions>();
    o->command_line = argv;
    sub.add_option("PROJECT", o->project, "the project file (TOML)")->required()->type_name("PROJECT.toml");
    sub.add_option("--output", o->output, "the folder to write into, instead of the project's `output`")
        ->type_name("DIR");
    sub.add_flag("--force", o->force, "replace an earlier result of this command");
    return o;
}

CommandRun define_simulate(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto o = project_options(sub, argv);
    sub.add_option("--mechanism", o->mechanism,
                   "simulate another mechanism (such as a skeletal one) under the same cases; given again, the "
                   "files are read in order")
        ->type_name("FILE")
        ->allow_extra_args(false);
    sub.add_option("--format", o->format,
                   "csv: <case>.csv and <case>_environment.csv for every case (the default); netcdf: one "
                   "NetCDF-4 file, simulation.nc, with dimensions (case, time, species)")
        ->check(CLI::IsMember({"csv", "netcdf"}))
        ->type_name("FORMAT");
    sub.add_flag("--resume", o->resume,
                 "go on from the cases that a run stopped midway finished; a run given it leaves them for the next "
                 "--resume when stopped");
    return [o] { return workflow::simulate_command(*o); };
}

CommandRun define_sample(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto o = project_options(sub, argv);
    sub.add_flag("--resume", o->resume,
                 "go on from the cases that a run stopped midway finished; a run given it leaves them for the next "
                 "--resume when stopped");
    return [o] { return workflow::sample_command(*o); };
}

CommandRun define_reduce(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto o = project_options(sub, argv);
    sub.add_option("--tolerance", o->tolerance, "every target's tolerance, instead of the project's")->type_name("X");
    sub.add_option("--method", o->method, "drg, drgep or jac-drgep, instead of the project's")->type_name("M");
    sub.add_flag("--sample", o->sample, "sample in memory instead of reading <output>/sample/");
    sub.add_flag("--resample", o->resample, "write <output>/sample/ anew first");
    return [o] { return workflow::reduce_command(*o); };
}

CommandRun define_validate(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto o = project_options(sub, argv);
    sub.add_option("--skeletal", o->mechanism,
                   "the skeletal mechanism; given again for split files, read in order")
        ->required()
        ->type_name("FILE")
        ->allow_extra_args(false);
    return [o] { return workflow::validate_command(*o); };
}

CommandRun define_tune(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto o = project_options(sub, argv);
    sub.add_option("--methods", o->methods, "search with each of these methods and keep the smallest: drg,drgep,jac-drgep")
        ->delimiter(',')
        ->type_name("M,...");
    sub.add_option("--stage", o->stage,
                                 "where the search stops: graph (after the tolerance sweep) or sensitivity (default: "
                                 "species taken away one by one after it)")
        ->check(CLI::IsMember({"graph", "sensitivity"}))
        ->type_name("S");
    sub.add_option("--species", o->max_species,
                   "the most accurate mechanism the sensitivity stage finds with at most N species, within the limits "
                   "or not")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    return [o] { return workflow::tune_command(*o); };
}

CommandRun define_report(CLI::App& sub, const std::vector<std::string>&)
{
    auto o = std::make_shared<report::ReportOptions>();
    sub.add_option("DIR", o->dir, "a batch working directory after its run, or a workflow's output folder")
        ->required();
    sub.add_option("--limit", o->limit,
                   "the validation's error limit, drawn on the tune curve (default: the tune's own, else 0.05)")
        ->type_name("X");
    return [o] { return report::report_command(*o); };
}

// Every command, in the order the usage lists them.
const Command commands[] = {
    {"run", "the batch run in DIR, exactly as 'cd DIR && tamvoro'; the log on standard output", define_run},
    {"check", "reports every problem of a batch working directory, a project file, or a KPP mechanism and the "
              "rate constants it gives at a standard condition", define_check},
    {"simulate", "the box model: concentrations and environment over time for every case of the project, in "
                 "<output>/simulate/", define_simulate},
    {"sample", "simulates every case and writes the rate datasets at the sample times as a batch working "
               "directory, <output>/sample/", define_sample},
    {"reduce", "reduces the sampled datasets in process, any size, and writes the skeletal mechanism in the form "
               "of the input, with the reasons, in <output>/reduce/", define_reduce},
    {"validate", "simulates the detailed and the skeletal mechanism under every case and prints their errors; "
                 "<output>/validate/", define_validate},
    {"tune", "finds the smallest skeletal mechanism within the error limits; <output>/tune/", define_tune},
    {"report", "an HTML page with pictures from a batch run's log or a workflow's results, DIR/report.html",
     define_report},
    {"convert", "writes a mechanism of any form the readers take (KPP, FACSIMILE) as one KPP file: tamvoro "
                "convert FILE --to kpp OUT", define_convert},
};

const char* const about =
    "tamvoro reduces a detailed chemical mechanism (KPP) to a skeletal one by graph methods\n"
    "(DRG, DRGEP, JAC-DRGEP) over sampled rate datasets.\n"
    "With no arguments: the batch run in the current directory, the log on standard output.";

// The usage of the tool or of one command; App::help would show the parsed
// subcommand's instead.
std::string usage_of(const CLI::App& app)
{
    const CLI::App* parent = app.get_parent();
    const std::string name = parent == nullptr ? "tamvoro" : "tamvoro " + app.get_name();
    return app.get_formatter()->make_help(&app, name, CLI::AppFormatMode::Normal);
}

// A failure of the file layer, in one line on standard error; status 2.
int report_file_failure(const FileError& e)
{
    std::fprintf(stderr, "tamvoro: %s: %s\n", e.file.c_str(), e.reason.c_str());
    return 2;
}

// A command's failures of the file layer and of memory, each reported in
// one line on standard error with status 2.
int run_reporting_failures(const CommandRun& run)
{
    try {
        return run();
    } catch (const FileError& e) {
        return report_file_failure(e);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tamvoro: out of memory\n");
        return 2;
    }
}

std::string version_text() { return std::string("tamvoro ") + TAMVORO_VERSION + " (" + TAMVORO_BUILD_TYPE + " build)"; }

// Writes out what the command left on standard output. A write that failed
// there, now or at any point of the command, fails the command: a full disk
// or a closed pipe must not pass for a complete result.
void flush_standard_output()
{
    errno = 0;
    if (std::fflush(stdout) != 0) fail_file("standard output", "cannot write: " + errno_text());
    if (std::ferror(stdout)) fail_file("standard output", "cannot write: an earlier write failed");
}

// "unknown command `X`" or "unknown option `X`", with the closest known
// name when one is close; exit 2 without the usage, which would bury the
// one line that matters.
int unknown_name(const char* what, const std::string& given, const std::vector<std::string>& known,
                 const std::string& usage_hint)
{
    // An option's value written with `=` is not part of its name.
    const std::string name = given.substr(0, given.find('='));
    std::vector<std::string_view> names(known.begin(), known.end());
    const std::string close = project::closest_key(name, names);
    std::string msg = std::string("unknown ") + what + " `" + name + "`";
    msg += close.empty() ? "; see `" + usage_hint + "`" : "; did you mean `" + close + "`?";
    std::fprintf(stderr, "tamvoro: %s\n", msg.c_str());
    return 2;
}

// The option names of a command, dashes included: --output, -h.
std::vector<std::string> option_names(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
        for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    }
    return names;
}

bool is_option_like(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

// Parses the arguments and runs the command; what it prints is still to be
// flushed.
int run_parsed_command(int argc, char** argv)
{
    CLI::App app(about, "tamvoro");
    app.set_version_flag("-V,--version", version_text(), "print the version and the build type");
    app.require_subcommand(1);
    app.fallthrough(false);

    const std::vector<std::string> args(argv, argv + argc);
    std::vector<std::pair<CLI::App*, CommandRun>> defined;
    std::vector<std::string> command_names;
    for (const auto& c : commands) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        // Unknown arguments are collected and named below, not left to
        // the parser's message and the whole usage.
        sub->allow_extras(true);
        defined.emplace_back(sub, c.define(*sub, args));
        command_names.push_back(c.name);
    }
    std::string help_topic;
    CLI::App* help = app.add_subcommand("help", "the usage of the tool, or of command CMD");
    help->add_option("CMD", help_topic, "a command");
    command_names.push_back("help");

    // Before the command: only the tool's own options; then a known command.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!is_option_like(a)) {
            if (std::find(command_names.begin(), command_names.end(), a) == command_names.end())
                return unknown_name("command", a, command_names, "tamvoro --help");
            break;
        }
        const std::vector<std::string> own = option_names(app);
        if (std::find(own.begin(), own.end(), a) == own.end()) return unknown_name("option", a, own, "tamvoro --help");
    }

    auto usage_error = [&](const std::string& what, const CLI::App& of) {
        std::fprintf(stderr, "tamvoro: %s\n\n%s", what.c_str(), usage_of(of).c_str());
        return 2;
    };
    // An unknown argument of the command, named; nothing when there is none.
    auto unknown_argument = [&](const CLI::App& sub) -> std::optional<int> {
        const std::vector<std::string> extra = sub.remaining();
        const std::string hint = "tamvoro help " + sub.get_name();
        for (const std::string& a : extra)
            if (is_option_like(a)) return unknown_name("option", a, option_names(sub), hint);
        if (extra.empty()) return std::nullopt;
        std::fprintf(stderr, "tamvoro: %s: unexpected argument `%s`; see `%s`\n", sub.get_name().c_str(),
                     extra.front().c_str(), hint.c_str());
        return 2;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command whose --help it was.
        const CLI::App* of = &app;
        for (const auto& [sub, run] : defined)
            if (sub->parsed()) of = sub;
        if (help->parsed()) of = help;
        std::fputs(usage_of(*of).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", version_text().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        const CLI::App* of = &app;
        for (const auto& [sub, run] : defined)
            if (sub->parsed()) of = sub;
        // A misspelt option first: what else fails follows from it.
        if (of != &app)
            if (auto status = unknown_argument(*of)) return *status;
        return usage_error(e.what(), *of);
    }
    for (const auto& [sub, run] : defined)
        if (sub->parsed())
            if (auto status = unknown_argument(*sub)) return *status;
    if (help->parsed()) {
        if (help_topic.empty()) {
            std::fputs(usage_of(app).c_str(), stdout);
            return 0;
        }
        if (help_topic == "help") {
            std::fputs(usage_of(*help).c_str(), stdout);
            return 0;
        }
        for (const auto& [sub, run] : defined)
            if (sub->get_name() == help_topic) {
                std::fputs(usage_of(*sub).c_str(), stdout);
                return 0;
            }
        return unknown_name("command", help_topic, command_names, "tamvoro --help");
    }
    for (const auto& [sub, run] : defined)
        if (sub->parsed()) return run_reporting_failures(run);
    return usage_error("a command is needed", app);
}

} // namespace

int run_command_line(int argc, char** argv)
{
    const int status = run_parsed_command(argc, argv);
    try {
        flush_standard_output();
    } catch (const FileError& e) {
        return report_file_failure(e);
    }
    return status;
}

} // namespace tv
