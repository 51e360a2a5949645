// The workflow on project files, through the real executable: simulate's
// time series, sample's working directory taken by check and by the batch
// run, results never overwritten without --force, bad projects refused.
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "kpp/kpp_reader.hpp"
#include "tvt/support.hpp"

using namespace tvt;

namespace {

// A small NOx-O3 box with photolysis at a fixed rate.
const char* const nox_mechanism = R"(#DEFVAR
NO = IGNORE ;
NO2 = IGNORE ;
O3 = IGNORE ;
O = IGNORE ;
#EQUATIONS
<1> NO2 + hv = NO + O : 8.0E-3 ;
<2> O = O3 : 5.6E-34*N2*(TEMP/300.)**(-2.6)*O2+6.0E-34*O2*(TEMP/300.)**(-2.6)*O2 ;
<3> NO + O3 = NO2 : 1.4E-12*EXP(-1310./TEMP) ;
)";

const char* const nox_project = R"(mechanism = "nox.kpp"
output = "work"
[defaults]
date = 2013-06-21
start = 21600
end = 22600
output_every = 600
samples = [21900]
[[case]]
name = "box"
[case.initial]
NO2 = 20.0
O3 = 40.0
[reduction]
targets = ["O3"]
)";

void write_nox(const fs::path& d)
{
    write_file(d / "nox.kpp", nox_mechanism);
    write_file(d / "p.toml", nox_project);
    write_file(d / "kmt.kpp",
               "#DEFVAR\nNO = IGNORE ;\nO3 = IGNORE ;\nNO2 = IGNORE ;\n#EQUATIONS\n<1> NO + O3 = NO2 : KNO_O3 ;\n");
    write_file(d / "empty.f90", "! no definitions\n");
}

std::string first_column(const std::string& csv)
{
    std::string out;
    for (const auto& l : lines_of(csv)) out += l.substr(0, l.find(',')) + " ";
    return out;
}

} // namespace

TEST(Workflow, SimulateWritesTheTimeSeries)
{
    TempDir w("wf-sim");
    write_nox(w.d);
    RunResult r = run_args(w.d, "simulate p.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, "work/simulate: 1 case simulated\n");
    const std::string c = read_file(w.d / "work/simulate/box.csv");
    EXPECT_EQ(lines_of(c).front(), "time_s,NO,NO2,O3,O");
    // The start, every output_every after it, and the end that is not a multiple.
    EXPECT_EQ(first_column(c), "time_s 21600 22200 22600 ");
    // The initial values, in ppb.
    std::vector<double> first;
    std::stringstream row(lines_of(c)[1]);
    for (std::string v; std::getline(row, v, ',');) first.push_back(std::stod(v));
    const std::vector<double> initial = {21600, 0, 20, 40, 0};
    ASSERT_EQ(first.size(), initial.size());
    for (std::size_t i = 0; i < initial.size(); ++i) EXPECT_NEAR(first[i], initial[i], 1e-12 * initial[i]) << i;
    const std::string e = read_file(w.d / "work/simulate/box_environment.csv");
    EXPECT_EQ(lines_of(e).front(), "time_s,temperature_K,pressure_hPa,M,H2O,O2,N2,cos_zenith,RO2");
    EXPECT_EQ(first_column(e), "time_s 21600 22200 22600 ");
    const std::string j = read_file(w.d / "work/simulate/run.json");
    EXPECT_NE(j.find("\"status\": \"ok\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"sha256\""), std::string::npos) << j;

    // An earlier result is refused, and replaced with --force.
    r = run_args(w.d, "simulate p.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tamvoro: work/simulate: holds an earlier result of 'simulate': move it away, or give --force to "
                     "replace it\n");
    EXPECT_EQ(read_file(w.d / "work/simulate/box.csv"), c);
    r = run_args(w.d, "simulate p.toml --force");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(w.d / "work/simulate/box.csv"), c);
    // No staging folder is left behind (the folder's lock file stays).
    int entries = 0;
    for (auto& e2 : fs::directory_iterator(w.d / "work"))
        entries += e2.path().filename() != "simulate" && e2.path().filename() != ".simulate.lock";
    EXPECT_EQ(entries, 0);

    // Another mechanism under the same cases: what it lacks is left out.
    write_file(w.d / "no_o.kpp", "#DEFVAR\nNO = IGNORE ;\nNO2 = IGNORE ;\nO3 = IGNORE ;\n#EQUATIONS\n"
                                 "<3> NO + O3 = NO2 : 1.4E-12*EXP(-1310./TEMP) ;\n");
    r = run_args(w.d, "simulate p.toml --mechanism no_o.kpp --output other");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(read_file(w.d / "other/simulate/box.csv")).front(), "time_s,NO,NO2,O3");
}

// `--` ends the options: a project file whose name starts with a dash is
// the project, wherever the options stand.
TEST(Workflow, DoubleDashEndsTheOptions)
{
    TempDir w("wf-dashdash");
    write_nox(w.d);
    fs::rename(w.d / "p.toml", w.d / "-p.toml");
    for (const auto& [args, written] : {std::pair{"simulate -- -p.toml", "work/simulate/box.csv"},
                                        {"simulate --output o --format csv -- -p.toml", "o/simulate/box.csv"}}) {
        RunResult r = run_args(w.d, args);
        EXPECT_EQ(r.status, 0) << args << r.err;
        EXPECT_TRUE(fs::exists(w.d / written)) << args;
    }
    RunResult k = run_args(w.d, "check -- -p.toml");
    EXPECT_EQ(k.status, 0) << k.log << k.err;
}

// simulate --format netcdf when the file cannot be written in full (here a
// file size limit, as a full disk does): status 2 with one message naming
// the file, no crash, and nothing left but the lock, whether the first of
// the library's writes fails or the last (at the close).
TEST(Workflow, ANetcdfFileThatCannotBeWrittenIsAFileFailure)
{
    TempDir w("wf-nc-full");
    write_nox(w.d);
    ASSERT_EQ(run_args(w.d, "simulate p.toml --format netcdf --output whole").status, 0);
    const auto size = static_cast<long>(fs::file_size(w.d / "whole/simulate/simulation.nc"));
    // ulimit -f counts blocks of 512 bytes; the one block at least is for
    // the message.
    for (long blocks : {1L, size / 512 - 1}) {
        SCOPED_TRACE(blocks);
        const std::string cmd = "cd '" + w.d.string() + "' && ulimit -f " + std::to_string(blocks) + " && '" +
                                std::string(TAMVORO_EXE) +
                                "' simulate p.toml --format netcdf > stdout.txt 2> stderr.txt";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc)) << rc;
        EXPECT_EQ(WEXITSTATUS(rc), 2);
        EXPECT_EQ(read_file(w.d / "stdout.txt"), "");
        const std::string err = read_file(w.d / "stderr.txt");
        EXPECT_EQ(err.rfind("tamvoro: work/simulate/simulation.nc: cannot write: ", 0), 0u) << err;
        EXPECT_EQ(lines_of(err).size(), 1u) << err;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(w.d / "work")) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{".simulate.lock"});
    }
}

TEST(Workflow, BadProjectsAreRefused)
{
    struct Case {
        std::string name, from, to, err_has;
    };
    const std::vector<Case> cases = {
        {"unknown key", "output_every = 600", "output_evry = 600",
         "error: p.toml:7:1: defaults.output_evry: unknown key; did you mean `output_every`?\n"},
        {"undeclared species", "O3 = 40.0", "O4 = 40.0", "O4"},
        {"missing mechanism", "\"nox.kpp\"", "\"none.kpp\"", "tamvoro: "},
        {"a rate name nothing defines", "\"nox.kpp\"", "\"kmt.kpp\"\ndefinitions = [\"empty.f90\"]", "KNO_O3"},
        {"a sample outside the run", "samples = [21900]", "samples = [30000]", "samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir w("wf-bad");
        write_nox(w.d);
        std::string p = nox_project;
        p.replace(p.find(c.from), c.from.size(), c.to);
        write_file(w.d / "p.toml", p);
        RunResult r = run_args(w.d, "simulate p.toml");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(w.d / "work/simulate"));
        // check reports a bad project with status 1 and prints on standard
        // output; a mechanism it cannot read is a file failure on standard error.
        RunResult k = run_args(w.d, "check p.toml");
        const bool unreadable = c.name == "missing mechanism";
        EXPECT_EQ(k.status, unreadable ? 2 : 1) << k.log << k.err;
        EXPECT_NE((unreadable ? k.err : k.log).find(c.err_has), std::string::npos) << k.log << k.err;
    }
}

// A case the solver cannot finish: named on standard error with its time,
// recorded in run.json; the other case is written in full; status 1.
TEST(Workflow, AFailedCaseLeavesTheOthers)
{
    TempDir w("wf-fail");
    // At 298 K the rate constant is infinite.
    write_file(w.d / "inf.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0/(TEMP-298.) ;\n");
    write_file(w.d / "p.toml", "mechanism = \"inf.kpp\"\n[defaults]\nend = 10\noutput_every = 0.25\n"
                               "units = \"molecule_cm3\"\n[defaults.initial]\nA = 1.0e10\n"
                               "[[case]]\nname = \"quiet\"\ntemperature = 300.0\n"
                               "[[case]]\nname = \"boom\"\ntemperature = 298.0\n");
    RunResult r = run_args(w.d, "simulate p.toml");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("tamvoro: case boom failed at t = 0 s: rate constant of reaction 1 (inf.kpp:5) is not "
                          "finite",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(r.log, "output/simulate: 1 of 2 cases simulated\n");
    EXPECT_EQ(lines_of(read_file(w.d / "output/simulate/quiet.csv")).size(), 42u); // header, 0 .. 10 by 0.25
    EXPECT_TRUE(fs::exists(w.d / "output/simulate/boom.csv"));
    const std::string j = read_file(w.d / "output/simulate/run.json");
    EXPECT_NE(j.find("\"status\": \"failed\""), std::string::npos) << j;
}

// The shipped methane/ethene project and its mechanism files in dir.
void copy_methane_ethene(const fs::path& dir)
{
    const fs::path ex = TAMVORO_EXAMPLE;
    fs::create_directories(dir / "input");
    fs::copy_file(ex / "project.toml", dir / "project.toml");
    fs::copy_file(ex / "input/SPECIES.spc", dir / "input/SPECIES.spc");
    fs::copy_file(ex / "input/REACTIONS.eqn", dir / "input/REACTIONS.eqn");
}

std::vector<std::string> column(const std::string& csv, std::size_t col)
{
    std::vector<std::string> out;
    for (const auto& l : lines_of(csv)) {
        std::stringstream row(l);
        std::string v;
        for (std::size_t i = 0; i <= col && std::getline(row, v, ','); ++i) {}
        out.push_back(v);
    }
    return out;
}

// The rows of a CSV file below its header, split at commas.
std::vector<std::vector<std::string>> rows_of(const std::string& text)
{
    std::vector<std::vector<std::string>> out;
    const auto lines = lines_of(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f;
        std::stringstream row(lines[i]);
        for (std::string v; std::getline(row, v, ',');) f.push_back(v);
        if (!lines[i].empty() && lines[i].back() == ',') f.push_back("");
        out.push_back(f);
    }
    return out;
}

// tune's folder holds the mechanism of the row marked chosen in tune.csv,
// the smallest of the passing rows of every method, or after the sensitivity
// stage the row marked chosen in stage.csv, the smallest passing one there:
// as many species and reactions kept in decisions.csv, its method in the
// header, and its worst error that of its own validation.
void expect_chosen_written(const fs::path& tune)
{
    const auto rows = lines_of(read_file(tune / "tune.csv"));
    std::vector<std::string> chosen;
    std::pair<int, int> smallest{1 << 30, 1 << 30};
    for (const auto& f : rows_of(read_file(tune / "tune.csv"))) {
        ASSERT_EQ(f.size(), 9u);
        if (f[7] == "1") smallest = std::min(smallest, std::make_pair(std::stoi(f[2]), std::stoi(f[3])));
        if (f[8] == "1") chosen = f;
    }
    ASSERT_EQ(chosen.size(), 9u) << "no row chosen";
    EXPECT_EQ(chosen[7], "1");
    EXPECT_EQ(std::make_pair(std::stoi(chosen[2]), std::stoi(chosen[3])), smallest);
    std::string method = chosen[0];
    // What was written: the graph mechanism's columns, or the stage's.
    std::vector<std::string> written = {chosen[2], chosen[3], chosen[4]};
    if (fs::exists(tune / "stage.csv")) {
        const auto stage = rows_of(read_file(tune / "stage.csv"));
        ASSERT_FALSE(stage.empty());
        EXPECT_EQ(stage.front()[0], "0");
        EXPECT_EQ(stage.front()[2], chosen[2]) << "the stage starts from the graph mechanism chosen";
        std::pair<int, int> stage_smallest{1 << 30, 1 << 30};
        int marked = 0;
        for (const auto& f : stage) {
            ASSERT_EQ(f.size(), 12u);
            if (f[7] == "1")
                stage_smallest = std::min(stage_smallest, std::make_pair(std::stoi(f[2]), std::stoi(f[3])));
            if (f[9] == "1") {
                ++marked;
                written = {f[2], f[3], f[4]};
            }
        }
        EXPECT_EQ(marked, 1);
        EXPECT_EQ(std::make_pair(std::stoi(written[0]), std::stoi(written[1])), stage_smallest);
    }
    int species = 0, reactions = 0;
    for (const auto& l : lines_of(read_file(tune / "decisions.csv"))) {
        species += l.rfind("species,", 0) == 0 && l.find(",kept,") != std::string::npos;
        reactions += l.rfind("reaction,", 0) == 0 && l.find(",kept,") != std::string::npos;
    }
    EXPECT_EQ(species, std::stoi(written[0]));
    EXPECT_EQ(reactions, std::stoi(written[1]));
    for (char& ch : method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(read_file(tune / "skeletal_SPECIES.spc").find("{ method: " + method + " }"), std::string::npos);
    double worst = 0;
    const auto errors = column(read_file(tune / "validate/validation.csv"), 2);
    ASSERT_GT(errors.size(), 1u);
    for (std::size_t i = 1; i < errors.size(); ++i) worst = std::max(worst, std::stod(errors[i]));
    EXPECT_DOUBLE_EQ(worst, std::stod(written[2]));
    // The chosen mechanism's series are written whole, as the detailed ones.
    for (const auto& e : fs::directory_iterator(tune / "validate/detailed")) {
        const auto detailed = lines_of(read_file(e.path()));
        EXPECT_GT(detailed.size(), 2u) << e.path();
        EXPECT_EQ(lines_of(read_file(tune / "validate/skeletal" / e.path().filename())).size(), detailed.size())
            << e.path().filename();
    }

    // Per method: the sweep, four a decade from 1e-6, and four refinements
    // inside the interval from its largest passing value to the next.
    // (With another method's choice, one may have no pass at all.)
    std::map<std::string, std::vector<std::pair<double, bool>>> sweep, refined;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        std::vector<std::string> f;
        std::stringstream row(rows[i]);
        for (std::string v; std::getline(row, v, ',');) f.push_back(v);
        const double x = std::stod(f[1]), k = (std::log10(x) + 6) * 4;
        (std::fabs(k - std::round(k)) < 1e-9 ? sweep : refined)[f[0]].push_back({x, f[7] == "1"});
    }
    for (const auto& [m, points] : sweep) {
        SCOPED_TRACE(m);
        ASSERT_EQ(points.size(), 24u);
        std::size_t last_pass = points.size();
        for (std::size_t i = 0; i < points.size(); ++i)
            if (points[i].second) last_pass = i;
        const auto& r = refined[m];
        if (last_pass + 1 >= points.size()) {
            // None passes, or the largest does: nothing to refine.
            EXPECT_TRUE(r.empty());
            continue;
        }
        EXPECT_EQ(r.size(), 4u);
        for (const auto& [x, pass] : r) {
            EXPECT_GT(x, points[last_pass].first);
            EXPECT_LT(x, points[last_pass + 1].first);
        }
    }
}

// decisions.csv names the species and reactions the stages took away on
// the way to their choice, each with the worst error of the accepted trial
// that took it away (stage.csv's last column says which stage); targets and
// validation species are never among them. The species of the chosen row
// of stage.csv.
int expect_stage_reasons(const fs::path& tune)
{
    std::map<std::string, std::string> worst_when_removed[2]; // species, reactions
    int species = 0;
    for (const auto& f : rows_of(read_file(tune / "stage.csv"))) {
        if (f[9] == "1") species = std::stoi(f[2]);
        if (f[8] != "1" || f[0] == "0") continue;
        std::stringstream names(f[1]);
        for (std::string n; names >> n;) worst_when_removed[f[11] == "reactions"][n] = f[4];
    }
    EXPECT_FALSE(worst_when_removed[0].empty());
    int by_stage[2] = {0, 0};
    for (const auto& f : rows_of(read_file(tune / "decisions.csv"))) {
        if (f[0] == "species" && (f[1] == "O3" || f[1] == "OH" || f[1] == "NO" || f[1] == "NO2" || f[1] == "C2H4")) {
            EXPECT_EQ(f[2], "kept") << f[1];
        }
        const int r = f[0] == "reaction";
        const std::string stage = r ? "reaction" : "sensitivity";
        if (f[3].find("removed by the " + stage + " stage: worst") == std::string::npos) continue;
        ++by_stage[r];
        EXPECT_EQ(f[2], "removed");
        EXPECT_TRUE(worst_when_removed[r].count(f[1])) << f[1];
        EXPECT_EQ(f[3],
                  "removed by the " + stage + " stage: worst error " + worst_when_removed[r][f[1]] + " when removed");
    }
    EXPECT_EQ(by_stage[0], static_cast<int>(worst_when_removed[0].size()));
    EXPECT_EQ(by_stage[1], static_cast<int>(worst_when_removed[1].size()));
    return species;
}

// A box whose integrator stalls at the default tolerances 4.3 h in
// (tests/fixtures/mechanism/stall.kpp) is run again there at tighter ones,
// said on standard error and recorded in run.json: it is not a failed case,
// for simulate nor for tune, whose candidates stall as the detailed
// mechanism does.
TEST(Workflow, AStallIsRunAgainAtTighterTolerances)
{
    TempDir w("wf-stall");
    fs::copy_file(fs::path(TAMVORO_FIXTURES) / "mechanism/stall.kpp", w.d / "stall.kpp");
    write_file(w.d / "p.toml", "mechanism = \"stall.kpp\"\n[defaults]\nend = 21600\noutput_every = 600\n"
                               "samples = [7200, 14400, 18000]\nunits = \"molecule_cm3\"\nj_values = { 1 = 0.0 }\n"
                               "[defaults.initial]\nA = 1.0e10\n[[case]]\nname = \"box\"\n"
                               "[reduction]\ntargets = [\"Z\"]\n");
    const std::string warning =
        "case box: the integrator failed at t = 15648 s (CV_TOO_MUCH_WORK); the interval from 15600 s to 16200 s "
        "ran again once, the last at rtol 8e-07 and atol 0.1, and got through: the rest of the case keeps these "
        "tolerances\n";
    RunResult r = run_args(w.d, "simulate p.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tamvoro: warning: " + warning);
    EXPECT_EQ(r.log, "output/simulate: 1 case simulated\n");
    EXPECT_EQ(lines_of(read_file(w.d / "output/simulate/box.csv")).size(), 38u); // header, 0 .. 21600 by 600
    const std::string j = read_file(w.d / "output/simulate/run.json");
    EXPECT_NE(j.find("\"status\": \"ok\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"retries\": [\n        {\n          \"atol\": 0.1,\n          \"failed_at_s\": 15647."),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"from_s\": 15600.0,\n          \"recovered\": true,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"to_s\": 16200.0,\n          \"why\": \"CV_TOO_MUCH_WORK\""), std::string::npos) << j;

    // Without the reaction stage, which would take the stall away: the
    // mechanism chosen stalls as the whole one does.
    r = run_args(w.d, "tune p.toml --stage sensitivity");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tamvoro: warning: " + warning), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tamvoro: warning: skeletal mechanism, " + warning), std::string::npos) << r.err;
    // The whole mechanism, which stalls, is the stage's first trial and passes.
    const auto rows = rows_of(read_file(w.d / "output/tune/stage.csv"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][2], "3");
    EXPECT_EQ(rows[0][7], "1");
    ASSERT_EQ(rows[0].size(), 12u);
    EXPECT_EQ(rows[0][10], ""); // no failure
    EXPECT_NE(read_file(w.d / "output/tune/run.json").find("\"retries\": ["), std::string::npos);
}

// The detailed mechanism validated against itself has no error; one without
// the only source of a target fails for that target; tune's choice passes
// validate run on its own, and the search is the same at 1 and 15 threads.
TEST(Workflow, ValidateAndTune)
{
    TempDir w("wf-tune");
    copy_methane_ethene(w.d);
    const std::string self = "--skeletal input/SPECIES.spc --skeletal input/REACTIONS.eqn";
    RunResult v = run_args(w.d, "validate project.toml " + self);
    ASSERT_EQ(v.status, 0) << v.err;
    for (const auto& e : column(read_file(w.d / "work/validate/validation.csv"), 2)) {
        if (e != "error") {
            EXPECT_EQ(e, "0");
        }
    }
    EXPECT_NE(v.log.find("every error within its limit"), std::string::npos) << v.log;

    std::string eqn = read_file(w.d / "input/REACTIONS.eqn");
    const std::string o3_source =
        "{1.} O = O3 : 5.6E-34*N2*(TEMP/300.)**(-2.6)*O2+6.0E-34*O2*(TEMP/300.)**(-2.6)*O2 ;\n";
    ASSERT_NE(eqn.find(o3_source), std::string::npos);
    eqn.erase(eqn.find(o3_source), o3_source.size());
    write_file(w.d / "no_o3_source.eqn", eqn);
    v = run_args(w.d, "validate project.toml --force --skeletal input/SPECIES.spc --skeletal no_o3_source.eqn");
    ASSERT_EQ(v.status, 1) << v.err;
    const std::string csv = read_file(w.d / "work/validate/validation.csv");
    EXPECT_NE(csv.find("\nO3,polluted,"), std::string::npos);
    for (const auto& l : lines_of(csv)) {
        if (l.rfind("O3,", 0) == 0) {
            EXPECT_EQ(l.back(), '0') << l;
        }
    }

    ::setenv("TAMVORO_THREADS", "1", 1);
    RunResult t1 = run_args(w.d, "tune project.toml --output t1");
    ::setenv("TAMVORO_THREADS", "15", 1);
    RunResult t15 = run_args(w.d, "tune project.toml --output t15");
    ::unsetenv("TAMVORO_THREADS");
    ASSERT_EQ(t1.status, 0) << t1.err;
    ASSERT_EQ(t15.status, 0) << t15.err;
    // The result on standard output, its figures to three digits (tune.csv keeps them whole).
    EXPECT_EQ(t1.log, "t1/tune: DRGEP at tolerance 0.000422 (42 species), then the sensitivity stage and the "
                      "reaction stage: 28 of 56 species, 50 of 159 reactions; worst error 4.63 % (NO in rural)\n");
    // That the chosen mechanism lacks species the project gives values to is
    // tune's own doing, not news.
    EXPECT_EQ(t1.err.find("are left out"), std::string::npos) << t1.err;
    EXPECT_EQ(lines_of(read_file(w.d / "t1/tune/skeletal_SPECIES.spc"))[3],
              "{ targets and tolerances: O3 0.000422, OH 0.000422, NO 0.000422, }");
    const std::string curve = read_file(w.d / "t1/tune/tune.csv");
    EXPECT_EQ(curve, read_file(w.d / "t15/tune/tune.csv"));
    const std::string stage = read_file(w.d / "t1/tune/stage.csv");
    EXPECT_EQ(stage, read_file(w.d / "t15/tune/stage.csv"));
    EXPECT_EQ(lines_of(stage).front(),
              "step,removed,species,reactions,worst_error,worst_species,worst_case,pass,accepted,chosen,failure,stage");
    // The stage takes species away from the graph's 42 within the limits.
    EXPECT_LT(expect_stage_reasons(w.d / "t1/tune"), 42);
    EXPECT_EQ(lines_of(curve).front(),
              "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen");
    int chosen = 0;
    for (const auto& c : column(curve, 8)) chosen += c == "1";
    EXPECT_EQ(chosen, 1) << curve;
    expect_chosen_written(w.d / "t1/tune");
    // What the report needs of the search, in its run.json.
    const std::string run = read_file(w.d / "t1/tune/run.json");
    EXPECT_NE(run.find("\"method\": \"DRGEP\""), std::string::npos) << run;
    EXPECT_NE(run.find("\"error_limit\": 0.05"), std::string::npos) << run;
    EXPECT_NE(run.find("\"stage_trials\": " + std::to_string(rows_of(stage).size() - 1) + ","), std::string::npos)
        << run;
    EXPECT_NE(run.find("\"trial_simulations\": " + std::to_string(2 * (rows_of(stage).size() - 1)) + "\n"),
              std::string::npos)
        << run;
    EXPECT_TRUE(fs::exists(w.d / "t1/tune/decisions.csv"));
    // validate on its own finds what tune found for its choice.
    v = run_args(w.d, "validate project.toml --output again --skeletal t1/tune/skeletal_SPECIES.spc --skeletal "
                      "t1/tune/skeletal_REACTIONS.eqn");
    EXPECT_EQ(v.status, 0) << v.log << v.err;
    EXPECT_EQ(read_file(w.d / "again/validate/validation.csv"), read_file(w.d / "t1/tune/validate/validation.csv"));
}

// One file of a split pair: one line naming the file missing and the
// whole option list, nothing validated; by either naming, the project's own
// or reduce's skeletal_<name>.
TEST(Workflow, ValidateWithHalfASplitPair)
{
    TempDir w("wf-half");
    copy_methane_ethene(w.d);
    fs::create_directories(w.d / "skel");
    fs::copy_file(w.d / "input/SPECIES.spc", w.d / "skel/skeletal_SPECIES.spc");
    fs::copy_file(w.d / "input/REACTIONS.eqn", w.d / "skel/skeletal_REACTIONS.eqn");
    const std::string head = "tamvoro: the project's mechanism is split in 2 files (SPECIES.spc, REACTIONS.eqn) and "
                             "1 skeletal file is given: missing ";
    struct Case {
        std::string given, err;
    };
    const std::vector<Case> cases = {
        {"input/SPECIES.spc", head + "input/REACTIONS.eqn; give each with its own --skeletal, in the project's "
                                     "order: --skeletal input/SPECIES.spc --skeletal input/REACTIONS.eqn\n"},
        {"input/REACTIONS.eqn", head + "input/SPECIES.spc; give each with its own --skeletal, in the project's "
                                       "order: --skeletal input/SPECIES.spc --skeletal input/REACTIONS.eqn\n"},
        {"skel/skeletal_REACTIONS.eqn",
         head + "skel/skeletal_SPECIES.spc; give each with its own --skeletal, in the project's order: --skeletal "
                "skel/skeletal_SPECIES.spc --skeletal skel/skeletal_REACTIONS.eqn\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        RunResult v = run_args(w.d, "validate project.toml --skeletal " + c.given);
        EXPECT_EQ(v.status, 2);
        EXPECT_EQ(v.log, "");
        EXPECT_EQ(v.err, c.err);
        EXPECT_FALSE(fs::exists(w.d / "work/validate"));
    }
}

// The shipped methane/ethene project: sample writes a working directory that
// check finds clean and the batch run completes on.
TEST(Workflow, SampleThenTheBatchRun)
{
    TempDir w("wf-sample");
    copy_methane_ethene(w.d);
    RunResult r = run_args(w.d, "sample project.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, "work/sample: 2 cases sampled at 3 times each\n");
    const fs::path s = w.d / "work/sample";
    for (const char* f :
         {"input/SPECIES.spc", "input/REACTIONS.eqn", "input/target.txt", "input/rates/output_01/SPEC_KPP.txt",
          "input/rates/output_01/DELTANU.dat", "input/rates/output_01/RATESWIJ_0003.dat",
          "input/rates/output_02/RATESWIJ_0001.dat", "run.json"})
        EXPECT_TRUE(fs::exists(s / f)) << f;
    EXPECT_EQ(lines_of(read_file(s / "input/target.txt"))[1], "4 2 3 2");

    RunResult c = run_args(w.d, "check work/sample");
    EXPECT_EQ(c.status, 0) << c.log << c.err;
    EXPECT_EQ(lines_of(c.log).back(), "0 errors, 0 warnings") << c.log;

    RunResult b = run_args(s, "run");
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    EXPECT_NE(b.log.find("RUN COMPLETED SUCCESSFULLY!"), std::string::npos);
    EXPECT_TRUE(fs::exists(s / "output/REACTIONS.eqn"));
}

// The isoprene project: beyond the batch run's size, sample says so and
// writes the datasets in sparse form; check says no batch run takes the
// folder, and reduce reads it to the same result as sampling in memory.
TEST(Workflow, SampleTheIsopreneProject)
{
    ::setenv("SOURCE_DATE_EPOCH", "1767225600", 1);
    TempDir w("wf-isoprene");
    const fs::path ex = fs::path(TAMVORO_EXAMPLE).parent_path() / "mcm331_isoprene";
    fs::copy_file(ex / "project.toml", w.d / "project.toml");
    fs::copy_file(ex / "mcm_isoprene.kpp", w.d / "mcm_isoprene.kpp");
    RunResult r = run_args(w.d, "sample project.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "tamvoro: the mechanism has 611 species and 1944 reactions: the batch run refuses more than 500 of "
              "either; the datasets are written in sparse form, which 'tamvoro reduce' reads at any size\n");
    EXPECT_TRUE(fs::exists(w.d / "work/sample/input/rates/output_03/RATESWIJ_0003.sparse"));
    RunResult c = run_args(w.d, "check work/sample");
    EXPECT_EQ(c.status, 2) << c.log;
    EXPECT_EQ(c.err, "tamvoro: work/sample: its datasets are in sparse form, which no batch run reads (the mechanism "
                     "is above the batch run's limits); 'tamvoro reduce' reads them\n");
    ASSERT_EQ(run_args(w.d, "reduce project.toml").status, 0);
    ASSERT_EQ(run_args(w.d, "reduce project.toml --sample --output memory").status, 0);
    for (const char* f : {"coefficients.csv", "decisions.csv", "skeletal.kpp"})
        EXPECT_EQ(read_file(w.d / "work/reduce" / f), read_file(w.d / "memory/reduce" / f)) << f;
    ::unsetenv("SOURCE_DATE_EPOCH");
}

// A chain of n species, S1 -> S2 -> ... -> Sn, in two cases: at the batch
// run's 500 species sample writes the batch files; one species more, the
// sparse form alone, bounded by the non-zeros. Either way reduce reads them
// to the same result as datasets sampled in memory.
TEST(Workflow, SparseDatasetsAboveTheBatchLimits)
{
    for (const int n : {500, 501}) {
        SCOPED_TRACE(n);
        const bool sparse = n > 500;
        TempDir w("wf-chain");
        std::string mech = "#DEFVAR\n";
        for (int i = 1; i <= n; ++i) mech += "S" + std::to_string(i) + " = IGNORE ;\n";
        mech += "#EQUATIONS\n";
        for (int i = 1; i < n; ++i)
            mech +=
                "<" + std::to_string(i) + "> S" + std::to_string(i) + " = S" + std::to_string(i + 1) + " : 1.0E-3 ;\n";
        write_file(w.d / "chain.kpp", mech);
        write_file(w.d / "p.toml", "mechanism = \"chain.kpp\"\noutput = \"work\"\n[defaults]\ndate = 2013-06-21\n"
                                   "start = 21600\nend = 22600\noutput_every = 600\nsamples = [21900, 22500]\n"
                                   "[[case]]\nname = \"a\"\n[case.initial]\nS1 = 10.0\n[[case]]\nname = \"b\"\n"
                                   "[case.initial]\nS1 = 5.0\nS2 = 1.0\n[reduction]\ntargets = [\"S3\"]\n");
        const RunResult r = run_args(w.d, "sample p.toml");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, sparse
                             ? "tamvoro: the mechanism has 501 species and 500 reactions: the batch run refuses more "
                               "than 500 of either; the datasets are written in sparse form, which 'tamvoro reduce' "
                               "reads at any size\n"
                             : "");
        const fs::path s = w.d / "work/sample";
        std::set<std::string> rates;
        for (const auto& e : fs::recursive_directory_iterator(s / "input/rates"))
            if (e.is_regular_file()) rates.insert(fs::relative(e.path(), s / "input/rates").string());
        const std::string ext = sparse ? ".sparse" : ".dat";
        std::set<std::string> expected;
        for (const char* c : {"output_01/", "output_02/"})
            for (const char* f : {"SPEC_KPP.txt", "DELTANU", "RATESWIJ_0001", "RATESWIJ_0002"})
                expected.insert(c + std::string(f) + (std::strcmp(f, "SPEC_KPP.txt") == 0 ? "" : ext));
        EXPECT_EQ(rates, expected);
        EXPECT_NE(read_file(s / "run.json").find(sparse ? "\"form\": \"sparse\"" : "\"form\": \"dense\""),
                  std::string::npos);
        if (sparse) {
            // The header and time (40 bytes), per species two counts, 499
            // rates, at most two wki and two Jacobian entries per reaction.
            const auto size = fs::file_size(s / "input/rates/output_01/RATESWIJ_0002.sparse");
            EXPECT_LE(size, 40u + 8 * 501 + 8 * 500 + 4 * 12 * 500) << size;
        }

        ASSERT_EQ(run_args(w.d, "reduce p.toml").status, 0);
        const RunResult m = run_args(w.d, "reduce p.toml --sample --output memory");
        ASSERT_EQ(m.status, 0) << m.err;
        for (const char* f : {"coefficients.csv", "decisions.csv"})
            EXPECT_EQ(read_file(w.d / "work/reduce" / f), read_file(w.d / "memory/reduce" / f)) << f;
        if (!sparse) continue;
        // A file cut short stops reduce, naming it.
        const fs::path cut = s / "input/rates/output_02/RATESWIJ_0001.sparse";
        write_file(cut, read_file(cut).substr(0, 41));
        const RunResult c = run_args(w.d, "reduce p.toml --force");
        EXPECT_EQ(c.status, 2);
        EXPECT_EQ(c.err, "tamvoro: work/sample/input/rates/output_02/RATESWIJ_0001.sparse: is cut short: it ends "
                         "inside the count of wki of species 1 (41 bytes)\n");
    }
}

namespace {

// A column of a CSV file written by simulate, by its header.
std::vector<double> column_of(const std::string& csv, const std::string& name)
{
    const std::vector<std::string> rows = lines_of(csv);
    std::vector<std::vector<std::string>> cells;
    for (const std::string& r : rows) {
        std::vector<std::string> f;
        std::stringstream fields(r);
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        cells.push_back(f);
    }
    std::vector<double> out;
    const auto at = std::find(cells[0].begin(), cells[0].end(), name);
    EXPECT_NE(at, cells[0].end()) << name;
    if (at == cells[0].end()) return out;
    const std::size_t c = static_cast<std::size_t>(at - cells[0].begin());
    for (std::size_t i = 1; i < cells.size(); ++i) out.push_back(std::stod(cells[i][c]));
    return out;
}

} // namespace

// The low-NOx forest day of the isoprene example: closed, its isoprene is
// gone by the afternoon; fed by daylight emissions it stays all day. Ozone
// held on observations (ppb) follows them exactly, and the observed
// temperature is the environment's.
TEST(Workflow, IsopreneForestKeepsItsIsopreneWithEmissions)
{
    TempDir w("wf-forest");
    const fs::path ex = fs::path(TAMVORO_EXAMPLE).parent_path() / "mcm331_isoprene";
    fs::copy_file(ex / "mcm_isoprene.kpp", w.d / "mcm_isoprene.kpp");
    write_file(w.d / "obs.csv", "time_s,O3,temperature\n21600,30,295\n43200,50,305\n64800,40,300\n");
    write_file(w.d / "p.toml", "mechanism = \"mcm_isoprene.kpp\"\noutput = \"work\"\n"
                               "[defaults]\ntemperature = 300.0\nrelative_humidity = 70.0\ndate = 2013-06-21\n"
                               "start = 06:00:00\nend = 18:00:00\noutput_every = 1800\n"
                               "[defaults.initial]\nO3 = 40.0\nCO = 200.0\nCH4 = 1800.0\nHCHO = 2.0\nH2 = 500.0\n"
                               "NO = 0.05\nNO2 = 0.2\nC5H8 = 3.0\n"
                               "[[case]]\nname = \"closed\"\n"
                               "[[case]]\nname = \"emitted\"\nemission_profile = \"daylight\"\n"
                               "[case.emissions]\nC5H8 = 5.0e6\n[case.deposition]\nHNO3 = 2.0e-5\n"
                               "[case.constrain]\nO3 = \"obs.csv\"\ntemperature = \"obs.csv\"\n");
    const RunResult r = run_args(w.d, "simulate p.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> closed = column_of(read_file(w.d / "work/simulate/closed.csv"), "C5H8");
    const std::string emitted = read_file(w.d / "work/simulate/emitted.csv");
    const std::vector<double> isoprene = column_of(emitted, "C5H8");
    ASSERT_EQ(isoprene.size(), 25u);
    EXPECT_LT(closed.back(), 0.01);
    for (double v : isoprene) EXPECT_GT(v, 0.5);
    const std::vector<double> time = column_of(emitted, "time_s");
    const std::vector<double> o3 = column_of(emitted, "O3");
    const std::vector<double> temperature =
        column_of(read_file(w.d / "work/simulate/emitted_environment.csv"), "temperature_K");
    for (std::size_t i = 0; i < time.size(); ++i) {
        const double x = time[i] <= 43200 ? (time[i] - 21600) / 21600 : (time[i] - 43200) / 21600;
        EXPECT_NEAR(o3[i], time[i] <= 43200 ? 30 + 20 * x : 50 - 10 * x, 1e-9) << time[i];
        EXPECT_NEAR(temperature[i], time[i] <= 43200 ? 295 + 10 * x : 305 - 5 * x, 1e-9) << time[i];
    }
}

// The project's keys reach the box model in their units: emissions in
// molecule cm-3 s-1 scaled by a CSV profile against deposition, dilution
// towards a background in ppb.
TEST(Workflow, EmissionsAndLossesOfTheProjectInTheirUnits)
{
    TempDir w("wf-exchange");
    write_file(w.d / "m.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\n#EQUATIONS\nC = A + B : 1.0E-4 ;\n");
    write_file(w.d / "f.csv", "time_s,A\n0,2\n7200,2\n");
    write_file(w.d / "p.toml", "mechanism = \"m.kpp\"\noutput = \"work\"\n"
                               "[[case]]\nname = \"box\"\nstart = 0\nend = 7200\noutput_every = 720\nunits = \"ppb\"\n"
                               "pressure = 1000\ntemperature = 290\n"
                               "emission_profile = \"f.csv\"\ndilution = 2e-4\n"
                               "[case.initial]\nB = 10\n[case.emissions]\nA = 1e6\n[case.deposition]\nA = 3e-4\n"
                               "[case.background]\nB = 2\n");
    const RunResult r = run_args(w.d, "simulate p.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = read_file(w.d / "work/simulate/box.csv");
    const std::vector<double> time = column_of(csv, "time_s"), a = column_of(csv, "A"), b = column_of(csv, "B");
    ASSERT_EQ(time.size(), 11u);
    const double m = 1e-6 * 6.02214129e23 / 8.3144621 * 1e5 / 290; // molecule cm-3
    for (std::size_t i = 0; i < time.size(); ++i) {
        const double t = time[i], loss = 3e-4 + 2e-4;
        const double a_exact = 2e6 / loss * (1 - std::exp(-loss * t)) / m * 1e9;
        const double b_exact = 2 + 8 * std::exp(-2e-4 * t);
        EXPECT_NEAR(a[i], a_exact, 2e-3 * a_exact + 1e-9) << t;
        EXPECT_NEAR(b[i], b_exact, 2e-3 * b_exact) << t;
    }
}

// reduce reads what sample wrote, and only that: no samples, or samples of
// a project changed since, are refused; sampling in memory gives the same
// files; the skeletal files read back as a KPP mechanism.
// A kept species that no kept reaction consumes, or that none produces and
// no case gives a value (0 is none), is kept with a warning, in
// decisions.csv and on standard error; one given a value is not.
TEST(Workflow, KeptSpeciesThatOnlyAccumulateOrNeverAppear)
{
    TempDir w("wf-kept-warnings");
    std::string mech = nox_mechanism;
    mech.replace(mech.find("O = IGNORE ;"), 12, "O = IGNORE ;\nP = IGNORE ;\nQ = IGNORE ;\nR = IGNORE ;");
    mech += "<4> NO2 = P : 1.0E-5 ;\n<5> Q + O3 = NO2 : 1.0E-17 ;\n<6> R + O3 = NO2 : 1.0E-17 ;\n";
    write_file(w.d / "nox.kpp", mech);
    std::string project = nox_project;
    project.replace(project.find("O3 = 40.0"), 9, "O3 = 40.0\nQ = 1.0\nR = 0.0");
    write_file(w.d / "p.toml", project + "keep = [\"P\", \"Q\", \"R\"]\n");
    const RunResult r = run_args(w.d, "reduce p.toml --sample");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tamvoro: warning: P is kept but no kept reaction consumes it: it will only accumulate\n"
                     "tamvoro: warning: R is kept but no kept reaction produces it and no case gives it a value\n");
    std::map<std::string, std::string> reason;
    for (const std::string& line : lines_of(read_file(w.d / "work/reduce/decisions.csv"))) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x); // no reason here holds a comma
        if (f.size() > 3 && f[0] == "species") reason[f[1]] = f[3];
    }
    EXPECT_EQ(reason["P"],
              "kept by keep; warning: P is kept but no kept reaction consumes it: it will only accumulate");
    EXPECT_EQ(reason["Q"], "kept by keep");
    EXPECT_EQ(reason["R"],
              "kept by keep; warning: R is kept but no kept reaction produces it and no case gives it a value");

    // A value from the mechanism's #INITVALUES under initial = "mechanism"
    // is a value (a case's own 0 would still win over it).
    write_file(w.d / "nox.kpp", mech + "#INITVALUES\nCFACTOR = 1.0 ;\nR = 5.0 ;\n");
    std::string from_mechanism = project;
    from_mechanism.replace(from_mechanism.find("\nR = 0.0"), 8, "");
    from_mechanism.replace(from_mechanism.find("[defaults]\n"), 11, "[defaults]\ninitial = \"mechanism\"\n");
    write_file(w.d / "p.toml", from_mechanism + "keep = [\"P\", \"Q\", \"R\"]\n");
    const RunResult again = run_args(w.d, "reduce p.toml --sample --force");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "tamvoro: warning: P is kept but no kept reaction consumes it: it will only accumulate\n");
    std::string own_zero = project;
    own_zero.replace(own_zero.find("[defaults]\n"), 11, "[defaults]\ninitial = \"mechanism\"\n");
    write_file(w.d / "p.toml", own_zero + "keep = [\"P\", \"Q\", \"R\"]\n");
    const RunResult zero = run_args(w.d, "reduce p.toml --sample --force");
    ASSERT_EQ(zero.status, 0) << zero.err;
    EXPECT_EQ(zero.err, r.err);
}

TEST(Workflow, ReduceFromTheSamples)
{
    ::setenv("SOURCE_DATE_EPOCH", "1767225600", 1);
    TempDir w("wf-reduce");
    copy_methane_ethene(w.d);
    RunResult r = run_args(w.d, "reduce project.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tamvoro: work/sample: no sampled datasets: run 'tamvoro sample project.toml' first, or give "
                     "--sample\n");
    ASSERT_EQ(run_args(w.d, "sample project.toml").status, 0);
    r = run_args(w.d, "reduce project.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.log, "work/reduce: 41 of 56 species and 113 of 159 reactions kept\n") << r.err;
    const fs::path red = w.d / "work/reduce";
    const std::string decisions = read_file(red / "decisions.csv");
    EXPECT_EQ(lines_of(decisions).front(),
              "kind,name,decision,reason,coefficient,target,case,dataset,tolerance,margin");
    // Every removal explained.
    for (const auto& l : lines_of(decisions)) {
        if (l.find(",removed,") == std::string::npos) continue;
        const bool species = l.rfind("species,", 0) == 0;
        const bool explained = species ? (l.find(",below the tolerance everywhere,") != std::string::npos ||
                                          l.find(",dropped: no kept reaction involves it") != std::string::npos)
                                       : l.find(",removed species: ") != std::string::npos;
        EXPECT_TRUE(explained) << l;
    }
    EXPECT_NE(decisions.find("species,O3,kept,target,"), std::string::npos);
    // The header's list of peroxy radicals names only those kept.
    EXPECT_NE(
        read_file(red / "skeletal_REACTIONS.eqn").find("subset:\n// CH3O2 HOCH2CO3 HOCH2CH2O2 HCOCO3\n#EQUATIONS"),
        std::string::npos);

    r = run_args(w.d, "reduce project.toml --sample --output memory");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"decisions.csv", "coefficients.csv", "skeletal_SPECIES.spc", "skeletal_REACTIONS.eqn"})
        EXPECT_EQ(read_file(w.d / "memory/reduce" / f), read_file(red / f)) << f;

    RunResult c = run_args(w.d, "check work/reduce/skeletal_SPECIES.spc work/reduce/skeletal_REACTIONS.eqn");
    EXPECT_EQ(c.status, 0) << c.log;

    write_file(w.d / "project.toml", read_file(w.d / "project.toml") + "# changed\n");
    r = run_args(w.d, "reduce project.toml --force");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tamvoro: work/sample: the samples cannot be used: the project file has changed since; give "
                     "--resample to make them anew\n");
    r = run_args(w.d, "reduce project.toml --force --resample --tolerance 1e-2 --method drg");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string drg_species = read_file(red / "skeletal_SPECIES.spc");
    EXPECT_NE(drg_species.find("{ method: DRG }\n"), std::string::npos) << drg_species;
    // --resample samples first: both results.
    EXPECT_EQ(r.log, "work/sample: 2 cases sampled at 3 times each\nwork/reduce: 39 of 56 species and 116 of 159 "
                     "reactions kept\n")
        << r.err;

    // The second mechanism file edited after sampling, by a comment only:
    // the samples are refused and the earlier result stays.
    write_file(w.d / "input/REACTIONS.eqn", read_file(w.d / "input/REACTIONS.eqn") + "{ edited }\n");
    r = run_args(w.d, "reduce project.toml --force");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tamvoro: work/sample: the samples cannot be used: the mechanism has changed since; give "
                     "--resample to make them anew\n");
    EXPECT_EQ(read_file(red / "skeletal_SPECIES.spc"), drg_species);
    ::unsetenv("SOURCE_DATE_EPOCH");
}

// The isoprene scheme at tolerance 1e-3 with targets O3, OH, NO, NO2 and
// C5H8: skeletal.kpp reads back through the KPP reader with the kept species
// and reactions, and names no removed species outside comments.
TEST(Workflow, IsopreneSkeletalReadsBack)
{
    TempDir w("wf-iso-reduce");
    const fs::path ex = fs::path(TAMVORO_EXAMPLE).parent_path() / "mcm331_isoprene";
    std::string p = read_file(ex / "project.toml");
    const std::string from = "targets = [\"O3\", \"OH\", \"HO2\", \"NO\", \"NO2\", \"C5H8\"]";
    ASSERT_NE(p.find(from), std::string::npos);
    p.replace(p.find(from), from.size(), "targets = [\"O3\", \"OH\", \"NO\", \"NO2\", \"C5H8\"]");
    write_file(w.d / "project.toml", p);
    fs::copy_file(ex / "mcm_isoprene.kpp", w.d / "mcm_isoprene.kpp");
    RunResult r = run_args(w.d, "reduce project.toml --sample");
    ASSERT_EQ(r.status, 0) << r.err;

    const tv::kpp::KppReadResult full = tv::kpp::read_kpp((w.d / "mcm_isoprene.kpp").string());
    const tv::kpp::KppReadResult back = tv::kpp::read_kpp((w.d / "work/reduce/skeletal.kpp").string());
    ASSERT_FALSE(tv::has_error(back.diagnostics));
    std::set<std::string> kept_species, kept_reactions, declared, tags;
    for (const auto& l : lines_of(read_file(w.d / "work/reduce/decisions.csv"))) {
        std::stringstream row(l);
        std::string kind, name, decision;
        std::getline(row, kind, ',');
        std::getline(row, name, ',');
        std::getline(row, decision, ',');
        if (decision != "kept") continue;
        (kind == "species" ? kept_species : kept_reactions).insert(name);
    }
    for (const auto& s : back.mechanism.species) declared.insert(s.name);
    for (const auto& x : back.mechanism.reactions) tags.insert(x.tag);
    // The files, decisions.csv, the header and the summary count the same
    // species (H2O, which kept rates read, among them).
    EXPECT_EQ(declared, kept_species);
    EXPECT_TRUE(kept_species.count("H2O"));
    const std::string count = std::to_string(kept_species.size()) + " of 611 species";
    EXPECT_NE(r.log.find("work/reduce: " + count + " and "), std::string::npos) << r.log;
    EXPECT_NE(read_file(w.d / "work/reduce/skeletal.kpp").find("// " + count + ", "), std::string::npos);
    EXPECT_EQ(tags, kept_reactions);
    EXPECT_EQ(tags.size(), back.mechanism.reactions.size()); // tags unique
    // The RO2 sum holds exactly the kept peroxy radicals of the original one.
    std::set<std::string> ro2_kept;
    for (const auto& n : full.mechanism.ro2)
        if (declared.count(n)) ro2_kept.insert(n);
    EXPECT_EQ(std::set<std::string>(back.mechanism.ro2.begin(), back.mechanism.ro2.end()), ro2_kept);
    EXPECT_LT(ro2_kept.size(), full.mechanism.ro2.size());
    // The header says what made it.
    const std::string text = read_file(w.d / "work/reduce/skeletal.kpp");
    for (const char* h : {"tamvoro", "DRGEP", "O3 0.001", "C5H8 0.001", "species", "reactions kept"})
        EXPECT_NE(text.substr(0, 4000).find(h), std::string::npos) << h;
    // Every removal explained.
    for (const auto& l : lines_of(read_file(w.d / "work/reduce/decisions.csv"))) {
        if (l.find(",removed,") == std::string::npos) continue;
        EXPECT_TRUE(l.find(",below the tolerance everywhere,") != std::string::npos ||
                    l.find(",dropped: no kept reaction involves it") != std::string::npos ||
                    l.find(",removed species: ") != std::string::npos)
            << l;
    }
    // The kept equations keep their text.
    std::map<std::string, std::string> rate_of;
    for (const auto& x : full.mechanism.reactions) rate_of[x.tag] = x.rate;
    for (const auto& x : back.mechanism.reactions) EXPECT_EQ(x.rate, rate_of[x.tag]) << x.tag;

    // No species that is not declared any more is named in code.
    std::set<std::string> removed;
    for (const auto& s : full.mechanism.species)
        if (!declared.count(s.name)) removed.insert(s.name);
    ASSERT_FALSE(removed.empty());
    bool in_brace = false;
    for (std::string l : lines_of(read_file(w.d / "work/reduce/skeletal.kpp"))) {
        std::string code;
        for (char ch : l) {
            if (ch == '{') in_brace = true;
            if (!in_brace) code += ch;
            if (ch == '}') in_brace = false;
        }
        for (const char* c : {"//", "!"})
            if (code.find(c) != std::string::npos) code.erase(code.find(c));
        std::string word;
        for (char ch : code + " ") {
            if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
                word += ch;
                continue;
            }
            if (word.rfind("ind_", 0) == 0) word.erase(0, 4);
            EXPECT_FALSE(removed.count(word)) << word << " in: " << l;
            word.clear();
        }
    }
}

// A species that only a kept rate reads (H2O as the MCM uses it) is declared
// by the skeletal file, and so counted kept by decisions.csv, the header, the
// summary and tune.csv alike.
TEST(Workflow, ASpeciesReadByAKeptRateIsCountedEverywhere)
{
    TempDir w("wf-h2o");
    std::string mech = nox_mechanism;
    mech.replace(mech.find("O = IGNORE ;"), 12, "O = IGNORE ;\nH2O = IGNORE ;");
    mech.replace(mech.find("1.4E-12*EXP(-1310./TEMP)"), 24, "1.4E-12*EXP(-1310./TEMP)*(1.0+0.0*H2O)");
    write_file(w.d / "nox.kpp", mech);
    write_file(w.d / "p.toml", std::string(nox_project) + "[validation]\nspecies = [\"O3\"]\n");
    RunResult r = run_args(w.d, "reduce p.toml --sample");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.log.find("work/reduce: 5 of 5 species and 3 of 3 reactions kept"), std::string::npos) << r.log;
    const std::string decisions = read_file(w.d / "work/reduce/decisions.csv");
    EXPECT_NE(decisions.find("\nspecies,H2O,kept,declared: a kept rate or inline code reads its name as a variable,"),
              std::string::npos)
        << decisions;
    EXPECT_NE(read_file(w.d / "work/reduce/skeletal.kpp").find("{ 5 of 5 species, 3 of 3 reactions kept }"),
              std::string::npos);
    r = run_args(w.d, "tune p.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& l : lines_of(read_file(w.d / "work/tune/tune.csv")))
        if (l.back() == '1') {
            EXPECT_NE(l.find(",5,3,"), std::string::npos) << l;
        }
    EXPECT_NE(read_file(w.d / "work/tune/skeletal.kpp").find("{ 5 of 5 species, 3 of 3 reactions kept }"),
              std::string::npos);
}

// A target or validation species gone before the first sample: sample and
// tune name it, the case and the time, and say what to do; a species that
// stays, or one only the case sets, gives no word.
TEST(Workflow, ASpeciesGoneBeforeTheFirstSampleIsNamed)
{
    TempDir w("wf-early");
    std::string mech = nox_mechanism;
    mech.replace(mech.find("O = IGNORE ;"), 12, "O = IGNORE ;\nFAST = IGNORE ;\nSLOW = IGNORE ;");
    mech += "<4> FAST = NO2 : 5.0E-2 ;\n<5> SLOW = NO2 : 1.0E-6 ;\n";
    write_file(w.d / "nox.kpp", mech);
    std::string p = nox_project;
    p.replace(p.find("output_every = 600"), 18, "output_every = 60");
    p.replace(p.find("NO2 = 20.0"), 10, "NO2 = 20.0\nFAST = 5.0\nSLOW = 5.0");
    p.replace(p.find("targets = [\"O3\"]"), 16, "targets = [\"O3\", \"FAST\"]");
    write_file(w.d / "p.toml", p + "[validation]\nspecies = [\"O3\", \"SLOW\"]\n");
    const std::string warning =
        "tamvoro: warning: FAST in case box is below 1 % of its starting value by 06:02, before "
        "the first sample at 06:05: the datasets see little of its chemistry; sample earlier "
        "or add it to reduction.keep\n";
    RunResult r = run_args(w.d, "sample p.toml");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SLOW"), std::string::npos) << r.err;
    r = run_args(w.d, "tune p.toml");
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    // As a validation species too, and not when the first sample comes first.
    std::string only_o3 = p;
    only_o3.replace(only_o3.find("targets = [\"O3\", \"FAST\"]"), 24, "targets = [\"O3\"]");
    write_file(w.d / "p.toml", only_o3 + "[validation]\nspecies = [\"O3\", \"FAST\"]\n");
    EXPECT_NE(run_args(w.d, "sample p.toml --force").err.find(warning), std::string::npos);
    std::string early = p;
    early.replace(early.find("samples = [21900]"), 17, "samples = [21660]");
    write_file(w.d / "p.toml", early);
    r = run_args(w.d, "sample p.toml --force");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("below 1 %"), std::string::npos) << r.err;
}

// validation.skip leaves the spin-up out of the error: the methane/ethene
// project's only failure (OH, rural, at 06:10) goes, and the table says so.
TEST(Workflow, ValidationSkipLeavesTheSpinUpOut)
{
    TempDir w("wf-skip");
    copy_methane_ethene(w.d);
    ASSERT_EQ(run_args(w.d, "reduce project.toml --sample").status, 0);
    const std::string skeletal =
        " --skeletal work/reduce/skeletal_SPECIES.spc --skeletal work/reduce/skeletal_REACTIONS.eqn";
    RunResult v = run_args(w.d, "validate project.toml" + skeletal);
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.log.find("\nOH       0.434 % at 18:00              6.11 % at 06:10 FAIL *        5 %\n"),
              std::string::npos)
        << v.log;
    EXPECT_EQ(v.log.find("validation.skip"), std::string::npos);
    const std::string project = read_file(w.d / "project.toml");
    const std::string limit = "error_limit = 0.05\n";
    ASSERT_NE(project.find(limit), std::string::npos);
    auto with_skip = [&](const std::string& value) {
        std::string p = project;
        p.replace(p.find(limit), limit.size(), limit + "skip = " + value + "\n");
        write_file(w.d / "project.toml", p);
    };
    with_skip("3600");
    v = run_args(w.d, "validate project.toml --force" + skeletal);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.log.find("\nOH       0.434 % at 18:00              0.787 % at 07:00 *            5 %\n"),
              std::string::npos)
        << v.log;
    EXPECT_NE(v.log.find("\nworst (*): OH in rural, 0.787 % at 07:00; every error within its limit\n"
                         "errors from 1:00 after each case's start on (validation.skip = 3600 s)\n"),
              std::string::npos)
        << v.log;
    EXPECT_NE(read_file(w.d / "work/validate/run.json").find("\"skip\": 3600"), std::string::npos);
    const int line =
        1 +
        static_cast<int>(std::count(project.begin(), project.begin() + static_cast<long>(project.find(limit)), '\n')) +
        1;
    const std::string at = "project.toml:" + std::to_string(line) + ":1: ";
    const struct {
        const char* value;
        std::string message;
    } bad[] = {
        {"-1", "validation.skip: must be 0 or more seconds, found -1"},
        {"43200", "validation.skip: 43200 s leaves out every output of case `polluted`, which runs 43200 s"},
        {"\"1h\"", "validation.skip: expected a number, found a string"},
    };
    for (const auto& b : bad) {
        with_skip(b.value);
        v = run_args(w.d, "validate project.toml --force" + skeletal);
        EXPECT_EQ(v.status, 2) << b.value;
        EXPECT_NE(v.err.find("error: " + at + b.message + "\n"), std::string::npos) << v.err;
    }
}

// tune with a limit no mechanism meets says what fails at the smallest
// tolerance; with several methods every curve is in tune.csv.
TEST(Workflow, TuneWithoutAPassAndWithMethods)
{
    TempDir w("wf-tune-edge");
    copy_methane_ethene(w.d);
    const std::string p = read_file(w.d / "project.toml");
    std::string strict = p;
    strict.replace(strict.find("error_limit = 0.05"), 18, "error_limit = 1e-12");
    write_file(w.d / "strict.toml", strict);
    RunResult r = run_args(w.d, "tune strict.toml");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tamvoro: tune: no tolerance gives a mechanism within the limits; even at 1e-06, "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(w.d / "work/tune/tune.csv"));

    r = run_args(w.d, "tune project.toml --methods drg,jac-drgep --output both --stage graph");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(w.d / "both/tune/stage.csv"));
    std::set<std::string> methods;
    for (const auto& m : column(read_file(w.d / "both/tune/tune.csv"), 0)) methods.insert(m);
    EXPECT_EQ(methods, (std::set<std::string>{"method", "drg", "jac-drgep"}));
    expect_chosen_written(w.d / "both/tune");
}

// The reaction stage takes reactions away after the sensitivity stage
// (--stage sensitivity stops before it): fewer reactions, and every file
// says the same of them: decisions.csv, stage.csv, the skeletal files (read
// back by check, validated by validate) and run.json.
TEST(Workflow, TuneReactionStage)
{
    TempDir w("wf-tune-reactions");
    copy_methane_ethene(w.d);
    RunResult s = run_args(w.d, "tune project.toml --stage sensitivity --output s");
    ASSERT_EQ(s.status, 0) << s.err;
    RunResult r = run_args(w.d, "tune project.toml --output r");
    ASSERT_EQ(r.status, 0) << r.err;
    auto chosen_row = [&](const fs::path& tune) {
        std::vector<std::string> row;
        for (const auto& f : rows_of(read_file(tune / "stage.csv")))
            if (f[9] == "1") row = f;
        return row;
    };
    const auto sens = chosen_row(w.d / "s/tune"), rx = chosen_row(w.d / "r/tune");
    ASSERT_FALSE(sens.empty());
    ASSERT_FALSE(rx.empty());
    EXPECT_EQ(sens[11], "sensitivity");
    EXPECT_EQ(rx[11], "reactions");
    EXPECT_LT(std::stoi(rx[3]), std::stoi(sens[3]));
    EXPECT_LE(std::stoi(rx[2]), std::stoi(sens[2]));
    EXPECT_EQ(rx[7], "1");

    // The reaction stage's rows come after the sensitivity stage's, their
    // steps numbered on; its start is the sensitivity stage's choice, as in
    // the run that stopped there.
    const auto rows = rows_of(read_file(w.d / "r/tune/stage.csv"));
    int last_sensitivity = 0, reaction_rows = 0;
    for (const auto& f : rows) {
        if (f[11] == "sensitivity") {
            EXPECT_EQ(reaction_rows, 0) << "a sensitivity row after the reaction stage's";
            last_sensitivity = std::stoi(f[0]);
        } else {
            ASSERT_EQ(f[11], "reactions");
            ++reaction_rows;
            EXPECT_GT(std::stoi(f[0]), last_sensitivity);
        }
    }
    EXPECT_GT(reaction_rows, 0);
    const std::string run = read_file(w.d / "r/tune/run.json");
    EXPECT_NE(run.find("\"reaction_trials\": " + std::to_string(reaction_rows) + ","), std::string::npos) << run;
    EXPECT_NE(r.err.find("; the reaction stage: " + std::to_string(reaction_rows) + " trials in "), std::string::npos)
        << r.err;

    // decisions.csv keeps the chosen row's reactions and species, and the
    // skeletal equations are exactly the reactions it keeps.
    const std::string eqn = read_file(w.d / "r/tune/skeletal_REACTIONS.eqn");
    int kept_reactions = 0, kept_species = 0, by_stage = 0;
    for (const auto& f : rows_of(read_file(w.d / "r/tune/decisions.csv"))) {
        if (f[0] == "species") kept_species += f[2] == "kept";
        if (f[0] != "reaction") continue;
        kept_reactions += f[2] == "kept";
        by_stage += f[3].rfind("removed by the reaction stage: worst error ", 0) == 0;
        EXPECT_EQ(eqn.find("{" + f[1] + "}") != std::string::npos, f[2] == "kept") << f[1];
    }
    EXPECT_EQ(kept_reactions, std::stoi(rx[3]));
    EXPECT_EQ(kept_species, std::stoi(rx[2]));
    EXPECT_EQ(by_stage, std::stoi(sens[3]) - std::stoi(rx[3]));
    EXPECT_EQ(expect_stage_reasons(w.d / "r/tune"), std::stoi(rx[2]));
    expect_chosen_written(w.d / "r/tune");

    RunResult c = run_args(w.d, "check r/tune/skeletal_SPECIES.spc r/tune/skeletal_REACTIONS.eqn");
    EXPECT_EQ(c.status, 0) << c.log << c.err;
    EXPECT_NE((c.log + c.err).find("0 errors"), std::string::npos) << c.log << c.err;
    RunResult v =
        run_args(w.d, "validate project.toml --output again --skeletal r/tune/skeletal_SPECIES.spc --skeletal "
                      "r/tune/skeletal_REACTIONS.eqn");
    EXPECT_EQ(v.status, 0) << v.log << v.err;
    EXPECT_EQ(read_file(w.d / "again/validate/validation.csv"), read_file(w.d / "r/tune/validate/validation.csv"));
}

// The choice is confirmed at tolerances ten times tighter. At this limit
// the sensitivity stage's smallest trial (29 species) is within it at the
// project's tolerances (OH in polluted, 3.6697 %) and over it at tighter
// ones (3.6751 %): the next smallest (30) is taken, the reaction stage goes
// on from it, its own choice is confirmed the same way, and validate at the
// tighter tolerances passes it. (A change to the solver moves these figures; the
// limit then has to be chosen between them again.)
TEST(Workflow, TuneConfirmsItsChoiceAtTighterTolerances)
{
    TempDir w("wf-tune-confirm");
    copy_methane_ethene(w.d);
    std::string p = read_file(w.d / "project.toml");
    p.replace(p.find("error_limit = 0.05"), 18, "error_limit = 0.036746");
    write_file(w.d / "project.toml", p);
    RunResult r = run_args(w.d, "tune project.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tamvoro: tune: the mechanism of 29 species is over a limit at tolerances ten times tighter "
                         "(OH in case polluted: 3.675 %); the next smallest is checked\n"),
              std::string::npos)
        << r.err;
    int chosen = 0;
    std::size_t unsimulated = 0;
    for (const auto& f : rows_of(read_file(w.d / "work/tune/stage.csv"))) {
        if (f[9] == "1") chosen = std::stoi(f[2]);
        unsimulated += f[10].rfind("takes away the last reaction of", 0) == 0;
    }
    EXPECT_EQ(chosen, 29);
    EXPECT_NE(read_file(w.d / "work/tune/skeletal_SPECIES.spc").find("the sensitivity stage took away 12 species,"),
              std::string::npos)
        << "its choice, of 30 species, is where the reaction stage starts";
    EXPECT_NE(r.log.find(", then the sensitivity stage and the reaction stage: 29 of 56 species"), std::string::npos)
        << r.log;
    // Every simulation is counted once, by the phase that made it: the
    // sampling, each distinct graph mechanism, each stage trial simulated,
    // the sensitivity stage's confirmation (its detailed runs and two
    // validations, one rejected) and the reaction stage's (its detailed runs
    // and one validation), and the chosen mechanism's validation with the
    // detailed runs again.
    const std::size_t ncase = 2;
    std::set<std::vector<std::string>> distinct;
    for (auto f : rows_of(read_file(w.d / "work/tune/tune.csv"))) {
        f.erase(f.begin() + 1); // the factor
        f.pop_back();           // chosen
        distinct.insert(f);
    }
    const std::size_t trials = rows_of(read_file(w.d / "work/tune/stage.csv")).size() - 1;
    const std::size_t want = ncase * (1 + distinct.size() + trials - unsimulated + (1 + 2) + (1 + 1) + 2);
    EXPECT_NE(r.err.find("tamvoro: " + std::to_string(want) + " simulations; "), std::string::npos) << r.err;
    EXPECT_NE(read_file(w.d / "work/tune/run.json").find("\"simulations\": " + std::to_string(want) + ","),
              std::string::npos);

    write_file(w.d / "tight.toml", p + "\n[solver]\nrtol = 8.0e-7\natol = 0.1\n");
    r = run_args(w.d, "validate tight.toml --skeletal work/tune/skeletal_SPECIES.spc --skeletal "
                      "work/tune/skeletal_REACTIONS.eqn --output tight");
    EXPECT_EQ(r.status, 0) << r.log << r.err;
}

// --species N: the stage goes on past the limits down to N species, exits 0
// and says so; it needs the stage.
TEST(Workflow, TuneDownToASize)
{
    TempDir w("wf-tune-size");
    copy_methane_ethene(w.d);
    RunResult r = run_args(w.d, "tune project.toml --species 20");
    ASSERT_EQ(r.status, 0) << r.err;
    int species = 0;
    std::string worst;
    for (const auto& f : rows_of(read_file(w.d / "work/tune/stage.csv")))
        if (f[9] == "1") {
            species = std::stoi(f[2]);
            worst = f[4];
            EXPECT_EQ(f[7], "0") << "20 species are over the limits here";
        }
    EXPECT_GT(species, 0);
    EXPECT_LE(species, 20);
    EXPECT_EQ(expect_stage_reasons(w.d / "work/tune"), species);
    EXPECT_NE(
        r.err.find("tamvoro: tune: the chosen mechanism is over the error limits: NO in case rural has an error of "
                   "26.5 %\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(worst.rfind("0.264", 0), 0u) << worst;
    int kept = 0;
    for (const auto& f : rows_of(read_file(w.d / "work/tune/decisions.csv")))
        kept += f[0] == "species" && f[2] == "kept";
    EXPECT_EQ(kept, species);

    // A target the project does not validate stays too, even where the
    // stage goes past the limits (HCOOH goes without being a target).
    std::string p = read_file(w.d / "project.toml");
    p.replace(p.find("\"C2H4\"]"), 7, "\"C2H4\", \"HCOOH\"]");
    write_file(w.d / "more.toml", p);
    r = run_args(w.d, "tune more.toml --species 20 --output more");
    ASSERT_EQ(r.status, 0) << r.err;
    bool hcooh = false;
    for (const auto& f : rows_of(read_file(w.d / "more/tune/decisions.csv")))
        if (f[0] == "species" && f[1] == "HCOOH") {
            hcooh = true;
            EXPECT_EQ(f[2], "kept");
            EXPECT_EQ(f[3].rfind("target", 0), 0u) << f[3];
        }
    EXPECT_TRUE(hcooh);

    r = run_args(w.d, "tune project.toml --species 20 --stage graph --output g");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tamvoro: tune: --species needs the sensitivity stage, not --stage graph\n");
    EXPECT_FALSE(fs::exists(w.d / "g"));
}
