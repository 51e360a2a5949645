#pragma once
// A project file: the mechanism, its definitions, the cases to simulate and
// the settings of reduction and validation, read from TOML and checked key
// by key. Paths are resolved against the project file's folder.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinetics/environment.hpp"
#include "kinetics/rate_program.hpp"
#include "kpp/kpp_mechanism.hpp"
#include "model/run_model.hpp"
#include "solver/solver_settings.hpp"
#include "util/diagnostic.hpp"

namespace tv::project {

// The unit of a case's [initial] and [constant] values and of its time series.
enum class Units { ppb, ppt, ppm, mixing_ratio, molecule_cm3 };

// "ppb", "ppt", ... as written in the project file.
const char* units_name(Units u);
// The factor that turns a value in u into molecule cm-3 at number density m.
double to_molecule_cm3(Units u, double m);

// A species value as written: the name, the value in the case's units, and
// where the key stands (for messages once the mechanism is known).
struct SpeciesValue {
    std::string name;
    double value = 0;
    int line = 0;
    int column = 0;
    std::string key_path; // the dotted key as messages name it: "case.initial.O3", "reduction.keep"
};

// A fixed photolysis rate as written: by the definitions' name (J_NO2) or
// by index ("4").
struct JValue {
    std::string key;
    double value = 0;
    int line = 0;
    int column = 0;
    std::string key_path; // "defaults.j_values.4", "case.j_values.J_NO2"
};

// Where a key was written: its dotted path, line and column (line 0: not
// written, its default applies).
struct KeyPlace {
    std::string path;
    int line = 0, column = 0;
};

// Limits on what a case may ask for, checked before any work so that a slip
// in a key ends in a message, not in running out of memory or time.
constexpr double max_run_days = 366;       // end - start
constexpr double max_output_rows = 1e6;    // per case: start, every output_every, end
constexpr double max_output_gigabytes = 1; // per case: the rows held and their CSV text

// A series read from a CSV file for one key: a species' values in the
// case's units, an emission factor, or temperature (K), pressure (hPa),
// relative_humidity (%), h2o (molecule cm-3) or j_factor.
struct SeriesValue {
    std::string name; // the species or the environment's key
    std::string file; // resolved
    kin::Series series;
    int line = 0, column = 0; // of the key in the project file
    std::string key_path;     // "case.constrain.O3", "defaults.emission_profile"
};

enum class EmissionProfile { constant, daylight, series };

struct CaseSpec {
    std::string name;
    int line = 0;                       // of its [[case]] header
    kin::Conditions conditions;         // j_values left empty: resolved against the definitions later
    std::vector<JValue> j_values;       // non-empty: fixed J, no night cut
    double start = 0, end = 0;          // s after 00:00 UTC of the date
    double output_every = 600;          // s
    KeyPlace output_every_key, end_key; // for the limits' messages
    std::vector<double> samples;        // s, ascending, within [start, end]
    Units units = Units::ppb;
    std::vector<SpeciesValue> initial;
    std::vector<SpeciesValue> constant; // H2O is not among them: it went into conditions.h2o
    // [defaults] initial = "mechanism": a species without a value here starts
    // at its #INITVALUES value times CFACTOR (molecule cm-3).
    bool initial_from_mechanism = false;
    solver::Settings solver; // [solver] rtol and atol
    // What enters and leaves the box, merged over [defaults] by species
    // like [initial]; observed temperature, pressure, water and j_factor
    // went into conditions.
    std::vector<SpeciesValue> emissions; // molecule cm-3 s-1
    EmissionProfile emission_profile = EmissionProfile::constant;
    std::vector<SeriesValue> emission_factors; // EmissionProfile::series: one per species of emissions
    std::vector<SpeciesValue> deposition;      // s-1
    double dilution = 0;                       // s-1
    std::vector<SpeciesValue> background;      // the case's units; what dilution mixes in
    std::vector<SeriesValue> constrained;      // species held on observations, the case's units
    // A member of an [ensemble]: held out of the datasets (validated only),
    // and the values drawn for it, by range ("temperature", "initial.NO2").
    bool holdout = false;
    std::vector<std::pair<std::string, double>> ensemble_values;
};

enum class Ro2Source { mechanism, builtin_mcm331, list };

struct Target {
    std::string name;
    double tolerance = 0;
    int line = 0, column = 0;
    std::string key_path; // "reduction.targets", "validation.error_limit.O3"
};

struct ReductionSpec {
    ReductionMethod method = ReductionMethod::drgep;
    std::vector<Target> targets; // a plain list gets `tolerance` for each
    bool own_tolerances = false; // written as a table of names and tolerances
    double tolerance = 1e-3;
    std::vector<SpeciesValue> keep; // value unused
};

struct ValidationSpec {
    std::vector<Target> species; // tolerance holds the error limit; defaults to the targets
    double error_limit = 0.05;
    double skip = 0; // s after each case's start that the error leaves out
};

struct Project {
    std::string path;                     // as given
    std::string dir;                      // its folder, which relative paths start from
    std::vector<std::string> mechanism;   // resolved paths, read in order
    std::vector<std::string> definitions; // resolved paths or "builtin:..."
    Ro2Source ro2 = Ro2Source::mechanism;
    std::vector<SpeciesValue> ro2_list; // for Ro2Source::list
    int ro2_line = 0, ro2_column = 0;   // of the `ro2` key; 0 when absent
    std::string output;                 // resolved folder
    std::vector<CaseSpec> cases;
    // An [ensemble]'s ranges by their names in ensemble_values, each with
    // whether it is drawn on a log scale: the report draws it so.
    std::vector<std::pair<std::string, bool>> ensemble_ranges;
    ReductionSpec reduction;
    ValidationSpec validation;
};

// Reads and checks the project file: every key known and of its type, every
// value in range, at least one case, samples within the run. Findings go to
// diags (file, line, column, the key in the message); with an error the
// project is not to be used. A file that cannot be read is a file-layer
// failure (tv::FileError).
// Defaults when a key is absent: definitions ["builtin:mcm-3.3.1"], ro2
// "mechanism", output "output" (in the project's folder), start 0 (midnight);
// `end` has no default (a case without one is an error); no samples. A case
// takes each [defaults] key it does not set itself; its [initial] and
// [constant] are merged over the defaults' by species name, its j_values and
// samples replace the defaults' whole, and giving relative_humidity or h2o
// replaces both of the defaults'. Findings come sorted by line and column,
// identical ones once.
Project read_project(const std::string& path, Diagnostics& diags);
// The same on text in memory named `path`.
Project read_project_text(const std::string& path, const std::string& text, Diagnostics& diags);

// The checks that need the mechanism and its compiled rates: the output
// rows of each case and the memory they take for this mechanism (at most
// max_output_rows and max_output_gigabytes), species of
// [initial], [constant], ro2, targets, keep and validation that the
// mechanism does not declare, #DEFFIX species without a value, j_values
// keys that the definitions do not name, an RO2 list the rates need but
// nothing gives. Resolves the cases' j_values into their Conditions, and
// sets the program's RO2 species from the project's `ro2` (a name of the
// built-in list that the mechanism lacks is skipped; a name of a list
// written in the project is an error). #DEFFIX species that the environment
// gives (M, O2, N2, H2O) need no value in a case.
void check_against_mechanism(Project& p, const kpp::KppMechanism& m, kin::RateProgram& rates, Diagnostics& diags);

} // namespace tv::project
