// What a slip in a project must not do, through the real executable: a bad
// rate constant is named (by check before the run, by the run at the time it
// goes bad), too many output rows are refused before any work, and a FIFO or
// a device given as an input file is refused rather than waited on or read
// without end. Every run is bounded in time (and, outside sanitizer builds,
// in memory), so that a regression fails here instead of taking the machine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// run_args under `timeout 20` (status 124 when it runs out) and a 4 GB
// address-space limit.
RunResult run_bounded(const fs::path& dir, const std::string& args)
{
    const fs::path out = dir / ".stdout.txt", err = dir / ".stderr.txt";
    std::string cmd = "cd '" + dir.string() + "' && ";
    if (!sanitized) cmd += "ulimit -v 4194304 && ";
    cmd +=
        "timeout 20 '" + std::string(TAMVORO_EXE) + "' " + args + " > '" + out.string() + "' 2> '" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.log = read_file(out);
    r.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// R2's rate constant is negative below 300 K: the cold case is named by
// check at its start (with what check says of the mechanism alone: C is
// unused) and stops at once in the run; the warm case runs.
TEST(Limits, NegativeRateConstantIsNamed)
{
    TempDir w("lim-neg");
    write_file(w.d / "neg.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\n#EQUATIONS\n"
                                "<R1> A = B : 1.0E-3 ;\n<R2> B = A : 1.0E-3*(TEMP-300.) ;\n");
    write_file(w.d / "p.toml", "mechanism = \"neg.kpp\"\n[defaults]\nend = 3600\nunits = \"molecule_cm3\"\n"
                               "[defaults.initial]\nA = 1.0e10\n"
                               "[[case]]\nname = \"warm\"\ntemperature = 310.0\n"
                               "[[case]]\nname = \"cold\"\ntemperature = 290.0\n");
    RunResult k = run_bounded(w.d, "check p.toml");
    EXPECT_EQ(k.status, 1) << k.log << k.err;
    EXPECT_EQ(k.log, "warning: neg.kpp:4: species C is declared but no equation uses it\n"
                     "error: neg.kpp:7:14: rate constant of reaction R2 is negative (-0.01) at the start of case "
                     "`cold` (t = 0 s)\n1 error, 1 warning\n");

    RunResult r = run_bounded(w.d, "simulate p.toml");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tamvoro: case cold failed at t = 0 s: rate constant of reaction R2 (neg.kpp:7) is negative "
                     "(-0.01)\n");
    EXPECT_EQ(lines_of(read_file(w.d / "output/simulate/warm.csv")).size(), 8u); // header, 0 .. 3600 by 600
    const std::string j = read_file(w.d / "output/simulate/run.json");
    EXPECT_TRUE(has(j, "\"message\": \"rate constant of reaction R2 (neg.kpp:7) is negative (-0.01)\"")) << j;
}

// A rate that is fine by day and infinite at night (J is 0 there): the run
// from noon stops at the night cut, naming the reaction, the value and the
// time, rather than ending in the solver giving up.
TEST(Limits, RateConstantThatGoesInfiniteDuringTheRun)
{
    TempDir w("lim-night");
    write_file(w.d / "night.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\n<R1> A = B : 1.0E-3 ;\n"
                                  "<R2> B = A : 1.0D-20/J(4) ;\n");
    write_file(w.d / "p.toml", "mechanism = \"night.kpp\"\n[defaults]\ndate = 2013-06-21\nstart = 12:00:00\n"
                               "end = 86400\nunits = \"molecule_cm3\"\n[defaults.initial]\nA = 1.0e10\n"
                               "[[case]]\nname = \"into_the_night\"\n");
    RunResult r = run_bounded(w.d, "simulate p.toml");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string head = "tamvoro: case into_the_night failed at t = ";
    const std::string tail = " s: rate constant of reaction R2 (night.kpp:6) is not finite (inf)\n";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    ASSERT_GT(r.err.size(), head.size() + tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    // Sunset at 45 N on 21 June, between 19:00 and 21:00 UTC.
    const double t = std::stod(r.err.substr(head.size()));
    EXPECT_GT(t, 19 * 3600.0);
    EXPECT_LT(t, 21 * 3600.0);
}

// Too many output rows: refused by check (status 1) and by simulate
// (status 2) with the figures and the key to change, before any work.
TEST(Limits, OutputRowsAreRefusedBeforeAnyWork)
{
    TempDir w("lim-rows");
    write_file(w.d / "m.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\n<R1> A = B : 1.0E-3 ;\n");
    write_file(w.d / "p.toml", "mechanism = \"m.kpp\"\n[defaults]\nstart = 21600\nend = 64800\n"
                               "[[case]]\nname = \"a\"\noutput_every = 1e-9\n");
    const std::string message =
        "error: p.toml:7:1: case.output_every: output_every = 1e-09 s from 21600 s to 64800 s gives 4.3e+13 output "
        "rows in case `a`, about 2.2e+07 GB for this mechanism (2 species, 1 reaction); at most 1000000 rows and 1 "
        "GB per case: raise output_every or shorten the run\n";
    RunResult k = run_bounded(w.d, "check p.toml");
    EXPECT_EQ(k.status, 1) << k.err;
    EXPECT_EQ(k.log, message + "1 error, 0 warnings\n");
    RunResult r = run_bounded(w.d, "simulate p.toml");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(fs::exists(w.d / "output"));

    // A run of a million years never gets as far as counting rows.
    write_file(w.d / "p.toml", "mechanism = \"m.kpp\"\n[[case]]\nname = \"a\"\nend = 1e15\n");
    r = run_bounded(w.d, "simulate p.toml");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "error: p.toml:4:1: case.end: the run of case `a` from 0 s to 1e+15 s lasts 1.2e+10 days; at "
                     "most 366 days: shorten the run\n");
}

// A FIFO as the project or the mechanism, /dev/zero as the definitions:
// refused at once by name, by every command that reads them.
TEST(Limits, InputsThatAreNotRegularFilesAreRefused)
{
    TempDir w("lim-fifo");
    ASSERT_EQ(::mkfifo((w.d / "fifo.toml").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((w.d / "fifo.kpp").c_str(), 0600), 0);
    write_file(w.d / "m.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\n<R1> A = B : 1.0E-3 ;\n");
    const std::string tail = "[[case]]\nname = \"a\"\nend = 60\n";
    write_file(w.d / "zero.toml", "mechanism = \"m.kpp\"\ndefinitions = [\"/dev/zero\"]\n" + tail);
    write_file(w.d / "fifo_mechanism.toml", "mechanism = \"fifo.kpp\"\n" + tail);
    struct Row {
        std::string args, err;
    };
    const std::vector<Row> rows = {
        {"check fifo.toml", "tamvoro: fifo.toml: is not a regular file\n"},
        {"simulate fifo.toml", "tamvoro: fifo.toml: is not a regular file\n"},
        {"check zero.toml", "tamvoro: /dev/zero: is not a regular file\n"},
        {"simulate zero.toml", "tamvoro: /dev/zero: is not a regular file\n"},
        {"simulate fifo_mechanism.toml", "tamvoro: fifo.kpp: is not a regular file\n"},
        {"check m.kpp --definitions /dev/zero", "tamvoro: /dev/zero: is not a regular file\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        RunResult r = run_bounded(w.d, row.args);
        EXPECT_EQ(r.status, 2) << r.log << r.err;
        EXPECT_EQ(r.err, row.err);
    }
}

} // namespace
