#pragma once
// The command line: with no arguments the batch run; with arguments one of
// the commands of the table in commands.cpp.
namespace tv {

// Parses the arguments and runs the command they name; the exit status.
// Usage errors print the usage on standard error and give 2 without running
// anything.
int run_command_line(int argc, char** argv);

} // namespace tv
