#pragma once
// The command line: with no arguments the batch run; with arguments one of
// the commands of the table in command_line.cpp, each in its own file.
namespace tv {

// Parses the arguments and runs the command they name; the exit status.
// What ends it early is thrown (util/stop.hpp): a usage error before
// anything runs, a file-layer failure, or anything unexpected, each caught
// in main.
int run_command_line(int argc, char** argv);

} // namespace tv
