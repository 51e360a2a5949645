/*
 * Small helpers for ending a run: picking a message's first line, throwing a file failure and
 * wording errno.
 */
#include "util/stop.hpp"

#include <cerrno>
#include <cstring>

#include "util/char_util.hpp"

namespace tv {

std::string first_message_line(std::string_view text)
{
    while (!text.empty()) {
        std::size_t e = text.find('\n');
        // Without a newline e is npos, and substr takes all that remains.
        std::string_view line = trim_spaces(text.substr(0, e));
        if (!line.empty()) return std::string(line);
        if (e == std::string_view::npos) break;
        text.remove_prefix(e + 1);
    }
    return {};
}

void fail_file(const std::string& file, const std::string& reason) { throw FileError{file, reason}; }

std::string errno_text() { return std::strerror(errno); }

} // namespace tv
