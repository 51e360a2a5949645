#pragma once
// The commands, each defined in a file of its own: what it adds to its
// subcommand of the parser, and the run it hands back for after parsing.
#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tv::commands {

// The work to do once the arguments are parsed, returning the exit status.
using CommandRun = std::function<int()>;
using Define = CommandRun (*)(CLI::App& sub, const std::vector<std::string>& argv);

CommandRun define_run(CLI::App& sub, const std::vector<std::string>& argv);
CommandRun define_check(CLI::App& sub, const std::vector<std::string>& argv);
CommandRun define_simulate(CLI::App& sub, const std::vector<std::string>& argv);
CommandRun define_sample(CLI::App& sub, const std::vector<std::string>& argv);
CommandRun define_reduce(CLI::App& sub, const std::vector<std::string>& argv);
CommandRun define_validate(CLI::App& sub, const std::vector<std::string>& argv);
CommandRun define_tune(CLI::App& sub, const std::vector<std::string>& argv);
CommandRun define_report(CLI::App& sub, const std::vector<std::string>& argv);
CommandRun define_convert(CLI::App& sub, const std::vector<std::string>& argv);

} // namespace tv::commands
