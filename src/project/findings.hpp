#pragma once
// Where the project reader's findings go, and how they are put in order.
#include <cstddef>
#include <string>

#include "project/project.hpp"
#include "util/diagnostic.hpp"

namespace tv::project {

// The findings of one project file: each names the file unless it is
// pushed to diags directly (a CSV file's own lines).
struct Findings {
    std::string file;
    Diagnostics& diags;

    void error(int line, int column, const std::string& msg)
    {
        diags.push_back({Severity::error, file, line, column, msg});
    }
    void warning(int line, int column, const std::string& msg)
    {
        diags.push_back({Severity::warning, file, line, column, msg});
    }
    // At a key, named first: "defaults.temperature: msg".
    void error(const KeyPlace& at, const std::string& msg) { error(at.line, at.column, at.path + ": " + msg); }
};

// Identical findings of ds[from..] once, then in the order of the file:
// sorted by line and column, findings at one place in the order made.
void tidy(Diagnostics& ds, std::size_t from);

// A figure that is an estimate: whole below ten million (370), else two
// digits (4.3e+13, 1.2).
std::string approx(double v);

} // namespace tv::project
