/*
 * Runs the batch tool end to end on a tiny mechanism and checks its exit status, log, error text
 * and the files it leaves behind. A test makes a scratch directory, fills it with write_tiny, runs
 * the tool there and compares the outcome with text spelled out here or with golden files. The log
 * is covered in two parts that meet at the heading " DRG-LOOPING THROUGH DATASETS": literal lines
 * up to there, goldens from there on. A directory takes one successful run, since existing results
 * are refused, so tests share no state.
 */
#include <functional>

#include <gtest/gtest.h>

#include "tvt/workdirs.hpp"

using namespace tvt;

namespace {

using Work = TempDir;

// Gives an equation line as the log prints it: a blank, then the text padded to 800 characters. "A
// =  B" has 7 characters, so 793 blanks follow and the line is 801 long. The text must not exceed
// 800 characters: the unsigned subtraction would wrap and the string constructor would throw.
std::string full(const std::string& s) { return " " + s + std::string(800 - s.size(), ' '); }

// Compares with a golden file under fixtures; TAMVORO_UPDATE_GOLDEN=1 writes it.
void expect_golden(const std::string& got, const std::string& name)
{
    fs::path p = fs::path(TAMVORO_FIXTURES) / "e2e" / name;
    // In update mode the comparison below still runs, against the text just written.
    if (std::getenv("TAMVORO_UPDATE_GOLDEN")) write_file(p, got);
    ASSERT_TRUE(fs::exists(p)) << p;
    std::string want = read_file(p);
    auto g = lines_of(got), w = lines_of(want);
    // The common lines come before the count, so a mismatch is reported at the first line that
    // differs rather than as a bare difference in length. A failed ASSERT leaves this helper but
    // not the calling test, which goes on.
    for (std::size_t i = 0; i < std::min(g.size(), w.size()); ++i) ASSERT_EQ(g[i], w[i]) << name << " line " << i + 1;
    EXPECT_EQ(g.size(), w.size()) << name;
}

} // namespace

TEST(Run, LogUpToParsingCompleteAndRewrittenInputs)
{
    Work w("parse");
    write_tiny(w.d, Tiny{});
    RunResult r = run_tool(w.d);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = {" MAIN:"};
    const std::vector<std::string> eq = {"A  =  B", "B  =  C", "A  +  C  =  B", "D  =  D"};
    const std::vector<std::vector<std::string>> sides = {{" A", " B"}, {" B", " C"}, {" A  +  C", " B"}, {" D", " D"}};
    // Indexed by species, then by reaction, both in the order of names and eq. B has PRODUCTS,
    // REACTANTS, PRODUCTS and nothing, because it is made by reactions 1 and 3 and consumed by 2.
    // D stands on both sides of reaction 4 and so gets two lines there, reactants first.
    const std::vector<std::vector<std::vector<std::string>>> occ = {
        {{" A IN REACTANTS"}, {}, {" A IN REACTANTS"}, {}},
        {{" B IN PRODUCTS"}, {" B IN REACTANTS"}, {" B IN PRODUCTS"}, {}},
        {{}, {" C IN PRODUCTS"}, {" C IN REACTANTS"}, {}},
        {{}, {}, {}, {" D IN REACTANTS", " D IN PRODUCTS"}},
    };
    const char* names[] = {"A", "B", "C", "D"};
    // The log repeats all four equations under each species. That makes 13 lines per species (its
    // name, then an equation and two sides four times) plus 9 occurrence lines; with " MAIN:" the
    // list holds 62 lines when the loop ends.
    for (std::size_t s = 0; s < 4; ++s) {
        want.push_back(std::string(" ") + names[s]);
        for (std::size_t k = 0; k < 4; ++k) {
            want.push_back(full(eq[k]));
            for (auto& l : sides[k]) want.push_back(l);
            for (auto& l : occ[s][k]) want.push_back(l);
        }
    }
    // The second number of a target row is the species' place in the SPECIES list further down,
    // where C is 1 and A is 2, not its place in names. The species of a reaction follow that order
    // too, and D is listed once although it is on both sides.
    for (const char* l : {" TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:",
                          "  1 2 A 0.1",
                          "  2 1 C 0.3",
                          "NSPEC=      4",
                          "NREAC=      4",
                          "NCASE=      2",
                          "NSETS=      2",
                          " REDUCTION USING DRGEP WITH DIJIKSTRAS ALGORITHM",
                          " -------------------",
                          " REACTIONS:",
                          "  1 A  =  B",
                          "  2 B  =  C",
                          "  3 A  +  C  =  B",
                          "  4 D  =  D",
                          " -------------------",
                          " SPECIES:",
                          "  1 C",
                          "  2 A",
                          "  3 B",
                          "  4 D",
                          " -------------------",
                          " REACTION SPECIES:",
                          "  1 A  =  B",
                          " A",
                          " B",
                          " -----------------",
                          "  2 B  =  C",
                          " C",
                          " B",
                          " -----------------",
                          "  3 A  +  C  =  B",
                          " C",
                          " A",
                          " B",
                          " -----------------",
                          "  4 D  =  D",
                          " D",
                          " -----------------",
                          " PARSING COMPLETE",
                          " -----------------",
                          "",
                          " DRG-LOOPING THROUGH DATASETS",
                          "",
                          " CASE 1",
                          " DATASET 1",
                          " -------------------"})
        want.emplace_back(l);
    auto got = lines_of(r.log);
    // The log runs on past this point, so it may be longer than the list; the check also keeps the
    // indexing below in range.
    ASSERT_GE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i + 1;
    // Tabs became blanks in place; the carriage returns stay.
    EXPECT_EQ(read_file(w.d / "input/SPECIES.spc"),
              "{ tiny }\n#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\nD = IGNORE ;\n");
    EXPECT_EQ(read_file(w.d / "input/REACTIONS.eqn"),
              "#EQUATIONS\r\n{1.} A = B : k1 ;\r\n{2.} B = C : k2 ;\r\n{3.} A + C = B : k3 ;\r\n{4.} D = D : k4 ;\r\n");
}

TEST(Run, EveryMethodLineByLine)
{
    for (int method : {1, 2, 3, 9}) {
        // A new directory per method, because a second run in the same one would stop at the
        // existing output.
        Work w("method");
        Tiny t;
        t.method = method;
        write_tiny(w.d, t);
        RunResult r = run_tool(w.d);
        SCOPED_TRACE("method " + std::to_string(method));
        // An unknown method selects nothing: the union holds the targets
        // alone, no reaction has all its species in it, and the run ends
        // with its error.
        ASSERT_EQ(r.status, method == 9 ? 1 : 0) << r.err;
        // If the heading is missing, find gives npos and substr throws, which fails the test.
        std::string rest = r.log.substr(r.log.find(" DRG-LOOPING THROUGH DATASETS"));
        expect_golden(rest, "tiny_method" + std::to_string(method) + ".log");
        if (r.status == 0) {
            // Both result files share one golden, equations first, so their order here is part of
            // the fixture.
            expect_golden(masked(read_file(w.d / "output/REACTIONS.eqn")) +
                              masked(read_file(w.d / "output/SPECIES.spc")),
                          "tiny_method" + std::to_string(method) + ".out");
            EXPECT_EQ(read_file(w.d / "output/log_tamvoro.txt"), r.log);
            EXPECT_EQ(read_file(w.d / "output/target.txt"), read_file(w.d / "input/target.txt"));
        }
    }
}

TEST(Run, SecondRunFailsAtOnceAndKeepsTheFirstResult)
{
    Work w("again");
    write_tiny(w.d, Tiny{});
    ASSERT_EQ(run_tool(w.d).status, 0);
    // Taken before the second run, to show that the refusal leaves the output folder as it was.
    auto first = snapshot(w.d / "output");
    RunResult r = run_tool(w.d);
    EXPECT_EQ(r.status, 2);
    // The log stops after its first line: the refusal comes before any input is reported.
    EXPECT_EQ(r.log, " MAIN:\n");
    EXPECT_EQ(r.err, "tamvoro: output/REACTIONS.eqn: already exists; a run never overwrites a result\n");
    EXPECT_EQ(snapshot(w.d / "output"), first);
}

TEST(Run, UnwritableLogIsAFailure)
{
    Work w("full");
    write_tiny(w.d, Tiny{});
    // On Linux, writes to /dev/full fail with "No space left on device", which stands in for a
    // full disk.
    RunResult r = run_tool(w.d, 1, "/dev/full");
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 tests for a prefix, so text after the system's message is allowed.
    EXPECT_EQ(r.err.rfind("tamvoro: standard output: cannot write the log: No space left on device", 0), 0u) << r.err;
}

// The copy is of log_tamvoro.txt in the working directory, as the run has
// always made it, whole: the file the log went to when it went there, the
// file as it stands when the log went elsewhere, and none when there is no
// such file (the run still ends normally).
TEST(Run, TheLogCopyIsTheWorkingDirectorysLogTamvoro)
{
    const struct {
        const char* shell; // how the log is sent
        bool older;        // a log_tamvoro.txt of an earlier run is there
    } cases[] = {
        {"> log_tamvoro.txt", true},
        {">> log_tamvoro.txt", true},
        {"> other.txt", true},
        {"> other.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + (c.older ? " over an older log" : " with no log_tamvoro.txt"));
        Work w("logcopy");
        write_tiny(w.d, Tiny{});
        const std::string older = " an older run's log\n";
        if (c.older) write_file(w.d / "log_tamvoro.txt", older);
        // The redirection comes after the cd, so the log's path is relative to the scratch
        // directory. With ">" the shell empties an older log before the tool starts; with ">>" the
        // older line stays and must turn up in the copy as well.
        const std::string cmd = "cd '" + w.d.string() + "' && '" + TAMVORO_EXE + "' " + c.shell + " 2> err.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(w.d / "err.txt");
        // Looked up after the run, since the redirection itself may have created the file. Only
        // the last case has none.
        if (fs::exists(w.d / "log_tamvoro.txt"))
            EXPECT_EQ(read_file(w.d / "output/log_tamvoro.txt"), read_file(w.d / "log_tamvoro.txt"));
        else
            EXPECT_FALSE(fs::exists(w.d / "output/log_tamvoro.txt"));
        EXPECT_TRUE(fs::exists(w.d / "output/target.txt"));
    }
}

// A log copy that cannot be written whole fails the run (status 2, the file
// named), though the log itself is complete.
TEST(Run, AFailedLogCopyFailsTheRun)
{
    Work w("copyfull");
    write_tiny(w.d, Tiny{});
    fs::create_directories(w.d / "output");
    // Opening the copy for writing follows the link to /dev/full, so the copy fails while the log
    // on standard output does not. The folder and the link existing beforehand do not count as an
    // earlier result.
    fs::create_symlink("/dev/full", w.d / "output/log_tamvoro.txt");
    RunResult r = run_tool(w.d);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tamvoro: output/log_tamvoro.txt: cannot write: No space left on device\n");
    // The success line is already in the log when the copy fails, so the exit status, not this
    // line, tells whether the run succeeded.
    EXPECT_NE(r.log.find(" RUN COMPLETED SUCCESSFULLY!\n"), std::string::npos);
}
