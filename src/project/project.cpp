/*
 * Turns the TOML text of a project into a Project, collecting problems as findings so that one
 * pass reports as many as it can; only a parse error cuts the reading short. The root table is
 * parsed first, then the solver and default settings, because each case is merged from them. An
 * ensemble comes after the cases, since it may pick its base among them and then replaces the
 * list. Validation comes last and is checked against that final list.
 */
#include "project/project.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <toml++/toml.h>

#include "kpp/kpp_reader.hpp"
#include "project/case_merge.hpp"
#include "project/case_series.hpp"
#include "project/ensemble_reader.hpp"
#include "project/findings.hpp"
#include "project/project_checks.hpp"
#include "project/project_toml.hpp"
#include "project/suggest.hpp"
#include "util/stop.hpp"

// The project reader goes through the file in the order of its tables:
// each is read (project_toml), a case merged with the defaults
// (case_merge), its series read (case_series) and checked
// (project_checks) before the next case is read. Findings at one place
// keep the order they were made in, also across files (a CSV file's line
// and a key's), so that order is kept.

namespace tv::project {

const char* units_name(Units u)
{
    switch (u) {
    case Units::ppb: return "ppb";
    case Units::ppt: return "ppt";
    case Units::ppm: return "ppm";
    case Units::mixing_ratio: return "mixing_ratio";
    case Units::molecule_cm3: return "molecule_cm3";
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn when a new unit is missing from the switch.
    return "?";
}

// The mixing ratio units scale with m, so their factor holds for one temperature and pressure
// only. At m = 2.5e19 the ppb factor is 2.5e10, and 40 ppb become 1e12 molecule cm-3.
double to_molecule_cm3(Units u, double m)
{
    switch (u) {
    case Units::ppb: return 1e-9 * m;
    case Units::ppt: return 1e-12 * m;
    case Units::ppm: return 1e-6 * m;
    case Units::mixing_ratio: return m;
    case Units::molecule_cm3: return 1.0;
    }
    return 1.0;
}

namespace {

// A case from its settings c over the defaults d and the project's
// [solver] (top): merged, its run and values checked, its series read.
CaseSpec make_case(const Settings& top, const Settings& d, const Settings& c, const std::string& name, int line,
                   int column, Findings& out)
{
    CaseSpec cs = merge_case(top, d, c, name, line);
    check_run(d, c, cs, column, out);
    check_species_values(d, c, cs, out);
    AirSeries series;
    // Without a valid run the series stay unread, and check_air still looks at the fixed values
    // with an empty AirSeries.
    if (run_is_valid(d, c, cs)) series = read_case_series(d, c, cs, out);
    check_air(d, c, cs, series, out);
    return cs;
}

void read_cases(const toml::table& root, const Settings& top, const Settings& defaults, Project& p, Findings& out)
{
    Field f = find_field(root, "", "case");
    if (!f) {
        // A project with an [ensemble] may go without cases, as its members can be drawn around
        // [defaults]. No key exists to point at, hence line and column 0.
        if (!find_field(root, "", "ensemble")) out.error(0, 0, "the project has no [[case]]: add at least one");
        return;
    }
    auto* a = f.node->as_array();
    if (a == nullptr) {
        wrong_type(f, "an array of tables ([[case]])", out);
        return;
    }
    if (a->empty()) out.error(f, "the project has no [[case]]: add at least one");
    // Kept outside the loop so that names can be compared from one case to the next.
    std::map<std::string, int> names;
    for (const toml::node& e : *a) {
        const CaseTable c = read_case(f, e, names, out);
        // An entry that is not a table adds no case, but the entries after it are still read.
        if (c.is_table) p.cases.push_back(make_case(top, defaults, c.settings, c.name, c.line, c.column, out));
    }
}

// [ensemble] (project/ensemble.cpp): the members drawn around the base,
// [defaults] or the case that `base` names, replace the cases.
void ensemble_cases(const toml::table& root, const Settings& top, const Settings& defaults, Project& p, Findings& out)
{
    Field f = find_field(root, "", "ensemble");
    if (!f) return;
    auto* t = f.node->as_table();
    if (t == nullptr) {
        wrong_type(f, "a table", out);
        return;
    }
    const EnsembleSpec e = read_ensemble(*t, f.line, out.file, out.diags);
    CaseSpec base;
    if (e.base.empty()) {
        if (!p.cases.empty())
            out.warning(f.line, f.column,
                        "ensemble: the members, drawn around [defaults], replace the project's " +
                            std::to_string(p.cases.size()) + (p.cases.size() == 1 ? " case" : " cases") +
                            "; to draw them around a case, name it: base = \"" + p.cases.front().name + "\"");
        // Empty case settings leave the defaults as they are, and make_case gives this base the
        // same merging and checks as a written case.
        base = make_case(top, defaults, Settings{}, "defaults", f.line, f.column, out);
    } else {
        auto it = std::find_if(p.cases.begin(), p.cases.end(), [&](const CaseSpec& c) { return c.name == e.base; });
        if (it == p.cases.end()) {
            std::vector<std::string_view> names;
            for (const CaseSpec& c : p.cases) names.push_back(c.name);
            std::string msg = e.base_key.path + ": no case named `" + e.base + "`";
            if (auto sgt = closest_key(e.base, names); !sgt.empty()) msg += "; did you mean `" + sgt + "`?";
            out.error(e.base_key.line, e.base_key.column, msg);
            // The written cases would have been replaced, so they are dropped and the validation
            // checks do not run against them.
            p.cases.clear();
            return;
        }
        // A copy, because the assignment to p.cases below would leave the iterator dangling.
        base = *it;
    }
    p.cases = ensemble_members(e, base, out.file, out.diags);
    // A range with key `initial` and species `NO2` is named `initial.NO2`; one without a species
    // keeps its bare key.
    for (const EnsembleRange& r : e.ranges)
        p.ensemble_ranges.emplace_back(r.species.empty() ? r.key : r.key + "." + r.species, r.log);
}

// [reduction], then [validation] with what it says of the cases and targets.
void read_reduction_and_validation(const toml::table& root, Project& p, Findings& out)
{
    if (Field f = find_field(root, "", "reduction")) {
        if (auto* t = f.node->as_table())
            p.reduction = read_reduction(*t, out);
        else
            wrong_type(f, "a table", out);
    }
    // Stays at its defaults when [validation] is absent or no table; the check and the merge run
    // all the same. [reduction] has to be read before, since the validation species default to its
    // targets.
    ValidationTable v;
    if (Field f = find_field(root, "", "validation")) {
        if (auto* t = f.node->as_table())
            v = read_validation(*t, out);
        else
            wrong_type(f, "a table", out);
    }
    check_validation(v, p, out);
    merge_validation(v, p);
}

void read_root(const std::string& text, Project& p, Findings& out)
{
    toml::table root;
    try {
        root = toml::parse(std::string_view(text), std::string_view(out.file));
    } catch (const toml::parse_error& e) {
        out.error(line_of(e.source()), col_of(e.source()), std::string(e.description()));
        return;
    }
    // A new top-level table must be added to this list as well as read below.
    check_keys(root, "",
               {"mechanism", "definitions", "ro2", "output", "solver", "defaults", "case", "reduction", "validation",
                "ensemble"},
               out);
    const Settings top = read_top_solver(root, out);
    read_inputs(root, p, out);
    Settings defaults;
    // A [defaults] of the wrong type leaves the settings empty, and the cases are still read so
    // that their findings show in the same pass.
    if (Field f = find_field(root, "", "defaults")) {
        if (auto* t = f.node->as_table())
            defaults = read_settings(*t, "defaults", false, out);
        else
            wrong_type(f, "a table", out);
    }
    read_cases(root, top, defaults, p, out);
    ensemble_cases(root, top, defaults, p, out);
    read_reduction_and_validation(root, p, out);
}

} // namespace

Project read_project_text(const std::string& path, const std::string& text, Diagnostics& diags)
{
    Project p;
    p.path = path;
    p.dir = project_dir(path);
    // The caller's diags may already hold findings; only those added from here on are tidied.
    const std::size_t from = diags.size();
    Findings out{path, diags};
    read_root(text, p, out);
    tidy(diags, from);
    return p;
}

Project read_project(const std::string& path, Diagnostics& diags)
{
    std::string text, why;
    // An unreadable file is a failure of the file layer, not a finding in diags.
    if (!kpp::read_input_file(path, text, why)) fail_file(path, why);
    return read_project_text(path, text, diags);
}

} // namespace tv::project
