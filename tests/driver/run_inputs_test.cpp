/*
 * Small text files written into a temporary directory go through parse_spec_kpp and read_targets,
 * and the filled results are compared along with the log text. Refused counts and indices end in
 * Stop after an error line in the log, while a file that ends too early ends in FileError, whose
 * reason names the last line read. Each call that is checked for its log starts from a known
 * buffer, so log.buf can be compared whole.
 */
#include <gtest/gtest.h>

#include "driver/run_inputs.hpp"
#include "tvt/support.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

using namespace tv;
namespace fs = std::filesystem;

namespace {

// Owns its directory: the destructor removes it even when a failed assertion or an exception
// leaves the test early.
struct Dir {
    fs::path d = tvt::temp_dir("inputs");
    ~Dir() { fs::remove_all(d); }
    std::string put(const std::string& name, const std::string& text)
    {
        tvt::write_file(d / name, text);
        return (d / name).string();
    }
};

// The order matters: species indices in target files count from 1, so 1 is O3 and 4 is OH.
const std::vector<std::string> names = {"O3", "NO", "NO2", "OH"};

} // namespace

TEST(KppList, NamesAndCountCheck)
{
    Dir t;
    t.put("SPEC_KPP.txt", "title\n4 species follow\n   OH\nNO2\nNO   # comment\nO3\nEXTRA\n");
    Log log;
    Vec1<std::string> got;
    parse_spec_kpp(log, 4, t.d.string() + "/", "SPEC_KPP.txt", got);
    // A name is the whole line without its leading and trailing blanks.
    EXPECT_EQ(got, (std::vector<std::string>{"OH", "NO2", "NO   # comment", "O3"}));
    EXPECT_TRUE(log.buf.empty());

    EXPECT_THROW(parse_spec_kpp(log, 5, t.d.string() + "/", "SPEC_KPP.txt", got), Stop);
    EXPECT_EQ(log.buf, " PARSE_SPEC_KPP ERROR: MISMATCH\n");

    t.put("SHORT.txt", "title\n3\nA\nB\n");
    try {
        parse_spec_kpp(log, 3, t.d.string() + "/", "SHORT.txt", got);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.reason, "ends after line 4: species name 3 of 3 was expected");
    }
}

TEST(TargetFile, ReadsCountsAndTargets)
{
    Dir t;
    // Commas and blanks both separate numbers, and the fifth number, 99, is ignored. Target 2
    // spreads over two lines and writes its exponent with D: 2.5D-2 is 0.025.
    std::string p = t.put("target.txt", "TARGETS\n3, 2 , 4 2 99\nINDEX TOL\n1 1.0E-3\n4\n2.5D-2\n2 1.0e-3 extra\n");
    Log log;
    TargetList tl;
    RunCounts rc;
    read_targets(log, p, names, tl, rc);
    EXPECT_EQ(tl.ntrg, 3);
    EXPECT_EQ(rc.ncase, 2);
    EXPECT_EQ(rc.nsets, 4);
    EXPECT_EQ(rc.method, 2);
    EXPECT_EQ(tl.indx_trg, (std::vector<int>{1, 4, 2}));
    EXPECT_EQ(tl.etol, (std::vector<double>{1.0e-3, 2.5e-2, 1.0e-3}));
    EXPECT_EQ(log.buf, "  1 1 O3 0.001\n  2 4 OH 0.025\n  3 2 NO 0.001\n");
}

TEST(TargetFile, NoTargets)
{
    Dir t;
    std::string p = t.put("target.txt", "T\n0 1 1 2\nheading\n");
    Log log;
    TargetList tl;
    RunCounts rc;
    read_targets(log, p, names, tl, rc);
    EXPECT_EQ(tl.ntrg, 0);
    EXPECT_TRUE(tl.indx_trg.empty());
    EXPECT_TRUE(log.buf.empty());
}

TEST(TargetFile, RefusedValues)
{
    // Targets are logged as they are read, before the case count is judged: the third row logs O3
    // and only then refuses 100.
    struct Case {
        const char* text;
        const char* log;
    } cases[] = {
        {"T\n2 1 1 2\nH\n1 0.1\n5 0.1\n", "  1 1 O3 0.1\n READ_TARGETS:ERROR, TARGET 2 SPECIES INDEX 5 OUTSIDE 1 .. 4\n"},
        {"T\n1 1 1 2\nH\n0 0.1\n", " READ_TARGETS:ERROR, TARGET 1 SPECIES INDEX 0 OUTSIDE 1 .. 4\n"},
        {"T\n1 100 1 2\nH\n1 0.1\n", "  1 1 O3 0.1\n READ_TARGETS:ERROR, NCASE= 100 ABOVE 99\n"},
        {"T\n0 1 10000 2\nH\n", " READ_TARGETS:ERROR, NSETS= 10000 ABOVE 9999\n"},
    };
    for (const auto& c : cases) {
        Dir t;
        std::string p = t.put("target.txt", c.text);
        Log log;
        TargetList tl;
        RunCounts rc;
        EXPECT_THROW(read_targets(log, p, names, tl, rc), Stop) << c.text;
        EXPECT_EQ(log.buf, c.log) << c.text;
    }
}

TEST(TargetFile, HugeTargetCountEndsAtTheEndOfTheFile)
{
    Dir t;
    // Tolerances for 2000000000 targets would take 16 GB at 8 bytes each, yet the file holds one;
    // the expected end is the missing second target.
    std::string p = t.put("target.txt", "T\n2000000000 1 1 2\nH\n1 0.1\n");
    Log log;
    TargetList tl;
    RunCounts rc;
    try {
        read_targets(log, p, names, tl, rc);
        FAIL();
    } catch (const FileError& e) {
        EXPECT_EQ(e.reason, "ends after line 4: expected an integer (species index and tolerance of target 2)");
    }
}
