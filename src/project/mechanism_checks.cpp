// The checks of a project that need its mechanism and compiled rates.
#include <algorithm>
#include <cmath>

#include "project/findings.hpp"
#include "project/project.hpp"
#include "project/suggest.hpp"
#include "util/number_format.hpp"

namespace tv::project {

namespace {

// The comparison is exact, so a lower-case `o2` is not taken for the environment's.
bool from_environment(const std::string& n) { return n == "M" || n == "O2" || n == "N2"; }

// Names of the project looked up in the mechanism, with a suggestion for
// one it does not declare.
struct SpeciesLookup {
    // The mechanism and the findings are held by reference and must outlive the lookup. The
    // declared names are copied once, for the suggestions.
    const kpp::KppMechanism& m;
    std::vector<std::string> declared;
    Findings& out;

    SpeciesLookup(const kpp::KppMechanism& mech, Findings& findings) : m(mech), out(findings)
    {
        declared.reserve(m.species.size());
        for (const auto& s : m.species) declared.push_back(s.name);
    }
    // The index of a species, or -1 with an error at its key.
    int find(const std::string& name, const std::string& key, int line, int column) const
    {
        // The result of find_species is passed on as it is, so callers test for a negative index
        // before using it.
        const int k = m.find_species(name);
        if (k < 0) {
            std::string msg = key + ": `" + name + "` is not a species of the mechanism";
            if (auto s = closest_species(name, declared); !s.empty()) msg += "; did you mean `" + s + "`?";
            out.error(line, column, msg);
        }
        return k;
    }
    // Takes lists of SpeciesValue and of SeriesValue alike, as both have a name, a key path and a
    // place. The indices are dropped: this is run for its errors.
    template <class List>
    void each(const List& list) const
    {
        for (const auto& v : list) find(v.name, v.key_path, v.line, v.column);
    }
};

// The species of a case's emissions, losses and constraints, each
// declared. M, O2 and N2 are the environment's, not to be observed; an
// emission or deposition of a held species (#DEFFIX, [constant], observed)
// would change nothing.
void check_exchange(const CaseSpec& c, const SpeciesLookup& lookup, Findings& out)
{
    const kpp::KppMechanism& m = lookup.m;
    lookup.each(c.emissions);
    lookup.each(c.deposition);
    lookup.each(c.background);
    lookup.each(c.constrained);
    for (const SeriesValue& v : c.constrained)
        if (const int k = m.find_species(v.name); k >= 0 && from_environment(v.name))
            out.error(v.line, v.column,
                      v.key_path + ": " + v.name +
                          " is the environment's (M from the pressure and temperature, O2 = 0.2095 M, N2 = "
                          "0.7809 M): constrain `pressure` and `temperature` instead");
    // Gives the reason a species is held, or an empty string. The first match wins, so a #DEFFIX
    // species that is also in [constant] is reported as #DEFFIX. A name the mechanism does not
    // declare has index -1 and must not be used to look into m.species.
    auto held = [&](const std::string& name) {
        const int k = m.find_species(name);
        if (k >= 0 && m.species[static_cast<std::size_t>(k)].fixed) return std::string("#DEFFIX");
        for (const SpeciesValue& v : c.constant)
            if (v.name == name) return std::string("in [constant]");
        for (const SeriesValue& v : c.constrained)
            if (v.name == name) return std::string("in [constrain]");
        return std::string();
    };
    // These are warnings and not errors, because the input is consistent and only has no effect.
    // The address of the list tells which word the message uses.
    for (const auto* list : {&c.emissions, &c.deposition})
        for (const SpeciesValue& v : *list)
            if (const std::string why = held(v.name); !why.empty())
                out.warning(v.line, v.column,
                            v.key_path + ": `" + v.name + "` is held (" + why + ") in case `" + c.name + "`: its " +
                                (list == &c.emissions ? "emission" : "deposition") + " changes nothing");
}

// M, O2 and N2 come from the pressure and temperature: a value held for
// them would not be used.
void check_environment_values(const CaseSpec& c, const kpp::KppMechanism& m, Findings& out)
{
    for (const auto* list : {&c.constant, &c.initial})
        for (const SpeciesValue& v : *list) {
            const int k = m.find_species(v.name);
            // In [constant] the three names are always refused, declared or not. In [initial] they
            // are refused only where the mechanism has them as #DEFFIX: a mechanism that treats O2
            // as a variable species may start it at a value.
            if (!from_environment(v.name) ||
                (list == &c.initial && (k < 0 || !m.species[static_cast<std::size_t>(k)].fixed)))
                continue;
            out.error(v.line, v.column,
                      v.key_path + ": " + v.name +
                          " is the environment's (M from the pressure and temperature, O2 = 0.2095 M, N2 = 0.7809 M), "
                          "not a value to hold: set `pressure` and `temperature` instead");
        }
}

// Every #DEFFIX species that the environment (M, O2, N2, H2O) does not
// give needs a value in the case.
void check_fixed_species(const CaseSpec& c, const kpp::KppMechanism& m, Findings& out)
{
    for (const kpp::KppSpecies& s : m.species) {
        if (!s.fixed) continue;
        if (from_environment(s.name) || s.name == "H2O") continue;
        auto named = [&](const SpeciesValue& v) { return v.name == s.name; };
        auto initvalue = [&](const kpp::KppInitValue& v) { return v.name == s.name; };
        // With initial_from_mechanism the mechanism's own values count, either one under the
        // species' name or has_all_spec, which is taken to cover every species.
        if (c.initial_from_mechanism &&
            (m.has_all_spec || std::any_of(m.initial_values.begin(), m.initial_values.end(), initvalue)))
            continue;
        auto observed = [&](const SeriesValue& v) { return v.name == s.name; };
        // Any one of the three tables is enough. The error stands at the case's line, as there is
        // no key to point at.
        if (std::none_of(c.initial.begin(), c.initial.end(), named) &&
            std::none_of(c.constant.begin(), c.constant.end(), named) &&
            std::none_of(c.constrained.begin(), c.constrained.end(), observed))
            out.error(c.line, 1,
                      "case `" + c.name + "`: the fixed species `" + s.name +
                          "` (#DEFFIX) has no value: give it in [case.initial] or [case.constant]");
    }
}

// The case's j_values by the definitions' index into its conditions.
void resolve_j_values(CaseSpec& c, const kin::RateProgram& rates, Findings& out)
{
    // Starts from nothing, so that checking the same project again does not find each J given
    // twice.
    c.conditions.j_values.clear();
    c.conditions.fixed_j = false;
    for (const JValue& j : c.j_values) {
        const int idx = rates.find_j(j.key);
        // A key that gives no index and an index that has no slot in the rates get the same
        // message. The order matters, since slot_of_j is asked only about a valid index.
        if (idx < 0 || rates.slot_of_j(idx) < 0) {
            out.error(j.line, j.column, j.key_path + ": the definitions set no J `" + j.key + "`");
            continue;
        }
        // Compared by index and not by key, so two spellings that find_j resolves to one J are
        // caught. The first value is kept.
        auto same = [&](const std::pair<int, double>& x) { return x.first == idx; };
        if (std::any_of(c.conditions.j_values.begin(), c.conditions.j_values.end(), same)) {
            out.error(j.line, j.column, j.key_path + ": J " + std::to_string(idx) + " is given twice");
            continue;
        }
        c.conditions.j_values.emplace_back(idx, j.value);
    }
    // Follows the list as written, so it is set even if all the entries were refused above.
    c.conditions.fixed_j = !c.j_values.empty();
}

// Every output row holds each species, each rate constant and the J
// values, and is written as text to two CSV files (about 20 bytes a
// value) before the case's result is let go.
void check_output_size(const Project& p, const kpp::KppMechanism& m, const kin::RateProgram& rates, Findings& out)
{
    // For 100 species, 200 reactions and 20 J values this is 320 values, so a row takes 8 * 320 +
    // 20 * 130 + 256 = 5416 bytes. The sum is done in doubles, so that large counts do not
    // overflow.
    const double values = static_cast<double>(m.species.size() + m.reactions.size() + rates.j_used.size());
    const double bytes_per_row =
        8.0 * values + 20.0 * static_cast<double>(m.species.size() + rates.j_used.size() + 10) + 256.0;
    for (const CaseSpec& c : p.cases) {
        // Without a positive length and step there is no row count to estimate, and a step of 0
        // would be divided by. Written with `!`, the tests also skip NaN.
        if (!(c.end > c.start) || !(c.output_every > 0)) continue;
        // A day of 86400 s with output every 600 s counts as 144 + 2 = 146 rows.
        const double rows = std::floor((c.end - c.start) / c.output_every) + 2;
        const double gigabytes = rows * bytes_per_row / 1e9;
        if (rows <= max_output_rows && gigabytes <= max_output_gigabytes) continue;
        // Points at output_every where its key has a place, else at the key that set the end of
        // the run.
        const KeyPlace& at = c.output_every_key.line > 0 ? c.output_every_key : c.end_key;
        const std::string size = std::to_string(m.species.size()) + " species, " + std::to_string(m.reactions.size()) +
                                 (m.reactions.size() == 1 ? " reaction" : " reactions");
        out.error(at.line, at.column,
                  at.path + ": output_every = " + shortest(c.output_every) + " s from " + shortest(c.start) + " s to " +
                      shortest(c.end) + " s gives " + approx(rows) + " output rows in case `" + c.name + "`, about " +
                      approx(gigabytes) + " GB for this mechanism (" + size + "); at most " +
                      std::to_string(static_cast<long>(max_output_rows)) + " rows and " +
                      shortest(max_output_gigabytes) + " GB per case: raise output_every or shorten the run");
    }
}

// The program's RO2 species from the project's `ro2`.
void set_ro2(const Project& p, const SpeciesLookup& lookup, kin::RateProgram& rates, Findings& out)
{
    switch (p.ro2) {
    case Ro2Source::mechanism:
        // The program's own list is left as it is, and its absence matters only if the rates use
        // RO2.
        if (rates.uses_ro2 && !rates.has_ro2_list)
            out.error(p.ro2_line, p.ro2_column, "the rates use RO2 but the mechanism gives no RO2 list: set `ro2`");
        break;
    case Ro2Source::builtin_mcm331:
        // Replaces whatever list the program had. Names of the built-in list that the mechanism
        // does not declare are skipped without a finding, as a mechanism need not contain them
        // all.
        rates.ro2_species.clear();
        for (const std::string& n : kin::mcm331_peroxy_radicals())
            if (int k = lookup.m.find_species(n); k >= 0) rates.ro2_species.push_back(k);
        rates.has_ro2_list = true;
        rates.ro2_source = kin::builtin_mcm331;
        break;
    case Ro2Source::list:
        // Here each name was written by the user, so it goes through lookup.find and an undeclared
        // one is an error. The rest of the list is still taken.
        rates.ro2_species.clear();
        for (const SpeciesValue& v : p.ro2_list)
            if (int k = lookup.find(v.name, v.key_path, v.line, v.column); k >= 0) rates.ro2_species.push_back(k);
        rates.has_ro2_list = true;
        rates.ro2_source = p.path;
        break;
    }
}

} // namespace

// Besides checking, this fills in each case's J values and, for two of the `ro2` settings, the RO2
// species of `rates`, so it has to run before either is used. Errors are only collected in diags:
// the caller has to look there, as nothing is returned or thrown here.
void check_against_mechanism(Project& p, const kpp::KppMechanism& m, kin::RateProgram& rates, Diagnostics& diags)
{
    // Remembers where this pass begins, so that tidy leaves earlier findings in their place.
    const std::size_t from = diags.size();
    Findings out{p.path, diags};
    const SpeciesLookup lookup(m, out);
    for (CaseSpec& c : p.cases) {
        lookup.each(c.initial);
        lookup.each(c.constant);
        check_exchange(c, lookup, out);
        check_environment_values(c, m, out);
        check_fixed_species(c, m, out);
        resolve_j_values(c, rates, out);
    }
    check_output_size(p, m, rates, out);
    lookup.each(p.reduction.targets);
    lookup.each(p.reduction.keep);
    lookup.each(p.validation.species);
    set_ro2(p, lookup, rates, out);
    // Must come last. A key of [defaults] is looked up again for each case that takes it, so one
    // misspelt species gives the same error many times until this drops the repeats.
    tidy(diags, from);
}

} // namespace tv::project
