#include "project/case_series.hpp"

#include <algorithm>

#include "kpp/kpp_reader.hpp"
#include "project/case_merge.hpp"
#include "project/series_csv.hpp"
#include "util/number_format.hpp"
#include "util/stop.hpp"

namespace tv::project {

namespace {

// A key of the project file that names a series, and the column it reads.
struct SeriesKey {
    std::string file, column, key_path;
    int line = 0, column_no = 0;
    bool own = false; // written in the case: findings of the run name it
};

// One column of a CSV file of `time_s` and named columns, for the key k;
// errors in the file name its line, errors of the key its place. False on
// any error.
bool csv_column(const SeriesKey& k, kin::Series& out, std::vector<int>& lines, Findings& findings)
{
    std::string text, why;
    if (!kpp::read_input_file(k.file, text, why)) fail_file(k.file, why);
    SeriesColumn sc;
    const bool ok = read_series_column(k.file, text, k.column, k.key_path, sc, findings.diags);
    if (sc.no_column)
        findings.error(k.line, k.column_no, k.key_path + ": `" + k.file + "` has no column `" + k.column + "`");
    out = std::move(sc.series);
    lines = std::move(sc.lines);
    return ok;
}

// A series that must cover the run and whose values must pass `check`
// (an empty answer: fine).
template <class Check>
bool run_series(const CaseSpec& cs, const SeriesKey& k, kin::Series& out, std::vector<int>& lines, Check check,
                Findings& findings)
{
    if (!csv_column(k, out, lines, findings)) return false;
    bool ok = true;
    for (std::size_t i = 0; i < out.value.size(); ++i)
        if (std::string why = check(out.value[i]); !why.empty()) {
            findings.diags.push_back(
                {Severity::error, k.file, lines[i], 1,
                 k.key_path + ": column `" + k.column + "` " + why + ", found " + shortest(out.value[i])});
            ok = false;
        }
    if (out.time.front() > cs.start || out.time.back() < cs.end) {
        findings.error(k.line, k.column_no,
                       k.key_path + ": `" + k.file + "` runs from " + shortest(out.time.front()) + " s to " +
                           shortest(out.time.back()) + " s, not over the whole run" +
                           (k.own ? of_case(cs.name) : std::string()) + ", " + shortest(cs.start) + " s to " +
                           shortest(cs.end) + " s");
        ok = false;
    }
    return ok;
}

template <class Check>
bool run_series(const CaseSpec& cs, const SeriesKey& k, kin::Series& out, Check check, Findings& findings)
{
    std::vector<int> lines;
    return run_series(cs, k, out, lines, check, findings);
}

std::string positive(double v) { return v > 0 ? std::string() : "must be above 0"; }
std::string at_least_0(double v) { return v >= 0 ? std::string() : "must be at least 0"; }
std::string percent(double v) { return v >= 0 && v <= 100 ? std::string() : "must be within 0..100 %"; }

// The factors of an emission profile from a CSV file, one column per species emitted.
void read_emission_factors(const Settings& d, const Settings& c, CaseSpec& cs, Findings& out)
{
    const Opt<std::string>& profile = pick(c.exchange.emission_profile, d.exchange.emission_profile);
    for (const SpeciesValue& e : cs.emissions) {
        SeriesValue sv{e.name, profile.v, {}, profile.line, profile.column, profile.path};
        const SeriesKey k{profile.v, e.name, profile.path, profile.line, profile.column, profile.from_case};
        if (run_series(cs, k, sv.series, at_least_0, out)) cs.emission_factors.push_back(std::move(sv));
    }
}

// A species held on observations: not also held in [constant].
void read_constrained_species(const ConstrainEntry& e, const SeriesKey& k, CaseSpec& cs, Findings& out)
{
    bool ok = true;
    for (const SpeciesValue& v : cs.constant)
        if (v.name == e.name) {
            const bool later_is_key = std::pair(e.line, e.column) > std::pair(v.line, v.column);
            out.error(later_is_key ? e.line : v.line, later_is_key ? e.column : v.column,
                      (later_is_key ? e.key_path : v.key_path) + ": `" + e.name +
                          "` is both in [constrain] and in [constant]" +
                          (k.own || v.key_path.rfind("case.", 0) == 0 ? of_case(cs.name) : std::string()));
            ok = false;
        }
    kin::Series series;
    if (run_series(cs, k, series, at_least_0, out) && ok)
        cs.constrained.push_back({e.name, e.file, std::move(series), e.line, e.column, e.key_path});
}

// One [constrain] entry: the environment's keys into the conditions (the
// air's with where their rows stand), a species into cs.constrained.
void read_constraint(const ConstrainEntry& e, CaseSpec& cs, AirSeries& air, Findings& out)
{
    const SeriesKey k{e.file, e.name, e.key_path, e.line, e.column, e.key_path.rfind("case.", 0) == 0};
    kin::Conditions& cond = cs.conditions;
    kin::Series series;
    auto air_series = [&](kin::Series& into, SeriesRows& rows, auto check) {
        std::vector<int> lines;
        if (run_series(cs, k, series, lines, check, out)) {
            into = std::move(series);
            rows = {k.file, k.key_path, std::move(lines), k.own};
        } else {
            air.failed = true;
        }
    };
    if (e.name == "temperature") {
        air_series(cond.temperature_series, air.temperature, positive);
    } else if (e.name == "pressure") {
        air_series(cond.pressure_series, air.pressure, positive);
    } else if (e.name == "relative_humidity") {
        air_series(cond.relative_humidity_series, air.relative_humidity, percent);
    } else if (e.name == "h2o") {
        air_series(cond.h2o_series, air.h2o, at_least_0);
    } else if (e.name == "j_factor") {
        if (run_series(cs, k, series, at_least_0, out)) cond.j_factor_series = std::move(series);
    } else if (is_water(e.name)) {
        out.error(e.line, e.column,
                  e.key_path + ": the water is the environment's: constrain `h2o` (molecule cm-3) or "
                               "`relative_humidity` (%)");
    } else {
        read_constrained_species(e, k, cs, out);
    }
}

} // namespace

AirSeries read_case_series(const Settings& d, const Settings& c, CaseSpec& cs, Findings& out)
{
    if (cs.emission_profile == EmissionProfile::series) read_emission_factors(d, c, cs, out);
    AirSeries air;
    for (const ConstrainEntry& e : merged_constrain(d.exchange, c.exchange)) read_constraint(e, cs, air, out);
    return air;
}

} // namespace tv::project
