/*
 * Tests for the readers that turn species and equation text into a Mechanism, for the listing of
 * reactants and products, and for the in-place tab rewrite. Parser tests feed a fixture or an
 * in-memory text through parse_spec or parse_chem, then compare the counts and names stored in the
 * Mechanism and the exact log text. Refused input shows up as a Stop with one logged line, or as a
 * file error whose reason is compared. The tab tests work on real files in a temporary directory,
 * because permissions, leftover files and modification times are part of what they check.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "batch/parsechem.hpp"
#include "tvt/expect.hpp"
#include "tvt/support.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

using namespace tv;
using namespace tv::batch;
namespace fs = std::filesystem;

namespace {

const std::string fixtures = std::string(TAMVORO_FIXTURES) + "/mechanism/";

// Wraps a string as if it had been read from disk. The path is never opened here; it matters
// because the parsers quote it in their error lines.
TextFile mem(const std::string& text, const std::string& path = "m.txt")
{
    TextFile f;
    f.path = path;
    f.data = text;
    return f;
}

} // namespace

TEST(SpeciesReader, KindsOfLine)
{
    TextFile f = open_text(fixtures + "kinds.spc");
    Log log;
    Mechanism m;
    parse_spec(log, f, spec_width, max_spec, m);
    EXPECT_EQ(m.nspec, 7);
    // The full text is kept for each line that holds an "=", even one that looks like a command or
    // a comment. Duplicates stay as separate entries: O3 is stored twice.
    EXPECT_EQ(m.cspecnm_f, (std::vector<std::string>{"O3 = IGNORE ;", "NO2=N+2O;", "#DEFVAR = odd ;",
                                                     "// NAME = written by the writer", "= EMPTY ;",
                                                     "O3 = IGNORE ; NO = IGNORE ;", "M = IGNORE ;"}));
    // The short name is what stands before the first "=", without outer blanks. So "NO2=N+2O;"
    // gives NO2, "= EMPTY ;" gives an empty name, and a line with two assignments gives only its
    // first, O3.
    EXPECT_EQ(m.cspecnm_s, (std::vector<std::string>{"O3", "NO2", "#DEFVAR", "// NAME", "", "O3", "M"}));
    EXPECT_TRUE(log.buf.empty());
}

TEST(SpeciesReader, OnlyCommandsAndLongLines)
{
    Log log;
    Mechanism m;
    // None of these lines has an "=", yet a command, a braced comment and empty or blank lines are
    // skipped without an error.
    TextFile f = mem("#DEFVAR\n{ c }\n\n   \n");
    parse_spec(log, f, spec_width, max_spec, m);
    EXPECT_EQ(m.nspec, 0);
    // A line is cut at 500 characters: an "=" beyond is not seen.
    TextFile g = mem(std::string(499, 'X') + "A = B ;\n");
    // The 499 X and the A fill columns 1 to 500, so the "=" stands at column 502 and is lost in
    // the cut.
    EXPECT_THROW(parse_spec(log, g, spec_width, max_spec, m), Stop);
    EXPECT_EQ(log.buf, " PARSE_SPEC:ERROR, NO \"=\" IN LINE 1 OF m.txt\n");
}

TEST(SpeciesReader, RefusesMoreThanCapacity)
{
    std::string text = "#DEFVAR\n";
    for (int i = 1; i <= 501; ++i) text += "S" + std::to_string(i) + " = IGNORE ;\n";
    Log log;
    Mechanism m;
    TextFile f = mem(text, "input/SPECIES.spc");
    EXPECT_THROW(parse_spec(log, f, spec_width, max_spec, m), Stop);
    EXPECT_EQ(log.buf, " PARSE_SPEC:ERROR, MORE THAN 500 SPECIES IN input/SPECIES.spc AT LINE 502\n");
}

TEST(EquationReader, KindsOfLine)
{
    TextFile f = open_text(fixtures + "kinds.eqn");
    Log log;
    Mechanism m;
    parse_chem(log, f, reac_width, max_reac, m);
    ASSERT_EQ(m.nreac, 7);
    EXPECT_EQ(m.creacnm_f, (std::vector<std::string>{
                               " {1.} O3 + NO = NO2 : k1 ;",       // a heading comment swallows the next reaction
                               "O3+NO=NO2:k1;",                    // written without blanks
                               " A + B = C : k3 ;",                // label alone on its line
                               "A + B = C + D : k5 ;",             // continued equation, rate line after not joined
                               "{5: no closing brace A = B : k ;", // no "}": the whole line
                               "X-Y + Z = W {comment} : k6 ;",     // CRLF line end
                               "E = F : k7 ;",                     // ":" inside the label does not count
                           }));
    // The short form ends before the ":" and has a blank put on both sides of each operator and
    // brace, on top of blanks already there. "O3+NO" becomes "O3 + NO" with single blanks, while
    // "A + B" ends up with two on each side. The unclosed label is cut at its own ":", which
    // leaves only " { 5".
    EXPECT_EQ(m.creacnm_s, (std::vector<std::string>{
                               "  { 1. }  O3  +  NO  =  NO2",
                               "O3 + NO = NO2",
                               " A  +  B  =  C",
                               "A  +  B  =  C  +  D",
                               " { 5",
                               "X - Y  +  Z  =  W  { comment }",
                               "E  =  F",
                           }));
}

TEST(EquationReader, LastLineWithoutLineFeedAndEmptyFile)
{
    Log log;
    Mechanism m;
    TextFile f = mem("{1.} A = B : k ;");
    parse_chem(log, f, reac_width, max_reac, m);
    EXPECT_EQ(m.nreac, 1);
    // The same Mechanism still holds one reaction from the first parse, so a result of 0 also
    // shows that the count starts afresh. The equation here has no braced label and is therefore
    // not taken as a reaction.
    TextFile g = mem("#EQUATIONS\nA = B : k ;\n");
    parse_chem(log, g, reac_width, max_reac, m);
    EXPECT_EQ(m.nreac, 0);
}

TEST(EquationReader, Failures)
{
    {
        // The file ends while a reaction waits for its ":": a file-layer failure.
        Log log;
        Mechanism m;
        TextFile f = mem("{1.} A = B : k ;\n{2.} A + B =\n C\n", "input/REACTIONS.eqn");
        EXPECT_EQ(tvt::expect_file_error([&] { parse_chem(log, f, reac_width, max_reac, m); }).reason,
                  "ends while reaction 2 (line 2) waits for its \":\"");
    }
    {
        // A joined text cut at 800 characters before its ":".
        Log log;
        Mechanism m;
        // "A = B" and the 795 letters already make 800 characters, so the ":" on the third line
        // falls behind the cut.
        TextFile f = mem("{1.} A = B\n" + std::string(795, 'C') + "\n: k ;\n", "input/REACTIONS.eqn");
        EXPECT_THROW(parse_chem(log, f, reac_width, max_reac, m), Stop);
        EXPECT_EQ(log.buf, " PARSE_CHEM:ERROR, NO \":\" IN REACTION 1 OF input/REACTIONS.eqn AT LINE 1\n");
    }
    {
        Log log;
        Mechanism m;
        std::string text;
        for (int i = 1; i <= 501; ++i) text += "{" + std::to_string(i) + ".} A = B : k ;\n";
        TextFile f = mem(text, "input/REACTIONS.eqn");
        EXPECT_THROW(parse_chem(log, f, reac_width, max_reac, m), Stop);
        EXPECT_EQ(log.buf, " PARSE_CHEM:ERROR, MORE THAN 500 REACTIONS IN input/REACTIONS.eqn AT LINE 501\n");
    }
    {
        // Too many operators for the 800-character workspace.
        Log log;
        Mechanism m;
        std::string eq;
        // The raw equation is only a little over 600 characters and would fit. Padding 300 plus
        // signs with two blanks each adds 600 more, which is what overflows the workspace.
        for (int i = 0; i < 300; ++i) eq += "A+";
        TextFile f = mem("{1.} " + eq + "B = C : k ;\n");
        EXPECT_THROW(parse_chem(log, f, reac_width, max_reac, m), Stop);
        EXPECT_EQ(log.buf, " RPLTXTE: NOT ENOUGH WORSPACE PROVIDED\n");
    }
}

TEST(Decomposition, ListsSidesAndOccurrences)
{
    Log log;
    std::vector<std::string> names = {"O3", "NO", "OH"};
    std::vector<std::string> eqs = {"O3  +  NO  =  NO2", "NO2  =  NO  +  O", "A  B", " OH  +  OH2  =  OH"};
    get_reacprod(log, 3, 4, spec_width, reac_width, names, eqs);
    // An equation is logged after one leading blank and filled up to 800 columns. The text must
    // not be longer than 800, or the unsigned subtraction wraps around.
    auto full = [](const std::string& s) { return " " + s + std::string(800 - s.size(), ' '); };
    // For each species the log has its name, then every equation followed by its two sides and a
    // line for each side the species occurs in. "A  B" has no "=", so no sides follow it. Matching
    // is by whole word: NO is not reported among the products of the first equation, which makes
    // NO2.
    std::vector<std::string> want = {
        " O3",
        full(eqs[0]),
        " O3  +  NO",
        " NO2",
        " O3 IN REACTANTS",
        full(eqs[1]),
        " NO2",
        " NO  +  O",
        full(eqs[2]),
        full(eqs[3]),
        " OH  +  OH2",
        " OH",
        " NO",
        full(eqs[0]),
        " O3  +  NO",
        " NO2",
        " NO IN REACTANTS",
        full(eqs[1]),
        " NO2",
        " NO  +  O",
        " NO IN PRODUCTS",
        full(eqs[2]),
        full(eqs[3]),
        " OH  +  OH2",
        " OH",
        " OH",
        full(eqs[0]),
        " O3  +  NO",
        " NO2",
        full(eqs[1]),
        " NO2",
        " NO  +  O",
        full(eqs[2]),
        full(eqs[3]),
        " OH  +  OH2",
        " OH",
        " OH IN REACTANTS",
        " OH IN PRODUCTS",
    };
    EXPECT_EQ(tvt::lines_of(log.buf), want);
    Log none;
    // The counts passed in limit the work, not the vector sizes: two of the three names are listed
    // and no equation is looked at.
    get_reacprod(none, 2, 0, spec_width, reac_width, names, eqs);
    EXPECT_EQ(none.buf, " O3\n NO\n");
}

TEST(TabRewrite, ReplacesTabsInPlaceKeepingPermissions)
{
    tvt::TempDir t("tabs");
    const auto& d = t.d;
    fs::path p = d / "REACTIONS.eqn";
    tvt::write_file(p, "{1.}\tO3\t+ NO = NO2 : k ;\n");
    ::chmod(p.c_str(), 0640);
    rewrite_tabs(p.string());
    // Each tab turns into exactly one blank, so the columns of the text do not shift.
    EXPECT_EQ(tvt::read_file(p), "{1.} O3 + NO = NO2 : k ;\n");
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Counts the directory entries. This has to come before the second file is created below,
    // since a count of 1 means that only the rewritten file is there.
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1); // no temporary left

    // Without tabs the file is not touched at all.
    fs::path q = d / "SPECIES.spc";
    tvt::write_file(q, "O3 = IGNORE ;\n");
    auto before = fs::last_write_time(q);
    rewrite_tabs(q.string());
    EXPECT_EQ(fs::last_write_time(q), before);
    // A missing file is passed over.
    rewrite_tabs((d / "none").string());
}

// Runs fn as an unprivileged user when the tests run as root (root writes
// into read-only places), else directly; true when fn returned normally.
bool as_user(const std::function<void()>& fn)
{
    if (::geteuid() != 0) {
        fn();
        return true;
    }
    // Dropping root cannot be undone within a process, so it happens in a child. The parent keeps
    // its rights and sees the outcome through the exit status and the files on disk.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change its group.
        // Exit status 3 makes the caller's result false.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        fn();
        ::_exit(0);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child killed by a signal has no exit status, so that is tested before the status is read.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST(TabRewrite, UnwritablePlacesKeepTheOriginal)
{
    tvt::TempDir t("tabs-ro");
    const auto& d = t.d;
    ::chmod(d.c_str(), 0755);
    // A read-only directory: no temporary file can be made beside it.
    fs::path ro = d / "ro";
    fs::create_directories(ro);
    fs::path p = ro / "SPECIES.spc";
    // The file has to be written before its directory loses write permission.
    tvt::write_file(p, "O3\t= IGNORE ;\n");
    ::chmod(ro.c_str(), 0555);
    // A read-only file in a directory anyone may write.
    fs::path rw = d / "rw";
    fs::create_directories(rw);
    ::chmod(rw.c_str(), 0777);
    // The directory's mode would permit replacing this file by a rename, so finding its tab intact
    // below shows that the file's own read-only mode is respected.
    fs::path q = rw / "REACTIONS.eqn";
    tvt::write_file(q, "{1.}\tA = B : k ;\n");
    ::chmod(q.c_str(), 0444);
    // True here means that both calls returned normally: a place that cannot be written is passed
    // over without an exception.
    EXPECT_TRUE(as_user([&] {
        rewrite_tabs(p.string());
        rewrite_tabs(q.string());
    }));
    EXPECT_EQ(tvt::read_file(p), "O3\t= IGNORE ;\n");
    EXPECT_EQ(tvt::read_file(q), "{1.}\tA = B : k ;\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(rw), fs::directory_iterator()), 1); // no temporary left
    ::chmod(ro.c_str(), 0755);
}
