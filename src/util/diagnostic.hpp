#pragma once
// A finding about an input: what `check` prints, and what the readers of the
// workflow collect so that every problem of a file is reported, not only the
// first.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tv {

enum class Severity { error, warning };

struct Diagnostic {
    Severity severity = Severity::error;
    std::string file;    // as the user named it; empty when no file applies
    int line = 0;        // 1-based; 0 when the finding is about the whole file
    int column = 0;      // 1-based; 0 when unknown
    std::string message; // one line, no trailing period needed
};

using Diagnostics = std::vector<Diagnostic>;

// "error: FILE:LINE:COLUMN: MESSAGE" (the parts that are known), one line.
std::string format_diagnostic(const Diagnostic& d);
// "N errors, M warnings" with singular forms for 1.
std::string diagnostic_summary(const Diagnostics& ds);
bool has_error(const Diagnostics& ds);
// Among ds[from..], keeps the first `limit` findings of one kind (of_kind)
// and puts in place of the others one finding "and N more WHAT" (of the
// severity and file of the last one kept): thousands of one mistake would
// hide everything else.
constexpr std::size_t findings_of_a_kind = 20;
void limit_kind(Diagnostics& ds, std::size_t from, const std::function<bool(const Diagnostic&)>& of_kind,
                const std::string& what, std::size_t limit = findings_of_a_kind);
// Every finding on `to`, one format_diagnostic line each.
void print_diagnostics(std::FILE* to, const Diagnostics& ds);

} // namespace tv
