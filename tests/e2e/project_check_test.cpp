// What `check PROJECT` says of a project before any long run, through the
// real executable: values that are most likely a slip of unit (warnings
// that simulate repeats before it runs), air that cannot be (errors), what
// sample, reduce, validate and tune would refuse, and how a solver failure
// is reported when a run gets that far.
#include <gtest/gtest.h>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

const char* const mechanism = "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#DEFFIX\nC = IGNORE ;\n#EQUATIONS\n"
                              "<R1> A + C = B + C : 1.0E-3 ;\n";

// The project: `defaults` from line 3, then four lines more of [defaults],
// then the rest.
std::string project(const std::string& defaults, const std::string& rest)
{
    return "mechanism = \"m.kpp\"\n[defaults]\n" + defaults +
           "end = 3600\nunits = \"molecule_cm3\"\n[defaults.constant]\nC = 1.0\n" + rest;
}

// check p.toml in w prints `out` with `status`; simulate says the same
// findings before it runs, and runs only without an error.
void expect_check_then_simulate(const TempDir& w, int status, const std::string& out)
{
    RunResult r = run_args(w.d, "check p.toml");
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.log, out);
    EXPECT_EQ(r.err, "");
    RunResult s = run_args(w.d, "simulate p.toml");
    const std::string findings = out.substr(0, out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(s.status, status == 0 ? 0 : 2);
    EXPECT_EQ(s.err, findings);
    EXPECT_EQ(fs::exists(w.d / "output/simulate/a.csv"), status == 0);
}

} // namespace

TEST(ProjectCheck, SlipsOfUnitAndAirThatCannotBe)
{
    const std::string one_case = "[[case]]\nname = \"a\"\n";
    struct Case {
        std::string what, defaults, rest;
        int status;
        std::string out; // check's standard output, whole
    };
    const std::vector<Case> cases = {
        {"plausible", "temperature = 298.0\npressure = 1013.25\nrelative_humidity = 60.0\n", one_case, 0,
         "0 errors, 0 warnings\n"},
        {"°C", "temperature = 25.0\nh2o = 1.0e17\n", one_case, 0,
         "warning: p.toml:3:1: defaults.temperature: 25 K is below 150 K: °C? it is in K\n0 errors, 1 warning\n"},
        {"Pa and a fraction", "pressure = 101325\nrelative_humidity = 0.6\n", one_case, 0,
         "warning: p.toml:3:1: defaults.pressure: 101325 hPa is above 1100 hPa: Pa? it is in hPa\n"
         "warning: p.toml:4:1: defaults.relative_humidity: 0.6 % is at or below 1 %: a fraction? it is in %\n"
         "0 errors, 2 warnings\n"},
        {"dry air is no slip", "relative_humidity = 0\n", one_case, 0, "0 errors, 0 warnings\n"},
        {"at the boundaries", "relative_humidity = 1\n",
         one_case + "[validation]\nspecies = [\"A\"]\nerror_limit = 1\n", 0,
         "warning: p.toml:3:1: defaults.relative_humidity: 1 % is at or below 1 %: a fraction? it is in %\n"
         "warning: p.toml:12:1: validation.error_limit: 1 is at or above 1, which any mechanism passes: a fraction: "
         "0.05 is 5 %\n0 errors, 2 warnings\n"},
        {"just inside", "temperature = 150\npressure = 1100\nrelative_humidity = 1.5\n",
         one_case + "[validation]\nspecies = [\"A\"]\nerror_limit = 0.99\n", 0, "0 errors, 0 warnings\n"},
        {"hot, bar", "temperature = 400\npressure = 1.013\nh2o = 0\n", one_case, 0,
         "warning: p.toml:3:1: defaults.temperature: 400 K is above 350 K: a slip? it is in K\n"
         "warning: p.toml:4:1: defaults.pressure: 1.013 hPa is below 10 hPa: bar or atm? it is in hPa\n"
         "0 errors, 2 warnings\n"},
        {"an error limit in percent", "", one_case + "[validation]\nspecies = [\"A\"]\nerror_limit = 5\n", 0,
         "warning: p.toml:11:1: validation.error_limit: 5 is at or above 1, which any mechanism passes: a fraction: "
         "0.05 is 5 %\n0 errors, 1 warning\n"},
        {"per species", "", one_case + "[validation]\nerror_limit = { A = 10, B = 0.05 }\n", 0,
         "warning: p.toml:10:17: validation.error_limit.A: 10 is at or above 1, which any mechanism passes: a "
         "fraction: 0.05 is 5 %\n0 errors, 1 warning\n"},
        // At 25 K the saturation formula gives more water than air.
        {"°C with humidity", "temperature = 25.0\nrelative_humidity = 60.0\n", one_case, 1,
         "warning: p.toml:3:1: defaults.temperature: 25 K is below 150 K: °C? it is in K\n"
         "error: p.toml:3:1: defaults.temperature: relative_humidity 60 % at 25 K and 1013.25 hPa is a water vapour "
         "pressure of 2.1e+254 hPa by the saturation formula, above the pressure: no air can hold it\n"
         "1 error, 1 warning\n"},
        {"saturated at low pressure", "", one_case + "temperature = 340.0\npressure = 200.0\nrelative_humidity = 100\n",
         1,
         "error: p.toml:11:1: case.relative_humidity: relative_humidity 100 % at 340 K and 200 hPa is a water vapour "
         "pressure of 273 hPa by the saturation formula, above the pressure: no air can hold it (case `a`)\n"
         "1 error, 0 warnings\n"},
        {"more water than air", "h2o = 3.0e19\n", one_case, 1,
         "error: p.toml:3:1: defaults.h2o: 3e+19 molecule cm-3 of water is more than all the air at 298 K and "
         "1013.25 hPa (2.5e+19 molecule cm-3)\n1 error, 0 warnings\n"},
        {"a top-level [solver]", "", one_case + "[solver]\nrtol = 1e-5\n", 0, "0 errors, 0 warnings\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir w("pcheck");
        write_file(w.d / "m.kpp", mechanism);
        write_file(w.d / "p.toml", project(c.defaults, c.rest));
        expect_check_then_simulate(w, c.status, c.out);
    }
}

// The same of the series of [constrain], at every row: the first row
// named, in the CSV file; air that cannot be at the row or key most
// likely wrong, with the time.
TEST(ProjectCheck, SlipsOfUnitAndAirThatCannotBeInSeries)
{
    const std::string constrain = "[defaults.constrain]\n";
    const std::string one_case = "[[case]]\nname = \"a\"\n";
    auto of = [&](const std::string& key) { return key + " = \"met.csv\"\n"; };
    struct Case {
        std::string what, defaults, rest, met;
        int status;
        std::string out; // check's standard output, whole
    };
    const std::vector<Case> cases = {
        {"plausible", "", constrain + of("temperature") + of("pressure") + of("relative_humidity") + one_case,
         "time_s,temperature,pressure,relative_humidity\n0,290,1000,50\n3600,295,990,60\n", 0,
         "0 errors, 0 warnings\n"},
        {"°C", "h2o = 1.0e17\n", constrain + of("temperature") + one_case, "time_s,temperature\n0,25\n3600,26\n", 0,
         "warning: met.csv:2:1: defaults.constrain.temperature: at 0 s, 25 K is below 150 K: °C? it is in K (so is 1 "
         "more row)\n0 errors, 1 warning\n"},
        {"°C with the standard humidity", "", constrain + of("temperature") + one_case,
         "time_s,temperature\n0,25\n3600,26\n", 1,
         "warning: met.csv:2:1: defaults.constrain.temperature: at 0 s, 25 K is below 150 K: °C? it is in K (so is 1 "
         "more row)\n"
         "error: met.csv:2:1: defaults.constrain.temperature: relative_humidity 50 % at 25 K and 1013.25 hPa at 0 s "
         "is a water vapour pressure of 1.7e+254 hPa by the saturation formula, above the pressure: no air can hold "
         "it\n1 error, 1 warning\n"},
        {"a slip in the last row only", "relative_humidity = 60\n", constrain + of("temperature") + one_case,
         "time_s,temperature\n0,290\n1800,295\n3600,20\n", 1,
         "warning: met.csv:4:1: defaults.constrain.temperature: at 3600 s, 20 K is below 150 K: °C? it is in K\n"
         "error: met.csv:4:1: defaults.constrain.temperature: relative_humidity 60 % at 20 K and 1013.25 hPa at 3600 "
         "s is a water vapour pressure of 1.8e+155 hPa by the saturation formula, above the pressure: no air can hold "
         "it\n1 error, 1 warning\n"},
        {"Pa and a fraction", "", constrain + of("pressure") + of("relative_humidity") + one_case,
         "time_s,pressure,relative_humidity\n0,101325,60\n1800,101325,0.6\n3600,101325,70\n", 0,
         "warning: met.csv:2:1: defaults.constrain.pressure: at 0 s, 101325 hPa is above 1100 hPa: Pa? it is in hPa "
         "(so are 2 more rows)\n"
         "warning: met.csv:3:1: defaults.constrain.relative_humidity: at 1800 s, 0.6 % is at or below 1 %: a "
         "fraction? it is in %\n0 errors, 2 warnings\n"},
        {"saturated as the pressure falls", "temperature = 340.0\nrelative_humidity = 100\n",
         constrain + of("pressure") + one_case, "time_s,pressure\n0,1000\n3600,200\n", 1,
         "error: p.toml:4:1: defaults.relative_humidity: relative_humidity 100 % at 340 K and 200 hPa at 3600 s is a "
         "water vapour pressure of 273 hPa by the saturation formula, above the pressure: no air can hold it\n"
         "1 error, 0 warnings\n"},
        {"more water than air", "", constrain + of("h2o") + one_case, "time_s,h2o\n0,1e17\n3600,3e19\n", 1,
         "error: met.csv:3:1: defaults.constrain.h2o: 3e+19 molecule cm-3 of water is more than all the air at 298 K "
         "and 1013.25 hPa at 3600 s (2.5e+19 molecule cm-3)\n1 error, 0 warnings\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir w("pcheck-series");
        write_file(w.d / "m.kpp", mechanism);
        write_file(w.d / "met.csv", c.met);
        write_file(w.d / "p.toml", project(c.defaults, c.rest));
        expect_check_then_simulate(w, c.status, c.out);
    }
}

// Each row is a project that a workflow command refuses (status 2); check
// finds the same before it is run. A project that neither samples nor names
// targets is for simulate alone, and none of this applies to it.
TEST(ProjectCheck, FindsWhatTheWorkflowCommandsWouldRefuse)
{
    const std::string head = "mechanism = \"m.kpp\"\n[defaults]\nend = 3600\nunits = \"molecule_cm3\"\n"
                             "[defaults.constant]\nC = 1.0\n[defaults.initial]\nA = 1.0e10\n";
    const std::string one = "[[case]]\nname = \"a\"\nsamples = [600]\n";
    struct Case {
        std::string what, rest, command;
        std::string out; // check's standard output, whole
    };
    const std::vector<Case> cases = {
        {"different sample counts",
         "[[case]]\nname = \"a\"\nsamples = [600, 1200]\n[[case]]\nname = \"b\"\n"
         "samples = [600]\n[reduction]\ntargets = [\"A\"]\n",
         "sample p.toml",
         "error: p.toml:12: case b: samples: 1 sample time, but case a has 2: the batch format has one dataset count "
         "for every case\n1 error, 0 warnings\n"},
        {"targets but no samples", "[[case]]\nname = \"a\"\n[reduction]\ntargets = [\"A\"]\n", "tune p.toml",
         "error: p.toml:9: case a: samples: sample needs at least one sample time\n1 error, 0 warnings\n"},
        {"samples but no targets", one, "sample p.toml",
         "error: p.toml: reduction.targets: sample writes input/target.txt from the targets; name at least one\n"
         "1 error, 0 warnings\n"},
        {"a fixed target", one + "[reduction]\ntargets = [\"C\"]\n", "reduce p.toml --sample",
         "error: p.toml:13:12: reduction.targets: C is a fixed species, which the batch run does not reduce\n"
         "1 error, 0 warnings\n"},
        {"a fixed species kept", one + "[reduction]\ntargets = [\"A\"]\nkeep = [\"C\"]\n", "tune p.toml",
         "error: p.toml:14:9: reduction.keep: C is a fixed species, which the batch run does not reduce\n"
         "1 error, 0 warnings\n"},
        {"cases whose files collide", "[[case]]\nname = \"a\"\n[[case]]\nname = \"a_environment\"\n", "simulate p.toml",
         "error: p.toml:12:1: case.name: `a_environment` writes `a_environment.csv`, which is also the environment "
         "file of case `a` (line 10): rename one\n1 error, 0 warnings\n"},
        {"nothing to validate", one + "[reduction]\ntargets = [\"A\"]\n[validation]\nspecies = []\n",
         "validate p.toml --skeletal m.kpp",
         "error: p.toml: validation.species: validate and tune need species to validate: name them (or "
         "reduction.targets)\n1 error, 0 warnings\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir w("pcheck-refusals");
        write_file(w.d / "m.kpp", mechanism);
        write_file(w.d / "p.toml", head + c.rest);
        RunResult r = run_args(w.d, "check p.toml");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.log, c.out);
        RunResult refused = run_args(w.d, c.command);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_FALSE(fs::exists(w.d / "output"));
    }
    // Whole, the same project passes both.
    TempDir w("pcheck-whole");
    write_file(w.d / "m.kpp", mechanism);
    write_file(w.d / "p.toml", head + one + "[reduction]\ntargets = [\"A\"]\n");
    EXPECT_EQ(run_args(w.d, "check p.toml").log, "0 errors, 0 warnings\n");
    EXPECT_EQ(run_args(w.d, "tune p.toml").status, 0);
}

// The longest case name that check lets through still names files that
// simulate can write.
TEST(ProjectCheck, TheLongestCaseNameWritesItsFiles)
{
    const std::string name(239, 'n');
    TempDir w("pcheck-long-name");
    write_file(w.d / "m.kpp", mechanism);
    write_file(w.d / "p.toml", project("", "[[case]]\nname = \"" + name + "\"\n"));
    EXPECT_EQ(run_args(w.d, "check p.toml").log, "0 errors, 0 warnings\n");
    EXPECT_EQ(run_args(w.d, "simulate p.toml").status, 0);
    EXPECT_TRUE(fs::exists(w.d / "output/simulate" / (name + "_environment.csv")));
}

// A concentration that runs away (A + A makes three A) beats the solver: the
// message names the case, the time and the step size, and what usually
// causes a failure there: at the start the inputs, later a runaway or the
// tolerances.
TEST(SolverFailure, SaysWhereAndWhy)
{
    struct Case {
        std::string name, rate, end;
        double earliest, latest; // s
        std::string hint;
    };
    const std::vector<Case> cases = {
        {"early", "1.0E-5", "3600", 0, 60,
         "at the start this usually means an implausible input: see what `tamvoro check` says of the temperature, "
         "pressure, humidity and initial values\n"},
        // The blow-up at 1/(k A0) = 1e5 s, past midnight; fixed J: no photolysis switch.
        {"late", "1.0E-15", "200000", 9e4, 1.01e5,
         "mid-run this usually means a concentration running away (a reaction that makes more of a species than it "
         "uses) or tolerances that do not suit the concentrations: [solver] atol is in molecule cm-3 (default "
         "1), rtol relative (default 8e-6)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir w("lim-solver");
        write_file(w.d / "run.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\n<R1> A + A = A + A + A : " +
                                        c.rate + " ;\n<R2> A = B : 1.0E-9 ;\n");
        write_file(w.d / "p.toml", "mechanism = \"run.kpp\"\n[defaults]\nend = " + c.end +
                                       "\nunits = \"molecule_cm3\"\nj_values = { 1 = 0.0 }\n[defaults.initial]\n"
                                       "A = 1.0e10\n[[case]]\nname = \"" +
                                       c.name + "\"\n");
        RunResult r = run_args(w.d, "simulate p.toml");
        EXPECT_EQ(r.status, 1) << r.err;
        // A runaway is beyond tighter tolerances: the retries say so, then
        // the failure as it is without them.
        const std::string retried = "and atol 0.001, and failed each time\n";
        const std::size_t after = r.err.find(retried);
        ASSERT_NE(after, std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("tamvoro: warning: case " + c.name + ": the integrator failed at t = ", 0), 0u) << r.err;
        r.err.erase(0, after + retried.size());
        const std::string head = "tamvoro: case " + c.name + " failed at t = ";
        ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        std::size_t used = 0;
        const double t = std::stod(r.err.substr(head.size()), &used);
        EXPECT_GE(t, c.earliest);
        EXPECT_LE(t, c.latest);
        const std::string step = " s with a step size of ";
        ASSERT_EQ(r.err.substr(head.size() + used, step.size()), step) << r.err;
        EXPECT_GT(std::stod(r.err.substr(head.size() + used + step.size())), 0.0);
        // The solver's own flag follows (which one depends on how it gives up).
        EXPECT_NE(r.err.find(" s: CV_"), std::string::npos) << r.err;
        ASSERT_GT(r.err.size(), c.hint.size());
        EXPECT_EQ(r.err.substr(r.err.size() - c.hint.size()), c.hint) << r.err;
    }
}
