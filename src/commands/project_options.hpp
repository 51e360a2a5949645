#pragma once
// The options every command on a project file takes, and the one place the
// thread count is settled: --threads, else TAMVORO_THREADS, else the cores.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cluster/cluster.hpp"
#include "commands/commands.hpp"
#include "commands/options.hpp"
#include "util/thread_count.hpp"

namespace tv::commands {

// Adds PROJECT, --output, --force and --threads to the subcommand; the
// options are filled when the command line is parsed.
template <class Options>
std::shared_ptr<Options> project_options(CLI::App& sub, const std::vector<std::string>& argv, int& threads_given)
{
    auto o = std::make_shared<Options>();
    o->command_line = argv;
    sub.add_option("PROJECT", o->project, "the project file (TOML)")->required()->type_name("PROJECT.toml");
    sub.add_option("--output", o->output, "the folder to write into, instead of the project's `output`")
        ->type_name("DIR");
    sub.add_flag("--force", o->force, "replace an earlier result of this command");
    sub.add_option("--threads", threads_given,
                   "simulations and reductions at once (in an MPI job, on each rank); default: TAMVORO_THREADS, "
                   "else the cores")
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    return o;
}

// The command's run: the thread count settled once (and handed to the
// other ranks of an MPI job), then the command.
template <class Options, class Command>
CommandRun project_run(std::shared_ptr<Options> o, std::shared_ptr<int> threads_given, Command command)
{
    return [o, threads_given, command] {
        cluster::start(*threads_given);
        o->threads = *threads_given > 0 ? *threads_given : thread_count();
        return command(*o);
    };
}

} // namespace tv::commands
