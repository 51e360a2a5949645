#pragma once
// `tamvoro convert FILE... --to kpp OUT`: a mechanism of any form that the
// readers take (KPP with its includes, FACSIMILE) written as one KPP file.
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace tv {

// Adds the command's arguments to its subcommand; the work to do once they
// are parsed, returning the exit status: 0 written; 1 the mechanism has
// errors (each on standard error, nothing written); 2 a file cannot be read
// or written, or OUT is one of the mechanism's files.
std::function<int()> define_convert(CLI::App& sub, const std::vector<std::string>& argv);

} // namespace tv
