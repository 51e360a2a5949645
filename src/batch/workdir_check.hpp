#pragma once
// `check`: reads a batch working directory the way the batch run does,
// writes nothing, and reports every problem it finds.
#include <cstdio>
#include <string>

namespace tv::batch {

// Prints the targets, one line per finding ("error: FILE:LINE: ...") and the
// summary line to out. Returns 0 when nothing is an error, 1 when something
// is, and 2 when a file cannot be read at all (after "tamvoro: FILE: REASON"
// on standard error). Paths in the messages are relative to dir.
int check_workdir(const std::string& dir, std::FILE* out);

} // namespace tv::batch
