// The keys of [defaults] and of a [[case]], each read by itself.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "project/project_toml.hpp"
#include "util/number_format.hpp"

namespace tv::project {

namespace {

// Together with setting_keys these are names that read_settings hands to check_keys: a key added
// to one of the readers below must join one of the two lists.
constexpr std::array<const char*, 6> exchange_keys = {"emissions", "emission_profile", "deposition",
                                                      "dilution",  "background",       "constrain"};

constexpr std::array<const char*, 16> setting_keys = {
    "temperature", "pressure",     "relative_humidity", "h2o",   "latitude",    "longitude", "date",     "start",
    "end",         "output_every", "samples",           "units", "declination", "j_factor",  "j_values", "solver"};

// A number of t that must pass `check` (an empty answer: fine).
template <class Check>
void ranged(const toml::table& t, const std::string& prefix, std::string_view key, Opt<double>& o, Check check,
            Findings& out)
{
    Field f = find_field(t, prefix, key);
    if (!f) return;
    // Marked before the number is read, which keeps a wrong value apart from an absent one:
    // relative_humidity = 120 ends with `set` true, `ok` false and v still 0.
    mark(o, f);
    double v = 0;
    if (!read_number(f, v, out)) return;
    if (std::string why = check(v); !why.empty()) {
        out.error(f, why + ", found " + shortest(v));
        return;
    }
    o.v = v;
    o.ok = true;
}

// The air and the sun: temperature, pressure, water, place, output
// interval, declination and j_factor.
void read_air(const toml::table& t, const std::string& prefix, Settings& s, Findings& out)
{
    ranged(
        t, prefix, "temperature", s.temperature, [](double v) { return v > 0 ? std::string() : "must be above 0 K"; },
        out);
    ranged(
        t, prefix, "pressure", s.pressure, [](double v) { return v > 0 ? std::string() : "must be above 0 hPa"; }, out);
    ranged(
        t, prefix, "relative_humidity", s.rh,
        [](double v) { return v >= 0 && v <= 100 ? std::string() : "must be within 0..100 %"; }, out);
    ranged(
        t, prefix, "h2o", s.h2o, [](double v) { return v >= 0 ? std::string() : "must be at least 0 molecule cm-3"; },
        out);
    // Looks at `set`, not `ok`, so the two keys clash even when one of them has a wrong value.
    // Line and column are compared as a pair, and the error goes to whichever key was written
    // second.
    if (s.rh.set && s.h2o.set) {
        const auto& later = std::pair(s.rh.line, s.rh.column) > std::pair(s.h2o.line, s.h2o.column) ? s.rh : s.h2o;
        out.error(later.line, later.column,
                  later.path + ": give either `relative_humidity` or `h2o` in one table, not both");
    }
    ranged(
        t, prefix, "latitude", s.latitude,
        [](double v) { return v >= -90 && v <= 90 ? std::string() : "must be within -90..90 degrees"; }, out);
    // Takes both ways of counting, so 350 and -10 are each accepted; the number is kept as written
    // and not brought to one range.
    ranged(
        t, prefix, "longitude", s.longitude,
        [](double v) { return v >= -180 && v <= 360 ? std::string() : "must be within -180..360 degrees"; }, out);
    ranged(
        t, prefix, "output_every", s.output_every, [](double v) { return v > 0 ? std::string() : "must be above 0 s"; },
        out);
    // In radians, unlike latitude and longitude: 23.4, meant as degrees, is above pi/2 (about
    // 1.571) and is refused, while 0.408 passes.
    ranged(
        t, prefix, "declination", s.declination,
        [](double v) {
            return std::abs(v) <= std::numbers::pi / 2 ? std::string() : "must be within -pi/2..pi/2 radians";
        },
        out);
    ranged(
        t, prefix, "j_factor", s.j_factor, [](double v) { return v >= 0 ? std::string() : "must be at least 0"; }, out);
}

// `date`, `start` and `end`.
void read_date_and_run(const toml::table& t, const std::string& prefix, Settings& s, Findings& out)
{
    if (Field f = find_field(t, prefix, "date")) {
        mark(s.date, f);
        if (auto* d = f.node->as_date()) {
            s.date.v = {d->get().year, d->get().month, d->get().day};
            s.date.ok = true;
        } else {
            wrong_type(f, "a local date (2013-06-21)", out);
        }
    }
    // Both keys are read alike through pointers to their fields. The answer of read_time is the
    // only thing that makes the value valid, so v must not be used unless `ok` is set.
    for (auto [key, o] : {std::pair<std::string_view, Opt<double>*>{"start", &s.start}, {"end", &s.end}}) {
        if (Field f = find_field(t, prefix, key)) {
            mark(*o, f);
            o->ok = read_time(f, o->v, out);
        }
    }
}

// `samples`: times, sorted, each once.
void read_samples(const toml::table& t, const std::string& prefix, Settings& s, Findings& out)
{
    Field f = find_field(t, prefix, "samples");
    if (!f) return;
    mark(s.samples, f);
    auto* a = f.node->as_array();
    if (a == nullptr) {
        wrong_type(f, "an array of times", out);
        return;
    }
    // One bad element spoils `ok` for the whole list, but reading goes on so that each bad time
    // gets its own message.
    bool ok = true;
    std::vector<Sample>& v = s.samples.v;
    for (const toml::node& e : *a) {
        Field ef = element(f, e);
        double x = 0;
        if (!read_time(ef, x, out)) {
            ok = false;
            continue;
        }
        v.push_back({x, ef.line, ef.column});
    }
    // Sorting puts equal times side by side, so comparing neighbours finds the repeats: 7200,
    // 3600, 3600 becomes 3600, 3600, 7200 and the first two match. Each Sample carries its place
    // with it, so the error can still point at the one written later.
    std::stable_sort(v.begin(), v.end(), [](const Sample& x, const Sample& y) { return x.t < y.t; });
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i].t == v[i - 1].t) {
            const Sample& a1 = v[i - 1];
            const Sample& b1 = v[i];
            const Sample& later = std::pair(a1.line, a1.column) > std::pair(b1.line, b1.column) ? a1 : b1;
            out.error(later.line, later.column, f.path + ": the sample at " + shortest(later.t) + " s is given twice");
            ok = false;
        }
    s.samples.ok = ok;
}

void read_units(const toml::table& t, const std::string& prefix, Settings& s, Findings& out)
{
    Field f = find_field(t, prefix, "units");
    if (!f) return;
    mark(s.units, f);
    std::string u;
    if (!read_string(f, u, out)) return;
    // A new unit needs an entry here and in the text of the error below; the spelling compared is
    // that of units_name.
    static const std::array<Units, 5> all = {Units::ppb, Units::ppt, Units::ppm, Units::mixing_ratio,
                                             Units::molecule_cm3};
    for (Units x : all)
        if (u == units_name(x)) {
            s.units.v = x;
            s.units.ok = true;
        }
    if (!s.units.ok) out.error(f, "unknown units `" + u + "`; use one of ppb, ppt, ppm, mixing_ratio, molecule_cm3");
}

// A J value keeps its key as text, whether a number such as `4` or a name such as `J_O3_O1D`;
// nothing here checks that the mechanism uses it. Valid entries are kept beside a wrong one, but
// `ok` is then false for the whole table.
void read_j_values(const toml::table& t, const std::string& prefix, Settings& s, Findings& out)
{
    Field f = find_field(t, prefix, "j_values");
    if (!f) return;
    mark(s.j_values, f);
    auto* jt = f.node->as_table();
    if (jt == nullptr) {
        wrong_type(f, "a table of J values ({ 4 = 8.0e-3, J_O3_O1D = 3.0e-5 })", out);
        return;
    }
    bool ok = true;
    for (auto& [k, n] : entries(*jt)) {
        const Field e = entry_field(f, *k, n);
        double v = 0;
        if (!read_number(e, v, out)) {
            ok = false;
        } else if (v < 0) {
            out.error(e, "must be at least 0 s-1, found " + shortest(v));
            ok = false;
        } else {
            s.j_values.v.push_back({std::string(k->str()), v, e.line, e.column, e.path});
        }
    }
    s.j_values.ok = ok;
}

// The [solver] table of t, into s.rtol and s.atol.
void read_solver(const toml::table& t, const std::string& prefix, Settings& s, Findings& out)
{
    Field f = find_field(t, prefix, "solver");
    if (!f) return;
    // `solver` has no Opt of its own: a value that is not a table is reported and leaves rtol and
    // atol unset. In a table, f.path becomes the prefix, so that both keys are looked up and named
    // under it.
    if (auto* st = f.node->as_table()) {
        check_keys(*st, f.path, {"rtol", "atol"}, out);
        ranged(
            *st, f.path, "rtol", s.rtol, [](double v) { return v > 0 ? std::string() : "must be above 0"; }, out);
        ranged(
            *st, f.path, "atol", s.atol,
            [](double v) { return v > 0 ? std::string() : "must be above 0 molecule cm-3"; }, out);
    } else {
        wrong_type(f, "a table", out);
    }
}

// [initial] (or [defaults] initial = "mechanism") and [constant].
void read_species_values(const toml::table& t, const std::string& prefix, bool is_case, Settings& s, Findings& out)
{
    // A string is looked at first because `initial` takes two forms. Only the word `mechanism` in
    // [defaults] sets the flag; in a case any string is refused, whatever it says, and s.initial
    // stays empty.
    if (Field f = find_field(t, prefix, "initial")) {
        if (auto* str = f.node->as_string()) {
            if (is_case)
                out.error(f, "`initial = \"mechanism\"` belongs in [defaults]; in a case, [case.initial] is a table "
                             "of species and values");
            else if (str->get() != "mechanism")
                out.error(f, "expected a table of species and values or \"mechanism\", found \"" + str->get() + "\"");
            else
                s.initial_from_mechanism = true;
        } else {
            species_table(f, s.initial, out);
        }
    }
    if (Field f = find_field(t, prefix, "constant")) species_table(f, s.constant, out);
}

// `emission_profile`: "constant", "daylight" or a CSV file of factors.
void read_emission_profile(const toml::table& t, const std::string& prefix, ExchangeSettings& x, Findings& out)
{
    Field f = find_field(t, prefix, "emission_profile");
    if (!f) return;
    mark(x.emission_profile, f);
    std::string v;
    if (!read_string(f, v, out)) return;
    // The length test refuses a bare `.csv`, and only endings wholly in lower or upper case count.
    const bool csv = v.size() > 4 && (v.ends_with(".csv") || v.ends_with(".CSV"));
    // For a project file `runs/p.toml`, `emis.csv` becomes `runs/emis.csv`, while the words
    // `constant` and `daylight` are kept as they are.
    if (v == "constant" || v == "daylight")
        x.emission_profile.v = v;
    else if (csv)
        x.emission_profile.v = resolve(project_dir(out.file), v);
    else
        out.error(f, "expected \"constant\", \"daylight\" or a CSV file of factors (\"emissions.csv\"), found \"" + v +
                         "\"");
    x.emission_profile.ok = v == "constant" || v == "daylight" || csv;
}

// [constrain]: keys and the CSV files of their observations.
void read_constrain(const toml::table& t, const std::string& prefix, ExchangeSettings& x, Findings& out)
{
    Field f = find_field(t, prefix, "constrain");
    if (!f) return;
    auto* ct = f.node->as_table();
    if (ct == nullptr) {
        wrong_type(f, "a table of species (or temperature, pressure, relative_humidity, h2o, j_factor) and CSV files",
                   out);
        return;
    }
    // An entry with a wrong value is reported and left out, and the others are still taken.
    for (auto& [k, n] : entries(*ct)) {
        const Field e = entry_field(f, *k, n);
        std::string csv;
        if (!e.node->is_string()) {
            wrong_type(e, "the name of a CSV file (\"obs.csv\")", out);
            continue;
        }
        read_string(e, csv, out);
        if (csv.empty()) {
            out.error(e, "a file name must not be empty");
            continue;
        }
        x.constrain.push_back({std::string(k->str()), resolve(project_dir(out.file), csv), e.line, e.column, e.path});
    }
    // Entries that were left out above take no part. A TOML table holds a key once, so at most one
    // pair can match and the error comes once.
    for (const ConstrainEntry& a : x.constrain)
        if (a.name == "h2o")
            for (const ConstrainEntry& b : x.constrain)
                if (b.name == "relative_humidity") {
                    const ConstrainEntry& later = std::pair(a.line, a.column) > std::pair(b.line, b.column) ? a : b;
                    out.error(later.line, later.column,
                              later.key_path + ": constrain either `relative_humidity` or `h2o`, not both");
                }
}

// [emissions], [deposition], [background], `dilution`,
// `emission_profile` and [constrain] of [defaults] or a case.
ExchangeSettings read_exchange(const toml::table& t, const std::string& prefix, bool is_case, Findings& out)
{
    ExchangeSettings x;
    if (Field f = find_field(t, prefix, "emissions")) species_table(f, x.emissions, out);
    if (Field f = find_field(t, prefix, "deposition")) species_table(f, x.deposition, out);
    if (Field f = find_field(t, prefix, "background")) species_table(f, x.background, out);
    ranged(
        t, prefix, "dilution", x.dilution, [](double v) { return v >= 0 ? std::string() : "must be at least 0 s-1"; },
        out);
    read_emission_profile(t, prefix, x, out);
    read_constrain(t, prefix, x, out);
    // Set whether or not the keys were written, so from_case means something only together with
    // `set`. These two are inside ExchangeSettings and are not reached by the loop in
    // read_settings.
    x.dilution.from_case = x.emission_profile.from_case = is_case;
    return x;
}

// The letters are compared as ASCII ranges, so the answer does not hang on the locale, and a name
// with `/`, a space or an accent is refused. `.` and `..` would pass the loop, hence the test
// before it.
bool file_name_ok(const std::string& s)
{
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

} // namespace

// The empty prefix stands for the top of the file. from_case stays false, as for [defaults].
Settings read_top_solver(const toml::table& root, Findings& out)
{
    Settings top;
    read_solver(root, "", top, out);
    return top;
}

Settings read_settings(const toml::table& t, const std::string& prefix, bool is_case, Findings& out)
{
    // `name` is known only in a case, so in [defaults] it goes to check_keys as an unknown key.
    std::vector<std::string_view> known(setting_keys.begin(), setting_keys.end());
    known.push_back("initial");
    known.push_back("constant");
    known.insert(known.end(), exchange_keys.begin(), exchange_keys.end());
    if (is_case) known.push_back("name");
    check_keys(t, prefix, known, out);

    Settings s;
    read_air(t, prefix, s, out);
    read_date_and_run(t, prefix, s, out);
    read_samples(t, prefix, s, out);
    read_units(t, prefix, s, out);
    read_j_values(t, prefix, s, out);
    read_solver(t, prefix, s, out);
    read_species_values(t, prefix, is_case, s, out);
    s.exchange = read_exchange(t, prefix, is_case, out);
    if (is_case) {
        // An Opt added to Settings must be added here or to the line below, or a case's value
        // would pass for one of [defaults].
        for (Opt<double>* o : {&s.temperature, &s.pressure, &s.rh, &s.h2o, &s.latitude, &s.longitude, &s.start, &s.end,
                               &s.output_every, &s.declination, &s.j_factor, &s.rtol, &s.atol})
            o->from_case = true;
        s.date.from_case = s.samples.from_case = s.units.from_case = s.j_values.from_case = true;
    }
    return s;
}

namespace {

// The commands write per case <name>.csv (simulate, and validate and tune
// in detailed/ and skeletal/) and <name>_environment.csv (simulate): names
// must keep those files apart and within what a file system takes.
constexpr std::string_view environment_suffix = "_environment";
constexpr std::size_t max_file_name = 255; // bytes, on the common file systems
constexpr std::size_t max_case_name = max_file_name - (environment_suffix.size() + 4);

// What is wrong with case `name` beside the cases before it, or empty.
std::string case_name_clash(const std::string& name, const std::map<std::string, int>& before)
{
    if (name.size() > max_case_name)
        return "`" + name.substr(0, 20) + "...` is " + std::to_string(name.size()) +
               " characters long: its file <name>" + std::string(environment_suffix) +
               ".csv would be longer than the " + std::to_string(max_file_name) +
               " bytes a file name may have; at most " + std::to_string(max_case_name);
    // `before` holds only earlier cases, so the clash is looked for in both directions. Here the
    // new name is the shorter one: `a` after `a_environment` would write a_environment.csv a
    // second time.
    const std::string env = name + std::string(environment_suffix);
    if (auto it = before.find(env); it != before.end())
        return "`" + name + "` writes `" + env + ".csv`, which is also the concentrations file of case `" + env +
               "` (line " + std::to_string(it->second) + "): rename one";
    // The other direction, `a_environment` after `a`: the suffix is cut off and what is left is
    // looked up among the earlier names.
    if (name.size() > environment_suffix.size() && name.ends_with(environment_suffix))
        if (auto it = before.find(name.substr(0, name.size() - environment_suffix.size())); it != before.end())
            return "`" + name + "` writes `" + name + ".csv`, which is also the environment file of case `" +
                   it->first + "` (line " + std::to_string(it->second) + "): rename one";
    return {};
}

} // namespace

CaseTable read_case(const Field& list, const toml::node& e, std::map<std::string, int>& names, Findings& out)
{
    CaseTable c;
    const Field ef = element(list, e);
    // Filled in before the type is checked, so an element that is not a table still has its place;
    // is_table then stays false and the name empty.
    c.line = ef.line;
    c.column = ef.column;
    auto* t = e.as_table();
    if (t == nullptr) {
        wrong_type(ef, "a table ([[case]])", out);
        return c;
    }
    c.is_table = true;
    c.settings = read_settings(*t, "case", true, out);
    if (Field nf = find_field(*t, "case", "name")) {
        if (read_string(nf, c.name, out)) {
            // At most one message comes from this chain: characters first, then repeats, then
            // length and file names. c.name keeps what was written even when it is refused.
            if (!file_name_ok(c.name))
                out.error(nf, "`" + c.name + "` cannot name a folder: use letters, digits, `-`, `_` and `.` only");
            else if (names.count(c.name))
                out.error(nf, "a case named `" + c.name + "` is given already");
            else if (std::string why = case_name_clash(c.name, names); !why.empty())
                out.error(nf, why);
            // A name that clashes or is too long is still added, so later cases are checked
            // against it. emplace does not overwrite: for a repeated name the line of the first
            // one stays, and that is the line later messages give.
            if (file_name_ok(c.name)) names.emplace(c.name, nf.line);
        }
    } else {
        out.error(ef.line, ef.column, "case: every [[case]] needs a `name`");
    }
    return c;
}

} // namespace tv::project
