/*
 * Feeds small hand-made models through the last steps of a batch run and compares the log and the
 * written files with exact texts. The steps share a SkeletalSets: report_union fills its species
 * union from the merged target sets, extract_reactions derives the reaction union from that and
 * drops species left without a reaction, and output writes what remains. The tests call each step
 * alone, so the sets it needs are given by hand. Failures are checked by the exception together
 * with what was logged or left on disk.
 */
#include <gtest/gtest.h>

#include "batch/run_inputs.hpp"
#include "batch/output.hpp"
#include "batch/timing.hpp"
#include "tvt/expect.hpp"
#include "tvt/support.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

using namespace tv;
using namespace tv::batch;
namespace fs = std::filesystem;

namespace {

// A temporary directory with the two result paths. The base class is built first, so d is ready
// when the paths are formed. Neither file is created, since output refuses one that exists.
struct Out : tvt::TempDir {
    Out() : TempDir("writer") {}
    std::string spc = (d / "SPECIES.spc").string(), eqn = (d / "REACTIONS.eqn").string();
};

// Derives the counts from the vectors, so a test cannot state a count that disagrees with its
// names.
RunModel model_of(Vec1<std::string> cspec, Vec1<std::string> creac = {}, Table<int> rspec = {})
{
    RunModel rm;
    // The sizes are read before the vectors are moved from; afterwards they would no longer be
    // reliable.
    rm.nspec = cspec.size();
    rm.nreac = creac.size();
    rm.cspec = std::move(cspec);
    rm.creac = std::move(creac);
    rm.rspec = std::move(rspec);
    return rm;
}

// Fills the lines as they stand in the files, which is where output finds the text it writes.
Mechanism mechanism_of(Vec1<std::string> lines, Vec1<std::string> eqs)
{
    Mechanism m;
    m.nspec = lines.size();
    m.nreac = eqs.size();
    m.cspecnm_f = std::move(lines);
    m.creacnm_f = std::move(eqs);
    return m;
}

} // namespace

// Keeps the four species and reactions 2, 5 and 6 of six, then checks numbering, order and line
// lookup in both files.
TEST(Writer, LabelsOrderAndLookup)
{
    Out o;
    // KPP order CO, NO, NO2, O3; the species file lists them otherwise, and
    // NO2's line comes before NO's.
    std::vector<std::string> kpp = {"CO", "NO", "NO2", "O3"};
    // NO2 comes ahead of NO so that a lookup by mere prefix would take the wrong line for NO.
    std::vector<std::string> lines = {"O3 = IGNORE ;", "NO2 = IGNORE ;", "NO = IGNORE ; {nitric oxide}",
                                      "CO=IGNORE ;"}; // no blank before "=": found by the fallback
    std::string long_eq = "A = B : " + std::string(600, 'K') + " ;";
    std::vector<std::string> eqs = {"r1 : k ;", "r2 : k ;", "r3 : k ;", "r4 : k ;", "r5 : k ;", long_eq};
    Log log;
    RunModel rm = model_of(kpp, eqs);
    output(log, rm, mechanism_of(lines, eqs), {{1, 1, 1, 1}, {0, 1, 0, 0, 1, 1}}, o.spc, o.eqn);
    auto e = tvt::lines_of(tvt::read_file(o.eqn));
    auto s = tvt::lines_of(tvt::read_file(o.spc));
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0], "// AUTHOR: TARVELODISKAS");
    EXPECT_EQ(e[1], "// SKELETAL MECHANISM-OUTPUT FROM DRG.");
    EXPECT_TRUE(tvt::stamp_line(e[2])) << e[2];
    EXPECT_EQ(e[3], "//");
    EXPECT_EQ(e[4], "#EQUATIONS");
    // The labels count the kept reactions from 1, not their old places: reaction 2 becomes {0001}
    // and reaction 5 {0002}.
    EXPECT_EQ(e[5], "{0001} r2 : k ;");
    EXPECT_EQ(e[6], "{0002} r5 : k ;");
    EXPECT_EQ(e[7], "{0003} " + long_eq); // written whole, not cut at 500
    // Five heading lines, four species and the closing "//".
    ASSERT_EQ(s.size(), 10u);
    EXPECT_EQ(s[2], e[2]); // one stamp for both files
    EXPECT_EQ(s[4], "#DEFVAR");
    EXPECT_EQ(std::vector<std::string>(s.begin() + 5, s.end()),
              (std::vector<std::string>{"CO=IGNORE ;", "NO = IGNORE ; {nitric oxide}", "NO2 = IGNORE ;",
                                        "O3 = IGNORE ;", "//"}));
    EXPECT_TRUE(log.buf.empty());
}

TEST(Writer, NeverOverwritesAndRefusesAMissingLine)
{
    Out o;
    Log log;
    tvt::write_file(o.eqn, "old result\n");
    {
        const FileError e = tvt::expect_file_error([&] {
            output(log, model_of({"A"}, {"A = B"}), mechanism_of({"A = IGNORE ;"}, {"A = B : k ;"}), {{1}, {1}}, o.spc,
                   o.eqn);
        });
        EXPECT_EQ(e.file, o.eqn);
        EXPECT_EQ(e.reason, "already exists; a run never overwrites a result");
    }
    EXPECT_EQ(tvt::read_file(o.eqn), "old result\n");
    EXPECT_FALSE(fs::exists(o.spc));
    // Clears the way for the second call, which would otherwise stop at the existing file again.
    fs::remove(o.eqn);
    // The set {0, 1} keeps B alone, and the species lines offer A and C, so the search for B comes
    // up empty.
    EXPECT_THROW(output(log, model_of({"A", "B"}, {"A = B"}),
                        mechanism_of({"A = IGNORE ;", "C = IGNORE ;"}, {"A = B : k ;"}), {{0, 1}, {1}}, o.spc, o.eqn),
                 Stop);
    EXPECT_EQ(log.buf, " OUTPUT:ERROR, NO SPECIES LINE FOUND FOR B\n");
    EXPECT_FALSE(fs::exists(o.eqn)); // refused before anything was written
}

// The values change with the clock, so just the layout of the three strings is compared.
TEST(Datetime, Layouts)
{
    std::string d, t, z;
    datetime(d, t, z);
    EXPECT_TRUE(tvt::shaped(d, "99999999")) << d;
    EXPECT_TRUE(tvt::shaped(t, "999999.999")) << t;
    EXPECT_TRUE(tvt::shaped(z, "+9999")) << z;
}

// Rows are targets and columns species. A is listed as targets 1 and 3, and each keeps its own row
// and count.
TEST(Union, MergeReportAndTargets)
{
    TargetList trg;
    trg.ntrg = 3;
    trg.indx_trg = {1, 3, 1}; // target listed twice
    Table<int> up(3, 4, 0), set(3, 4, 0);
    set(1, 2) = 1;
    set(2, 3) = 1;
    set(3, 1) = 2; // values other than 1 are ignored
    merge_sets(4, 3, set, up);
    Table<int> none(3, 4, 0);
    merge_sets(4, 3, none, up); // once set, never cleared
    Log log;
    RunModel rm = model_of({"A", "B", "C", "D"});
    rm.trg = trg;
    SkeletalSets sk;
    report_union(log, rm, up, sk);
    EXPECT_EQ(log.buf, " FINAL TARGET SPECIES SETS:\n  1 A 1\n  2 C 1\n  3 A 0\n -------------------\n");
    // B and C come from the sets. A has no 1 in any row and is in the union because it is a
    // target; D is neither.
    EXPECT_EQ(sk.spset_union, (std::vector<int>{1, 1, 1, 0}));
}

TEST(Extraction, KeepRemoveCheckAndLists)
{
    // Species A B C T; reactions: 1 A+B (kept), 2 B+C (C outside), 3 T+C
    // (removed, so the target T goes too), 4 nothing recognised (kept).
    Table<int> rspec(4, 4, 0);
    // Rows are reactions and columns species; row 4 stays zero, for a reaction without a
    // recognised species.
    rspec(1, 1) = rspec(1, 2) = 1;
    rspec(2, 2) = rspec(2, 3) = 1;
    rspec(3, 4) = rspec(3, 3) = 1;
    SkeletalSets sk{{1, 1, 0, 1}, {}};
    Log log;
    extract_reactions(log, model_of({"A", "B", "C", "T"}, {"A = B", "B = C", "T = C", " hv = X"}, rspec), sk);
    EXPECT_EQ(sk.reset_union, (std::vector<int>{1, 0, 0, 1}));
    // T was in the set, but its one reaction also needs C and is removed, so T goes as well.
    EXPECT_EQ(sk.spset_union, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(log.buf, " EXTRACTING PRELIMINARY SKEL MECH REACTIONS\n"
                       " ------------------------------------------\n"
                       "  1 A = B\n A 1 1\n B 1 1\n ------------------------------KEEP\n"
                       "  2 B = C\n B 1 1\n C 0 0\n ------------------------------REMOVE\n"
                       "  3 T = C\n C 0 0\n T 1 0\n ------------------------------REMOVE\n"
                       "  4  hv = X\n ------------------------------KEEP\n"
                       "\n CHECKING PRELIMINARY SKEL MECH REACTIONS\n\n"
                       " CHECK REACTIONS-REMOVING T FROM SKEL MECH SET\n"
                       " WARNING: SOME SKEL MECH SPECIES REMOVED\n"
                       "\n ELIMINATED SPECIES:\n C\n T\n -------------------\n"
                       " SPECIES UNION SET:\n A\n B\n -------------------\n"
                       " REACTIONS UNION SET:\n A = B\n  hv = X\n -------------------\n");
}

// The only reaction needs a species outside the set, so nothing is kept. The message must be in
// the log before Stop is thrown.
TEST(Extraction, EmptyResultStops)
{
    Table<int> rspec(1, 1, 1);
    SkeletalSets sk{{0}, {}};
    Log log;
    EXPECT_THROW(extract_reactions(log, model_of({"A"}, {"A = B"}, rspec), sk), Stop);
    EXPECT_NE(log.buf.find(" -------------------\n ERROR: NO SKEL MECH CREATED. TERMINATING ...\n"), std::string::npos);
}
