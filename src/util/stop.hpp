#pragma once
// The two ways a run ends early. Both travel as exceptions up to main (or to
// the point where a dataset's result is handed back), which flushes the log
// and exits with the status.
#include <string>

namespace tv {

// The program's own stop: its message lines are already in the log. Exit 1.
struct Stop {};

// A failure of the file layer: one message on standard error naming the file
// and the reason. Exit 2.
struct FileError {
    std::string file;
    std::string reason;
};

[[noreturn]] void stop_run();
[[noreturn]] void fail_file(const std::string& file, const std::string& reason);
// The reason text for the current errno value.
std::string errno_text();

} // namespace tv
