/*
 * Checks a merged case's run times, species values and air, and the validation settings against
 * the finished cases, and places each finding at the key or CSV row that most likely caused it.
 * The checks read the merged case for its values and the two settings levels, case and defaults,
 * for where those values were written and whether they were read well. Values that failed to read
 * are left out of the comparisons, so that one mistake does not bring on others. The run is
 * checked before any series is read, the air after. Nothing here changes a case.
 */
#include "project/project_checks.hpp"

#include <algorithm>

#include "project/case_merge.hpp"
#include "util/number_format.hpp"

namespace tv::project {

namespace {

// A temperature or a pressure out of the range of air on Earth: °C or Pa
// for K or hPa, most likely; a humidity at or below 1 %: a fraction. Each
// says what the value most likely is, or is empty.
std::string temperature_slip(double v)
{
    // The bounds themselves pass: 150 and 350 give an empty string, while 25, a mild day in °C,
    // gets the first message. check_water also uses the result, taking a non-empty one as the sign
    // of an implausible temperature.
    if (v < 150) return shortest(v) + " K is below 150 K: °C? it is in K";
    if (v > 350) return shortest(v) + " K is above 350 K: a slip? it is in K";
    return {};
}
std::string pressure_slip(double v)
{
    // Sea level pressure written in Pa, 101325, falls under the first test, and 1.013 in bar under
    // the second.
    if (v > 1100) return shortest(v) + " hPa is above 1100 hPa: Pa? it is in hPa";
    if (v < 10) return shortest(v) + " hPa is below 10 hPa: bar or atm? it is in hPa";
    return {};
}
std::string rh_slip(double v)
{
    // Zero is left alone, being a possible value for dry air. 0.5 and 1 are flagged, 1.5 is not.
    return v > 0 && v <= 1 ? shortest(v) + " % is at or below 1 %: a fraction? it is in %" : "";
}

void warn_unit_slips(const kin::Conditions& k, const Opt<double>& temperature, const Opt<double>& pressure,
                     const Opt<double>& rh, Findings& out)
{
    // The ok test keeps the warning to keys that were written and read; a default has no place in
    // the file to point at.
    auto warn = [&](const Opt<double>& o, const std::string& why) {
        if (o.ok && !why.empty()) out.warning(o.line, o.column, o.path + ": " + why);
    };
    warn(temperature, temperature_slip(k.temperature));
    warn(pressure, pressure_slip(k.pressure));
    warn(rh, rh_slip(rh.v));
}

// The same of every value of a series, at its first such row: a slip of
// unit spoils the whole column, so one warning says it.
template <class Slip>
void warn_series_slips(const kin::Series& s, const SeriesRows& rows, Slip slip, Findings& out)
{
    // No file means that this quantity has no series, and its fixed value is looked at by
    // warn_unit_slips.
    if (rows.file.empty()) return;
    // The size of the series stands for "none found yet", so an empty series also ends at the
    // return below the loop.
    std::size_t first = s.value.size(), more = 0;
    std::string why;
    for (std::size_t i = 0; i < s.value.size(); ++i)
        if (std::string w = slip(s.value[i]); !w.empty()) {
            // Later rows are only counted. With slips in rows 2, 5 and 6 the warning stands at row
            // 2 and says that 2 more rows are so.
            if (first < s.value.size())
                ++more;
            else {
                first = i;
                why = std::move(w);
            }
        }
    if (first == s.value.size()) return;
    // Pushed straight to diags because the place is in the CSV file, not in the project file. The
    // index of a value also picks its time and its line, so the three lists must run in parallel.
    out.diags.push_back({Severity::warning, rows.file, rows.lines[first], 1,
                         rows.key_path + ": at " + shortest(s.time[first]) + " s, " + why +
                             (more == 0   ? std::string()
                              : more == 1 ? " (so is 1 more row)"
                                          : " (so are " + std::to_string(more) + " more rows)")});
}

// Where a finding about the air at time t goes: the row of a series in
// force at t, else the key.
struct AirPlace {
    std::string file; // empty: the project file
    int line = 0, column = 0;
    std::string path;
    bool set = false, own = false;
};

AirPlace place_of(const Opt<double>& o) { return {{}, o.line, o.column, o.path, o.set, o.from_case}; }

AirPlace place_of(const kin::Series& s, const SeriesRows& rows, const Opt<double>& o, double t)
{
    if (rows.file.empty()) return place_of(o);
    // upper_bound finds the first row after t, and the row before it is in force. With rows at 0,
    // 3600 and 7200 s, t = 5000 gives the row at 3600, and so does t = 3600 itself. A t before the
    // first row takes that row, one past the end takes the last. The times must be ascending.
    const auto after = std::upper_bound(s.time.begin(), s.time.end(), t);
    const std::size_t row = after == s.time.begin() ? 0 : static_cast<std::size_t>(after - s.time.begin()) - 1;
    return {rows.file, rows.lines[row], 1, rows.key_path, true, rows.own};
}

void error_at(const AirPlace& at, const CaseSpec& cs, const std::string& what, Findings& out)
{
    // A value that nobody wrote is a default, so the finding goes to the header of the case.
    if (!at.set)
        out.error(cs.line, 1, "case `" + cs.name + "`: " + what);
    else if (at.file.empty())
        out.error(at.line, at.column, at.path + ": " + what);
    else
        out.diags.push_back({Severity::error, at.file, at.line, at.column, at.path + ": " + what});
}

// More water vapour than air cannot be (the saturation formula explodes
// below about 33 K). With series, at every row of each within the run and
// at the run's ends (each series is a straight line between its rows);
// the first time found is named.
void check_water(const Settings& d, const Settings& c, const CaseSpec& cs, const AirSeries& series, Findings& out)
{
    const kin::Conditions& k = cs.conditions;
    const Opt<double>& temperature = pick(c.temperature, d.temperature);
    const Opt<double>& pressure = pick(c.pressure, d.pressure);
    const Settings& water = water_settings(d, c);
    const bool varies = kin::air_varies(k);
    // The start is tested in any case; for air that does not vary it is the only time needed.
    std::vector<double> times{cs.start};
    // Rows at the ends themselves are left out, as the ends are added separately. For a run from
    // 3600 to 7200 s and rows at 0, 3600, 5400 and 9000 s, the times are 3600, 5400 and 7200.
    for (const kin::Series* s : {&k.temperature_series, &k.pressure_series, &k.relative_humidity_series, &k.h2o_series})
        for (double t : s->time)
            if (t > cs.start && t < cs.end) times.push_back(t);
    if (varies) times.push_back(cs.end);
    // The rows of several series come one series after the other; sorting makes the first failure
    // found the earliest in the run. A time that two series share is merely tested twice.
    std::sort(times.begin(), times.end());
    for (double t : times) {
        const kin::Environment env = kin::environment_at(k, t);
        const double rh = k.relative_humidity_series.time.empty() ? k.relative_humidity
                                                                  : kin::series_at(k.relative_humidity_series, t);
        const AirPlace at_t = place_of(k.temperature_series, series.temperature, temperature, t);
        const AirPlace at_p = place_of(k.pressure_series, series.pressure, pressure, t);
        const AirPlace at_rh = place_of(k.relative_humidity_series, series.relative_humidity, water.rh, t);
        const AirPlace at_h2o = place_of(k.h2o_series, series.h2o, water.h2o, t);
        const bool h2o_given = !k.h2o_series.time.empty() || k.h2o;
        const std::string air = " at " + shortest(env.temperature) + " K and " + shortest(env.pressure) + " hPa" +
                                (varies ? " at " + shortest(t) + " s" : std::string());
        // The message names the case if any of the four quantities comes from the case itself,
        // since each can have a part in the result.
        const bool own = at_t.own || at_p.own || at_rh.own || at_h2o.own;
        const std::string in_case = own ? " (case `" + cs.name + "`)" : "";
        if (h2o_given) {
            // Water of [constant] H2O is a species value, checked as one.
            if (at_h2o.set && env.h2o >= env.m) {
                error_at(at_h2o, cs,
                         approx(env.h2o) + " molecule cm-3 of water is more than all the air" + air + " (" +
                             approx(env.m) + " molecule cm-3)" + in_case,
                         out);
                return;
            }
            // Water given as an amount does not go through the saturation formula, so the humidity
            // test below does not apply.
            continue;
        }
        // The pressure is passed in the last place too, and the result is used as a vapour
        // pressure in hPa, to be compared with the air pressure.
        const double e = kin::water_from_rh(rh, env.temperature, env.pressure, env.pressure);
        if (e < env.pressure) continue;
        // The key most likely wrong: an implausible temperature, else the
        // humidity, else whatever was written.
        const bool cold = !temperature_slip(env.temperature).empty();
        // Despite its name, `cold` is also true above 350 K. With 20 K and 50 % both written, the
        // temperature is blamed; with 290 K and a humidity far too high, the humidity is. If none
        // of the three was written, at_rh is unset and error_at falls back to the case header.
        const AirPlace& at = cold || !at_rh.set ? (at_t.set ? at_t : at_p.set ? at_p : at_rh) : at_rh;
        error_at(at, cs,
                 "relative_humidity " + shortest(rh) + " %" + air + " is a water vapour pressure of " + approx(e) +
                     " hPa by the saturation formula, above the pressure: no air can hold it" + in_case,
                 out);
        return;
    }
}

// An error limit of 1 or more passes every mechanism: most likely a
// percentage.
std::string error_limit_slip(double x)
{
    return shortest(x) + " is at or above 1, which any mechanism passes: a fraction: 0.05 is 5 %";
}

} // namespace

void check_run(const Settings& d, const Settings& c, const CaseSpec& cs, int column, Findings& out)
{
    const Opt<double>& st = pick(c.start, d.start);
    const Opt<double>& en = pick(c.end, d.end);
    // `end` must have been read, as it has no default. `start` may be absent, but one that was
    // written and failed to read stops the comparisons, which would otherwise use a value the user
    // did not write.
    const bool times_ok = en.ok && (st.ok || !st.set);
    const std::string own_run = en.from_case || st.from_case ? of_case(cs.name) : std::string();
    if (!en.set) {
        out.error(cs.line, column, "case `" + cs.name + "` has no `end`: set it in [defaults] or in the case");
    } else if (times_ok && cs.end <= cs.start) {
        out.error(en.line, en.column,
                  en.path + ": the run must end after it starts (at " + shortest(cs.start) + " s)" + own_run +
                      ", found " + shortest(cs.end) + " s");
    }
    // The limit is 366 * 86400 = 31622400 s, and a run of just that length passes.
    if (times_ok && cs.end - cs.start > max_run_days * 86400.0)
        out.error(en.line, en.column,
                  en.path + ": the run" + own_run + " from " + shortest(cs.start) + " s to " + shortest(cs.end) +
                      " s lasts " + approx((cs.end - cs.start) / 86400.0) + " days; at most " + shortest(max_run_days) +
                      " days: shorten the run");
    // Against a run that is itself wrong, sample after sample could be reported for the one
    // mistake.
    if (!run_is_valid(d, c, cs)) return;
    const auto& sm = pick(c.samples, d.samples);
    const bool own = sm.from_case || en.from_case || st.from_case;
    // Both ends belong to the run, so a sample at the start or at the end is accepted.
    for (const Sample& s : sm.v)
        if (s.t < cs.start || s.t > cs.end)
            out.error(s.line, s.column,
                      sm.path + ": the sample at " + shortest(s.t) + " s is outside the run" +
                          (own ? of_case(cs.name) : "") + ", " + shortest(cs.start) + " s to " + shortest(cs.end) +
                          " s");
}

void check_species_values(const Settings& d, const Settings& c, const CaseSpec& cs, Findings& out)
{
    // The lists as merged, before the water left them.
    const std::vector<SpeciesValue> initial = merged(d.initial, c.initial);
    const std::vector<SpeciesValue> constant = merged(d.constant, c.constant);
    for (const SpeciesValue& a : initial)
        for (const SpeciesValue& b : constant)
            if (a.name == b.name) {
                // The key path tells the level a value was written at: `case.` for the case,
                // otherwise [defaults]. It decides whether the message names the case.
                const bool own = a.key_path.rfind("case.", 0) == 0 || b.key_path.rfind("case.", 0) == 0;
                // Pairs compare by line first, then by column: of (9, 5) and (12, 1) the second is
                // later, and the error stands there.
                const SpeciesValue& later = std::pair(a.line, a.column) > std::pair(b.line, b.column) ? a : b;
                out.error(later.line, later.column,
                          later.key_path + ": `" + a.name + "` is both in [initial] and in [constant]" +
                              (own ? of_case(cs.name) : ""));
            }
    if (const SpeciesValue* w = water_value(constant, initial)) {
        const bool own = w->key_path.rfind("case.", 0) == 0;
        // The water is compared only with humidity or h2o of its own level. A case that sets a
        // humidity over water from [defaults] overrides it and is no conflict.
        const Settings& level = own ? c : d;
        if (level.rh.set || level.h2o.set) {
            const Opt<double>& other = level.h2o.set ? level.h2o : level.rh;
            out.error(w->line, w->column,
                      w->key_path + ": `" + w->name + "` is the case's water, which `" + other.path + "` gives too" +
                          (own ? of_case(cs.name) : std::string()) + ": give the water once");
        }
    }
    const Opt<double>& dilution = pick(c.exchange.dilution, d.exchange.dilution);
    // A `dilution` that was written but failed to read does not count as missing, so the warning
    // does not add to that error.
    if (!cs.background.empty() && cs.dilution == 0 && !(dilution.set && !dilution.ok))
        out.warning(cs.background.front().line, cs.background.front().column,
                    cs.background.front().key_path + ": without `dilution` the background" +
                        (c.exchange.background.empty() ? std::string() : of_case(cs.name)) + " is never mixed in");
}

void check_air(const Settings& d, const Settings& c, const CaseSpec& cs, const AirSeries& series, Findings& out)
{
    const Opt<double>& temperature = pick(c.temperature, d.temperature);
    const Opt<double>& pressure = pick(c.pressure, d.pressure);
    const Settings& water = water_settings(d, c);
    const Opt<double>& rh = water.rh;
    const kin::Conditions& k = cs.conditions;
    // The warnings on units come before the return below, so they appear even when the water
    // cannot be checked.
    warn_unit_slips(k, temperature, pressure, rh, out);
    warn_series_slips(k.temperature_series, series.temperature, temperature_slip, out);
    warn_series_slips(k.pressure_series, series.pressure, pressure_slip, out);
    warn_series_slips(k.relative_humidity_series, series.relative_humidity, rh_slip, out);
    // The saturation check needs a positive temperature and pressure. Written as a negated test,
    // the condition also catches NaN, which fails every comparison.
    if (!(k.temperature > 0 && k.pressure > 0) || (temperature.set && !temperature.ok) ||
        (pressure.set && !pressure.ok) || (rh.set && !rh.ok) || (water.h2o.set && !water.h2o.ok) || series.failed)
        return; // reported already
    check_water(d, c, cs, series, out);
}

void check_validation(const ValidationTable& v, const Project& p, Findings& out)
{
    // Some output must be left to compare.
    if (v.skip.ok)
        for (const CaseSpec& c : p.cases)
            if (v.skip.v >= c.end - c.start) {
                // A skip equal to the length counts too: 3600 s skipped of a run from 0 to 3600 s.
                // The loop stops at the first such case, so that one key gives one error however
                // many cases are too short.
                out.error(v.skip.line, v.skip.column,
                          v.skip.path + ": " + shortest(v.skip.v) + " s leaves out every output of case `" + c.name +
                              "`, which runs " + shortest(c.end - c.start) + " s");
                break;
            }
    for (const Target& l : v.limits)
        if (l.tolerance >= 1) out.warning(l.line, l.column, l.key_path + ": " + error_limit_slip(l.tolerance));
    if (v.error_limit.ok && v.error_limit.v >= 1)
        out.warning(v.error_limit.line, v.error_limit.column,
                    v.error_limit.path + ": " + error_limit_slip(v.error_limit.v));
    // Without a written species list there is nothing here to hold the names of the limits
    // against.
    if (!v.species_given) return;
    for (const Target& l : v.limits)
        if (std::none_of(v.names.begin(), v.names.end(), [&](const SpeciesValue& n) { return n.name == l.name; }))
            out.error(l.line, l.column, l.key_path + ": `" + l.name + "` is not among `validation.species`");
}

} // namespace tv::project
