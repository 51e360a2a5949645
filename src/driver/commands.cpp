/*
 * Turns the command line into one of the tool's commands and an exit status. Each entry of the
 * command table adds its arguments to a CLI11 subcommand and hands back a closure;
 * run_command_line parses first and only then calls the closure of the subcommand that was given.
 * Help and version requests leave the parser as exceptions and end with 0, usage errors with 2.
 * The closures own the variables the parser writes into, so they have to live until parsing is
 * over.
 */
#include "driver/commands.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

#include "check/workdir_check.hpp"
#include "driver/driver.hpp"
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

// One row of the command table. `define` runs before parsing, so it may only register arguments;
// their values can be read only in the closure it returns.
struct Command {
    const char* name;
    const char* summary;
    // Adds the command's arguments to its subcommand.
    CommandRun (*define)(CLI::App& sub);
};

// The batch run in the working directory dir, its log on standard output.
int batch_run_in(const std::string& dir)
{
    // The directory change holds for the whole process, so the relative paths of the batch run,
    // such as input/target.txt, resolve inside dir.
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "tamvoro: %s: cannot enter: %s\n", dir.c_str(), errno_text().c_str());
        return 2;
    }
    Log log;
    log.fd = 1;
    return main_tamvoro(log);
}

CommandRun define_run(CLI::App& sub)
{
    // The option keeps a reference to this string and fills it during the parse, after this
    // function has returned. Sharing ownership with the closure keeps it alive; a local string
    // would dangle.
    auto dir = std::make_shared<std::string>(".");
    sub.add_option("DIR", *dir, "the working directory (input/ and output/); default: the current one");
    return [dir] { return batch_run_in(*dir); };
}

CommandRun define_check(CLI::App& sub)
{
    auto path = std::make_shared<std::string>(".");
    sub.add_option("PATH", *path, "a batch working directory; default: the current one");
    // "." is passed on as an empty string, whether it is the default or was typed.
    return [path] { return check_workdir(*path == "." ? std::string() : *path, stdout); };
}

// Every command, in the order the usage lists them.
const Command commands[] = {
    {"run", "the batch run in DIR, exactly as 'cd DIR && tamvoro'; the log on standard output", define_run},
    {"check", "reports every problem of the inputs in PATH that would make a run fail or its result wrong; "
              "writes nothing", define_check},
};

const char* const about =
    "tamvoro reduces a detailed chemical mechanism (KPP) to a skeletal one by graph methods\n"
    "(DRG, DRGEP, JAC-DRGEP) over sampled rate datasets.\n"
    "With no arguments: the batch run in the current directory, the log on standard output.";

// The usage of the tool or of one command; App::help would show the parsed
// subcommand's instead.
std::string usage_of(const CLI::App& app)
{
    // Only the top-level app has no parent; a subcommand gets the tool's name in front, as in
    // "tamvoro run".
    const CLI::App* parent = app.get_parent();
    const std::string name = parent == nullptr ? "tamvoro" : "tamvoro " + app.get_name();
    return app.get_formatter()->make_help(&app, name, CLI::AppFormatMode::Normal);
}

std::string version_text() { return std::string("tamvoro ") + TAMVORO_VERSION + " (" + TAMVORO_BUILD_TYPE + " build)"; }

} // namespace

int run_command_line(int argc, char** argv)
{
    CLI::App app(about, "tamvoro");
    app.set_version_flag("--version", version_text(), "print the version and the build type");
    // Exactly one subcommand is accepted; none or a second one is a ParseError and so ends as a
    // usage error with status 2.
    app.require_subcommand(1);
    app.fallthrough(false);

    // Pairs each subcommand with its closure in table order. `help` is not entered here because it
    // has no closure, which is why it is handled by itself after the parse.
    std::vector<std::pair<CLI::App*, CommandRun>> defined;
    for (const auto& c : commands) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        defined.emplace_back(sub, c.define(*sub));
    }
    std::string help_topic;
    CLI::App* help = app.add_subcommand("help", "the usage of the tool, or of command CMD");
    help->add_option("CMD", help_topic, "a command");

    auto usage_error = [&](const std::string& what, const CLI::App& of) {
        std::fprintf(stderr, "tamvoro: %s\n\n%s", what.c_str(), usage_of(of).c_str());
        return 2;
    };
    try {
        // CallForHelp and CallForVersion derive from ParseError in CLI11, so their handlers must
        // stay ahead of the general one, or --help would be reported as an error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command whose --help it was.
        const CLI::App* of = &app;
        for (const auto& [sub, run] : defined)
            if (sub->parsed()) of = sub;
        std::fputs(usage_of(*of).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", version_text().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        const CLI::App* of = &app;
        for (const auto& [sub, run] : defined)
            if (sub->parsed()) of = sub;
        return usage_error(e.what(), *of);
    }
    if (help->parsed()) {
        if (help_topic.empty()) {
            std::fputs(usage_of(app).c_str(), stdout);
            return 0;
        }
        for (const auto& [sub, run] : defined)
            if (sub->get_name() == help_topic) {
                std::fputs(usage_of(*sub).c_str(), stdout);
                return 0;
            }
        return usage_error("no command named '" + help_topic + "'", app);
    }
    for (const auto& [sub, run] : defined)
        if (sub->parsed()) return run();
    return usage_error("a command is needed", app);
}

} // namespace tv
