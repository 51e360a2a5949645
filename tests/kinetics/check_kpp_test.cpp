// `tamvoro check MECHANISM.kpp` as a library call: findings, exit status,
// the rates and environment CSVs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "kinetics/check_kpp.hpp"
#include "tvt/support.hpp"

namespace {

using namespace tv::kin;

// Ends with a slash, so a file name is appended directly. The expected messages start with this
// same prefix because the check prints the path as it was given.
const std::string fx = std::string(TAMVORO_FIXTURES) + "/kpp/";

struct Result {
    int status;
    std::string out;
};

// Runs the check with a temporary file as its output stream, then reads the report back as one
// string, so that a test can compare the whole text, including the order of the findings.
Result check(const KppCheckOptions& o)
{
    std::FILE* f = std::tmpfile();
    Result r;
    r.status = check_kpp(o, f);
    // The stream goes from writing to reading here, which C allows after a flush or a
    // repositioning. The rewind also puts the read at the first byte of the report.
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    std::fclose(f);
    return r;
}

// Sets just the mechanism, as a list of one file. The definitions and the CSV paths keep their
// defaults unless a test sets them afterwards.
KppCheckOptions opts(const std::string& mech)
{
    KppCheckOptions o;
    o.mechanism = {mech};
    return o;
}

TEST(CheckKpp, McmCurrentExportFixture)
{
    Result r = check(opts(fx + "mcm_current.kpp"));
    // Warnings alone leave the status at 0; the tests below that expect 1 have at least one error
    // in the report.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "warning: " + fx +
                         "mcm_current.kpp:22:2: declaration with an empty name skipped\n"
                         "warning: " +
                         fx +
                         "mcm_current.kpp:10: species H2O is declared but no equation uses it\n"
                         "warning: " +
                         fx +
                         "mcm_current.kpp:21: species CH3CO3 is declared but no equation uses it\n"
                         "0 errors, 3 warnings\n");
}

TEST(CheckKpp, IsopreneWithCsvs)
{
    // The mechanism is looked up at a configured path and may not be there, in which case the test
    // is skipped instead of failing.
    if (!std::filesystem::exists(TAMVORO_ISOPRENE)) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    const auto dir = tvt::temp_dir("check-kpp");
    KppCheckOptions o = opts(TAMVORO_ISOPRENE);
    o.rates_csv = (dir / "rates.csv").string();
    o.environment_csv = (dir / "env.csv").string();
    Result r = check(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("warning: ") + TAMVORO_ISOPRENE +
                         ":53: species H2O is declared but no equation uses it\n0 errors, 1 warning\n");
    auto rates = tvt::lines_of(tvt::read_file(dir / "rates.csv"));
    // One header line and 1944 reactions. The header takes index 0, so rates[i] is the row of
    // reaction i, as in the two rows checked below.
    ASSERT_EQ(rates.size(), 1945u);
    EXPECT_EQ(rates[0], "index,tag,k");
    EXPECT_EQ(rates[3], "3,3,2.26107437399321e-12"); // KMT01, %.17g
    // Ten characters cover the index and the tag with their commas; the value of the last rate
    // constant is not compared.
    EXPECT_EQ(rates[1944].substr(0, 10), "1944,1944,");
    auto env = tvt::lines_of(tvt::read_file(dir / "env.csv"));
    ASSERT_EQ(env.size(), 2u);
    // The 85 characters end with J_H2O2, so the columns after it are not compared.
    EXPECT_EQ(env[0].substr(0, 85),
              "time_s,temperature_K,pressure_hPa,M,H2O,O2,N2,cos_zenith,RO2,J_O3_O1D,J_O3_O3P,J_H2O2");
    // The cut at 34 characters falls inside the digits of the fourth value, so its last digits and
    // its exponent are left out of the comparison.
    EXPECT_EQ(env[1].substr(0, 34), "43200,298,1013.25,2.46273187202223");
    // Only the two files: the temporary ones were renamed.
    int n = 0;
    for (auto& e : tvt::fs::directory_iterator(dir)) (void)e, ++n;
    EXPECT_EQ(n, 2);
    tvt::fs::remove_all(dir);
}

TEST(CheckKpp, FindingsAndWarnings)
{
    const auto dir = tvt::temp_dir("check-kpp");
    const std::string mk = (dir / "m.kpp").string();
    tvt::write_file(mk,
                    "#DEFVAR\nA = IGNORE ;\nC2H5O2 = IGNORE ;\nCH3O2 = IGNORE ;\n"
                    "#INLINE F90_RCONST\n  RO2 = C(ind_CH3O2)\n#ENDINLINE\n#EQUATIONS\n"
                    "<1> = A : 1.0 ;\n<1> C2H5O2 + CH3O2 = A : KRO2NO*RO2 ;\n<3> A = : -1.0 ;\n<4> A = : LOG(0.) ;\n");
    Result r = check(opts(mk));
    // The two rate constants decide the status: -1 is negative and LOG(0.) gives -inf. The missing
    // reactant, the repeated tag, the empty products and the incomplete RO2 sum count as warnings.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "warning: " + mk +
                         ":9:1: reaction 1 has no reactant (an emission)\n"
                         "warning: " +
                         mk + ":10:1: duplicate tag 1 (also at " + mk +
                         ":9)\n"
                         "warning: " +
                         mk +
                         ":11:1: reaction 3 has an empty product side, which KPP 3.5 refuses; write "
                         "`= PROD :` (KPP's dummy product), as the skeletal file does\n"
                         "warning: " +
                         mk +
                         ":12:1: reaction 4 has an empty product side, which KPP 3.5 refuses; write "
                         "`= PROD :` (KPP's dummy product), as the skeletal file does\n"
                         "warning: " +
                         mk +
                         ":6: peroxy radical C2H5O2 (MCM v3.3.1 list) is missing from the RO2 sum\n"
                         "error: " +
                         mk +
                         ":11:11: rate constant of reaction 3 is negative (-1)\n"
                         "error: " +
                         mk +
                         ":12:11: rate constant of reaction 4 is not finite (-inf)\n"
                         "2 errors, 5 warnings\n");
    tvt::fs::remove_all(dir);
}

TEST(CheckKpp, ErrorsAreAllListedAndNotRun)
{
    const auto dir = tvt::temp_dir("check-kpp");
    const std::string mk = (dir / "m.kpp").string();
    const std::string rates = (dir / "rates.csv").string();
    // Each equation has a different error: B is not declared, KNOPE has no definition and EXPO is
    // no known function. KMT01 in the first gets no finding, since the default definitions supply
    // it.
    tvt::write_file(
        mk, "#DEFVAR\nA = IGNORE ;\n#EQUATIONS\n<1> A + B = A : KMT01 ;\n<2> A = : KNOPE*2 ;\n<3> A = : EXPO(1.) ;\n");
    KppCheckOptions o = opts(mk);
    o.rates_csv = rates;
    Result r = check(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error: " + mk +
                         ":4:9: undeclared species B\n"
                         "warning: " +
                         mk +
                         ":5:1: reaction 2 has an empty product side, which KPP 3.5 refuses; write "
                         "`= PROD :` (KPP's dummy product), as the skeletal file does\n"
                         "warning: " +
                         mk +
                         ":6:1: reaction 3 has an empty product side, which KPP 3.5 refuses; write "
                         "`= PROD :` (KPP's dummy product), as the skeletal file does\n"
                         "error: " +
                         mk +
                         ":5:11: KNOPE is not defined by any definition\n"
                         "error: " +
                         mk +
                         ":6:11: unknown function EXPO\n"
                         "3 errors, 2 warnings\n");
    // A rates CSV was asked for, but with errors in the mechanism no file may appear under its
    // name.
    EXPECT_FALSE(tvt::fs::exists(rates));
    tvt::fs::remove_all(dir);
}

TEST(CheckKpp, LabelFormWithoutRO2List)
{
    const std::string in = std::string(TAMVORO_EXAMPLE) + "/input/";
    KppCheckOptions o;
    // The mechanism is given as two files, species first, and the warning about the RO2 list is
    // reported against the first of them.
    o.mechanism = {in + "SPECIES.spc", in + "REACTIONS.eqn"};
    Result r = check(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "warning: " + in +
                         "SPECIES.spc: rates use RO2 but neither the mechanism nor the definitions "
                         "give an RO2 list; a run needs one (the project's `ro2`); checked with RO2 = 100000000\n"
                         "0 errors, 1 warning\n");
}

// A file that cannot be read or written: exit 2, the file and the reason on
// standard error; nothing on standard output before the check has run, its
// findings after (a CSV that cannot be written comes last).
TEST(CheckKpp, UnreadableFilesExit2)
{
    // One case: the paths to check with, then the exact text expected on each stream. An empty
    // rates path asks for no CSV.
    struct Row {
        const char* what;
        std::string mechanism, definitions, rates;
        std::string out, err;
    };
    // The full report of the fixture mechanism. The rates CSV case expects it because the check
    // finishes before the write fails, while a missing mechanism or definitions file leaves the
    // output empty.
    const std::string findings = "warning: " + fx +
                                 "mcm_current.kpp:22:2: declaration with an empty name skipped\n"
                                 "warning: " +
                                 fx +
                                 "mcm_current.kpp:10: species H2O is declared but no equation uses it\n"
                                 "warning: " +
                                 fx +
                                 "mcm_current.kpp:21: species CH3CO3 is declared but no equation uses it\n"
                                 "0 errors, 3 warnings\n";
    const Row rows[] = {
        {"mechanism", fx + "no_such.kpp", "builtin:mcm-3.3.1", "", "",
         "tamvoro: " + fx + "no_such.kpp: cannot open: No such file or directory\n"},
        {"definitions", fx + "mcm_current.kpp", fx + "no_such.f90", "", "",
         "tamvoro: " + fx + "no_such.f90: cannot open: No such file or directory\n"},
        {"rates CSV", fx + "mcm_current.kpp", "builtin:mcm-3.3.1", "/nonexistent-dir/rates.csv", findings,
         "tamvoro: /nonexistent-dir/rates.csv: cannot create a file in /nonexistent-dir: No such file or directory\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KppCheckOptions o = opts(row.mechanism);
        o.definitions = {row.definitions};
        o.rates_csv = row.rates;
        // The capture must begin before the check and end in the same pass, since GoogleTest
        // allows one capture of a stream at a time. The message goes to the process's standard
        // error, not to the stream passed to check_kpp.
        testing::internal::CaptureStderr();
        const Result r = check(o);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, row.out);
    }
}

// The MCM's own constants module in place of the built-in set: its three J
// of its own numbering, in the environment CSV; the same rate constants.
TEST(CheckKpp, UsersConstantsModuleAsDefinitions)
{
    tvt::TempDir dir("check-kpp");
    KppCheckOptions o = opts(fx + "mcm_current.kpp");
    // Assigning the list replaces the default definitions instead of adding to them.
    o.definitions = {fx + "constants_mcm.f90"};
    o.rates_csv = (dir.d / "rates.csv").string();
    o.environment_csv = (dir.d / "env.csv").string();
    Result r = check(o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "warning: " + fx +
                         "mcm_current.kpp:22:2: declaration with an empty name skipped\n"
                         "warning: " +
                         fx +
                         "mcm_current.kpp:10: species H2O is declared but no equation uses it\n"
                         "warning: " +
                         fx +
                         "mcm_current.kpp:21: species CH3CO3 is declared but no equation uses it\n"
                         "0 errors, 3 warnings\n");
    const auto env = tvt::lines_of(tvt::read_file(dir.d / "env.csv"));
    ASSERT_EQ(env.size(), 2u);
    EXPECT_EQ(env[0], "time_s,temperature_K,pressure_hPa,M,H2O,O2,N2,cos_zenith,RO2,J_O3_O1D,J_NO2,J_HCHO_H");
    // Read before the second check, which writes its rates to the same path.
    const std::string with_module = tvt::read_file(dir.d / "rates.csv");
    o.definitions = {"builtin:mcm-3.3.1"};
    // An empty path turns this CSV off, so the second run writes the rates alone.
    o.environment_csv.clear();
    // Must be an ASSERT: if this run failed without writing, the first run's rates.csv would still
    // be there and the comparison below would match the file with itself.
    ASSERT_EQ(check(o).status, 0);
    EXPECT_EQ(tvt::read_file(dir.d / "rates.csv"), with_module);
}

} // namespace
