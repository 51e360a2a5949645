#include "util/stop.hpp"

#include <cerrno>
#include <cstring>

namespace tv {

void stop_run() { throw Stop{}; }

void fail_file(const std::string& file, const std::string& reason) { throw FileError{file, reason}; }

std::string errno_text() { return std::strerror(errno); }

} // namespace tv
