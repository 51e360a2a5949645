/*
 * Lays a case's settings over the project's defaults to make one CaseSpec, and fills in the
 * species and limits of the validation. merge_case settles conditions, units, times and species
 * values first, because the water value is converted with the merged pressure, temperature and
 * units, and the exchange terms are merged only when the run's times hold. Named lists are merged
 * entry by entry, single settings as a whole. merge_validation works on the project and draws on
 * its reduction targets.
 */
#include "project/case_merge.hpp"

#include <algorithm>

namespace tv::project {

namespace {

// A setting that is not ok leaves the target as it was, so the value it already held stands.
template <class T>
void take(const Opt<T>& o, T& into)
{
    if (o.ok) into = o.v;
}

// Temperature, pressure, water, place, date and sun.
void merge_conditions(const Settings& d, const Settings& c, kin::Conditions& k)
{
    take(pick(c.temperature, d.temperature), k.temperature);
    take(pick(c.pressure, d.pressure), k.pressure);
    // Both forms of water are read from the one level chosen here, so humidity from one is not
    // mixed with H2O from the other.
    const Settings& water = water_settings(d, c);
    take(water.rh, k.relative_humidity);
    if (water.h2o.ok) k.h2o = water.h2o.v;
    take(pick(c.latitude, d.latitude), k.latitude);
    take(pick(c.longitude, d.longitude), k.longitude);
    if (const auto& o = pick(c.date, d.date); o.ok) {
        k.year = o.v[0];
        k.month = o.v[1];
        k.day = o.v[2];
    }
    if (const auto& o = pick(c.declination, d.declination); o.ok) k.declination = o.v;
    take(pick(c.j_factor, d.j_factor), k.j_factor);
}

// A value of H2O in [constant] (or [initial]) is the case's water: the
// rates' H2O and a declared H2O species follow it. The case's own setting
// of the water wins over the defaults'; where the table of the value gives
// the water too, that one stays (an error for the checks).
void merge_water(const Settings& d, const Settings& c, CaseSpec& cs)
{
    const SpeciesValue* w = water_value(cs.constant, cs.initial);
    if (w == nullptr) return;
    // The key path tells which level the value came from, as the merged lists no longer do.
    const bool own = w->key_path.rfind("case.", 0) == 0;
    const Settings& level = own ? c : d;
    // This goes by set, not ok: a water setting that was given but is unusable still counts as
    // given.
    const bool case_water = c.rh.set || c.h2o.set;
    // The value is used when its own level gives no water setting and, for a value from the
    // defaults, when the case gives none either. A default H2O value under a case that sets rh is
    // therefore passed over.
    if (!(level.rh.set || level.h2o.set) && (own || !case_water)) {
        const double m = kin::number_density(cs.conditions.pressure, cs.conditions.temperature);
        cs.conditions.h2o = w->value * to_molecule_cm3(cs.units, m);
    }
    auto water = [](const SpeciesValue& v) { return is_water(v.name); };
    // H2O leaves both lists even when its value was passed over. w points into one of them, so it
    // must not be used after this.
    std::erase_if(cs.constant, water);
    std::erase_if(cs.initial, water);
}

// The emissions, losses and the kind of emission profile; the series come
// later, read against the run.
void merge_exchange(const ExchangeSettings& d, const ExchangeSettings& c, CaseSpec& cs)
{
    cs.emissions = merged(d.emissions, c.emissions);
    cs.deposition = merged(d.deposition, c.deposition);
    cs.background = merged(d.background, c.background);
    take(pick(c.dilution, d.dilution), cs.dilution);
    const Opt<std::string>& profile = pick(c.emission_profile, d.emission_profile);
    if (!profile.ok) return;
    if (profile.v == "constant")
        cs.emission_profile = EmissionProfile::constant;
    else if (profile.v == "daylight")
        cs.emission_profile = EmissionProfile::daylight;
    else
        cs.emission_profile = EmissionProfile::series;
}

} // namespace

// Needs cs.start and cs.end already merged. A start that is absent is accepted, one that was given
// but is not ok is refused, and so is an end equal to the start.
bool run_is_valid(const Settings& d, const Settings& c, const CaseSpec& cs)
{
    const Opt<double>& st = pick(c.start, d.start);
    const Opt<double>& en = pick(c.end, d.end);
    return en.ok && (st.ok || !st.set) && cs.end > cs.start;
}

std::string of_case(const std::string& name) { return " of case `" + name + "`"; }

// The defaults keep their order and new names follow: O3 40, NO 1 with NO 2, CO 100 gives O3 40,
// NO 2, CO 100. Names are compared exactly, case included.
std::vector<SpeciesValue> merged(const std::vector<SpeciesValue>& d, const std::vector<SpeciesValue>& c)
{
    std::vector<SpeciesValue> out = d;
    for (const SpeciesValue& s : c) {
        auto it = std::find_if(out.begin(), out.end(), [&](const SpeciesValue& x) { return x.name == s.name; });
        if (it != out.end())
            *it = s;
        else
            out.push_back(s);
    }
    return out;
}

bool is_water(const std::string& name)
{
    return name.size() == 3 && (name[0] == 'H' || name[0] == 'h') && name[1] == '2' &&
           (name[2] == 'O' || name[2] == 'o');
}

// The last match wins, so a value in initial goes before one in constant. The pointer holds only
// while that list is unchanged; null means neither has water.
const SpeciesValue* water_value(const std::vector<SpeciesValue>& constant, const std::vector<SpeciesValue>& initial)
{
    const SpeciesValue* w = nullptr;
    for (const auto* list : {&constant, &initial})
        for (const SpeciesValue& v : *list)
            if (is_water(v.name)) w = &v;
    return w;
}

// A case's entry replaces the default of the same name whole, not field by field.
std::vector<ConstrainEntry> merged_constrain(const ExchangeSettings& d, const ExchangeSettings& c)
{
    std::vector<ConstrainEntry> constrain = d.constrain;
    for (const ConstrainEntry& e : c.constrain) {
        auto it = std::find_if(constrain.begin(), constrain.end(), [&](const auto& x) { return x.name == e.name; });
        if (it != constrain.end())
            *it = e;
        else
            constrain.push_back(e);
    }
    return constrain;
}

CaseSpec merge_case(const Settings& top, const Settings& d, const Settings& c, const std::string& name, int line)
{
    CaseSpec cs;
    cs.name = name;
    cs.line = line;
    merge_conditions(d, c, cs.conditions);
    if (const auto& o = pick(c.j_values, d.j_values); o.set) cs.j_values = o.v;
    take(pick(c.output_every, d.output_every), cs.output_every);
    // The tolerances have a third level: the case, then the defaults, then the top settings.
    take(pick(c.rtol, pick(d.rtol, top.rtol)), cs.solver.rtol);
    take(pick(c.atol, pick(d.atol, top.atol)), cs.solver.atol);
    take(pick(c.units, d.units), cs.units);

    const Opt<double>& en = pick(c.end, d.end);
    take(pick(c.start, d.start), cs.start);
    take(en, cs.end);
    cs.end_key = {en.path, en.line, en.column};
    if (const auto& o = pick(c.output_every, d.output_every); o.set) cs.output_every_key = {o.path, o.line, o.column};
    // The sample times come from one level only; the two lists are not joined.
    for (const Sample& s : pick(c.samples, d.samples).v) cs.samples.push_back(s.t);

    cs.initial_from_mechanism = d.initial_from_mechanism;
    cs.initial = merged(d.initial, c.initial);
    cs.constant = merged(d.constant, c.constant);
    merge_water(d, c, cs);
    // When the times do not hold, the exchange fields keep the values a new CaseSpec has.
    if (run_is_valid(d, c, cs)) merge_exchange(d.exchange, c.exchange, cs);
    return cs;
}

void merge_validation(const ValidationTable& v, Project& p)
{
    ValidationSpec& out = p.validation;
    if (v.skip.ok) out.skip = v.skip.v;
    if (v.error_limit.ok) out.error_limit = v.error_limit.v;
    if (v.species_given) {
        for (auto& n : v.names) {
            // The common limit, settled above, applies unless the table names the species: with
            // 0.1 and a table giving O3 0.05, the names NO and O3 get 0.1 and 0.05. Table entries
            // for species not in names are dropped.
            double lim = out.error_limit;
            for (auto& l : v.limits)
                if (l.name == n.name) lim = l.tolerance;
            out.species.push_back({n.name, lim, n.line, n.column, n.key_path});
        }
    } else if (v.table_given) {
        out.species = v.limits;
    } else {
        // With neither names nor table the reduction targets are validated, so they must be in p
        // before this call.
        for (const Target& tg : p.reduction.targets)
            out.species.push_back({tg.name, out.error_limit, tg.line, tg.column, tg.key_path});
    }
}

} // namespace tv::project
