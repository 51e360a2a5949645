#include "project/project.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <string_view>
#include <toml++/toml.h>

#include "kpp/kpp_reader.hpp"
#include "project/ensemble_reader.hpp"
#include "project/series_csv.hpp"
#include "project/suggest.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"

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
    return "?";
}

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

std::string type_name(const toml::node& n)
{
    switch (n.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a local date";
    case toml::node_type::time: return "a local time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    default: return "nothing";
    }
}

namespace {

namespace fs = std::filesystem;

// The shortest text that reads back as v: 298, -5, 0.001, 4e+17.
std::string num(double v)
{
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// A figure that is an estimate: whole below ten million (370), else two
// digits (4.3e+13, 1.2).
std::string approx(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, v >= 10 && v < 1e7 ? "%.0f" : "%.2g", v);
    return b;
}


// A key of a table with its value: where it stands and its dotted path.
struct Field {
    const toml::node* node = nullptr;
    std::string path;
    int line = 0, column = 0;
    explicit operator bool() const { return node != nullptr; }
};

int line_of(const toml::source_region& r) { return static_cast<int>(r.begin.line); }
int col_of(const toml::source_region& r) { return static_cast<int>(r.begin.column); }

// The entries of a table in the order written (toml++ keeps them sorted by key).
std::vector<std::pair<const toml::key*, const toml::node*>> entries(const toml::table& t)
{
    std::vector<std::pair<const toml::key*, const toml::node*>> v;
    for (auto&& [k, n] : t) v.emplace_back(&k, &n);
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        const auto& x = a.first->source().begin;
        const auto& y = b.first->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return v;
}

// The field of one entry of table field f, at its key.
Field entry_field(const Field& f, const toml::key& k, const toml::node* n)
{
    Field e;
    e.node = n;
    e.path = f.path + "." + std::string(k.str());
    e.line = line_of(k.source());
    e.column = col_of(k.source());
    return e;
}

std::string join(const std::string& prefix, std::string_view key)
{
    return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
}

// One optional setting of [defaults] or a case, with where it was written.
template <class T>
struct Opt {
    bool set = false; // written (even if wrongly)
    bool ok = false;  // written and valid
    T v{};
    std::string path;
    int line = 0, column = 0;
    bool from_case = false;
};

struct Sample {
    double t = 0;
    int line = 0, column = 0;
};

// A [constrain] entry as written: the key and the file it names.
struct ConstrainEntry {
    std::string name, file; // file resolved
    int line = 0, column = 0;
    std::string key_path;
};

// The emissions, losses and constraints of [defaults] or a case.
struct ExchangeSettings {
    std::vector<SpeciesValue> emissions, deposition, background;
    Opt<double> dilution;
    Opt<std::string> emission_profile; // "constant", "daylight" or a resolved file
    std::vector<ConstrainEntry> constrain;
};

constexpr std::array<const char*, 6> exchange_keys = {"emissions", "emission_profile", "deposition",
                                                       "dilution",  "background",       "constrain"};

struct Settings {
    Opt<double> temperature, pressure, rh, h2o, latitude, longitude, start, end, output_every, declination,
        j_factor, rtol, atol;
    Opt<std::array<int, 3>> date;
    Opt<std::vector<Sample>> samples;
    Opt<Units> units;
    Opt<std::vector<JValue>> j_values;
    bool initial_ok = true, constant_ok = true;
    std::vector<SpeciesValue> initial, constant;
    bool initial_from_mechanism = false; // [defaults] initial = "mechanism"
    ExchangeSettings exchange;
};

constexpr std::array<const char*, 16> setting_keys = {
    "temperature", "pressure", "relative_humidity", "h2o", "latitude", "longitude", "date", "start",
    "end", "output_every", "samples", "units", "declination", "j_factor", "j_values", "solver"};

struct Reader {
    std::string file;
    Diagnostics& diags;

    void error(int line, int column, const std::string& msg)
    {
        diags.push_back({Severity::error, file, line, column, msg});
    }
    void error(const Field& f, const std::string& msg) { error(f.line, f.column, f.path + ": " + msg); }
    void warning(int line, int column, const std::string& msg)
    {
        diags.push_back({Severity::warning, file, line, column, msg});
    }

    // Reports every key of t that is not among `known`.
    void check_keys(const toml::table& t, const std::string& prefix, const std::vector<std::string_view>& known)
    {
        for (auto& [k, n] : entries(t)) {
            const std::string_view name = k->str();
            if (std::find(known.begin(), known.end(), name) != known.end()) continue;
            std::string msg = join(prefix, name) + ": unknown key";
            if (auto s = closest_key(name, known); !s.empty()) msg += "; did you mean `" + s + "`?";
            error(line_of(k->source()), col_of(k->source()), msg);
        }
    }

    Field get(const toml::table& t, const std::string& prefix, std::string_view key)
    {
        Field f;
        auto it = t.find(key);
        if (it == t.end()) return f;
        f.node = &it->second;
        f.path = join(prefix, key);
        f.line = line_of(it->first.source());
        f.column = col_of(it->first.source());
        return f;
    }

    void wrong_type(const Field& f, const std::string& expected)
    {
        error(f, "expected " + expected + ", found " + type_name(*f.node));
    }

    // An element of an array as its own field (its position).
    Field element(const Field& arr, const toml::node& e)
    {
        Field f;
        f.node = &e;
        f.path = arr.path;
        f.line = line_of(e.source()) > 0 ? line_of(e.source()) : arr.line;
        f.column = line_of(e.source()) > 0 ? col_of(e.source()) : arr.column;
        return f;
    }

    bool number(const Field& f, double& out)
    {
        if (auto* i = f.node->as_integer()) out = static_cast<double>(i->get());
        else if (auto* d = f.node->as_floating_point()) out = d->get();
        else {
            wrong_type(f, "a number");
            return false;
        }
        if (!std::isfinite(out)) {
            error(f, "must be a finite number, found " + num(out));
            return false;
        }
        return true;
    }

    bool string(const Field& f, std::string& out)
    {
        auto* s = f.node->as_string();
        if (s == nullptr) {
            wrong_type(f, "a string");
            return false;
        }
        out = s->get();
        return true;
    }

    // A time of day or seconds after midnight.
    bool time(const Field& f, double& out)
    {
        if (auto* t = f.node->as_time()) {
            const toml::time& v = t->get();
            out = v.hour * 3600.0 + v.minute * 60.0 + v.second + v.nanosecond * 1e-9;
            return true;
        }
        if (f.node->is_integer() || f.node->is_floating_point()) {
            if (!number(f, out)) return false;
            if (out < 0) {
                error(f, "must be at least 0 s after midnight, found " + num(out));
                return false;
            }
            return true;
        }
        wrong_type(f, "a local time (06:00:00) or seconds after midnight");
        return false;
    }

    template <class Check>
    void ranged(const toml::table& t, const std::string& prefix, std::string_view key, Opt<double>& o,
                Check check)
    {
        Field f = get(t, prefix, key);
        if (!f) return;
        o.set = true;
        o.path = f.path;
        o.line = f.line;
        o.column = f.column;
        double v = 0;
        if (!number(f, v)) return;
        if (std::string why = check(v); !why.empty()) {
            error(f, why + ", found " + num(v));
            return;
        }
        o.v = v;
        o.ok = true;
    }

    template <class T>
    static void mark(Opt<T>& o, const Field& f)
    {
        o.set = true;
        o.path = f.path;
        o.line = f.line;
        o.column = f.column;
    }

    // Species values of [initial] or [constant].
    bool species_table(const Field& f, std::vector<SpeciesValue>& out)
    {
        auto* t = f.node->as_table();
        if (t == nullptr) {
            wrong_type(f, "a table of species and values");
            return false;
        }
        bool ok = true;
        for (auto& [k, n] : entries(*t)) {
            const Field e = entry_field(f, *k, n);
            double v = 0;
            if (!number(e, v)) {
                ok = false;
                continue;
            }
            if (v < 0) {
                error(e, "must be at least 0, found " + num(v));
                ok = false;
                continue;
            }
            out.push_back({std::string(k->str()), v, e.line, e.column, e.path});
        }
        return ok;
    }

    // The [solver] table of t, into s.rtol and s.atol.
    void solver(const toml::table& t, const std::string& prefix, Settings& s)
    {
        Field f = get(t, prefix, "solver");
        if (!f) return;
        if (auto* st = f.node->as_table()) {
            check_keys(*st, f.path, {"rtol", "atol"});
            ranged(*st, f.path, "rtol", s.rtol, [](double v) { return v > 0 ? std::string() : "must be above 0"; });
            ranged(*st, f.path, "atol", s.atol,
                   [](double v) { return v > 0 ? std::string() : "must be above 0 molecule cm-3"; });
        } else {
            wrong_type(f, "a table");
        }
    }

    Settings settings(const toml::table& t, const std::string& prefix, bool is_case)
    {
        std::vector<std::string_view> known(setting_keys.begin(), setting_keys.end());
        known.push_back("initial");
        known.push_back("constant");
        known.insert(known.end(), exchange_keys.begin(), exchange_keys.end());
        if (is_case) known.push_back("name");
        check_keys(t, prefix, known);

        Settings s;
        ranged(t, prefix, "temperature", s.temperature,
               [](double v) { return v > 0 ? std::string() : "must be above 0 K"; });
        ranged(t, prefix, "pressure", s.pressure,
               [](double v) { return v > 0 ? std::string() : "must be above 0 hPa"; });
        ranged(t, prefix, "relative_humidity", s.rh,
               [](double v) { return v >= 0 && v <= 100 ? std::string() : "must be within 0..100 %"; });
        ranged(t, prefix, "h2o", s.h2o,
               [](double v) { return v >= 0 ? std::string() : "must be at least 0 molecule cm-3"; });
        if (s.rh.set && s.h2o.set) {
            const auto& later = std::pair(s.rh.line, s.rh.column) > std::pair(s.h2o.line, s.h2o.column) ? s.rh : s.h2o;
            error(later.line, later.column,
                  later.path + ": give either `relative_humidity` or `h2o` in one table, not both");
        }
        ranged(t, prefix, "latitude", s.latitude,
               [](double v) { return v >= -90 && v <= 90 ? std::string() : "must be within -90..90 degrees"; });
        ranged(t, prefix, "longitude", s.longitude,
               [](double v) { return v >= -180 && v <= 360 ? std::string() : "must be within -180..360 degrees"; });
        ranged(t, prefix, "output_every", s.output_every,
               [](double v) { return v > 0 ? std::string() : "must be above 0 s"; });
        ranged(t, prefix, "declination", s.declination, [](double v) {
            return std::abs(v) <= std::numbers::pi / 2 ? std::string() : "must be within -pi/2..pi/2 radians";
        });
        ranged(t, prefix, "j_factor", s.j_factor,
               [](double v) { return v >= 0 ? std::string() : "must be at least 0"; });

        if (Field f = get(t, prefix, "date")) {
            mark(s.date, f);
            if (auto* d = f.node->as_date()) {
                s.date.v = {d->get().year, d->get().month, d->get().day};
                s.date.ok = true;
            } else {
                wrong_type(f, "a local date (2013-06-21)");
            }
        }
        for (auto [key, o] : {std::pair<std::string_view, Opt<double>*>{"start", &s.start}, {"end", &s.end}}) {
            if (Field f = get(t, prefix, key)) {
                mark(*o, f);
                o->ok = time(f, o->v);
            }
        }
        if (Field f = get(t, prefix, "samples")) {
            mark(s.samples, f);
            if (auto* a = f.node->as_array()) {
                bool ok = true;
                for (const toml::node& e : *a) {
                    Field ef = element(f, e);
                    double v = 0;
                    if (!time(ef, v)) {
                        ok = false;
                        continue;
                    }
                    s.samples.v.push_back({v, ef.line, ef.column});
                }
                std::stable_sort(s.samples.v.begin(), s.samples.v.end(),
                                 [](const Sample& x, const Sample& y) { return x.t < y.t; });
                for (std::size_t i = 1; i < s.samples.v.size(); ++i)
                    if (s.samples.v[i].t == s.samples.v[i - 1].t) {
                        const Sample& a1 = s.samples.v[i - 1];
                        const Sample& b1 = s.samples.v[i];
                        const Sample& later = std::pair(a1.line, a1.column) > std::pair(b1.line, b1.column) ? a1 : b1;
                        error(later.line, later.column, f.path + ": the sample at " + num(later.t) + " s is given twice");
                        ok = false;
                    }
                s.samples.ok = ok;
            } else {
                wrong_type(f, "an array of times");
            }
        }
        if (Field f = get(t, prefix, "units")) {
            mark(s.units, f);
            std::string u;
            if (string(f, u)) {
                static const std::array<Units, 5> all = {Units::ppb, Units::ppt, Units::ppm, Units::mixing_ratio,
                                                         Units::molecule_cm3};
                for (Units x : all)
                    if (u == units_name(x)) {
                        s.units.v = x;
                        s.units.ok = true;
                    }
                if (!s.units.ok)
                    error(f, "unknown units `" + u + "`; use one of ppb, ppt, ppm, mixing_ratio, molecule_cm3");
            }
        }
        if (Field f = get(t, prefix, "j_values")) {
            mark(s.j_values, f);
            if (auto* jt = f.node->as_table()) {
                bool ok = true;
                for (auto& [k, n] : entries(*jt)) {
                    const Field e = entry_field(f, *k, n);
                    double v = 0;
                    if (!number(e, v)) {
                        ok = false;
                    } else if (v < 0) {
                        error(e, "must be at least 0 s-1, found " + num(v));
                        ok = false;
                    } else {
                        s.j_values.v.push_back({std::string(k->str()), v, e.line, e.column, e.path});
                    }
                }
                s.j_values.ok = ok;
            } else {
                wrong_type(f, "a table of J values ({ 4 = 8.0e-3, J_O3_O1D = 3.0e-5 })");
            }
        }
        solver(t, prefix, s);
        if (Field f = get(t, prefix, "initial")) {
            if (auto* str = f.node->as_string()) {
                s.initial_ok = false;
                if (is_case)
                    error(f, "`initial = \"mechanism\"` belongs in [defaults]; in a case, [case.initial] is a table of "
                             "species and values");
                else if (str->get() != "mechanism")
                    error(f, "expected a table of species and values or \"mechanism\", found \"" + str->get() + "\"");
                else
                    s.initial_ok = s.initial_from_mechanism = true;
            } else {
                s.initial_ok = species_table(f, s.initial);
            }
        }
        if (Field f = get(t, prefix, "constant")) s.constant_ok = species_table(f, s.constant);
        s.exchange = exchange_settings(t, prefix, is_case);
        if (is_case) {
            for (Opt<double>* o : {&s.temperature, &s.pressure, &s.rh, &s.h2o, &s.latitude, &s.longitude, &s.start,
                                   &s.end, &s.output_every, &s.declination, &s.j_factor, &s.rtol, &s.atol})
                o->from_case = true;
            s.date.from_case = s.samples.from_case = s.units.from_case = s.j_values.from_case = true;
        }
        return s;
    }

    // A path of the project resolved against its folder.
    static std::string resolve(const std::string& dir, const std::string& p)
    {
        fs::path q(p);
        if (q.is_absolute()) return q.lexically_normal().string();
        return (fs::path(dir) / q).lexically_normal().string();
    }

    // A string or a list of strings (non-empty unless allow_empty).
    bool strings(const Field& f, std::vector<std::pair<std::string, Field>>& out, const std::string& what)
    {
        if (f.node->is_string()) {
            out.emplace_back(f.node->as_string()->get(), f);
            return true;
        }
        auto* a = f.node->as_array();
        if (a == nullptr) {
            wrong_type(f, what);
            return false;
        }
        bool ok = true;
        for (const toml::node& e : *a) {
            Field ef = element(f, e);
            std::string s;
            if (!string(ef, s)) ok = false;
            else out.emplace_back(s, ef);
        }
        return ok;
    }

    // A list of species names, each once.
    bool name_list(const Field& f, std::vector<SpeciesValue>& out)
    {
        auto* a = f.node->as_array();
        if (a == nullptr) {
            wrong_type(f, "an array of species names");
            return false;
        }
        bool ok = true;
        std::set<std::string> seen;
        for (const toml::node& e : *a) {
            Field ef = element(f, e);
            std::string s;
            if (!string(ef, s)) {
                ok = false;
                continue;
            }
            if (s.empty()) {
                error(ef, "a species name must not be empty");
                ok = false;
                continue;
            }
            if (!seen.insert(s).second) {
                error(ef, "`" + s + "` is given twice");
                ok = false;
                continue;
            }
            out.push_back({s, 0.0, ef.line, ef.column, ef.path});
        }
        return ok;
    }

    // name -> limit table of validation.error_limit or reduction.targets.
    bool tolerance_table(const Field& f, std::vector<Target>& out, bool below_one)
    {
        bool ok = true;
        for (auto& [k, n] : entries(*f.node->as_table())) {
            const Field e = entry_field(f, *k, n);
            double v = 0;
            if (!number(e, v)) {
                ok = false;
                continue;
            }
            if (below_one ? !(v > 0 && v < 1) : !(v > 0)) {
                error(e, std::string(below_one ? "must be above 0 and below 1" : "must be above 0") + ", found " +
                             num(v));
                ok = false;
                continue;
            }
            out.push_back({std::string(k->str()), v, e.line, e.column, e.path});
        }
        return ok;
    }

    void read_reduction(const toml::table& t, Project& p)
    {
        const std::string pre = "reduction";
        check_keys(t, pre, {"method", "targets", "tolerance", "keep"});
        ReductionSpec& r = p.reduction;
        if (Field f = get(t, pre, "method")) {
            std::string m;
            if (string(f, m)) {
                if (const auto method = method_of_key(m)) r.method = *method;
                else {
                    std::string msg = "unknown method `" + m + "`; use one of drg, drgep, jac-drgep";
                    error(f, msg);
                }
            }
        }
        if (Field f = get(t, pre, "tolerance")) {
            double v = 0;
            if (number(f, v)) {
                if (v > 0 && v < 1) r.tolerance = v;
                else error(f, "must be above 0 and below 1, found " + num(v));
            }
        }
        if (Field f = get(t, pre, "targets")) {
            if (f.node->is_table()) {
                r.own_tolerances = true;
                tolerance_table(f, r.targets, true);
            } else if (f.node->is_array()) {
                std::vector<SpeciesValue> names;
                name_list(f, names);
                for (auto& n : names) r.targets.push_back({n.name, r.tolerance, n.line, n.column, n.key_path});
            } else {
                wrong_type(f, "an array of species names or a table of names and tolerances");
            }
        }
        if (Field f = get(t, pre, "keep")) name_list(f, r.keep);
    }

    // An error limit of 1 or more passes every mechanism: most likely a
    // percentage.
    static std::string error_limit_slip(double x)
    {
        return num(x) + " is at or above 1, which any mechanism passes: a fraction: 0.05 is 5 %";
    }

    void read_validation(const toml::table* t, Project& p)
    {
        const std::string pre = "validation";
        ValidationSpec& v = p.validation;
        std::vector<Target> limits; // per species, from a table
        bool table_given = false, species_given = false;
        std::vector<SpeciesValue> names;
        if (t != nullptr) {
            check_keys(*t, pre, {"species", "error_limit", "skip"});
            if (Field f = get(*t, pre, "skip")) {
                double x = 0;
                if (number(f, x)) {
                    if (!(x >= 0)) error(f, "must be 0 or more seconds, found " + num(x));
                    else {
                        v.skip = x;
                        // Some output must be left to compare.
                        for (const CaseSpec& c : p.cases)
                            if (x >= c.end - c.start) {
                                error(f, num(x) + " s leaves out every output of case `" + c.name + "`, which runs " +
                                             num(c.end - c.start) + " s");
                                break;
                            }
                    }
                }
            }
            if (Field f = get(*t, pre, "error_limit")) {
                if (f.node->is_table()) {
                    table_given = true;
                    tolerance_table(f, limits, false);
                    for (const Target& l : limits)
                        if (l.tolerance >= 1) warning(l.line, l.column, l.key_path + ": " + error_limit_slip(l.tolerance));
                } else {
                    double x = 0;
                    if (number(f, x)) {
                        if (x > 0) v.error_limit = x;
                        else error(f, "must be above 0, found " + num(x));
                        if (x >= 1) warning(f.line, f.column, f.path + ": " + error_limit_slip(x));
                    }
                }
            }
            if (Field f = get(*t, pre, "species")) {
                species_given = true;
                name_list(f, names);
            }
        }
        if (species_given) {
            for (auto& n : names) {
                double lim = v.error_limit;
                for (auto& l : limits)
                    if (l.name == n.name) lim = l.tolerance;
                v.species.push_back({n.name, lim, n.line, n.column, n.key_path});
            }
            for (auto& l : limits)
                if (std::none_of(names.begin(), names.end(), [&](const SpeciesValue& n) { return n.name == l.name; }))
                    error(l.line, l.column, l.key_path + ": `" + l.name + "` is not among `validation.species`");
        } else if (table_given) {
            v.species = limits;
        } else {
            for (const Target& tg : p.reduction.targets)
                v.species.push_back({tg.name, v.error_limit, tg.line, tg.column, tg.key_path});
        }
    }

    static bool file_name_ok(const std::string& s)
    {
        if (s.empty() || s == "." || s == "..") return false;
        for (char c : s)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.'))
                return false;
        return true;
    }

    template <class T>
    static const Opt<T>& pick(const Opt<T>& c, const Opt<T>& d)
    {
        return c.set ? c : d;
    }

    // The species values of a case: the defaults' with the case's merged over them by name.
    static std::vector<SpeciesValue> merged(const std::vector<SpeciesValue>& d, const std::vector<SpeciesValue>& c)
    {
        std::vector<SpeciesValue> out = d;
        for (const SpeciesValue& s : c) {
            auto it = std::find_if(out.begin(), out.end(), [&](const SpeciesValue& x) { return x.name == s.name; });
            if (it != out.end()) *it = s;
            else out.push_back(s);
        }
        return out;
    }

    // Values that are valid numbers but most likely a slip of unit, as
    // warnings at the key written (the same key of [defaults] is named once
    // for all its cases); and air that cannot be, as an error: more water
    // vapour than air (the saturation formula explodes below about 33 K).
    void plausible_air(const CaseSpec& cs, const Opt<double>& temperature, const Opt<double>& pressure,
                       const Settings& water)
    {
        const kin::Conditions& k = cs.conditions;
        if (temperature.ok && k.temperature < 150)
            warning(temperature.line, temperature.column,
                    temperature.path + ": " + num(k.temperature) + " K is below 150 K: °C? it is in K");
        else if (temperature.ok && k.temperature > 350)
            warning(temperature.line, temperature.column,
                    temperature.path + ": " + num(k.temperature) + " K is above 350 K: a slip? it is in K");
        if (pressure.ok && k.pressure > 1100)
            warning(pressure.line, pressure.column,
                    pressure.path + ": " + num(k.pressure) + " hPa is above 1100 hPa: Pa? it is in hPa");
        else if (pressure.ok && k.pressure < 10)
            warning(pressure.line, pressure.column,
                    pressure.path + ": " + num(k.pressure) + " hPa is below 10 hPa: bar or atm? it is in hPa");
        const Opt<double>& rh = water.rh;
        if (rh.ok && rh.v > 0 && rh.v <= 1)
            warning(rh.line, rh.column, rh.path + ": " + num(rh.v) + " % is at or below 1 %: a fraction? it is in %");
        if (!(k.temperature > 0 && k.pressure > 0) || (temperature.set && !temperature.ok) ||
            (pressure.set && !pressure.ok) || (rh.set && !rh.ok) || (water.h2o.set && !water.h2o.ok))
            return; // reported already
        const double m = kin::number_density(k.pressure, k.temperature);
        const std::string air = " at " + num(k.temperature) + " K and " + num(k.pressure) + " hPa";
        const bool own = temperature.from_case || pressure.from_case || rh.from_case || water.h2o.from_case;
        const std::string of_case = own ? " (case `" + cs.name + "`)" : "";
        if (k.h2o) {
            // Water of [constant] H2O is a species value, checked as one.
            if (water.h2o.set && *k.h2o >= m)
                error(water.h2o.line, water.h2o.column,
                      water.h2o.path + ": " + approx(*k.h2o) + " molecule cm-3 of water is more than all the air" +
                          air + " (" + approx(m) + " molecule cm-3)" + of_case);
            return;
        }
        const double e = kin::water_from_rh(k.relative_humidity, k.temperature, k.pressure, k.pressure);
        if (e < k.pressure) return;
        // The key most likely wrong: an implausible temperature, else the
        // humidity, else whatever was written.
        const bool cold = temperature.ok && (k.temperature < 150 || k.temperature > 350);
        const Opt<double>& at = cold || !rh.set ? (temperature.set ? temperature : pressure.set ? pressure : rh) : rh;
        const std::string what = "relative_humidity " + num(k.relative_humidity) + " %" + air +
                                 " is a water vapour pressure of " + approx(e) +
                                 " hPa by the saturation formula, above the pressure: no air can hold it" + of_case;
        if (at.set) error(at.line, at.column, at.path + ": " + what);
        else error(cs.line, 1, "case `" + cs.name + "`: " + what);
    }

    // A value of H2O in [constant] (or [initial]) is the case's water: the
    // rates' H2O and a declared H2O species follow it. The case's own
    // setting of the water wins over the defaults'; two in one table are
    // an error.
    void water_of_case(const Settings& d, const Settings& c, CaseSpec& cs, const std::string& of_case)
    {
        auto is_water = [](const SpeciesValue& v) {
            return v.name.size() == 3 && (v.name[0] == 'H' || v.name[0] == 'h') && v.name[1] == '2' &&
                   (v.name[2] == 'O' || v.name[2] == 'o');
        };
        const SpeciesValue* w = nullptr;
        for (const auto* list : {&cs.constant, &cs.initial})
            for (const SpeciesValue& v : *list)
                if (is_water(v)) w = &v;
        if (w == nullptr) return;
        const bool own = w->key_path.rfind("case.", 0) == 0;
        const Settings& level = own ? c : d;
        const bool case_water = c.rh.set || c.h2o.set;
        if (level.rh.set || level.h2o.set) {
            const Opt<double>& other = level.h2o.set ? level.h2o : level.rh;
            error(w->line, w->column,
                  w->key_path + ": `" + w->name + "` is the case's water, which `" + other.path + "` gives too" +
                      (own ? of_case : std::string()) + ": give the water once");
        } else if (own || !case_water) {
            const double m = kin::number_density(cs.conditions.pressure, cs.conditions.temperature);
            cs.conditions.h2o = w->value * to_molecule_cm3(cs.units, m);
        }
        std::erase_if(cs.constant, is_water);
        std::erase_if(cs.initial, is_water);
    }

    // ---- Emissions, losses and observed constraints ----

    // [emissions], [deposition], [background], `dilution`,
    // `emission_profile` and [constrain] of [defaults] or a case.
    ExchangeSettings exchange_settings(const toml::table& t, const std::string& prefix, bool is_case)
    {
        ExchangeSettings x;
        if (Field f = get(t, prefix, "emissions")) species_table(f, x.emissions);
        if (Field f = get(t, prefix, "deposition")) species_table(f, x.deposition);
        if (Field f = get(t, prefix, "background")) species_table(f, x.background);
        ranged(t, prefix, "dilution", x.dilution,
               [](double v) { return v >= 0 ? std::string() : "must be at least 0 s-1"; });
        if (Field f = get(t, prefix, "emission_profile")) {
            mark(x.emission_profile, f);
            std::string v;
            if (string(f, v)) {
                const bool csv = v.size() > 4 && (v.ends_with(".csv") || v.ends_with(".CSV"));
                if (v == "constant" || v == "daylight") x.emission_profile.v = v;
                else if (csv) x.emission_profile.v = resolve(project_dir(), v);
                else
                    error(f, "expected \"constant\", \"daylight\" or a CSV file of factors (\"emissions.csv\"), found \"" +
                                 v + "\"");
                x.emission_profile.ok = v == "constant" || v == "daylight" || csv;
            }
        }
        if (Field f = get(t, prefix, "constrain")) {
            if (auto* ct = f.node->as_table()) {
                for (auto& [k, n] : entries(*ct)) {
                    const Field e = entry_field(f, *k, n);
                    std::string csv;
                    if (!e.node->is_string()) {
                        wrong_type(e, "the name of a CSV file (\"obs.csv\")");
                        continue;
                    }
                    string(e, csv);
                    if (csv.empty()) {
                        error(e, "a file name must not be empty");
                        continue;
                    }
                    x.constrain.push_back({std::string(k->str()), resolve(project_dir(), csv), e.line, e.column, e.path});
                }
                for (const ConstrainEntry& a : x.constrain)
                    if (a.name == "h2o")
                        for (const ConstrainEntry& b : x.constrain)
                            if (b.name == "relative_humidity") {
                                const ConstrainEntry& later =
                                    std::pair(a.line, a.column) > std::pair(b.line, b.column) ? a : b;
                                error(later.line, later.column,
                                      later.key_path + ": constrain either `relative_humidity` or `h2o`, not both");
                            }
            } else {
                wrong_type(f, "a table of species (or temperature, pressure, relative_humidity, h2o, j_factor) and "
                              "CSV files");
            }
        }
        x.dilution.from_case = x.emission_profile.from_case = is_case;
        return x;
    }

    std::string project_dir() const
    {
        const fs::path d = fs::path(file).parent_path();
        return d.empty() ? std::string(".") : d.string();
    }

    // One column of a CSV file of `time_s` and named columns, for the key
    // at `key` (a Field of the project file); errors in the file name its
    // line, errors of the key its place. False on any error.
    bool csv_column(const std::string& path, const std::string& column, const std::string& key_path, int key_line,
                    int key_column, kin::Series& out, std::vector<int>& lines)
    {
        std::string text, why;
        if (!kpp::read_input_file(path, text, why)) fail_file(path, why);
        SeriesColumn sc;
        const bool ok = read_series_column(path, text, column, key_path, sc, diags);
        if (sc.no_column) error(key_line, key_column, key_path + ": `" + path + "` has no column `" + column + "`");
        out = std::move(sc.series);
        lines = std::move(sc.lines);
        return ok;
    }

    // A series that must cover the run and whose values must pass `check`
    // (an empty answer: fine).
    template <class Check>
    bool run_series(const CaseSpec& cs, const std::string& of_case, const std::string& path, const std::string& column,
                    const std::string& key_path, int line, int column_no, bool own, kin::Series& out, Check check)
    {
        std::vector<int> lines;
        if (!csv_column(path, column, key_path, line, column_no, out, lines)) return false;
        bool ok = true;
        for (std::size_t i = 0; i < out.value.size(); ++i)
            if (std::string why = check(out.value[i]); !why.empty()) {
                diags.push_back({Severity::error, path, lines[i], 1,
                                 key_path + ": column `" + column + "` " + why + ", found " + num(out.value[i])});
                ok = false;
            }
        if (out.time.front() > cs.start || out.time.back() < cs.end) {
            error(line, column_no,
                  key_path + ": `" + path + "` runs from " + num(out.time.front()) + " s to " + num(out.time.back()) +
                      " s, not over the whole run" + (own ? of_case : std::string()) + ", " + num(cs.start) +
                      " s to " + num(cs.end) + " s");
            ok = false;
        }
        return ok;
    }

    // The case's emissions, losses and constraints: the defaults' merged
    // with its own, the series read and checked against its run.
    void exchange_of_case(const ExchangeSettings& d, const ExchangeSettings& c, CaseSpec& cs, const std::string& of_case)
    {
        cs.emissions = merged(d.emissions, c.emissions);
        cs.deposition = merged(d.deposition, c.deposition);
        cs.background = merged(d.background, c.background);
        const Opt<double>& dilution = pick(c.dilution, d.dilution);
        if (dilution.ok) cs.dilution = dilution.v;
        if (!cs.background.empty() && cs.dilution == 0 && !(dilution.set && !dilution.ok))
            warning(cs.background.front().line, cs.background.front().column,
                    cs.background.front().key_path + ": without `dilution` the background" +
                        (c.background.empty() ? std::string() : of_case) + " is never mixed in");

        auto positive = [](double v) { return v > 0 ? std::string() : "must be above 0"; };
        auto at_least_0 = [](double v) { return v >= 0 ? std::string() : "must be at least 0"; };
        const Opt<std::string>& profile = pick(c.emission_profile, d.emission_profile);
        if (profile.ok) {
            if (profile.v == "constant") cs.emission_profile = EmissionProfile::constant;
            else if (profile.v == "daylight") cs.emission_profile = EmissionProfile::daylight;
            else {
                cs.emission_profile = EmissionProfile::series;
                for (const SpeciesValue& e : cs.emissions) {
                    SeriesValue sv{e.name, profile.v, {}, profile.line, profile.column, profile.path};
                    if (run_series(cs, of_case, profile.v, e.name, profile.path, profile.line, profile.column,
                                   profile.from_case, sv.series, at_least_0))
                        cs.emission_factors.push_back(std::move(sv));
                }
            }
        }

        std::vector<ConstrainEntry> constrain = d.constrain;
        for (const ConstrainEntry& e : c.constrain) {
            auto it = std::find_if(constrain.begin(), constrain.end(), [&](const auto& x) { return x.name == e.name; });
            if (it != constrain.end()) *it = e;
            else constrain.push_back(e);
        }
        kin::Conditions& k = cs.conditions;
        for (const ConstrainEntry& e : constrain) {
            const bool own = e.key_path.rfind("case.", 0) == 0;
            kin::Series series;
            auto read = [&](auto check) {
                return run_series(cs, of_case, e.file, e.name, e.key_path, e.line, e.column, own, series, check);
            };
            if (e.name == "temperature") {
                if (read(positive)) k.temperature_series = std::move(series);
            } else if (e.name == "pressure") {
                if (read(positive)) k.pressure_series = std::move(series);
            } else if (e.name == "relative_humidity") {
                if (read([](double v) { return v >= 0 && v <= 100 ? std::string() : "must be within 0..100 %"; }))
                    k.relative_humidity_series = std::move(series);
            } else if (e.name == "h2o") {
                if (read(at_least_0)) k.h2o_series = std::move(series);
            } else if (e.name == "j_factor") {
                if (read(at_least_0)) k.j_factor_series = std::move(series);
            } else if (e.name.size() == 3 && (e.name[0] == 'H' || e.name[0] == 'h') && e.name[1] == '2' &&
                       (e.name[2] == 'O' || e.name[2] == 'o')) {
                error(e.line, e.column,
                      e.key_path + ": the water is the environment's: constrain `h2o` (molecule cm-3) or "
                                   "`relative_humidity` (%)");
            } else {
                bool ok = true;
                for (const SpeciesValue& v : cs.constant)
                    if (v.name == e.name) {
                        const bool later_is_key = std::pair(e.line, e.column) > std::pair(v.line, v.column);
                        error(later_is_key ? e.line : v.line, later_is_key ? e.column : v.column,
                              (later_is_key ? e.key_path : v.key_path) + ": `" + e.name +
                                  "` is both in [constrain] and in [constant]" +
                                  (own || v.key_path.rfind("case.", 0) == 0 ? of_case : std::string()));
                        ok = false;
                    }
                if (read(at_least_0) && ok)
                    cs.constrained.push_back({e.name, e.file, std::move(series), e.line, e.column, e.key_path});
            }
        }
    }

    // top: the project's own [solver], under [defaults] and the case.
    CaseSpec make_case(const Settings& top, const Settings& d, const Settings& c, const std::string& name, int line,
                       int column)
    {
        CaseSpec cs;
        cs.name = name;
        cs.line = line;
        kin::Conditions& k = cs.conditions;
        auto take = [](const Opt<double>& o, double& into) {
            if (o.ok) into = o.v;
        };
        take(pick(c.temperature, d.temperature), k.temperature);
        take(pick(c.pressure, d.pressure), k.pressure);
        const Settings& water = (c.rh.set || c.h2o.set) ? c : d;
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
        if (const auto& o = pick(c.j_values, d.j_values); o.set) cs.j_values = o.v;
        take(pick(c.output_every, d.output_every), cs.output_every);
        take(pick(c.rtol, pick(d.rtol, top.rtol)), cs.solver.rtol);
        take(pick(c.atol, pick(d.atol, top.atol)), cs.solver.atol);
        if (const auto& o = pick(c.units, d.units); o.ok) cs.units = o.v;

        const Opt<double>& st = pick(c.start, d.start);
        const Opt<double>& en = pick(c.end, d.end);
        take(st, cs.start);
        take(en, cs.end);
        const std::string of_case = " of case `" + name + "`";
        if (!en.set) {
            error(line, column, "case `" + name + "` has no `end`: set it in [defaults] or in the case");
        } else if (en.ok && (st.ok || !st.set) && cs.end <= cs.start) {
            error(en.line, en.column,
                  en.path + ": the run must end after it starts (at " + num(cs.start) + " s)" +
                      (en.from_case || st.from_case ? of_case : std::string()) + ", found " + num(cs.end) + " s");
        }
        if (en.ok && (st.ok || !st.set) && cs.end - cs.start > max_run_days * 86400.0)
            error(en.line, en.column,
                  en.path + ": the run" + (en.from_case || st.from_case ? of_case : std::string()) + " from " +
                      num(cs.start) + " s to " + num(cs.end) + " s lasts " + approx((cs.end - cs.start) / 86400.0) +
                      " days; at most " + num(max_run_days) + " days: shorten the run");
        cs.end_key = {en.path, en.line, en.column};
        if (const auto& o = pick(c.output_every, d.output_every); o.set)
            cs.output_every_key = {o.path, o.line, o.column};
        const auto& sm = pick(c.samples, d.samples);
        for (const Sample& s : sm.v) cs.samples.push_back(s.t);
        if (en.ok && (st.ok || !st.set) && cs.end > cs.start) {
            const bool own = sm.from_case || en.from_case || st.from_case;
            for (const Sample& s : sm.v)
                if (s.t < cs.start || s.t > cs.end)
                    error(s.line, s.column,
                          sm.path + ": the sample at " + num(s.t) + " s is outside the run" + (own ? of_case : "") +
                              ", " + num(cs.start) + " s to " + num(cs.end) + " s");
        }

        cs.initial_from_mechanism = d.initial_from_mechanism;
        cs.initial = merged(d.initial, c.initial);
        cs.constant = merged(d.constant, c.constant);
        for (const SpeciesValue& a : cs.initial)
            for (const SpeciesValue& b : cs.constant)
                if (a.name == b.name) {
                    const bool own = a.key_path.rfind("case.", 0) == 0 || b.key_path.rfind("case.", 0) == 0;
                    const SpeciesValue& later = std::pair(a.line, a.column) > std::pair(b.line, b.column) ? a : b;
                    error(later.line, later.column,
                          later.key_path + ": `" + a.name + "` is both in [initial] and in [constant]" +
                              (own ? of_case : ""));
                }
        water_of_case(d, c, cs, of_case);
        if (en.ok && (st.ok || !st.set) && cs.end > cs.start) exchange_of_case(d.exchange, c.exchange, cs, of_case);
        plausible_air(cs, pick(c.temperature, d.temperature), pick(c.pressure, d.pressure), water);
        return cs;
    }

    // [ensemble] (project/ensemble.cpp): the members drawn around the base,
    // [defaults] or the case that `base` names, replace the cases.
    void ensemble_cases(const toml::table& root, const Settings& top, const Settings& defaults, Project& p)
    {
        Field f = get(root, "", "ensemble");
        if (!f) return;
        auto* t = f.node->as_table();
        if (t == nullptr) {
            wrong_type(f, "a table");
            return;
        }
        const EnsembleSpec e = read_ensemble(*t, f.line, file, diags);
        CaseSpec base;
        if (e.base.empty()) {
            if (!p.cases.empty())
                warning(f.line, f.column,
                        "ensemble: the members, drawn around [defaults], replace the project's " +
                            std::to_string(p.cases.size()) + (p.cases.size() == 1 ? " case" : " cases") +
                            "; to draw them around a case, name it: base = \"" + p.cases.front().name + "\"");
            base = make_case(top, defaults, Settings{}, "defaults", f.line, f.column);
        } else {
            auto it = std::find_if(p.cases.begin(), p.cases.end(), [&](const CaseSpec& c) { return c.name == e.base; });
            if (it == p.cases.end()) {
                std::vector<std::string_view> names;
                for (const CaseSpec& c : p.cases) names.push_back(c.name);
                std::string msg = e.base_key.path + ": no case named `" + e.base + "`";
                if (auto sgt = closest_key(e.base, names); !sgt.empty()) msg += "; did you mean `" + sgt + "`?";
                error(e.base_key.line, e.base_key.column, msg);
                p.cases.clear();
                return;
            }
            base = *it;
        }
        p.cases = ensemble_members(e, base, file, diags);
    }

    void read(const std::string& text, Project& p)
    {
        toml::table root;
        try {
            root = toml::parse(std::string_view(text), std::string_view(file));
        } catch (const toml::parse_error& e) {
            error(line_of(e.source()), col_of(e.source()), std::string(e.description()));
            return;
        }
        check_keys(root, "",
                   {"mechanism", "definitions", "ro2", "output", "solver", "defaults", "case", "reduction", "validation",
                    "ensemble"});
        Settings top; // the project's [solver]: every case's unless [defaults] or the case set their own
        solver(root, "", top);

        if (Field f = get(root, "", "mechanism")) {
            std::vector<std::pair<std::string, Field>> v;
            if (strings(f, v, "a file name or an array of file names")) {
                if (v.empty()) error(f, "name at least one file");
                for (auto& [s, ef] : v) {
                    if (s.empty()) error(ef, "a file name must not be empty");
                    else p.mechanism.push_back(resolve(p.dir, s));
                }
            }
        } else {
            error(0, 0, "the project has no `mechanism`: name the KPP file (mechanism = \"mechanism.kpp\")");
        }

        if (Field f = get(root, "", "definitions")) {
            std::vector<std::pair<std::string, Field>> v;
            if (strings(f, v, "a file name or an array of file names and built-in sets")) {
                for (auto& [s, ef] : v) {
                    if (s.rfind("builtin:", 0) == 0) {
                        if (kin::is_builtin_definitions(s)) p.definitions.push_back(s);
                        else
                            error(ef, "unknown built-in definitions `" + s + "`; there are " + kin::builtin_mcm331 +
                                          " and " + kin::builtin_kpp);
                    } else if (s.empty()) {
                        error(ef, "a file name must not be empty");
                    } else {
                        p.definitions.push_back(resolve(p.dir, s));
                    }
                }
            }
        } else {
            p.definitions = {kin::builtin_mcm331};
        }

        if (Field f = get(root, "", "ro2")) {
            p.ro2_line = f.line;
            p.ro2_column = f.column;
            if (auto* s = f.node->as_string()) {
                if (s->get() == "mechanism") p.ro2 = Ro2Source::mechanism;
                else if (s->get() == kin::builtin_mcm331) p.ro2 = Ro2Source::builtin_mcm331;
                else
                    error(f, "unknown RO2 source `" + s->get() +
                                 "`; use \"mechanism\", \"builtin:mcm-3.3.1\" or a list of species names");
            } else if (f.node->is_array()) {
                p.ro2 = Ro2Source::list;
                name_list(f, p.ro2_list);
            } else {
                wrong_type(f, "\"mechanism\", \"builtin:mcm-3.3.1\" or an array of species names");
            }
        }

        p.output = resolve(p.dir, "output");
        if (Field f = get(root, "", "output")) {
            std::string s;
            if (string(f, s)) {
                if (s.empty()) error(f, "a folder name must not be empty");
                else p.output = resolve(p.dir, s);
            }
        }

        Settings defaults;
        if (Field f = get(root, "", "defaults")) {
            if (auto* t = f.node->as_table()) defaults = settings(*t, "defaults", false);
            else wrong_type(f, "a table");
        }
        if (Field f = get(root, "", "case")) {
            if (auto* a = f.node->as_array()) {
                if (a->empty()) error(f, "the project has no [[case]]: add at least one");
                std::set<std::string> names;
                for (const toml::node& e : *a) {
                    Field ef = element(f, e);
                    auto* t = e.as_table();
                    if (t == nullptr) {
                        wrong_type(ef, "a table ([[case]])");
                        continue;
                    }
                    Settings cs = settings(*t, "case", true);
                    std::string name;
                    if (Field nf = get(*t, "case", "name")) {
                        if (string(nf, name)) {
                            if (!file_name_ok(name))
                                error(nf, "`" + name +
                                              "` cannot name a folder: use letters, digits, `-`, `_` and `.` only");
                            else if (!names.insert(name).second)
                                error(nf, "a case named `" + name + "` is given already");
                        }
                    } else {
                        error(ef.line, ef.column, "case: every [[case]] needs a `name`");
                    }
                    p.cases.push_back(make_case(top, defaults, cs, name, ef.line, ef.column));
                }
            } else {
                wrong_type(f, "an array of tables ([[case]])");
            }
        } else if (!get(root, "", "ensemble")) {
            error(0, 0, "the project has no [[case]]: add at least one");
        }
        ensemble_cases(root, top, defaults, p); // [ensemble]: its members become the cases

        if (Field f = get(root, "", "reduction")) {
            if (auto* t = f.node->as_table()) read_reduction(*t, p);
            else wrong_type(f, "a table");
        }
        const toml::table* vt = nullptr;
        if (Field f = get(root, "", "validation")) {
            vt = f.node->as_table();
            if (vt == nullptr) wrong_type(f, "a table");
        }
        read_validation(vt, p);
    }
};

// Identical findings once, then in the order of the file.
void tidy(Diagnostics& ds, std::size_t from)
{
    Diagnostics mine(ds.begin() + static_cast<std::ptrdiff_t>(from), ds.end());
    ds.resize(from);
    std::stable_sort(mine.begin(), mine.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    for (const Diagnostic& d : mine) {
        const bool dup = std::any_of(ds.begin() + static_cast<std::ptrdiff_t>(from), ds.end(), [&](const Diagnostic& x) {
            return x.line == d.line && x.column == d.column && x.message == d.message;
        });
        if (!dup) ds.push_back(d);
    }
}

} // namespace

Project read_project_text(const std::string& path, const std::string& text, Diagnostics& diags)
{
    Project p;
    p.path = path;
    fs::path dir = fs::path(path).parent_path();
    p.dir = dir.empty() ? std::string(".") : dir.string();
    const std::size_t from = diags.size();
    Reader r{path, diags};
    r.read(text, p);
    tidy(diags, from);
    return p;
}

Project read_project(const std::string& path, Diagnostics& diags)
{
    std::string text, why;
    if (!kpp::read_input_file(path, text, why)) fail_file(path, why);
    return read_project_text(path, text, diags);
}

namespace {

// The species of a case's emissions, losses and constraints, each checked
// by `each` (declared, with a suggestion when not). M, O2 and N2 are the
// environment's, not to be observed; an emission or deposition of a held
// species (#DEFFIX, [constant], observed) would change nothing.
template <class Each>
void exchange_against_mechanism(const std::string& file, const CaseSpec& c, const kpp::KppMechanism& m,
                                const Each& each, Diagnostics& diags)
{
    each(c.emissions);
    each(c.deposition);
    each(c.background);
    each(c.constrained);
    for (const SeriesValue& v : c.constrained)
        if (const int k = m.find_species(v.name); k >= 0 && (v.name == "M" || v.name == "O2" || v.name == "N2"))
            diags.push_back({Severity::error, file, v.line, v.column,
                             v.key_path + ": " + v.name +
                                 " is the environment's (M from the pressure and temperature, O2 = 0.2095 M, N2 = "
                                 "0.7809 M): constrain `pressure` and `temperature` instead"});
    auto held = [&](const std::string& name) {
        const int k = m.find_species(name);
        if (k >= 0 && m.species[static_cast<std::size_t>(k)].fixed) return std::string("#DEFFIX");
        for (const SpeciesValue& v : c.constant)
            if (v.name == name) return std::string("in [constant]");
        for (const SeriesValue& v : c.constrained)
            if (v.name == name) return std::string("in [constrain]");
        return std::string();
    };
    for (const auto* list : {&c.emissions, &c.deposition})
        for (const SpeciesValue& v : *list)
            if (const std::string why = held(v.name); !why.empty())
                diags.push_back({Severity::warning, file, v.line, v.column,
                                 v.key_path + ": `" + v.name + "` is held (" + why + ") in case `" + c.name +
                                     "`: its " + (list == &c.emissions ? "emission" : "deposition") +
                                     " changes nothing"});
}

} // namespace

void check_against_mechanism(Project& p, const kpp::KppMechanism& m, kin::RateProgram& rates, Diagnostics& diags)
{
    const std::size_t from = diags.size();
    auto error = [&](int line, int column, const std::string& msg) {
        diags.push_back({Severity::error, p.path, line, column, msg});
    };
    std::vector<std::string> declared;
    declared.reserve(m.species.size());
    for (const auto& s : m.species) declared.push_back(s.name);
    // The index of a species, or -1 with an error at its key.
    auto species = [&](const std::string& name, const std::string& key, int line, int column) {
        const int k = m.find_species(name);
        if (k < 0) {
            std::string msg = key + ": `" + name + "` is not a species of the mechanism";
            if (auto s = closest_species(name, declared); !s.empty()) msg += "; did you mean `" + s + "`?";
            error(line, column, msg);
        }
        return k;
    };
    auto each = [&](const auto& list) {
        for (const auto& v : list) species(v.name, v.key_path, v.line, v.column);
    };

    auto from_environment = [](const std::string& n) { return n == "M" || n == "O2" || n == "N2"; };
    for (CaseSpec& c : p.cases) {
        each(c.initial);
        each(c.constant);
        exchange_against_mechanism(p.path, c, m, each, diags);
        // M, O2 and N2 come from the pressure and temperature: a value held
        // for them would not be used.
        for (const auto* list : {&c.constant, &c.initial})
            for (const SpeciesValue& v : *list) {
                const int k = m.find_species(v.name);
                if (!from_environment(v.name) || (list == &c.initial && (k < 0 || !m.species[static_cast<std::size_t>(k)].fixed)))
                    continue;
                error(v.line, v.column,
                      v.key_path + ": " + v.name +
                          " is the environment's (M from the pressure and temperature, O2 = 0.2095 M, N2 = 0.7809 M), "
                          "not a value to hold: set `pressure` and `temperature` instead");
            }
        for (const kpp::KppSpecies& s : m.species) {
            if (!s.fixed) continue;
            // The environment gives these.
            if (from_environment(s.name) || s.name == "H2O") continue;
            auto named = [&](const SpeciesValue& v) { return v.name == s.name; };
            auto initvalue = [&](const kpp::KppInitValue& v) { return v.name == s.name; };
            if (c.initial_from_mechanism &&
                (m.has_all_spec || std::any_of(m.initial_values.begin(), m.initial_values.end(), initvalue)))
                continue;
            auto observed = [&](const SeriesValue& v) { return v.name == s.name; };
            if (std::none_of(c.initial.begin(), c.initial.end(), named) &&
                std::none_of(c.constant.begin(), c.constant.end(), named) &&
                std::none_of(c.constrained.begin(), c.constrained.end(), observed))
                error(c.line, 1,
                      "case `" + c.name + "`: the fixed species `" + s.name +
                          "` (#DEFFIX) has no value: give it in [case.initial] or [case.constant]");
        }
        c.conditions.j_values.clear();
        c.conditions.fixed_j = false;
        for (const JValue& j : c.j_values) {
            const int idx = rates.find_j(j.key);
            if (idx < 0 || rates.slot_of_j(idx) < 0) {
                error(j.line, j.column, j.key_path + ": the definitions set no J `" + j.key + "`");
                continue;
            }
            auto same = [&](const std::pair<int, double>& x) { return x.first == idx; };
            if (std::any_of(c.conditions.j_values.begin(), c.conditions.j_values.end(), same)) {
                error(j.line, j.column, j.key_path + ": J " + std::to_string(idx) + " is given twice");
                continue;
            }
            c.conditions.j_values.emplace_back(idx, j.value);
        }
        c.conditions.fixed_j = !c.j_values.empty();
    }
    // Every output row holds each species, each rate constant and the J
    // values, and is written as text to two CSV files (about 20 bytes a
    // value) before the case's result is let go.
    const double values = static_cast<double>(m.species.size() + m.reactions.size() + rates.j_used.size());
    const double bytes_per_row =
        8.0 * values + 20.0 * static_cast<double>(m.species.size() + rates.j_used.size() + 10) + 256.0;
    for (const CaseSpec& c : p.cases) {
        if (!(c.end > c.start) || !(c.output_every > 0)) continue;
        const double rows = std::floor((c.end - c.start) / c.output_every) + 2;
        const double gigabytes = rows * bytes_per_row / 1e9;
        if (rows <= max_output_rows && gigabytes <= max_output_gigabytes) continue;
        const KeyPlace& at = c.output_every_key.line > 0 ? c.output_every_key : c.end_key;
        const std::string size = std::to_string(m.species.size()) + " species, " +
                                 std::to_string(m.reactions.size()) +
                                 (m.reactions.size() == 1 ? " reaction" : " reactions");
        error(at.line, at.column,
              at.path + ": output_every = " + num(c.output_every) + " s from " + num(c.start) + " s to " +
                  num(c.end) + " s gives " + approx(rows) + " output rows in case `" + c.name + "`, about " +
                  approx(gigabytes) + " GB for this mechanism (" + size + "); at most " +
                  std::to_string(static_cast<long>(max_output_rows)) + " rows and " + num(max_output_gigabytes) +
                  " GB per case: raise output_every or shorten the run");
    }
    each(p.reduction.targets);
    each(p.reduction.keep);
    each(p.validation.species);

    switch (p.ro2) {
    case Ro2Source::mechanism:
        if (rates.uses_ro2 && !rates.has_ro2_list)
            error(p.ro2_line, p.ro2_column, "the rates use RO2 but the mechanism gives no RO2 list: set `ro2`");
        break;
    case Ro2Source::builtin_mcm331:
        rates.ro2_species.clear();
        for (const std::string& n : kin::mcm331_peroxy_radicals())
            if (int k = m.find_species(n); k >= 0) rates.ro2_species.push_back(k);
        rates.has_ro2_list = true;
        rates.ro2_source = kin::builtin_mcm331;
        break;
    case Ro2Source::list:
        rates.ro2_species.clear();
        for (const SpeciesValue& v : p.ro2_list)
            if (int k = species(v.name, v.key_path, v.line, v.column); k >= 0) rates.ro2_species.push_back(k);
        rates.has_ro2_list = true;
        rates.ro2_source = p.path;
        break;
    }
    tidy(diags, from);
}

} // namespace tv::project
