#pragma once
// The ways a run ends early. Each travels as an exception up to main (or to
// the point where a dataset's result is handed back), which flushes the log
// and exits with the status its type names; all derive from std::exception,
// so that nothing a command throws passes the one catch chain in main.
#include <exception>
#include <string>
#include <string_view>

#include <utility>

#include "util/log.hpp"

namespace tv {

// The program's own stop: its message lines are already in the log. Exit 1.
// `message` is the first of those lines, trimmed; `detail` says in plain
// words what the message means where its numbers need explaining.
struct Stop : std::exception {
    std::string message;
    std::string detail;
    explicit Stop(std::string message_ = {}, std::string detail_ = {})
        : message(std::move(message_)), detail(std::move(detail_))
    {
    }
    const char* what() const noexcept override { return message.c_str(); }
};

// A failure of the file layer: one message on standard error naming the file
// and the reason. Exit 2.
struct FileError : std::exception {
    std::string file;
    std::string reason;
    std::string text; // "file: reason", for what()
    FileError(std::string file_, std::string reason_)
        : file(std::move(file_)), reason(std::move(reason_)), text(file + ": " + reason)
    {
    }
    const char* what() const noexcept override { return text.c_str(); }
};

// A command line the tool cannot take: the message names what is wrong, and
// nothing has run. Exit 2.
struct UsageError : std::exception {
    std::string message;
    std::string usage; // the command's usage, to follow the message (empty: none)
    explicit UsageError(std::string message_, std::string usage_ = {})
        : message(std::move(message_)), usage(std::move(usage_))
    {
    }
    const char* what() const noexcept override { return message.c_str(); }
};

// The exit statuses, by what ended the run.
enum ExitStatus : int {
    exit_done = 0,    // the work is done (a batch run on inputs with errors says so)
    exit_stopped = 1, // the program's own stop, or a result outside its limits
    exit_failure = 2, // a file, the command line, memory, or an internal error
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
