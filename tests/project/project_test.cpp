// The project file: a full project read into its struct, a table of broken
// projects with the exact findings, and the checks against a mechanism.
#include <gtest/gtest.h>

#include <map>

#include "kinetics/environment.hpp"
#include "kinetics/rate_program.hpp"
#include "kpp/kpp_reader.hpp"
#include "project/project.hpp"
#include "project/suggest.hpp"
#include "tvt/support.hpp"
#include "util/stop.hpp"

namespace {

using namespace tv::project;

// Gives each finding as its printed line, severity and position included, in the order of the
// list. The tests compare complete lists, so an extra, missing or reordered finding is a failure.
std::vector<std::string> messages(const tv::Diagnostics& ds)
{
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(tv::format_diagnostic(d));
    return out;
}

// Shows each species as name=value, which lets one comparison cover names, values and order.
// std::to_string prints six decimals, so 1e-5 appears as 0.000010 and anything below about 5e-7
// would appear as zero.
std::vector<std::string> names(const std::vector<SpeciesValue>& v)
{
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.name + "=" + std::to_string(s.value));
    return out;
}

const char* const full_project = R"(mechanism = ["SPECIES.spc", "sub/REACTIONS.eqn"]
definitions = ["builtin:mcm-3.3.1", "../defs/extra.f90"]
ro2 = ["CH3O2", "C2H5O2"]
output = "work"

[defaults]
temperature = 298.0
pressure = 1000
relative_humidity = 60.0
latitude = 52.5
longitude = -1.25
date = 2013-06-21
start = 06:00:00
end = 18:00:00
output_every = 600
samples = [16:00:00, 08:00:00, 43200]
units = "ppb"
j_factor = 0.5

[defaults.solver]
rtol = 1e-5
atol = 10.0

[defaults.initial]
O3 = 30.0
CO = 100.0

[defaults.constant]
CH4 = 1800.0

[[case]]
name = "polluted"
temperature = 305.5
h2o = 4.0e17
date = 2014-01-02
end = 129600
samples = [90000, 07:30:00]
units = "ppt"
declination = 0.4
j_values = { 4 = 8.0e-3, J_O3_O1D = 3.0e-5 }
[case.solver]
rtol = 1e-3
[case.initial]
O3 = 40.0
NO = 10
[case.constant]
H2 = 550.0

[[case]]
name = "clean.v2"

[reduction]
method = "jac-drgep"
targets = { OH = 1.0e-2, O3 = 1.0e-3 }
keep = ["CH4", "CO"]

[validation]
species = ["O3", "NO2"]
error_limit = 0.1
)";

TEST(ProjectFile, FullProjectResolved)
{
    tv::Diagnostics ds;
    Project p = read_project_text("proj/p.toml", full_project, ds);
    // Stops here on any finding, since the fields checked below mean little when a part of the
    // text was rejected.
    ASSERT_EQ(messages(ds), std::vector<std::string>{});
    EXPECT_EQ(p.path, "proj/p.toml");
    EXPECT_EQ(p.dir, "proj");
    // File names are taken relative to the project file's folder, not to the working directory.
    EXPECT_EQ(p.mechanism, (std::vector<std::string>{"proj/SPECIES.spc", "proj/sub/REACTIONS.eqn"}));
    // A `builtin:` name is no path and stays as written, while "../defs/extra.f90" seen from proj
    // is shortened to defs/extra.f90.
    EXPECT_EQ(p.definitions, (std::vector<std::string>{"builtin:mcm-3.3.1", "defs/extra.f90"}));
    EXPECT_EQ(p.ro2, Ro2Source::list);
    ASSERT_EQ(p.ro2_list.size(), 2u);
    EXPECT_EQ(p.ro2_list[1].name, "C2H5O2");
    EXPECT_EQ(p.ro2_list[1].line, 3);
    // The position is that of the list entry, not of the key: column 17 is the opening quote of
    // "C2H5O2". Later findings about one species can thus point at it.
    EXPECT_EQ(p.ro2_list[1].column, 17);
    EXPECT_EQ(p.output, "proj/work");
    ASSERT_EQ(p.cases.size(), 2u);

    const CaseSpec& a = p.cases[0];
    EXPECT_EQ(a.name, "polluted");
    // The case's own line is that of its [[case]] header, where findings about something absent
    // from the case are reported.
    EXPECT_EQ(a.line, 31);
    EXPECT_DOUBLE_EQ(a.conditions.temperature, 305.5); // the case's own
    EXPECT_DOUBLE_EQ(a.conditions.pressure, 1000.0);   // the defaults', written as an integer
    ASSERT_TRUE(a.conditions.h2o.has_value());
    // The case gives h2o while [defaults] gives a relative humidity; the case's kind of water is
    // the one that counts.
    EXPECT_DOUBLE_EQ(*a.conditions.h2o, 4.0e17);
    EXPECT_DOUBLE_EQ(a.conditions.latitude, 52.5);
    EXPECT_DOUBLE_EQ(a.conditions.longitude, -1.25);
    EXPECT_EQ(a.conditions.year, 2014);
    EXPECT_EQ(a.conditions.month, 1);
    EXPECT_EQ(a.conditions.day, 2);
    ASSERT_TRUE(a.conditions.declination.has_value());
    EXPECT_DOUBLE_EQ(*a.conditions.declination, 0.4);
    EXPECT_DOUBLE_EQ(a.conditions.j_factor, 0.5);
    EXPECT_FALSE(a.conditions.fixed_j); // resolved against the definitions later
    EXPECT_TRUE(a.conditions.j_values.empty());
    ASSERT_EQ(a.j_values.size(), 2u);
    // A J may be keyed by number or by name. Both are kept as text here, since only the
    // definitions can tell which J a name means.
    EXPECT_EQ(a.j_values[0].key, "4");
    EXPECT_DOUBLE_EQ(a.j_values[0].value, 8.0e-3);
    EXPECT_EQ(a.j_values[1].key, "J_O3_O1D");
    EXPECT_EQ(a.j_values[1].key_path, "case.j_values.J_O3_O1D");
    EXPECT_DOUBLE_EQ(a.start, 21600.0);
    // An end in plain seconds may lie beyond midnight: 129600 s is 36 hours, so this run ends at
    // noon of the second day.
    EXPECT_DOUBLE_EQ(a.end, 129600.0);
    EXPECT_DOUBLE_EQ(a.output_every, 600.0);
    // The case's list replaces the one of [defaults]; nothing of 08:00, 12:00 or 16:00 is left.
    // 07:30:00 becomes 7.5 * 3600 = 27000 s.
    EXPECT_EQ(a.samples, (std::vector<double>{27000.0, 90000.0})); // sorted
    EXPECT_EQ(a.units, Units::ppt);
    // Solver tables merge key by key: rtol is the case's, while atol, which the case leaves out,
    // is still the 10.0 of [defaults.solver].
    EXPECT_DOUBLE_EQ(a.solver.rtol, 1e-3);
    EXPECT_DOUBLE_EQ(a.solver.atol, 10.0);
    // The case's O3 over the defaults', the defaults' CO, then the case's NO.
    EXPECT_EQ(names(a.initial), (std::vector<std::string>{"O3=40.000000", "CO=100.000000", "NO=10.000000"}));
    // An overridden value keeps its place in the list but takes the line and key path of the case,
    // so a finding leads to the text that set the value. An inherited one, like CO below, points
    // into [defaults].
    EXPECT_EQ(a.initial[0].line, 44);
    EXPECT_EQ(a.initial[0].key_path, "case.initial.O3");
    EXPECT_EQ(a.initial[1].key_path, "defaults.initial.CO");
    EXPECT_EQ(names(a.constant), (std::vector<std::string>{"CH4=1800.000000", "H2=550.000000"}));

    // This case gives nothing but its name, so every setting must be that of [defaults]. It comes
    // after a case that overrides many of them, which shows that one case's settings do not leak
    // into the next.
    const CaseSpec& b = p.cases[1];
    EXPECT_EQ(b.name, "clean.v2");
    EXPECT_DOUBLE_EQ(b.conditions.temperature, 298.0);
    EXPECT_DOUBLE_EQ(b.conditions.relative_humidity, 60.0);
    EXPECT_FALSE(b.conditions.h2o.has_value());
    EXPECT_EQ(b.conditions.year, 2013);
    EXPECT_EQ(b.conditions.month, 6);
    EXPECT_EQ(b.conditions.day, 21);
    EXPECT_FALSE(b.conditions.declination.has_value());
    EXPECT_TRUE(b.j_values.empty());
    EXPECT_DOUBLE_EQ(b.start, 21600.0);
    EXPECT_DOUBLE_EQ(b.end, 64800.0);
    // The defaults' samples were written as 16:00, 08:00 and 43200 s, mixing times and seconds;
    // they come out in seconds and in rising order.
    EXPECT_EQ(b.samples, (std::vector<double>{28800.0, 43200.0, 57600.0}));
    EXPECT_EQ(b.units, Units::ppb);
    EXPECT_DOUBLE_EQ(b.solver.rtol, 1e-5);
    EXPECT_DOUBLE_EQ(b.solver.atol, 10.0);
    EXPECT_EQ(names(b.initial), (std::vector<std::string>{"O3=30.000000", "CO=100.000000"}));
    EXPECT_EQ(names(b.constant), (std::vector<std::string>{"CH4=1800.000000"}));

    EXPECT_EQ(p.reduction.method, tv::ReductionMethod::jac_drgep);
    // True because `targets` is a table that gives each species a tolerance. A plain list with one
    // shared `tolerance` leaves it false, as the minimal project below shows.
    EXPECT_TRUE(p.reduction.own_tolerances);
    ASSERT_EQ(p.reduction.targets.size(), 2u); // in the order written
    EXPECT_EQ(p.reduction.targets[0].name, "OH");
    EXPECT_DOUBLE_EQ(p.reduction.targets[0].tolerance, 1e-2);
    EXPECT_EQ(p.reduction.targets[1].name, "O3");
    EXPECT_DOUBLE_EQ(p.reduction.targets[1].tolerance, 1e-3);
    // A kept species is only a name with a position, so its value stays 0.
    EXPECT_EQ(names(p.reduction.keep), (std::vector<std::string>{"CH4=0.000000", "CO=0.000000"}));
    ASSERT_EQ(p.validation.species.size(), 2u);
    EXPECT_EQ(p.validation.species[1].name, "NO2");
    // The single error_limit is given to each validated species and is stored in the field that
    // holds a target's tolerance.
    EXPECT_DOUBLE_EQ(p.validation.species[1].tolerance, 0.1);
}

TEST(ProjectFile, DefaultsOfAMinimalProject)
{
    tv::Diagnostics ds;
    Project p = read_project_text("p.toml",
                                  "mechanism = \"m.kpp\"\n[reduction]\ntargets = [\"O3\", \"OH\"]\ntolerance = 0.01\n"
                                  "[[case]]\nname = \"a\"\nend = 3600\n",
                                  ds);
    ASSERT_EQ(messages(ds), std::vector<std::string>{});
    // A path without a folder gives "." as the folder, yet the mechanism stays "m.kpp" and is not
    // turned into "./m.kpp".
    EXPECT_EQ(p.dir, ".");
    EXPECT_EQ(p.mechanism, std::vector<std::string>{"m.kpp"});
    EXPECT_EQ(p.definitions, std::vector<std::string>{"builtin:mcm-3.3.1"});
    EXPECT_EQ(p.ro2, Ro2Source::mechanism);
    EXPECT_EQ(p.output, "output");
    ASSERT_EQ(p.cases.size(), 1u);
    EXPECT_DOUBLE_EQ(p.cases[0].start, 0.0);
    EXPECT_DOUBLE_EQ(p.cases[0].end, 3600.0);
    EXPECT_EQ(p.cases[0].units, Units::ppb);
    EXPECT_EQ(p.reduction.method, tv::ReductionMethod::drgep);
    EXPECT_FALSE(p.reduction.own_tolerances);
    ASSERT_EQ(p.reduction.targets.size(), 2u);
    // One shared `tolerance` is copied to each listed target, here checked on the second.
    EXPECT_DOUBLE_EQ(p.reduction.targets[1].tolerance, 0.01);
    // Validation defaults to the targets with the default limit.
    ASSERT_EQ(p.validation.species.size(), 2u);
    EXPECT_EQ(p.validation.species[0].name, "O3");
    // Neither the 0.01 of the reduction nor its own default is taken over: the validation has its
    // own limit of 0.05.
    EXPECT_DOUBLE_EQ(p.validation.species[0].tolerance, 0.05);
    // Without a tolerance each target gets the default one, and the
    // solver its default tolerances.
    Project q = read_project_text("p.toml",
                                  "mechanism = \"m.kpp\"\n[reduction]\ntargets = [\"O3\"]\n"
                                  "[[case]]\nname = \"a\"\nend = 3600\n",
                                  ds);
    // The list is shared by both reads and was empty after the first, so an empty list here speaks
    // for the second read.
    ASSERT_EQ(messages(ds), std::vector<std::string>{});
    ASSERT_EQ(q.reduction.targets.size(), 1u);
    EXPECT_DOUBLE_EQ(q.reduction.targets[0].tolerance, 1e-3);
    ASSERT_EQ(q.cases.size(), 1u);
    EXPECT_DOUBLE_EQ(q.cases[0].solver.rtol, 8e-6);
    EXPECT_DOUBLE_EQ(q.cases[0].solver.atol, 1.0);
    EXPECT_DOUBLE_EQ(q.cases[0].output_every, 600);
}

// The project's own [solver] is every case's; [defaults.solver] and a
// case's own win over it, key by key.
TEST(ProjectFile, SolverSettingsInLayers)
{
    tv::Diagnostics ds;
    Project p = read_project_text("p.toml",
                                  "mechanism = \"m.kpp\"\n[solver]\nrtol = 1e-6\natol = 10.0\n"
                                  "[defaults]\nend = 3600\n[defaults.solver]\nrtol = 1e-5\n"
                                  "[[case]]\nname = \"a\"\n"
                                  "[[case]]\nname = \"b\"\n[case.solver]\natol = 2.0\n",
                                  ds);
    ASSERT_EQ(messages(ds), std::vector<std::string>{});
    ASSERT_EQ(p.cases.size(), 2u);
    // Three layers are in play. [solver] sets 1e-6, [defaults.solver] replaces it with 1e-5, and
    // the case adds nothing, so 1e-5 stands while atol falls through to the 10.0 of [solver].
    EXPECT_DOUBLE_EQ(p.cases[0].solver.rtol, 1e-5);
    EXPECT_DOUBLE_EQ(p.cases[0].solver.atol, 10.0);
    EXPECT_DOUBLE_EQ(p.cases[1].solver.rtol, 1e-5);
    // The case's own atol beats the 10.0 of [solver], and giving it does not reset rtol to the
    // built-in default.
    EXPECT_DOUBLE_EQ(p.cases[1].solver.atol, 2.0);
    Project top = read_project_text("p.toml",
                                    "mechanism = \"m.kpp\"\n[solver]\nrtol = 1e-6\n"
                                    "[[case]]\nname = \"a\"\nend = 3600\n",
                                    ds);
    ASSERT_EQ(messages(ds), std::vector<std::string>{});
    // Without a [defaults.solver] the value of [solver] reaches the case directly; the atol that
    // no layer gives is the built-in 1.0.
    EXPECT_DOUBLE_EQ(top.cases[0].solver.rtol, 1e-6);
    EXPECT_DOUBLE_EQ(top.cases[0].solver.atol, 1.0);
    Project q = read_project_text("p.toml",
                                  "mechanism = \"m.kpp\"\n[solver]\natol = 0\nrtoll = 1\n"
                                  "[[case]]\nname = \"a\"\nend = 3600\n",
                                  ds);
    // The key path names the table as written, `solver` with no `case.` or `defaults.` in front,
    // and the same range and spelling checks apply as in the other solver tables.
    EXPECT_EQ(messages(ds), (std::vector<std::string>{"error: p.toml:3:1: solver.atol: must be above 0 molecule "
                                                      "cm-3, found 0",
                                                      "error: p.toml:4:1: solver.rtoll: unknown key; did you mean "
                                                      "`rtol`?"}));
}

// The water a case's run uses: a case that gives relative_humidity or h2o
// replaces both of the defaults' (a case's own humidity under a defaults'
// h2o must not keep that h2o). Water from humidity by hand (Python):
// e = RH/100 * 6.116441 * 10^(7.591386 Tc/(Tc + 240.7263)) hPa, H2O = e/p * M.
TEST(ProjectFile, TheWaterOfACase)
{
    // One row gives the water settings written in [defaults] and in the case, and the
    // concentration the run must see in the end. An empty string means that the level says
    // nothing.
    struct Row {
        const char* what;
        const char* defaults;
        const char* in_case;
        double h2o; // molecule cm-3
    };
    // The first and the last row use the same default temperature and pressure, so their values
    // stand as 70 to 50: 5.341e17 * 50/70 = 3.815e17. The second row changes only the case's
    // temperature, which shows that the humidity is converted under the case's own conditions.
    const Row rows[] = {
        {"the case's humidity over the defaults' h2o", "h2o = 4.0e17\n", "relative_humidity = 70.0\n",
         5.3410183420176134e+17},
        {"... at the case's temperature", "h2o = 4.0e17\n", "relative_humidity = 70.0\ntemperature = 300.0\n",
         5.97243704636133e+17},
        {"the case's h2o over the defaults' humidity", "relative_humidity = 60.0\n", "h2o = 3.0e17\n", 3.0e17},
        {"the defaults' h2o", "h2o = 4.0e17\n", "", 4.0e17},
        {"the defaults' humidity at their temperature and pressure",
         "relative_humidity = 60.0\ntemperature = 290.0\npressure = 950.0\n", "", 2.875930523295791e+17},
        {"50 % when nothing says", "", "", 3.8150131014411526e+17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tv::Diagnostics ds;
        const Project p = read_project_text("p.toml",
                                            std::string("mechanism = \"m.kpp\"\n[defaults]\nend = 3600\n") +
                                                row.defaults + "[[case]]\nname = \"a\"\n" + row.in_case,
                                            ds);
        ASSERT_EQ(messages(ds), std::vector<std::string>{});
        ASSERT_EQ(p.cases.size(), 1u);
        // The check goes through environment_at, so it covers what a run gets and not just what
        // the reader stored. The ratio to the expected value is compared because at about 1e17 an
        // absolute tolerance would say little.
        EXPECT_NEAR(tv::kin::environment_at(p.cases[0].conditions, 0).h2o / row.h2o, 1, 1e-14);
    }
}

TEST(ProjectFile, ValidationLimitsAsTable)
{
    tv::Diagnostics ds;
    Project p = read_project_text("p.toml",
                                  "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\nend = 3600\n"
                                  "[validation]\nerror_limit = { OH = 0.1, O3 = 0.02 }\n",
                                  ds);
    ASSERT_EQ(messages(ds), std::vector<std::string>{});
    // Without a `species` list the keys of the error_limit table name the species to validate, in
    // the order written, each with its own limit. When both are given, a limit for a species
    // outside the list is an error, as a row of BrokenProjects shows.
    ASSERT_EQ(p.validation.species.size(), 2u);
    EXPECT_EQ(p.validation.species[0].name, "OH");
    EXPECT_DOUBLE_EQ(p.validation.species[0].tolerance, 0.1);
    EXPECT_EQ(p.validation.species[1].name, "O3");
    EXPECT_DOUBLE_EQ(p.validation.species[1].tolerance, 0.02);
}

TEST(ProjectFile, ReadFromDiskAndUnreadable)
{
    tvt::TempDir d("project");
    // The project lies in a subfolder of the temporary one, so the expected mechanism path shows
    // that names are resolved against the project file's own folder.
    const std::string path = d.put("sub/p.toml", "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\nend = 60\n");
    tv::Diagnostics ds;
    Project p = read_project(path, ds);
    EXPECT_EQ(messages(ds), std::vector<std::string>{});
    // No m.kpp is ever written here: reading a project works out the mechanism's path without
    // needing the file.
    EXPECT_EQ(p.mechanism, std::vector<std::string>{(d.d / "sub/m.kpp").string()});
    // A project file that cannot be read is an exception, not a finding, because there is no text
    // to point into. A folder given as the file, on the next line, counts as unreadable as well.
    EXPECT_THROW(read_project((d.d / "none.toml").string(), ds), tv::FileError);
    EXPECT_THROW(read_project(d.d.string(), ds), tv::FileError);
}

TEST(ProjectFile, UnitsAndFactors)
{
    EXPECT_STREQ(units_name(Units::ppb), "ppb");
    EXPECT_STREQ(units_name(Units::ppt), "ppt");
    EXPECT_STREQ(units_name(Units::ppm), "ppm");
    EXPECT_STREQ(units_name(Units::mixing_ratio), "mixing_ratio");
    EXPECT_STREQ(units_name(Units::molecule_cm3), "molecule_cm3");
    // A number density of air in molecule cm-3. The factor for a mixing ratio is its unit times
    // this density: 1 ppb is 1e-9 * 2.5e19 = 2.5e10 molecule cm-3.
    const double m = 2.5e19;
    EXPECT_DOUBLE_EQ(to_molecule_cm3(Units::ppb, m), 2.5e10);
    EXPECT_DOUBLE_EQ(to_molecule_cm3(Units::ppt, m), 2.5e7);
    EXPECT_DOUBLE_EQ(to_molecule_cm3(Units::ppm, m), 2.5e13);
    EXPECT_DOUBLE_EQ(to_molecule_cm3(Units::mixing_ratio, m), m);
    // Already a number density, so the factor is 1 whatever the air density.
    EXPECT_DOUBLE_EQ(to_molecule_cm3(Units::molecule_cm3, m), 1.0);
}

TEST(ProjectFile, Suggestions)
{
    // Two letters replaced, k by s and e by i, and a g added at the end.
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    // Swapping two neighbouring letters counts as one edit; counted as plain replacements it would
    // be two.
    EXPECT_EQ(edit_distance("ab", "ba"), 1u);
    // A difference in capitals alone does not keep a key from being found, and the suggestion has
    // the spelling of the known key.
    EXPECT_EQ(closest_key("Temperature", {"pressure", "temperature"}), "temperature");
    EXPECT_EQ(closest_key("presure", {"pressure", "temperature"}), "pressure");
    // An empty result means that nothing is near enough. The findings then end without a "did you
    // mean", as for `colour` in the table below.
    EXPECT_EQ(closest_key("xyz", {"pressure", "temperature"}), "");
    EXPECT_EQ(closest_species("o3", {"NO", "O3"}), "O3");
    // O3 is one edit away from NO3 as well, by dropping the N, so this fixes which of two equally
    // near names is offered.
    EXPECT_EQ(closest_species("NO3", {"NO", "O3"}), "NO");
    EXPECT_EQ(closest_species("CH4", {"NO", "O3"}), "");
}

// The start of a valid project: line 1 the mechanism, line 2 [[case]], line 3 its name, line 4 its end.
const std::string head = "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\nend = 3600\n";

// A row of the table below: a project text with a mistake and the complete list of findings it
// must give. Since the list is complete, a row also states that the mistake causes no follow-up
// findings.
struct Bad {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
};

TEST(ProjectFile, BrokenProjects)
{
    // The limits are tried close to their edge. A year's run is 366 * 86400 = 31622400 s, so with
    // a start at 3600 an end of 31626001 is one second too long, though the message rounds it to
    // 366 days. A case name may have 239 characters because "_environment.csv" adds 16 to reach
    // 255, so the x name passes and the y name fails. A mistake in [defaults] is reported once,
    // however many cases inherit it, and a finding about something absent from the top level has
    // no line.
    const std::vector<Bad> rows = {
        {"unknown key with a suggestion",
         head + "relative_humidty = 50\n",
         {"error: p.toml:5:1: case.relative_humidty: unknown key; did you mean `relative_humidity`?"}},
        {"unknown key without one", "colour = 1\n" + head, {"error: p.toml:1:1: colour: unknown key"}},
        {"unknown key in the solver table",
         head + "[case.solver]\nrtoll = 1e-3\n",
         {"error: p.toml:6:1: case.solver.rtoll: unknown key; did you mean `rtol`?"}},
        {"unknown table",
         head + "[reductoin]\nmethod = \"drg\"\n",
         {"error: p.toml:5:2: reductoin: unknown key; did you mean `reduction`?"}},
        {"unknown key in the reduction table",
         head + "[reduction]\ntargets = [\"O3\"]\ntolerence = 1e-3\n",
         {"error: p.toml:7:1: reduction.tolerence: unknown key; did you mean `tolerance`?"}},
        {"wrong type",
         head + "temperature = \"hot\"\n",
         {"error: p.toml:5:1: case.temperature: expected a number, found a string"}},
        {"wrong type of a date",
         head + "date = \"2013-06-21\"\n",
         {"error: p.toml:5:1: case.date: expected a local date (2013-06-21), found a string"}},
        {"wrong type of a time",
         head + "start = 2013-06-21\n",
         {"error: p.toml:5:1: case.start: expected a local time (06:00:00) or seconds after midnight, found a "
          "local date"}},
        {"wrong type of mechanism",
         "mechanism = 3\n[[case]]\nname = \"a\"\nend = 3600\n",
         {"error: p.toml:1:1: mechanism: expected a file name or an array of file names, found an integer"}},
        {"a [case] table, not [[case]]",
         "mechanism = \"m.kpp\"\n[case]\nname = \"a\"\n",
         {"error: p.toml:2:2: case: expected an array of tables ([[case]]), found a table"}},
        {"temperature",
         head + "temperature = -5\n",
         {"error: p.toml:5:1: case.temperature: must be above 0 K, found -5"}},
        {"pressure",
         "mechanism = \"m.kpp\"\n[defaults]\npressure = 0.0\n[[case]]\nname = \"a\"\nend = 60\n",
         {"error: p.toml:3:1: defaults.pressure: must be above 0 hPa, found 0"}},
        {"relative humidity",
         head + "relative_humidity = 100.5\n",
         {"error: p.toml:5:1: case.relative_humidity: must be within 0..100 %, found 100.5"}},
        {"water",
         head + "h2o = -1e17\n",
         {"error: p.toml:5:1: case.h2o: must be at least 0 molecule cm-3, found -1e+17"}},
        {"both water keys",
         head + "h2o = 1e17\nrelative_humidity = 50\n",
         {"error: p.toml:6:1: case.relative_humidity: give either `relative_humidity` or `h2o` in one table, not "
          "both"}},
        {"a run longer than a year",
         "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\nend = 1e15\n",
         {"error: p.toml:4:1: case.end: the run of case `a` from 0 s to 1e+15 s lasts 1.2e+10 days; at most 366 "
          "days: shorten the run"}},
        {"a run just longer than the limit",
         "mechanism = \"m.kpp\"\n[defaults]\nstart = 3600\nend = 31626001\n[[case]]\nname = \"a\"\n",
         {"error: p.toml:4:1: defaults.end: the run from 3600 s to 31626001 s lasts 366 days; at most 366 days: "
          "shorten the run"}},
        {"latitude",
         head + "latitude = -90.5\n",
         {"error: p.toml:5:1: case.latitude: must be within -90..90 degrees, found -90.5"}},
        {"longitude",
         head + "longitude = 361\n",
         {"error: p.toml:5:1: case.longitude: must be within -180..360 degrees, found 361"}},
        {"output interval",
         head + "output_every = 0\n",
         {"error: p.toml:5:1: case.output_every: must be above 0 s, found 0"}},
        {"j factor", head + "j_factor = -0.1\n", {"error: p.toml:5:1: case.j_factor: must be at least 0, found -0.1"}},
        {"a not finite value",
         head + "temperature = nan\n",
         {"error: p.toml:5:1: case.temperature: must be a finite number, found nan"}},
        {"solver tolerances",
         head + "[case.solver]\nrtol = 0\natol = -1\n",
         {"error: p.toml:6:1: case.solver.rtol: must be above 0, found 0",
          "error: p.toml:7:1: case.solver.atol: must be above 0 molecule cm-3, found -1"}},
        {"a negative initial value",
         head + "[case.initial]\nO3 = -1\n",
         {"error: p.toml:6:1: case.initial.O3: must be at least 0, found -1"}},
        {"reduction tolerance",
         head + "[reduction]\ntargets = [\"O3\"]\ntolerance = 1.0\n",
         {"error: p.toml:7:1: reduction.tolerance: must be above 0 and below 1, found 1"}},
        {"target tolerance",
         head + "[reduction]\ntargets = { O3 = 0.0, OH = 0.5 }\n",
         {"error: p.toml:6:13: reduction.targets.O3: must be above 0 and below 1, found 0"}},
        {"error limit",
         head + "[validation]\nerror_limit = -0.05\n",
         {"error: p.toml:6:1: validation.error_limit: must be above 0, found -0.05"}},
        {"an error limit for a species not validated",
         head + "[validation]\nspecies = [\"O3\"]\nerror_limit = { OH = 0.1 }\n",
         {"error: p.toml:7:17: validation.error_limit.OH: `OH` is not among `validation.species`"}},
        {"a target twice",
         head + "[reduction]\ntargets = [\"O3\", \"O3\"]\n",
         {"error: p.toml:6:18: reduction.targets: `O3` is given twice"}},
        {"sample outside the run",
         head + "samples = [1800, 7200]\n",
         {"error: p.toml:5:18: case.samples: the sample at 7200 s is outside the run of case `a`, 0 s to 3600 s"}},
        {"sample of the defaults outside a case's run",
         "mechanism = \"m.kpp\"\n[defaults]\nstart = 06:00:00\nend = 12:00:00\nsamples = [07:00:00]\n"
         "[[case]]\nname = \"a\"\n[[case]]\nname = \"b\"\nstart = 08:00:00\n",
         {"error: p.toml:5:12: defaults.samples: the sample at 25200 s is outside the run of case `b`, 28800 s to "
          "43200 s"}},
        {"a sample twice",
         head + "samples = [600, 00:10:00]\n",
         {"error: p.toml:5:17: case.samples: the sample at 600 s is given twice"}},
        {"end before start",
         head + "start = 7200\n",
         {"error: p.toml:4:1: case.end: the run must end after it starts (at 7200 s) of case `a`, found 3600 s"}},
        {"end before start in the defaults, reported once",
         "mechanism = \"m.kpp\"\n[defaults]\nstart = 12:00:00\nend = 06:00:00\n[[case]]\nname = \"a\"\n"
         "[[case]]\nname = \"b\"\n",
         {"error: p.toml:4:1: defaults.end: the run must end after it starts (at 43200 s), found 21600 s"}},
        {"no end",
         "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\n",
         {"error: p.toml:2:1: case `a` has no `end`: set it in [defaults] or in the case"}},
        {"no case",
         "mechanism = \"m.kpp\"\n[defaults]\nend = 3600\n",
         {"error: p.toml: the project has no [[case]]: add at least one"}},
        {"an empty case list",
         "mechanism = \"m.kpp\"\ncase = []\n",
         {"error: p.toml:2:1: case: the project has no [[case]]: add at least one"}},
        {"a case without a name",
         "mechanism = \"m.kpp\"\n[[case]]\nend = 60\n",
         {"error: p.toml:2:1: case: every [[case]] needs a `name`"}},
        {"duplicate case",
         head + "[[case]]\nname = \"a\"\nend = 60\n",
         {"error: p.toml:6:1: case.name: a case named `a` is given already"}},
        // simulate writes <name>.csv and <name>_environment.csv per case.
        {"a case whose file is another's environment file",
         head + "[[case]]\nname = \"a_environment\"\nend = 60\n",
         {"error: p.toml:6:1: case.name: `a_environment` writes `a_environment.csv`, which is also the environment "
          "file of case `a` (line 3): rename one"}},
        {"a case whose environment file is another's file",
         "mechanism = \"m.kpp\"\n[defaults]\nend = 60\n[[case]]\nname = \"b_environment\"\n[[case]]\nname = \"b\"\n",
         {"error: p.toml:7:1: case.name: `b` writes `b_environment.csv`, which is also the concentrations file of "
          "case `b_environment` (line 5): rename one"}},
        {"a case name too long for its files",
         "mechanism = \"m.kpp\"\n[defaults]\nend = 60\n[[case]]\nname = \"" + std::string(239, 'x') +
             "\"\n[[case]]\nname = \"" + std::string(240, 'y') + "\"\n",
         {"error: p.toml:7:1: case.name: `yyyyyyyyyyyyyyyyyyyy...` is 240 characters long: its file "
          "<name>_environment.csv would be longer than the 255 bytes a file name may have; at most 239"}},
        {"a case name that is no file name",
         "mechanism = \"m.kpp\"\n[[case]]\nname = \"a/b\"\nend = 60\n",
         {"error: p.toml:3:1: case.name: `a/b` cannot name a folder: use letters, digits, `-`, `_` and `.` only"}},
        {"bad units",
         head + "units = \"ppbv\"\n",
         {"error: p.toml:5:1: case.units: unknown units `ppbv`; use one of ppb, ppt, ppm, mixing_ratio, "
          "molecule_cm3"}},
        {"bad method",
         head + "[reduction]\nmethod = \"drgepp\"\n",
         {"error: p.toml:6:1: reduction.method: unknown method `drgepp`; use one of drg, drgep, jac-drgep"}},
        {"bad ro2",
         "ro2 = \"all\"\n" + head,
         {"error: p.toml:1:1: ro2: unknown RO2 source `all`; use \"mechanism\", \"builtin:mcm-3.3.1\" or a list of "
          "species names"}},
        {"unknown built-in definitions",
         "definitions = [\"builtin:mcm-9\"]\n" + head,
         {"error: p.toml:1:16: definitions: unknown built-in definitions `builtin:mcm-9`; there are "
          "builtin:mcm-3.3.1 and builtin:kpp"}},
        {"species in initial and constant",
         head + "[case.initial]\nH2 = 1\n[case.constant]\nH2 = 2\n",
         {"error: p.toml:8:1: case.constant.H2: `H2` is both in [initial] and in [constant] of case `a`"}},
        {"missing mechanism",
         "[[case]]\nname = \"a\"\nend = 60\n",
         {"error: p.toml: the project has no `mechanism`: name the KPP file (mechanism = \"mechanism.kpp\")"}},
        {"TOML syntax error",
         "mechanism = \"m.kpp\"\n[[case]]\nname = = \"a\"\n",
         {"error: p.toml:3:8: Error while parsing value: could not determine value type"}},
        {"a key given twice",
         "mechanism = \"m.kpp\"\nmechanism = \"n.kpp\"\n",
         {"error: p.toml:2:13: Error while parsing key-value pair: cannot redefine existing string 'mechanism'"}},
        {"several errors together",
         "mechanism = \"m.kpp\"\n"
         "[defaults]\n"
         "temperature = 0\n"
         "pressure = \"high\"\n"
         "lattitude = 45\n"
         "[[case]]\n"
         "name = \"a\"\n"
         "end = 3600\n"
         "units = \"ppq\"\n"
         "[[case]]\n"
         "name = \"a\"\n"
         "end = 60\n"
         "[reduction]\n"
         "method = \"drgx\"\n",
         {"error: p.toml:3:1: defaults.temperature: must be above 0 K, found 0",
          "error: p.toml:4:1: defaults.pressure: expected a number, found a string",
          "error: p.toml:5:1: defaults.lattitude: unknown key; did you mean `latitude`?",
          "error: p.toml:9:1: case.units: unknown units `ppq`; use one of ppb, ppt, ppm, mixing_ratio, molecule_cm3",
          "error: p.toml:11:1: case.name: a case named `a` is given already",
          "error: p.toml:14:1: reduction.method: unknown method `drgx`; use one of drg, drgep, jac-drgep"}},
    };
    for (const Bad& r : rows) {
        SCOPED_TRACE(r.what);
        // Fresh for each row, so that findings of one row do not count in the next.
        tv::Diagnostics ds;
        (void)read_project_text("p.toml", r.text, ds);
        // Not an ASSERT, so a row that fails does not hide the results of the rows after it; the
        // trace above names the row.
        EXPECT_EQ(messages(ds), r.expected);
    }
}

// A project with its CSV files in a folder of its own; the findings with
// the folder left out of their paths.
struct ProjectOnDisk {
    // The temporary folder has to outlive the reads, and its path is what found() cuts out of the
    // messages. A new object per test row gives each row its own folder.
    tvt::TempDir d{"exchange"};
    tv::Diagnostics ds;
    // Writes the files, then the project, and reads the text under its path on disk, so that the
    // CSV names in it resolve to the same folder. The findings of several calls add up in ds.
    Project read(const std::string& text, const std::map<std::string, std::string>& files = {})
    {
        // The CSV files must exist before the project is read, because the series are loaded
        // during that read and a file that is not there throws.
        for (auto& [name, content] : files) d.put(name, content);
        return read_project_text(d.put("p.toml", text), text, ds);
    }
    // The same lines as messages(), but with the folder's path removed, since it changes from run
    // to run and the expected texts could not contain it.
    std::vector<std::string> found() const
    {
        std::vector<std::string> out = messages(ds);
        const std::string prefix = d.d.string() + "/";
        // A message may hold the path more than once, so the search repeats until it finds none.
        // Each erase shortens the message, so the loop ends.
        for (std::string& m : out)
            for (std::size_t at; (at = m.find(prefix)) != std::string::npos;) m.erase(at, prefix.size());
        return out;
    }
};

TEST(ProjectFile, EmissionsLossesAndConstraints)
{
    ProjectOnDisk pd;
    // [defaults] sets emissions, losses and a temperature series for both cases. Case a then
    // overrides one emission and picks the daylight profile, while case b takes its factors from a
    // file and adds three series of its own.
    const Project p = pd.read("mechanism = \"m.kpp\"\n"
                              "[defaults]\n"
                              "start = 0\nend = 3600\n"
                              "dilution = 1e-5\n"
                              "[defaults.emissions]\nC5H8 = 5.0e6\nNO = 1e5\n"
                              "[defaults.deposition]\nO3 = 1e-5\n"
                              "[defaults.background]\nO3 = 30\n"
                              "[defaults.constrain]\ntemperature = \"met.csv\"\n"
                              "[[case]]\nname = \"a\"\n"
                              "emission_profile = \"daylight\"\n"
                              "[case.emissions]\nNO = 2e5\n"
                              "[[case]]\nname = \"b\"\n"
                              "emission_profile = \"factors.csv\"\n"
                              "[case.constrain]\nO3 = \"obs/o3.csv\"\nj_factor = \"met.csv\"\n"
                              "relative_humidity = \"met.csv\"\n",
                              {{"met.csv", "time_s,temperature,j_factor,relative_humidity\n0,280,1,50\n"
                                           "1800,290,0.5,60\n3600,285,0,70\n"},
                               {"factors.csv", "time_s, NO, C5H8, CO\n0, 1, 0.5, 9\n4000, 3, 1.5, 9\n"},
                               {"obs/o3.csv", "time_s,O3\n-60,40\n\n3660,50\n"}});
    EXPECT_EQ(pd.found(), std::vector<std::string>{});
    ASSERT_EQ(p.cases.size(), 2u);
    const CaseSpec& a = p.cases[0];
    // C5H8 is inherited and NO is the case's own 2e5, in the place that the 1e5 of [defaults] had.
    EXPECT_EQ(names(a.emissions), (std::vector<std::string>{"C5H8=5000000.000000", "NO=200000.000000"}));
    EXPECT_EQ(a.emission_profile, EmissionProfile::daylight);
    EXPECT_EQ(names(a.deposition), std::vector<std::string>{"O3=0.000010"});
    EXPECT_EQ(names(a.background), std::vector<std::string>{"O3=30.000000"});
    // Compared exactly: the literal in the text and the one here are the same decimal number and
    // read as the same double.
    EXPECT_EQ(a.dilution, 1e-5);
    EXPECT_EQ(a.conditions.temperature_series.time, (std::vector<double>{0, 1800, 3600}));
    EXPECT_EQ(a.conditions.temperature_series.value, (std::vector<double>{280, 290, 285}));
    // The series of j_factor is written in case b alone and must not show up here, although
    // met.csv, which this case reads for its temperature, has that column.
    EXPECT_TRUE(a.conditions.j_factor_series.time.empty());
    // Only species are listed in `constrained`. A constrained temperature is part of the
    // conditions.
    EXPECT_TRUE(a.constrained.empty());
    const CaseSpec& b = p.cases[1];
    EXPECT_EQ(b.emission_profile, EmissionProfile::series);
    // The file has three columns, but CO is not emitted and is left out. The factors follow the
    // order of the emissions, C5H8 before NO, not that of the columns, and the blanks after the
    // commas are not part of the names.
    ASSERT_EQ(b.emission_factors.size(), 2u);
    EXPECT_EQ(b.emission_factors[0].name, "C5H8");
    EXPECT_EQ(b.emission_factors[0].series.value, (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(b.emission_factors[1].name, "NO");
    EXPECT_EQ(b.emission_factors[1].series.value, (std::vector<double>{1, 3}));
    ASSERT_EQ(b.constrained.size(), 1u);
    EXPECT_EQ(b.constrained[0].name, "O3");
    EXPECT_EQ(b.constrained[0].key_path, "case.constrain.O3");
    // The measurements start 60 s before the run and end 60 s after it. They cover the run, which
    // is what is required, and the rows outside it are kept. The empty line in the file is
    // skipped.
    EXPECT_EQ(b.constrained[0].series.time, (std::vector<double>{-60, 3660}));
    EXPECT_EQ(b.conditions.j_factor_series.value, (std::vector<double>{1, 0.5, 0}));
    EXPECT_EQ(b.conditions.relative_humidity_series.value, (std::vector<double>{50, 60, 70}));
    // The case's own [case.constrain] adds to the table of [defaults] instead of replacing it, so
    // the inherited temperature series is here too.
    EXPECT_EQ(b.conditions.temperature_series.value, (std::vector<double>{280, 290, 285}));
}

TEST(ProjectFile, BrokenEmissionsLossesAndSeries)
{
    // Like Bad, with the CSV files the project refers to. The findings may name either the project
    // or one of these files.
    struct Row {
        const char* what;
        std::string text;
        std::map<std::string, std::string> files;
        std::vector<std::string> expected;
    };
    // Covers the run of `head` exactly, 0 to 3600 s, with values in range, so the rows that use it
    // can fail only for what the project text says.
    const std::string obs = "time_s,O3,temperature\n0,40,290\n3600,50,295\n";
    // Where a finding points depends on what is wrong. A bad number, a bad header or rows out of
    // order are reported at the line of the CSV file, together with the key that asked for it. A
    // series too short for the run, or a column that is not there, is reported at the key in the
    // project. A column given twice is reported at the second one: in "time_s, O3, NO, O3" that is
    // column 17. Background without dilution is a warning, as the run is still possible.
    const std::vector<Row> rows = {
        {"a negative emission",
         head + "[case.emissions]\nC5H8 = -5e6\n",
         {},
         {"error: p.toml:6:1: case.emissions.C5H8: must be at least 0, found -5e+06"}},
        {"a negative deposition rate",
         head + "[case.deposition]\nO3 = -1e-5\n",
         {},
         {"error: p.toml:6:1: case.deposition.O3: must be at least 0, found -1e-05"}},
        {"a negative dilution",
         head + "dilution = -1e-5\n",
         {},
         {"error: p.toml:5:1: case.dilution: must be at least 0 s-1, found -1e-05"}},
        {"a background without dilution",
         head + "[case.background]\nO3 = 30\n",
         {},
         {"warning: p.toml:6:1: case.background.O3: without `dilution` the background of case `a` is never mixed in"}},
        {"an unknown profile",
         head + "emission_profile = \"daylite\"\n",
         {},
         {"error: p.toml:5:1: case.emission_profile: expected \"constant\", \"daylight\" or a CSV file of factors "
          "(\"emissions.csv\"), found \"daylite\""}},
        {"a profile without a column of an emitted species",
         head + "emission_profile = \"f.csv\"\n[case.emissions]\nNO = 1e5\n",
         {{"f.csv", "time_s,C5H8\n0,1\n3600,1\n"}},
         {"error: p.toml:5:1: case.emission_profile: `f.csv` has no column `NO`"}},
        {"a series that ends before the run",
         head + "[case.constrain]\nO3 = \"o.csv\"\n",
         {{"o.csv", "time_s,O3\n0,40\n1800,50\n"}},
         {"error: p.toml:6:1: case.constrain.O3: `o.csv` runs from 0 s to 1800 s, not over the whole run of case "
          "`a`, 0 s to 3600 s"}},
        {"a series from [defaults] that starts after the run",
         head + "[defaults.constrain]\nO3 = \"o.csv\"\n",
         {{"o.csv", "time_s,O3\n60,40\n3600,50\n"}},
         {"error: p.toml:6:1: defaults.constrain.O3: `o.csv` runs from 60 s to 3600 s, not over the whole run, 0 s "
          "to 3600 s"}},
        {"NaN and text in a series",
         head + "[case.constrain]\nO3 = \"o.csv\"\ntemperature = \"o.csv\"\n",
         {{"o.csv", "time_s,O3,temperature\n0,nan,290\n1800,45,warm\n3600,50,295\n"}},
         {"error: o.csv:2:1: case.constrain.O3: NaN in column `O3`",
          "error: o.csv:3:1: case.constrain.temperature: `warm` in column `temperature` is not a number"}},
        {"rows out of order and short",
         head + "[case.constrain]\nO3 = \"o.csv\"\n",
         {{"o.csv", "time_s,O3\n0,40\n3600,50\n1800,45\n4000\n"}},
         {"error: o.csv:4:1: case.constrain.O3: time_s 1800 is not after the row before (3600)",
          "error: o.csv:5:1: case.constrain.O3: 1 values for 2 columns"}},
        {"values out of range",
         head + "[case.constrain]\nO3 = \"o.csv\"\ntemperature = \"o.csv\"\n",
         {{"o.csv", "time_s,O3,temperature\n0,-1,290\n3600,50,0\n"}},
         {"error: o.csv:2:1: case.constrain.O3: column `O3` must be at least 0, found -1",
          "error: o.csv:3:1: case.constrain.temperature: column `temperature` must be above 0, found 0"}},
        {"no time column",
         head + "[case.constrain]\nO3 = \"o.csv\"\n",
         {{"o.csv", "t,O3\n0,40\n"}},
         {"error: o.csv:1:1: case.constrain.O3: the first column must be `time_s`, found `t`"}},
        {"a column twice",
         head + "[case.constrain]\nO3 = \"o.csv\"\nNO = \"o.csv\"\n",
         {{"o.csv", "time_s, O3, NO, O3\n0,40,1,41\n3600,50,1,51\n"}},
         {"error: o.csv:1:17: case.constrain.O3: column `O3` is given twice, as columns 2 and 4"}},
        {"a byte-order mark is not part of the first name",
         head + "[case.constrain]\nO3 = \"o.csv\"\n",
         {{"o.csv", "\xEF\xBB\xBFt,O3\n0,40\n"}},
         {"error: o.csv:1:1: case.constrain.O3: the first column must be `time_s`, found `t`"}},
        {"a constrained species also held constant",
         head + "[case.constant]\nO3 = 40\n[case.constrain]\nO3 = \"o.csv\"\n",
         {{"o.csv", obs}},
         {"error: p.toml:8:1: case.constrain.O3: `O3` is both in [constrain] and in [constant] of case `a`"}},
        {"both kinds of water",
         head + "[case.constrain]\nh2o = \"o.csv\"\nrelative_humidity = \"o.csv\"\n",
         {{"o.csv", "time_s,h2o,relative_humidity\n0,1e17,50\n3600,1e17,50\n"}},
         {"error: p.toml:7:1: case.constrain.relative_humidity: constrain either `relative_humidity` or `h2o`, not "
          "both"}},
        {"water as a species",
         head + "[case.constrain]\nH2O = \"o.csv\"\n",
         {{"o.csv", obs}},
         {"error: p.toml:6:1: case.constrain.H2O: the water is the environment's: constrain `h2o` (molecule cm-3) "
          "or `relative_humidity` (%)"}},
        {"not a file name",
         head + "[case.constrain]\nO3 = 40\n",
         {},
         {"error: p.toml:6:1: case.constrain.O3: expected the name of a CSV file (\"obs.csv\"), found an integer"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new folder and an empty list for each row; several rows write a different o.csv under
        // the same name.
        ProjectOnDisk pd;
        (void)pd.read(r.text, r.files);
        EXPECT_EQ(pd.found(), r.expected);
    }
    ProjectOnDisk pd;
    // A CSV file that does not exist is an exception like an unreadable project file, not a
    // finding. No files are passed here, so the folder holds the project alone.
    EXPECT_THROW(pd.read(head + "[case.constrain]\nO3 = \"none.csv\"\n"), tv::FileError);
    // As a spreadsheet exports it: a byte-order mark, then the header.
    ProjectOnDisk bom;
    // The mark has to be dropped before the header is compared with `time_s`, and the carriage
    // return at each line end must not become part of the last name or number.
    const Project p = bom.read(head + "[case.constrain]\nO3 = \"o.csv\"\n",
                               {{"o.csv", "\xEF\xBB\xBFtime_s,O3\r\n0,40\r\n3600,50\r\n"}});
    EXPECT_EQ(bom.found(), std::vector<std::string>{});
    ASSERT_EQ(p.cases.at(0).constrained.size(), 1u);
    // Both values arrive as numbers even though each was followed by a carriage return in the
    // file.
    EXPECT_EQ(p.cases[0].constrained[0].series.value, (std::vector<double>{40, 50}));
}

// Findings come sorted by line and column, and at one line and column in
// the order the project is gone through: a case's series (read with the
// case) before the keys of a later case, though the CSV file's finding
// names another file.
TEST(ProjectFile, FindingsOfTwoFilesAtOnePlaceInTheOrderRead)
{
    ProjectOnDisk pd;
    (void)pd.read(head +                                     // lines 1-4: case `a`
                      "[case.constrain]\nO3 = \"o.csv\"\n"   // 5-6
                      "[[case]]\nname = \"b\"\nend = 3600\n" // 7-9
                      "colour = 1\n",                        // 10
                  {{"o.csv", "time_s,O3\n0,1\n400,1\n800,1\n1200,1\n1600,1\n2000,1\n2400,1\n2800,1\n3600,-1\n"}});
    EXPECT_EQ(pd.found(), (std::vector<std::string>{
                              "error: o.csv:10:1: case.constrain.O3: column `O3` must be at least 0, found -1",
                              "error: p.toml:10:1: case.colour: unknown key"}));
}

// A small mechanism with a #DEFFIX species and a rate that reads RO2, and no RO2 list.
const char* const small_kpp = "#DEFVAR\n"
                              "O3 = IGNORE ;\n"
                              "NO = IGNORE ;\n"
                              "NO2 = IGNORE ;\n"
                              "CH3O2 = IGNORE ;\n"
                              "HO2 = IGNORE ;\n"
                              "XO2 = IGNORE ;\n"
                              "#DEFFIX\n"
                              "EMISS = IGNORE ;\n"
                              "M = IGNORE ;\n"
                              "#EQUATIONS\n"
                              "<1> O3 + NO = NO2 : 1.4D-12*EXP(-1310/TEMP) ;\n"
                              "<2> NO2 = NO + O3 : J(4) ;\n"
                              "<3> CH3O2 = HO2 : 1.0D-13*RO2 ;\n"
                              "<4> EMISS = XO2 : 1.0D-6 ;\n";

// Keeps a mechanism together with the rates compiled from it. The two belong together because the
// rates refer to species by their index in this mechanism, as the RO2 checks below show.
struct Compiled {
    tv::kpp::KppMechanism m;
    tv::kin::RateProgram rates;
};

// Builds both parts from a KPP text with the built-in MCM definitions. Reading must give no
// finding at all, while compiling only has to be free of errors.
Compiled compiled(const std::string& text)
{
    Compiled c;
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp_text("m.kpp", text);
    EXPECT_EQ(messages(rr.diagnostics), std::vector<std::string>{});
    c.m = rr.mechanism;
    tv::Diagnostics ds;
    c.rates = tv::kin::compile_rates(c.m, {tv::kin::load_definitions(tv::kin::builtin_mcm331)}, ds);
    // Warnings are let through here, unlike in the reading step, so a text whose compilation
    // merely warns can still be used by a test.
    EXPECT_FALSE(tv::has_error(ds));
    return c;
}

// For projects that are well formed by themselves. A finding in a later check_against_mechanism
// then comes from the mechanism and not from the reader.
Project project_of(const std::string& text)
{
    tv::Diagnostics ds;
    Project p = read_project_text("p.toml", text, ds);
    EXPECT_EQ(messages(ds), std::vector<std::string>{});
    return p;
}

TEST(ProjectMechanism, UnknownSpeciesFixedWithoutValueAndJValues)
{
    Compiled c = compiled(small_kpp);
    // The numbers at the right are the lines of the project text that the expected findings name;
    // keep them in step when a line is added.
    Project p = project_of("mechanism = \"m.kpp\"\n"                                   // 1
                           "ro2 = \"builtin:mcm-3.3.1\"\n"                             // 2
                           "[defaults]\n"                                              // 3
                           "end = 3600\n"                                              // 4
                           "j_values = { J_NO2 = 8.0e-3, 1 = 3.0e-5, J_NOPE = 1.0 }\n" // 5
                           "[defaults.initial]\n"                                      // 6
                           "o3 = 40\n"                                                 // 7
                           "[[case]]\n"                                                // 8
                           "name = \"a\"\n"                                            // 9
                           "[case.constant]\n"                                         // 10
                           "EMISS = 1\n"                                               // 11
                           "[[case]]\n"                                                // 12
                           "name = \"b\"\n"                                            // 13
                           "j_values = { 4 = 1e-2, J_NO2 = 2e-2, 999 = 1 }\n"          // 14
                           "[case.initial]\n"                                          // 15
                           "NO3 = 1\n"                                                 // 16
                           "[reduction]\n"                                             // 17
                           "targets = [\"O3\", \"OH\"]\n"                              // 18
                           "keep = [\"no2\"]\n"                                        // 19
                           "[validation]\n"                                            // 20
                           "species = [\"CH3O2\", \"HO3\"]\n");                        // 21
    tv::Diagnostics ds;
    // Besides reporting, this call changes its arguments: it fills the J values of the cases'
    // conditions and sets the RO2 list of the rates. The checks at the end of the test rely on
    // both.
    check_against_mechanism(p, c.m, c.rates, ds);
    // Case `a` holds EMISS constant, so just `b` is reported, at its [[case]] line, as there is no
    // key to point at. M is a #DEFFIX species without a value too, yet gives no finding. The
    // misspelt `o3` of [defaults] is reported once though both cases inherit it. For NO3 the
    // suggestion is NO2, although NO and O3 are also one edit away.
    EXPECT_EQ(messages(ds),
              (std::vector<std::string>{
                  "error: p.toml:5:42: defaults.j_values.J_NOPE: the definitions set no J `J_NOPE`",
                  "error: p.toml:7:1: defaults.initial.o3: `o3` is not a species of the mechanism; did you mean "
                  "`O3`?",
                  "error: p.toml:12:1: case `b`: the fixed species `EMISS` (#DEFFIX) has no value: give it in "
                  "[case.initial] or [case.constant]",
                  "error: p.toml:14:24: case.j_values.J_NO2: J 4 is given twice",
                  "error: p.toml:14:38: case.j_values.999: the definitions set no J `999`",
                  "error: p.toml:16:1: case.initial.NO3: `NO3` is not a species of the mechanism; did you mean "
                  "`NO2`?",
                  "error: p.toml:18:18: reduction.targets: `OH` is not a species of the mechanism",
                  "error: p.toml:19:9: reduction.keep: `no2` is not a species of the mechanism; did you mean `NO2`?",
                  "error: p.toml:21:21: validation.species: `HO3` is not a species of the mechanism; did you mean "
                  "`HO2`?"}));
    // The known J values are resolved into the conditions, in the order written.
    EXPECT_TRUE(p.cases[0].conditions.fixed_j);
    // The name J_NO2 became number 4 and the text "1" the number 1. The unknown J_NOPE is reported
    // above and left out here.
    EXPECT_EQ(p.cases[0].conditions.j_values, (std::vector<std::pair<int, double>>{{4, 8.0e-3}, {1, 3.0e-5}}));
    EXPECT_TRUE(p.cases[1].conditions.fixed_j);
    // The case's j_values table replaces the whole table of [defaults], so J 1 is not inherited.
    // Of `4` and J_NO2, which mean the same J, the first written wins, and 999 is dropped.
    EXPECT_EQ(p.cases[1].conditions.j_values, (std::vector<std::pair<int, double>>{{4, 1e-2}}));
    // The built-in RO2 list: its species that the mechanism declares.
    EXPECT_TRUE(c.rates.has_ro2_list);
    // XO2 is declared by the mechanism but is not in the built-in list, so CH3O2 is the one
    // species left.
    EXPECT_EQ(c.rates.ro2_species, std::vector<int>{c.m.find_species("CH3O2")});
}

// The output rows of a case and the memory they take for the mechanism are
// checked before any work, at the key that sets them: output_every where it
// is written, else the end.
TEST(ProjectMechanism, OutputLimits)
{
    // A chain of n species: each output row holds n concentrations and n - 1 rate constants.
    auto chain = [](int n) {
        // Builds the KPP text for S1 to Sn, with reactions from each species to the next. For n =
        // 2 that is two species and the single reaction S1 = S2.
        std::string t = "#DEFVAR\n";
        for (int i = 1; i <= n; ++i) t += "S" + std::to_string(i) + " = IGNORE ;\n";
        t += "#EQUATIONS\n";
        // Stops one short of n, as the last species has no successor to turn into.
        for (int i = 1; i < n; ++i) t += "S" + std::to_string(i) + " = S" + std::to_string(i + 1) + " : 1.0D-3 ;\n";
        return t;
    };
    struct Row {
        const char* what;
        int species;
        std::string project;
        std::vector<std::string> expected;
    };
    const std::string top = "mechanism = \"m.kpp\"\n[defaults]\nstart = 21600\nend = 64800\n";
    // The expected counts are the whole number of intervals plus two. An interval of 0.01 s gives
    // 4320000 + 2 rows, and 3.1e7 s at 600 s gives 51666 + 2. With 0.043200044 s there are 999998
    // whole intervals and so exactly 1000000 rows, which is still allowed. Rows and memory are
    // separate limits: 2000 species exceed 1 GB at 51668 rows, while a day of 146 rows passes.
    const std::vector<Row> rows = {
        {"too many rows",
         2,
         top + "output_every = 1e-9\n[[case]]\nname = \"a\"\n",
         {"error: p.toml:5:1: defaults.output_every: output_every = 1e-09 s from 21600 s to 64800 s gives 4.3e+13 "
          "output rows in case `a`, about 2.2e+07 GB for this mechanism (2 species, 1 reaction); at most 1000000 "
          "rows and 1 GB per case: raise output_every or shorten the run"}},
        {"at the limit of rows", 2, top + "output_every = 0.043200044\n[[case]]\nname = \"a\"\n", {}},
        {"a case's own output_every",
         2,
         top + "[[case]]\nname = \"a\"\n[[case]]\nname = \"b\"\noutput_every = 0.01\n",
         {"error: p.toml:9:1: case.output_every: output_every = 0.01 s from 21600 s to 64800 s gives 4320002 output "
          "rows in case `b`, about 2.2 GB for this mechanism (2 species, 1 reaction); at most 1000000 rows and 1 GB "
          "per case: raise output_every or shorten the run"}},
        {"too much memory for a large mechanism, at the end",
         2000,
         "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\nend = 3.1e7\n",
         {"error: p.toml:4:1: case.end: output_every = 600 s from 0 s to 3.1e+07 s gives 51668 output rows in case "
          "`a`, about 3.7 GB for this mechanism (2000 species, 1999 reactions); at most 1000000 rows and 1 GB per "
          "case: raise output_every or shorten the run"}},
        {"a large mechanism for a day", 2000, "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\nend = 86400\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Compiled anew for each row, because the size of the mechanism is part of what is tested.
        Compiled c = compiled(chain(row.species));
        Project p = project_of(row.project);
        tv::Diagnostics ds;
        check_against_mechanism(p, c.m, c.rates, ds);
        EXPECT_EQ(messages(ds), row.expected);
    }
}

TEST(ProjectMechanism, Ro2Sources)
{
    // Gives EMISS a value so that the fixed species causes no finding of its own and only those
    // about RO2 are left.
    const std::string base = "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\nend = 60\n[case.constant]\nEMISS = 1\n";
    {
        // The mechanism's own (none here) while the rates read RO2.
        Compiled c = compiled(small_kpp);
        // The two conditions the finding depends on. Without them an empty or a different list
        // below would say nothing about the RO2 check.
        ASSERT_TRUE(c.rates.uses_ro2);
        ASSERT_FALSE(c.rates.has_ro2_list);
        Project p = project_of(base);
        tv::Diagnostics ds;
        check_against_mechanism(p, c.m, c.rates, ds);
        // No line number, since `ro2` is not written anywhere in this project.
        EXPECT_EQ(messages(ds), std::vector<std::string>{
                                    "error: p.toml: the rates use RO2 but the mechanism gives no RO2 list: set `ro2`"});
        // The list is used again and would otherwise still hold the first finding.
        ds.clear();
        p = project_of("ro2 = \"mechanism\"\n" + base);
        check_against_mechanism(p, c.m, c.rates, ds);
        EXPECT_EQ(messages(ds), std::vector<std::string>{"error: p.toml:1:1: the rates use RO2 but the mechanism gives "
                                                         "no RO2 list: set `ro2`"});
    }
    {
        // The mechanism's own list is kept as compile_rates left it.
        std::string text = small_kpp;
        // The sum of concentrations in the inlined Fortran is what compile_rates turns into the
        // list of RO2 species.
        text += "#INLINE F90_RCONST\n  RO2 = C(ind_CH3O2) + C(ind_XO2)\n#ENDINLINE\n";
        Compiled c = compiled(text);
        ASSERT_TRUE(c.rates.has_ro2_list);
        // A copy taken before the check, because the check may set the list in the rates and a
        // reference would change along with it.
        const std::vector<int> before = c.rates.ro2_species;
        EXPECT_EQ(before.size(), 2u);
        Project p = project_of(base);
        tv::Diagnostics ds;
        check_against_mechanism(p, c.m, c.rates, ds);
        EXPECT_EQ(messages(ds), std::vector<std::string>{});
        EXPECT_EQ(c.rates.ro2_species, before);
        // The project gives no j_values, so nothing is fixed, even after the check against the
        // mechanism.
        EXPECT_FALSE(p.cases[0].conditions.fixed_j);
    }
    {
        // A list written in the project: undeclared names are errors.
        Compiled c = compiled(small_kpp);
        // The `ro2` line goes in front of the rest because a key written behind a table header
        // would belong to that table. Column 24 in the finding is the opening quote of "C2H5O2".
        Project p = project_of("ro2 = [\"XO2\", \"CH3O2\", \"C2H5O2\"]\n" + base);
        tv::Diagnostics ds;
        check_against_mechanism(p, c.m, c.rates, ds);
        EXPECT_EQ(messages(ds),
                  std::vector<std::string>{"error: p.toml:1:24: ro2: `C2H5O2` is not a species of the mechanism"});
        EXPECT_TRUE(c.rates.has_ro2_list);
        // The declared names are taken over in spite of the error, in the order written in the
        // project; the mechanism declares CH3O2 before XO2.
        EXPECT_EQ(c.rates.ro2_species, (std::vector<int>{c.m.find_species("XO2"), c.m.find_species("CH3O2")}));
    }
}

} // namespace

TEST(ProjectMechanism, EmissionsLossesAndConstraintsAgainstTheMechanism)
{
    Compiled c = compiled(small_kpp);
    ProjectOnDisk pd;
    // Case `a` holds names the mechanism does not declare, in each of the tables for emissions,
    // losses, background and constraints. Case `b` has declared names only, but emits two species
    // that are held. The built-in RO2 list is chosen so that RO2 gives no finding.
    Project p = pd.read("mechanism = \"m.kpp\"\n"                                            // 1
                        "ro2 = \"builtin:mcm-3.3.1\"\n"                                      // 2
                        "[[case]]\nname = \"a\"\nend = 60\n"                                 // 3-5
                        "dilution = 1e-5\n"                                                  // 6
                        "[case.constant]\nEMISS = 1\n"                                       // 7-8
                        "[case.emissions]\nno = 1e5\n"                                       // 9-10
                        "[case.deposition]\no3 = 1e-5\n"                                     // 11-12
                        "[case.background]\nHO3 = 1\n"                                       // 13-14
                        "[case.constrain]\nNO4 = \"o.csv\"\nO3 = \"o.csv\"\nM = \"o.csv\"\n" // 15-18
                        "[[case]]\nname = \"b\"\nend = 60\n"                                 // 19-21
                        "[case.constant]\nEMISS = 1\nNO = 2\n"                               // 22-24
                        "[case.emissions]\nEMISS = 1e5\nNO = 1e5\n",                         // 25-27
                        {{"o.csv", "time_s,NO4,O3,M\n0,1,2,3\n60,1,2,3\n"}});
    // The reader alone cannot object to any of this, as it does not know the species. The CSV file
    // covers both runs, 0 to 60 s.
    ASSERT_EQ(pd.found(), std::vector<std::string>{});
    // The findings go into the list of the same object, still empty at this point, so that found()
    // can cut the folder out of them.
    check_against_mechanism(p, c.m, c.rates, pd.ds);
    // The constrained O3 gives no finding, which shows that the rejected names around it are
    // judged one by one. M is declared by the mechanism and is refused all the same, since it
    // follows from pressure and temperature. Emissions of held species are warnings: the run is
    // possible, they just have no effect. EMISS is both #DEFFIX and in [constant], and the message
    // gives #DEFFIX as the reason.
    EXPECT_EQ(pd.found(),
              (std::vector<std::string>{
                  "error: p.toml:10:1: case.emissions.no: `no` is not a species of the mechanism; did you mean `NO`?",
                  "error: p.toml:12:1: case.deposition.o3: `o3` is not a species of the mechanism; did you mean `O3`?",
                  "error: p.toml:14:1: case.background.HO3: `HO3` is not a species of the mechanism; did you mean "
                  "`HO2`?",
                  "error: p.toml:16:1: case.constrain.NO4: `NO4` is not a species of the mechanism; did you mean "
                  "`NO2`?",
                  "error: p.toml:18:1: case.constrain.M: M is the environment's (M from the pressure and temperature, "
                  "O2 = 0.2095 M, N2 = 0.7809 M): constrain `pressure` and `temperature` instead",
                  "warning: p.toml:26:1: case.emissions.EMISS: `EMISS` is held (#DEFFIX) in case `b`: its emission "
                  "changes nothing",
                  "warning: p.toml:27:1: case.emissions.NO: `NO` is held (in [constant]) in case `b`: its emission "
                  "changes nothing"}));
}
