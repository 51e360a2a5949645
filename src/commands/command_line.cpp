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

#include "commands/commands.hpp"
#include "project/suggest.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"

#ifndef TAMVORO_VERSION
#define TAMVORO_VERSION "unknown"
#endif
#ifndef TAMVORO_BUILD_TYPE
#define TAMVORO_BUILD_TYPE "unknown"
#endif

namespace tv {

namespace {

using commands::CommandRun;

struct Command {
    const char* name;
    const char* summary;
    // Adds the command's arguments to its subcommand.
    commands::Define define;
};

// Every command, in the order the usage lists them.
const Command commands[] = {
    {"run", "the batch run in DIR, exactly as 'cd DIR && tamvoro'; the log on standard output", commands::define_run},
    {"check",
     "reports every problem of a batch working directory, a project file, or a KPP mechanism and the "
     "rate constants it gives at a standard condition",
     commands::define_check},
    {"simulate",
     "the box model: concentrations and environment over time for every case of the project, in "
     "<output>/simulate/",
     commands::define_simulate},
    {"sample",
     "simulates every case and writes the rate datasets at the sample times as a batch working "
     "directory, <output>/sample/",
     commands::define_sample},
    {"reduce",
     "reduces the sampled datasets in process, any size, and writes the skeletal mechanism in the form "
     "of the input, with the reasons, in <output>/reduce/",
     commands::define_reduce},
    {"validate",
     "simulates the detailed and the skeletal mechanism under every case and prints their errors; "
     "<output>/validate/",
     commands::define_validate},
    {"tune", "finds the smallest skeletal mechanism within the error limits; <output>/tune/", commands::define_tune},
    {"report", "an HTML page with pictures from a batch run's log or a workflow's results, DIR/report.html",
     commands::define_report},
    {"convert",
     "writes a mechanism of any form the readers take (KPP, FACSIMILE) as one KPP file: tamvoro "
     "convert FILE --to kpp OUT",
     commands::define_convert},
};

const char* const about = "tamvoro reduces a detailed chemical mechanism (KPP) to a skeletal one by graph methods\n"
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
[[noreturn]] void unknown_name(const char* what, const std::string& given, const std::vector<std::string>& known,
                               const std::string& usage_hint)
{
    // An option's value written with `=` is not part of its name.
    const std::string name = given.substr(0, given.find('='));
    std::vector<std::string_view> names(known.begin(), known.end());
    const std::string close = project::closest_key(name, names);
    std::string msg = std::string("unknown ") + what + " `" + name + "`";
    msg += close.empty() ? "; see `" + usage_hint + "`" : "; did you mean `" + close + "`?";
    throw UsageError(msg);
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
                unknown_name("command", a, command_names, "tamvoro --help");
            break;
        }
        const std::vector<std::string> own = option_names(app);
        if (std::find(own.begin(), own.end(), a) == own.end()) unknown_name("option", a, own, "tamvoro --help");
    }

    auto usage_error = [&](const std::string& what, const CLI::App& of) -> int {
        throw UsageError(what, usage_of(of));
    };
    // An unknown argument of the command, named; nothing when there is none.
    // After `--` every argument is positional, however it is spelt: the
    // parser keeps the `--` among the command's leftovers when a positional
    // was still to come, and hands what is left after it to the tool when
    // none was.
    auto unknown_argument = [&](const CLI::App& sub) {
        std::vector<std::string> unexpected;
        bool options_ended = false;
        const std::string hint = "tamvoro help " + sub.get_name();
        for (const std::string& a : sub.remaining()) {
            if (a == "--" && !options_ended) {
                options_ended = true;
            } else if (!options_ended && is_option_like(a)) {
                unknown_name("option", a, option_names(sub), hint);
            } else {
                unexpected.push_back(a);
            }
        }
        const std::vector<std::string> after = app.remaining();
        unexpected.insert(unexpected.end(), after.begin(), after.end());
        if (!unexpected.empty())
            throw UsageError(sub.get_name() + ": unexpected argument `" + unexpected.front() + "`; see `" + hint + "`");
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
        if (of != &app) unknown_argument(*of);
        return usage_error(e.what(), *of);
    }
    for (const auto& [sub, run] : defined)
        if (sub->parsed()) unknown_argument(*sub);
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
        unknown_name("command", help_topic, command_names, "tamvoro --help");
    }
    for (const auto& [sub, run] : defined)
        if (sub->parsed()) return run();
    return usage_error("a command is needed", app);
}

} // namespace

int run_command_line(int argc, char** argv)
{
    const int status = run_parsed_command(argc, argv);
    flush_standard_output();
    return status;
}

} // namespace tv
