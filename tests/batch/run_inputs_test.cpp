/*
 * Tests for two readers of run input: the species name list and the target file. Each test writes
 * a small text into its own temporary directory, reads it and compares the filled structures, the
 * log and, for a list that ends early, the reason of the file error.
 */
#include <gtest/gtest.h>

#include "batch/run_inputs.hpp"
#include "tvt/expect.hpp"
#include "tvt/support.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

using namespace tv;
using namespace tv::batch;
namespace fs = std::filesystem;

namespace {

struct Dir : tvt::TempDir {
    Dir() : TempDir("inputs") {}
};

// Target indices count from 1 in this order, so index 4 in a target file means OH.
const std::vector<std::string> names = {"O3", "NO", "NO2", "OH"};

} // namespace

TEST(KppList, NamesAndCountCheck)
{
    Dir t;
    // The count is the number that opens the second line; the words after it are ignored. Four
    // names are then read, and EXTRA is left alone.
    t.put("SPEC_KPP.txt", "title\n4 species follow\n   OH\nNO2\nNO   # comment\nO3\nEXTRA\n");
    Log log;
    Vec1<std::string> got;
    parse_spec_kpp(log, 4, t.d.string() + "/", "SPEC_KPP.txt", got);
    // A name is the whole line without its leading and trailing blanks.
    EXPECT_EQ(got, (std::vector<std::string>{"OH", "NO2", "NO   # comment", "O3"}));
    EXPECT_TRUE(log.buf.empty());

    // A line is cut at 500 characters, its leading blanks counted, before
    // the name is taken from it.
    t.put("LONG.txt", "title\n1\n  " + std::string(600, 'N') + "\n");
    parse_spec_kpp(log, 1, t.d.string() + "/", "LONG.txt", got);
    // Of the 500 characters kept, two are leading blanks, which leaves 498. The list held four
    // names before this call, so it is replaced, not added to.
    EXPECT_EQ(got, (std::vector<std::string>{std::string(498, 'N')}));

    t.put("SHORT.txt", "title\n3\nA\nB\n");
    EXPECT_EQ(tvt::expect_file_error([&] { parse_spec_kpp(log, 3, t.d.string() + "/", "SHORT.txt", got); }).reason,
              "ends after line 4: species name 3 of 3 was expected");
}

TEST(TargetFile, ReadsCountsAndTargets)
{
    Dir t;
    // Blanks and commas both separate the counts, and the fifth number, 99, is ignored. The second
    // target is split over two lines, its index 4 on one and its tolerance on the next, with a D
    // exponent that reads as 0.025. Text after a complete pair is dropped.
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
    // Each target is logged as its running number, its species index, the name found under that
    // index and its tolerance.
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
