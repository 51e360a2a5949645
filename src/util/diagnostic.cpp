/*
 * Turns collected findings into text and cuts long runs of one kind. Printing goes through the
 * same formatter line by line, while the summary and the error test look only at severities. Only
 * limit_kind changes the list it is given.
 */
#include "util/diagnostic.hpp"

#include <algorithm>

namespace tv {

std::string format_diagnostic(const Diagnostic& d)
{
    std::string s = d.severity == Severity::error ? "error: " : "warning: ";
    if (!d.file.empty()) {
        s += d.file;
        // A column is written only after a known line, so a lone number after the file is a line.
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
    auto count = [](int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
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

namespace tv {

void limit_kind(Diagnostics& ds, std::size_t from, const std::function<bool(const Diagnostic&)>& of_kind,
                const std::string& what, std::size_t limit)
{
    std::size_t seen = 0, more = 0, last_kept = 0;
    // Findings before `from` are kept uncounted; a `from` past the end leaves the list as it was.
    Diagnostics out(ds.begin(), ds.begin() + static_cast<long>(std::min(from, ds.size())));
    for (std::size_t i = from; i < ds.size(); ++i) {
        if (of_kind(ds[i])) {
            // With limit 2, kinds A A B A A keep A A B, and `more` ends at 2.
            if (seen++ >= limit) {
                ++more;
                continue;
            }
            last_kept = out.size();
        }
        out.push_back(std::move(ds[i]));
    }
    if (more > 0) {
        const Diagnostic& last = out[last_kept];
        // The note goes right after the last one kept, giving A A note B.
        out.insert(out.begin() + static_cast<long>(last_kept) + 1,
                   Diagnostic{last.severity, last.file, 0, 0, "and " + std::to_string(more) + " more " + what});
    }
    ds = std::move(out);
}

} // namespace tv
