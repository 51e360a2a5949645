#pragma once
// The two ways a run ends early. Both travel as exceptions up to main (or to
// the point where a dataset's result is handed back), which flushes the log
// and exits with the status.
#include <string>
#include <string_view>

#include "util/log.hpp"

namespace tv {

// The program's own stop: its message lines are already in the log. Exit 1.
// `message` is the first of those lines, trimmed; `detail` says in plain
// words what the message means where its numbers need explaining.
struct Stop {
    std::string message;
    std::string detail;
};

// A failure of the file layer: one message on standard error naming the file
// and the reason. Exit 2.
struct FileError {
    std::string file;
    std::string reason;
};

// The first line of `text` that holds more than blanks, trimmed.
std::string first_message_line(std::string_view text);

// Writes the stop's message lines (`write` puts them into the log it is
// given), then stops the run.
template <class Write>
[[noreturn]] void stop_run(Log& log, Write&& write, std::string detail = {})
{
    Log msg;
    write(msg);
    log.buf.append(msg.buf);
    throw Stop{first_message_line(msg.buf), std::move(detail)};
}

[[noreturn]] void fail_file(const std::string& file, const std::string& reason);
// The reason text for the current errno value.
std::string errno_text();

} // namespace tv
