#include "util/diagnostic.hpp"

namespace tv {

std::string format_diagnostic(const Diagnostic& d)
{
    std::string s = d.severity == Severity::error ? "error: " : "warning: ";
    if (!d.file.empty()) {
        s += d.file;
        if (d.line > 0) {
            s += ':' + std::to_string(d.line);
            if (d.column > 0) s += ':' + std::to_string(d.column);
        }
        s += ": ";
    }
    s += d.message;
    return s;
}

std::string diagnostic_summary(const Diagnostics& ds)
{
    int e = 0, w = 0;
    for (const auto& d : ds) (d.severity == Severity::error ? e : w)++;
    auto count = [](int n, const char* word) {
        return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    return count(e, "error") + ", " + count(w, "warning");
}

bool has_error(const Diagnostics& ds)
{
    for (const auto& d : ds)
        if (d.severity == Severity::error) return true;
    return false;
}

void print_diagnostics(std::FILE* to, const Diagnostics& ds)
{
    for (const auto& d : ds) std::fprintf(to, "%s\n", format_diagnostic(d).c_str());
}

} // namespace tv
