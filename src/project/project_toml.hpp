#pragma once
// Reading a project's TOML: its tables into plain structs of what the file
// says, each value with the place of its key for later messages
// (project_toml.cpp, settings_toml.cpp; [ensemble] in ensemble_toml.cpp).
// Findings here are about a key by itself (its type, its range, a misspelt
// name); what a case makes of [defaults] and its own keys is case_merge's,
// and what is checked across keys project_checks'.
#include <array>
#include <map>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "project/project.hpp"
#include "project/toml_fields.hpp"

namespace tv::project {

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

// Notes that f was written into o, at f's place.
template <class T>
void mark(Opt<T>& o, const Field& f)
{
    o.set = true;
    o.path = f.path;
    o.line = f.line;
    o.column = f.column;
}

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

// The keys of [defaults] or of one [[case]] (or the project's own [solver]).
struct Settings {
    Opt<double> temperature, pressure, rh, h2o, latitude, longitude, start, end, output_every, declination, j_factor,
        rtol, atol;
    Opt<std::array<int, 3>> date;
    Opt<std::vector<Sample>> samples;
    Opt<Units> units;
    Opt<std::vector<JValue>> j_values;
    std::vector<SpeciesValue> initial, constant;
    bool initial_from_mechanism = false; // [defaults] initial = "mechanism"
    ExchangeSettings exchange;
};

// One element of `case` as written.
struct CaseTable {
    bool is_table = false;
    Settings settings;
    std::string name;         // as written, even if not usable; empty when not given or not a string
    int line = 0, column = 0; // of its [[case]] header
};

// [validation] as written; the species it names, with their limits, are
// merged with the targets by merge_validation.
struct ValidationTable {
    Opt<double> skip;         // ok: at least 0
    Opt<double> error_limit;  // a single limit; ok: above 0
    bool table_given = false; // error_limit as a table of species and limits
    std::vector<Target> limits;
    bool species_given = false;
    std::vector<SpeciesValue> names;
};

// A path of the project resolved against its folder.
std::string resolve(const std::string& dir, const std::string& p);
// The folder that the project's relative paths start from.
std::string project_dir(const std::string& file);

// `mechanism`, `definitions`, `ro2` and `output` into p.
void read_inputs(const toml::table& root, Project& p, Findings& out);
// The project's own [solver]: every case's unless [defaults] or the case set their own.
Settings read_top_solver(const toml::table& root, Findings& out);
// [defaults] or a case's table.
Settings read_settings(const toml::table& t, const std::string& prefix, bool is_case, Findings& out);
// An element of `case`, its name checked against `names` (the names before
// it, with the lines of their `name` keys; the name is added): a name given
// twice, too long for the files written per case, or whose files would be
// another case's.
CaseTable read_case(const Field& list, const toml::node& e, std::map<std::string, int>& names, Findings& out);
ReductionSpec read_reduction(const toml::table& t, Findings& out);
ValidationTable read_validation(const toml::table& t, Findings& out);

} // namespace tv::project
