// The fuzz entry point of a project read from disk with the CSV series its
// keys name. Kept apart from fuzz_targets.cpp, linked into its fuzzer and
// into the replay test.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_targets.hpp"
#include "project/project.hpp"
#include "tvt/support.hpp"
#include "util/stop.hpp"

namespace tvfuzz {

namespace fs = std::filesystem;

namespace {

// A series the project accepted: finite values at increasing times over the
// whole run, each value passing `ok`.
template <class Ok>
void expect_series(const tv::kin::Series& s, const tv::project::CaseSpec& c, Ok ok)
{
    if (s.time.empty() && s.value.empty()) return; // not constrained
    if (s.time.empty() || s.time.size() != s.value.size()) std::abort();
    if (s.time.front() > c.start || s.time.back() < c.end) std::abort();
    for (std::size_t i = 0; i < s.time.size(); ++i) {
        if (!std::isfinite(s.time[i]) || !std::isfinite(s.value[i]) || !ok(s.value[i])) std::abort();
        if (i > 0 && !(s.time[i] > s.time[i - 1])) std::abort();
    }
    // Linear between the rows: within the values at the case's middle.
    const double v = tv::kin::series_at(s, (c.start + c.end) / 2);
    double lo = s.value.front(), hi = lo;
    for (double x : s.value) lo = std::min(lo, x), hi = std::max(hi, x);
    if (std::isfinite(v) && (v < lo - 1e-9 * std::abs(lo) - 1e-300 || v > hi + 1e-9 * std::abs(hi) + 1e-300))
        std::abort();
}

} // namespace

int project_series(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> parts = split_files(data, size, 3);
    const fs::path dir = scratch() / "project";
    fs::remove_all(dir);
    tvt::write_file(dir / "p.toml", parts[0]);
    tvt::write_file(dir / "a.csv", parts[1]);
    tvt::write_file(dir / "b.csv", parts[2]);
    tv::Diagnostics ds;
    tv::project::Project p;
    try {
        p = tv::project::read_project((dir / "p.toml").string(), ds);
    } catch (const tv::FileError&) {
        return 0; // a file that cannot be read, as the commands say it
    }
    for (const auto& d : ds) (void)tv::format_diagnostic(d);
    if (tv::has_error(ds)) return 0;
    auto positive = [](double v) { return v > 0; };
    auto at_least_0 = [](double v) { return v >= 0; };
    for (const auto& c : p.cases) {
        if (!(c.end > c.start)) std::abort();
        const tv::kin::Conditions& k = c.conditions;
        expect_series(k.temperature_series, c, positive);
        expect_series(k.pressure_series, c, positive);
        expect_series(k.relative_humidity_series, c, [](double v) { return v >= 0 && v <= 100; });
        expect_series(k.h2o_series, c, at_least_0);
        expect_series(k.j_factor_series, c, at_least_0);
        for (const auto& s : c.constrained) {
            if (s.series.time.empty()) std::abort();
            expect_series(s.series, c, at_least_0);
        }
        // A CSV profile: a series of factors for each species emitted.
        if (c.emission_profile == tv::project::EmissionProfile::series &&
            c.emission_factors.size() != c.emissions.size())
            std::abort();
        for (const auto& s : c.emission_factors) {
            if (s.series.time.empty()) std::abort();
            expect_series(s.series, c, at_least_0);
        }
    }
    return 0;
}

} // namespace tvfuzz
