// FACSIMILE mechanisms through the real executable: a project on a .fac
// simulates as its KPP conversion does, reduces to a skeletal.fac that checks
// clean; convert's refusals.
#include <gtest/gtest.h>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

// MECH and OUT are placeholders that project_on fills in; sharing the rest keeps the two simulated
// projects alike except for mechanism and output folder.
const char* const project = R"(mechanism = "MECH"
output = "OUT"
[defaults]
date = 2013-06-21
start = 06:00:00
end = 14:00:00
output_every = 3600
samples = [08:00:00, 12:00:00]
[defaults.initial]
O3 = 40.0
CO = 200.0
CH4 = 1800.0
HCHO = 2.0
NO = 5.0
NO2 = 20.0
[[case]]
name = "day"
[reduction]
method = "drgep"
targets = ["O3", "NO2"]
tolerance = 0.3
)";

std::string project_on(const std::string& mechanism, const std::string& out)
{
    std::string p = project;
    // The search is case-sensitive, so the lowercase keys "mechanism" and "output" are not hit.
    // MECH is filled in first, so a mechanism name containing "OUT" would be caught by the next
    // replacement.
    p.replace(p.find("MECH"), 4, mechanism);
    p.replace(p.find("OUT"), 3, out);
    return p;
}

} // namespace

TEST(Fac, SimulatesAsItsKppConversionAndReducesInItsOwnForm)
{
    TempDir w("fac-sim");
    write_file(w.d / "small.fac", read_file(fs::path(TAMVORO_FIXTURES) / "fac/small.fac"));
    RunResult c = run_args(w.d, "convert small.fac --to kpp small.kpp");
    ASSERT_EQ(c.status, 0) << c.err;
    // Joining both streams checks in one go that a successful conversion prints nothing.
    EXPECT_EQ(c.log + c.err, "");
    write_file(w.d / "fac.toml", project_on("small.fac", "work_fac"));
    write_file(w.d / "kpp.toml", project_on("small.kpp", "work_kpp"));
    for (const char* p : {"fac.toml", "kpp.toml"}) {
        RunResult r = run_args(w.d, std::string("simulate ") + p);
        ASSERT_EQ(r.status, 0) << p << r.err;
    }
    const std::string fac = read_file(w.d / "work_fac/simulate/day.csv");
    // From 06:00 to 14:00 is 28800 s; at one row per 3600 s that gives 8 steps, so 9 rows with the
    // start, plus the header.
    EXPECT_EQ(lines_of(fac).size(), 10u);
    // The texts must be equal, with no tolerance, so even a last printed digit altered by the
    // conversion fails here.
    EXPECT_EQ(fac, read_file(w.d / "work_kpp/simulate/day.csv"));

    // No sample command has run in this folder before, hence --sample.
    RunResult r = run_args(w.d, "reduce fac.toml --sample");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(w.d / "work_fac/reduce/skeletal.fac"));
    EXPECT_FALSE(fs::exists(w.d / "work_fac/reduce/skeletal.kpp"));
    RunResult k = run_args(w.d, "check work_fac/reduce/skeletal.fac");
    EXPECT_EQ(k.status, 0) << k.log;
    EXPECT_EQ(k.log, "0 errors, 0 warnings\n");
}

TEST(Fac, ConvertRefusals)
{
    TempDir w("fac-convert");
    write_file(w.d / "bad.fac", "VARIABLE A ;\n% 1.0 : A = B\n");
    write_file(w.d / "ok.fac", "% 1.0 : A = B ;\n");
    write_file(w.d / "more.fac", "% 2.0 : B = A ;\n");
    // Taken once the inputs exist and before any convert runs, this is the state each refusal must
    // leave behind: no partial out.kpp and no altered input.
    const auto inputs = snapshot(w.d);
    const std::string no_out = "tamvoro: --to: needs the form and OUT, the file to write: `tamvoro convert FILE... "
                               "--to kpp OUT`\n";
    struct Case {
        const char* args;
        int status;
        std::string err; // standard error up to the usage
    };
    // Status 1 stands for an error found inside the mechanism, status 2 for a command line that
    // cannot be carried out.
    const Case cases[] = {
        {"convert bad.fac --to kpp out.kpp", 1,
         "error: bad.fac:2:1: reaction without `;`\ntamvoro: bad.fac: not converted: 1 error, 0 warnings\n"},
        {"convert ok.fac --to kpp ok.fac", 2,
         "tamvoro: ok.fac: the output would overwrite the mechanism (ok.fac); give another OUT\n"},
        {"convert ok.fac missing.kpp --to kpp out.kpp", 2,
         "tamvoro: missing.kpp: a KPP file cannot be read together with FACSIMILE files (ok.fac); give the "
         "mechanism in one form\n"},
        // OUT forgotten: the last file is the mechanism's, never the output.
        {"convert ok.fac more.fac --to kpp", 2, no_out},
        {"convert ok.fac --to kpp", 2, no_out},
        {"convert --to kpp out.kpp", 2, no_out},
        {"convert ok.fac --to fac out.fac", 2, "tamvoro: --to: fac not in {kpp}\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run_args(w.d, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        const std::size_t usage = r.err.find("\n\n");
        // The usage follows a blank line, so the text is cut after the first newline of that pair:
        // "msg\n\nusage" becomes "msg\n". Without a blank line, npos as the length keeps the whole
        // text.
        EXPECT_EQ(r.err.substr(0, usage == std::string::npos ? usage : usage + 1), c.err) << c.args;
        EXPECT_EQ(snapshot(w.d), inputs) << c.args;
    }
    // --to's two values wherever it stands.
    for (const char* args : {"convert ok.fac more.fac --to kpp out.kpp", "convert --to kpp out.kpp ok.fac more.fac"}) {
        RunResult r = run_args(w.d, args);
        EXPECT_EQ(r.status, 0) << args << r.err;
        // The output names its sources in command-line order, also when --to and its values come
        // first.
        EXPECT_NE(read_file(w.d / "out.kpp").find("from ok.fac, more.fac"), std::string::npos) << args;
        // With the output removed, the folder must equal the first snapshot again, which shows
        // that nothing else was written and gives the next round a fresh start.
        fs::remove(w.d / "out.kpp");
        EXPECT_EQ(snapshot(w.d), inputs) << args;
    }
}
