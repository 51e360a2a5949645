#include "project/project_checks.hpp"

#include <algorithm>

#include "project/case_merge.hpp"
#include "util/number_format.hpp"

namespace tv::project {

namespace {

// A temperature or a pressure out of the range of air on Earth: °C or Pa
// for K or hPa, most likely; a humidity at or below 1 %: a fraction.
void warn_unit_slips(const kin::Conditions& k, const Opt<double>& temperature, const Opt<double>& pressure,
                     const Opt<double>& rh, Findings& out)
{
    if (temperature.ok && k.temperature < 150)
        out.warning(temperature.line, temperature.column,
                    temperature.path + ": " + shortest(k.temperature) + " K is below 150 K: °C? it is in K");
    else if (temperature.ok && k.temperature > 350)
        out.warning(temperature.line, temperature.column,
                    temperature.path + ": " + shortest(k.temperature) + " K is above 350 K: a slip? it is in K");
    if (pressure.ok && k.pressure > 1100)
        out.warning(pressure.line, pressure.column,
                    pressure.path + ": " + shortest(k.pressure) + " hPa is above 1100 hPa: Pa? it is in hPa");
    else if (pressure.ok && k.pressure < 10)
        out.warning(pressure.line, pressure.column,
                    pressure.path + ": " + shortest(k.pressure) + " hPa is below 10 hPa: bar or atm? it is in hPa");
    if (rh.ok && rh.v > 0 && rh.v <= 1)
        out.warning(rh.line, rh.column,
                    rh.path + ": " + shortest(rh.v) + " % is at or below 1 %: a fraction? it is in %");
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
    const bool times_ok = en.ok && (st.ok || !st.set);
    const std::string own_run = en.from_case || st.from_case ? of_case(cs.name) : std::string();
    if (!en.set) {
        out.error(cs.line, column, "case `" + cs.name + "` has no `end`: set it in [defaults] or in the case");
    } else if (times_ok && cs.end <= cs.start) {
        out.error(en.line, en.column,
                  en.path + ": the run must end after it starts (at " + shortest(cs.start) + " s)" + own_run +
                      ", found " + shortest(cs.end) + " s");
    }
    if (times_ok && cs.end - cs.start > max_run_days * 86400.0)
        out.error(en.line, en.column,
                  en.path + ": the run" + own_run + " from " + shortest(cs.start) + " s to " + shortest(cs.end) +
                      " s lasts " + approx((cs.end - cs.start) / 86400.0) + " days; at most " + shortest(max_run_days) +
                      " days: shorten the run");
    if (!run_is_valid(d, c, cs)) return;
    const auto& sm = pick(c.samples, d.samples);
    const bool own = sm.from_case || en.from_case || st.from_case;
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
                const bool own = a.key_path.rfind("case.", 0) == 0 || b.key_path.rfind("case.", 0) == 0;
                const SpeciesValue& later = std::pair(a.line, a.column) > std::pair(b.line, b.column) ? a : b;
                out.error(later.line, later.column,
                          later.key_path + ": `" + a.name + "` is both in [initial] and in [constant]" +
                              (own ? of_case(cs.name) : ""));
            }
    if (const SpeciesValue* w = water_value(constant, initial)) {
        const bool own = w->key_path.rfind("case.", 0) == 0;
        const Settings& level = own ? c : d;
        if (level.rh.set || level.h2o.set) {
            const Opt<double>& other = level.h2o.set ? level.h2o : level.rh;
            out.error(w->line, w->column,
                      w->key_path + ": `" + w->name + "` is the case's water, which `" + other.path + "` gives too" +
                          (own ? of_case(cs.name) : std::string()) + ": give the water once");
        }
    }
    const Opt<double>& dilution = pick(c.exchange.dilution, d.exchange.dilution);
    if (!cs.background.empty() && cs.dilution == 0 && !(dilution.set && !dilution.ok))
        out.warning(cs.background.front().line, cs.background.front().column,
                    cs.background.front().key_path + ": without `dilution` the background" +
                        (c.exchange.background.empty() ? std::string() : of_case(cs.name)) + " is never mixed in");
}

void check_air(const Settings& d, const Settings& c, const CaseSpec& cs, Findings& out)
{
    const Opt<double>& temperature = pick(c.temperature, d.temperature);
    const Opt<double>& pressure = pick(c.pressure, d.pressure);
    const Settings& water = water_settings(d, c);
    const Opt<double>& rh = water.rh;
    const kin::Conditions& k = cs.conditions;
    warn_unit_slips(k, temperature, pressure, rh, out);
    if (!(k.temperature > 0 && k.pressure > 0) || (temperature.set && !temperature.ok) ||
        (pressure.set && !pressure.ok) || (rh.set && !rh.ok) || (water.h2o.set && !water.h2o.ok))
        return; // reported already
    // More water vapour than air cannot be (the saturation formula
    // explodes below about 33 K).
    const double m = kin::number_density(k.pressure, k.temperature);
    const std::string air = " at " + shortest(k.temperature) + " K and " + shortest(k.pressure) + " hPa";
    const bool own = temperature.from_case || pressure.from_case || rh.from_case || water.h2o.from_case;
    const std::string in_case = own ? " (case `" + cs.name + "`)" : "";
    if (k.h2o) {
        // Water of [constant] H2O is a species value, checked as one.
        if (water.h2o.set && *k.h2o >= m)
            out.error(water.h2o.line, water.h2o.column,
                      water.h2o.path + ": " + approx(*k.h2o) + " molecule cm-3 of water is more than all the air" +
                          air + " (" + approx(m) + " molecule cm-3)" + in_case);
        return;
    }
    const double e = kin::water_from_rh(k.relative_humidity, k.temperature, k.pressure, k.pressure);
    if (e < k.pressure) return;
    // The key most likely wrong: an implausible temperature, else the
    // humidity, else whatever was written.
    const bool cold = temperature.ok && (k.temperature < 150 || k.temperature > 350);
    const Opt<double>& at = cold || !rh.set ? (temperature.set ? temperature : pressure.set ? pressure : rh) : rh;
    const std::string what = "relative_humidity " + shortest(k.relative_humidity) + " %" + air +
                             " is a water vapour pressure of " + approx(e) +
                             " hPa by the saturation formula, above the pressure: no air can hold it" + in_case;
    if (at.set)
        out.error(at.line, at.column, at.path + ": " + what);
    else
        out.error(cs.line, 1, "case `" + cs.name + "`: " + what);
}

void check_validation(const ValidationTable& v, const Project& p, Findings& out)
{
    // Some output must be left to compare.
    if (v.skip.ok)
        for (const CaseSpec& c : p.cases)
            if (v.skip.v >= c.end - c.start) {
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
    if (!v.species_given) return;
    for (const Target& l : v.limits)
        if (std::none_of(v.names.begin(), v.names.end(), [&](const SpeciesValue& n) { return n.name == l.name; }))
            out.error(l.line, l.column, l.key_path + ": `" + l.name + "` is not among `validation.species`");
}

} // namespace tv::project
