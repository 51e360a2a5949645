/*
 * Puts a batch of findings in file order without repeats, and formats estimated figures for
 * messages.
 */
#include "project/findings.hpp"

#include <algorithm>
#include <cstdio>

namespace tv::project {

void tidy(Diagnostics& ds, std::size_t from)
{
    Diagnostics mine(ds.begin() + static_cast<std::ptrdiff_t>(from), ds.end());
    ds.resize(from);
    // The sort must be stable, or findings at one place would lose the order they were made in.
    std::stable_sort(mine.begin(), mine.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    for (const Diagnostic& d : mine) {
        const bool dup =
            std::any_of(ds.begin() + static_cast<std::ptrdiff_t>(from), ds.end(), [&](const Diagnostic& x) {
                return x.line == d.line && x.column == d.column && x.message == d.message;
            });
        if (!dup) ds.push_back(d);
    }
}

std::string approx(double v)
{
    char b[32];
    // So 370.4 gives 370, while 1.234 gives 1.2 and 43000000 gives 4.3e+07.
    std::snprintf(b, sizeof b, v >= 10 && v < 1e7 ? "%.0f" : "%.2g", v);
    return b;
}

} // namespace tv::project
