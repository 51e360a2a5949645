// The time-series CSV reader's fuzz entry point (emission profiles and
// observed constraints): kept apart from fuzz_targets.cpp, linked into its
// fuzzer and into the replay test.
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz_targets.hpp"
#include "project/series_csv.hpp"

namespace tvfuzz {

int series_csv(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* column : {"O3", "time_s", ""}) {
        tv::Diagnostics ds;
        tv::project::SeriesColumn sc;
        const bool ok = tv::project::read_series_column("obs.csv", text, column, "case.constrain.O3", sc, ds);
        for (const auto& d : ds) (void)tv::format_diagnostic(d);
        // Success and silence go together; a missing column is the key's error.
        if (ok != ds.empty() && !sc.no_column) std::abort();
        if (!ok) continue;
        const tv::kin::Series& s = sc.series;
        if (s.time.empty() || s.time.size() != s.value.size() || s.time.size() != sc.lines.size()) std::abort();
        for (std::size_t i = 0; i < s.time.size(); ++i) {
            if (!std::isfinite(s.time[i]) || !std::isfinite(s.value[i])) std::abort();
            if (i > 0 && !(s.time[i] > s.time[i - 1] && sc.lines[i] > sc.lines[i - 1])) std::abort();
        }
        // Between rows the series is linear, so it stays within its values.
        const double mid = s.time.front() + (s.time.back() - s.time.front()) / 3;
        const double v = tv::kin::series_at(s, mid);
        double lo = s.value.front(), hi = lo;
        for (double x : s.value) lo = std::min(lo, x), hi = std::max(hi, x);
        if (std::isfinite(v) && (v < lo - 1e-9 * std::abs(lo) - 1e-300 || v > hi + 1e-9 * std::abs(hi) + 1e-300))
            std::abort();
    }
    return 0;
}

} // namespace tvfuzz
