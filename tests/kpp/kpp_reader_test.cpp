// The KPP reader on each export form (fixtures written in that form), on the
// shipped example's files and the MCM isoprene export, and on bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "kpp/kpp_reader.hpp"
#include "tvt/support.hpp"
#include "util/stop.hpp"

namespace {

using namespace tv::kpp;

// Ends in a slash, so a fixture's name is appended as is. The tests repeat the same concatenation
// inside expected messages, since a diagnostic shows the path as it was passed to the reader.
const std::string fx = std::string(TAMVORO_FIXTURES) + "/kpp/";

// Comparing the whole formatted list checks severity, position, wording, number and order of the
// diagnostics in one go; an extra message fails a test just as a missing one does.
std::vector<std::string> messages(const tv::Diagnostics& ds)
{
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(tv::format_diagnostic(d));
    return out;
}

// name -> power / coefficient, for readable expectations.
std::map<std::string, double> side(const KppMechanism& m, const KppReaction& r, bool lhs)
{
    // Entries are assigned, not summed, so a species listed twice on one side would show its last
    // value. That is what makes `A + A` a real check: it gives A = 2 here if the reader itself has
    // merged the two terms.
    std::map<std::string, double> out;
    if (lhs)
        for (auto& [s, p] : r.reactants) out[m.species[static_cast<std::size_t>(s)].name] = p;
    else
        for (auto& [s, c] : r.products) out[m.species[static_cast<std::size_t>(s)].name] = c;
    return out;
}

// Each file's chunks, concatenated, give the file back byte for byte.
void expect_round_trip(const KppMechanism& m)
{
    std::vector<std::string> back(m.files.size());
    // Chunks are appended by file index, so chunks of an including file and its included file may
    // alternate in m.chunks; what has to hold is their order within one file. Text lost, doubled
    // or altered by the reader makes the comparison below fail.
    for (const KppChunk& c : m.chunks) back[static_cast<std::size_t>(c.file)] += c.text;
    for (std::size_t f = 0; f < m.files.size(); ++f) EXPECT_EQ(back[f], tvt::read_file(m.files[f])) << m.files[f];
}

// x.kpp is just the name shown in messages and need not exist on disk. expect_round_trip reads the
// named files again, so it does not suit a mechanism made this way.
KppReadResult text(const std::string& t) { return read_kpp_text("x.kpp", t); }

TEST(KppReader, McmCurrentExport)
{
    KppReadResult r = read_kpp(fx + "mcm_current.kpp");
    const KppMechanism& m = r.mechanism;
    // The skipped declaration is a warning and leaves no entry behind: the 12 species below do not
    // include a nameless one, and reading goes on to the equations.
    EXPECT_EQ(
        messages(r.diagnostics),
        std::vector<std::string>{"warning: " + fx + "mcm_current.kpp:22:2: declaration with an empty name skipped"});
    ASSERT_EQ(m.species.size(), 12u);
    EXPECT_EQ(m.species[0].name, "H2O");
    EXPECT_EQ(m.species[0].line, 10);
    EXPECT_FALSE(m.species[0].fixed);
    ASSERT_EQ(m.reactions.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // The tag is stored without its angle brackets, and tag_form remembers which brackets they
        // were. The ten equations stand on consecutive lines, 39 to 48, hence 39 + i.
        EXPECT_EQ(m.reactions[i].tag, std::to_string(i + 1));
        EXPECT_EQ(m.reactions[i].tag_form, TagForm::angle);
        EXPECT_EQ(m.reactions[i].line, static_cast<int>(39 + i));
    }
    const KppReaction& r1 = m.reactions[0];
    // The rate is kept as text exactly as written, neither evaluated nor respaced. Lines and
    // columns count from 1.
    EXPECT_EQ(r1.rate, "5.6E-34*N2*(TEMP/300.)**(-2.6)*O2+6.0E-34*O2*(TEMP/300.)**(-2.6)*O2");
    EXPECT_EQ(r1.rate_column, 14);
    EXPECT_EQ(side(m, m.reactions[1], true), (std::map<std::string, double>{{"O", 1}, {"O3", 1}}));
    // PROD and hv are KPP's dummy names. They never become species, so a reaction that yields just
    // PROD has an empty product list, and NO2 + hv has NO2 as its one reactant.
    EXPECT_TRUE(m.reactions[1].products.empty());                                          // PROD
    EXPECT_EQ(side(m, m.reactions[4], true), (std::map<std::string, double>{{"NO2", 1}})); // hv
    EXPECT_EQ(side(m, m.reactions[9], false), (std::map<std::string, double>{{"CO", 1}, {"HO2", 2}}));
    EXPECT_TRUE(m.has_ro2);
    EXPECT_EQ(m.ro2, (std::vector<std::string>{"CH3O2", "CH3CO3"}));
    EXPECT_EQ(m.ro2_line, 33);
    ASSERT_EQ(m.inlines.size(), 2u);
    EXPECT_EQ(m.inlines[0].language_kind, "F90_RCONST_USE");
    // The body of an inline block is kept byte for byte, with its indentation and last newline but
    // without the #INLINE and #ENDINLINE lines. For the second block `line` is 29, where the
    // directive stands, and `text_line` is 30, where the body starts.
    EXPECT_EQ(m.inlines[0].text, "  ! Use statment to be inlined into Update_RCONST\n  USE constants_mcm\n");
    EXPECT_EQ(m.inlines[1].language_kind, "F90_RCONST");
    EXPECT_EQ(m.inlines[1].line, 29);
    EXPECT_EQ(m.inlines[1].text_line, 30);
    EXPECT_NE(m.inlines[1].text.find("CALL define_constants_mcm"), std::string::npos);
    expect_round_trip(m);
    // Each reaction's chunk is its whole line.
    EXPECT_EQ(m.chunks[static_cast<std::size_t>(m.reactions[2].chunk)].text, "<3> NO + O = NO2 : KMT01 ;\n");
}

TEST(KppReader, McmOlderExport)
{
    KppReadResult r = read_kpp(fx + "mcm_old.kpp");
    const KppMechanism& m = r.mechanism;
    // The text after << is evaluated when the check fails, and then there is a first diagnostic to
    // print; on success diagnostics[0] is not touched.
    EXPECT_TRUE(r.diagnostics.empty()) << tv::format_diagnostic(r.diagnostics[0]);
    ASSERT_EQ(m.reactions.size(), 8u);
    // Braces also enclose comments in KPP, so the reader has to tell a tag such as {1.} from a
    // comment. The full stop stays part of the tag, unlike the angle form's plain "1".
    EXPECT_EQ(m.reactions[0].tag, "1.");
    EXPECT_EQ(m.reactions[0].tag_form, TagForm::brace);
    EXPECT_TRUE(m.reactions[1].products.empty());
    EXPECT_TRUE(m.reactions[7].products.empty());
    EXPECT_EQ(m.reactions[7].rate, "J(11)");
    EXPECT_EQ(m.ro2, std::vector<std::string>{"CH3O2"});
    EXPECT_EQ(m.ro2_line, 19);
    expect_round_trip(m);
}

TEST(KppReader, KppExamplesStyleWithIncludes)
{
    KppReadResult r = read_kpp(fx + "kpp_example.kpp");
    const KppMechanism& m = r.mechanism;
    EXPECT_TRUE(r.diagnostics.empty()) << tv::format_diagnostic(r.diagnostics[0]);
    // The top file comes first, then the included files in the order they are read. Species and
    // reactions carry the name of the file they stand in and a line counted within that file.
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_EQ(m.files[1], fx + "kpp_example.spc");
    ASSERT_EQ(m.species.size(), 7u);
    EXPECT_EQ(m.species[3].name, "NO");
    EXPECT_EQ(m.species[3].line, 4);
    EXPECT_TRUE(m.species[5].fixed);
    EXPECT_EQ(m.species[6].name, "O2");
    ASSERT_EQ(m.reactions.size(), 11u);
    EXPECT_EQ(m.reactions[0].tag, "R1");
    // A number may touch the species name: 2O is two O, while O2, which starts with a letter, is
    // one species. Products may have fractions, such as the 0.5 O2 of the last reaction; reactants
    // may not.
    EXPECT_EQ(side(m, m.reactions[0], false), (std::map<std::string, double>{{"O", 2}}));  // glued 2O
    EXPECT_EQ(side(m, m.reactions[6], false), (std::map<std::string, double>{{"O2", 2}})); // apart
    EXPECT_EQ(side(m, m.reactions[10], true), (std::map<std::string, double>{{"NO2", 1}, {"O", 1}, {"M", 1}}));
    EXPECT_EQ(side(m, m.reactions[10], false), (std::map<std::string, double>{{"NO", 2}, {"O2", 0.5}}));
    EXPECT_EQ(m.reactions[10].file, fx + "kpp_example.eqn");
    EXPECT_EQ(m.reactions[10].line, 12);
    expect_round_trip(m);
}

TEST(KppReader, LabelFormInTwoFiles)
{
    // No file includes the other here. The two are read as one mechanism, so the equations of the
    // second find the species declared in the first.
    KppReadResult r = read_kpp_files({fx + "label_form.spc", fx + "label_form.eqn"});
    const KppMechanism& m = r.mechanism;
    EXPECT_TRUE(r.diagnostics.empty()) << tv::format_diagnostic(r.diagnostics[0]);
    ASSERT_EQ(m.species.size(), 7u); // O2 N2 M from the first line, then the four
    EXPECT_TRUE(m.species[0].fixed);
    EXPECT_TRUE(m.species[0].from_comment);
    EXPECT_EQ(m.species[2].name, "M");
    ASSERT_EQ(m.reactions.size(), 5u);
    EXPECT_EQ(m.reactions[3].tag, "4.");
    EXPECT_EQ(side(m, m.reactions[3], true), (std::map<std::string, double>{{"NO", 2}}));
    EXPECT_EQ(side(m, m.reactions[3], false), (std::map<std::string, double>{{"NO2", 2}}));
    expect_round_trip(m);
}

TEST(KppReader, ShippedExample)
{
    const std::string in = std::string(TAMVORO_EXAMPLE) + "/input/";
    KppReadResult r = read_kpp_files({in + "SPECIES.spc", in + "REACTIONS.eqn"});
    EXPECT_EQ(messages(r.diagnostics), std::vector<std::string>{});
    int eqs = 0, decls = 0;
    // The expected counts come from a plain scan of the files, so they follow the example when it
    // changes. The scan relies on one declaration a line, and on an equation starting with its
    // brace tag and having its colon on the same line; a brace comment with a colon at the start
    // of a line would be counted too.
    for (const std::string& l : tvt::lines_of(tvt::read_file(in + "REACTIONS.eqn")))
        if (!l.empty() && l[0] == '{' && l.find(':') != std::string::npos) ++eqs;
    for (const std::string& l : tvt::lines_of(tvt::read_file(in + "SPECIES.spc")))
        if (l.find("= IGNORE") != std::string::npos) ++decls;
    ASSERT_EQ(static_cast<int>(r.mechanism.reactions.size()), eqs);
    // Without this, a scan that matched nothing and a reader that returned nothing would agree at
    // 0.
    ASSERT_GT(eqs, 0);
    EXPECT_EQ(static_cast<int>(r.mechanism.species.size()), decls);
    EXPECT_EQ(r.mechanism.reactions[0].tag, "1.");
    EXPECT_EQ(r.mechanism.reactions.back().tag, "1870.");
    expect_round_trip(r.mechanism);
}

TEST(KppReader, McmIsopreneExport)
{
    // The export is optional on a machine: where it is absent the test is reported as skipped, not
    // failed.
    if (!std::filesystem::exists(TAMVORO_ISOPRENE)) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    KppReadResult r = read_kpp(TAMVORO_ISOPRENE);
    const KppMechanism& m = r.mechanism;
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(m.species.size(), 611u);
    EXPECT_EQ(m.reactions.size(), 1944u);
    EXPECT_EQ(m.ro2.size(), 117u);
    EXPECT_EQ(m.ro2.back(), "C537O2");
    EXPECT_EQ(m.reactions.back().tag, "1944");
    int hv = 0;
    // Counts reactions, not photolysis terms: a rate with two J( in it adds one.
    for (const KppReaction& rx : m.reactions)
        if (rx.rate.find("J(") != std::string::npos) ++hv;
    EXPECT_EQ(hv, 292);
    expect_round_trip(m);
}

TEST(KppReader, EquationForms)
{
    KppReadResult r = text("#DEFVAR\nA = IGNORE; B = IGNORE;\nC = IGNORE;\n#EQUATIONS\n"
                           "A + B =\n   2.5E+1 C + 0.5D0 A\n : 1.0E-12 { a comment } *\n 2.0 ;\n"
                           "<t2> A + A + B = C : 1. ;\n"
                           "O = : 2. ;\n"
                           " = C : 3. ;\n"
                           "HV + a = prod : 4. ;\n");
    const KppMechanism& m = r.mechanism;
    // An undeclared species is an error but does not drop its equation, so all five are here,
    // including the ones naming O and a.
    ASSERT_EQ(m.reactions.size(), 5u);
    // The + in 2.5E+1 belongs to the exponent and does not separate terms: the coefficient is 25.
    // The Fortran exponent in 0.5D0 is read as well, giving 0.5.
    EXPECT_EQ(side(m, m.reactions[0], false), (std::map<std::string, double>{{"C", 25}, {"A", 0.5}}));
    EXPECT_EQ(m.reactions[0].rate_line, 7);
    // The comment is replaced by as many blanks as it had characters: 13 for `{ a comment }` plus
    // the blank on either side make the 15 before the *. Columns after a comment therefore stay
    // true to the file. The line break inside the rate is kept, the blank before the semicolon is
    // not.
    EXPECT_EQ(m.reactions[0].rate, "1.0E-12               *\n 2.0");
    EXPECT_EQ(side(m, m.reactions[1], true), (std::map<std::string, double>{{"A", 2}, {"B", 1}}));
    EXPECT_TRUE(m.reactions[3].reactants.empty()); // an emission
    // Species names are case-sensitive; hv and PROD are not.
    EXPECT_EQ(messages(r.diagnostics), (std::vector<std::string>{"error: x.kpp:10:1: undeclared species O",
                                                                 "error: x.kpp:12:6: undeclared species a"}));
}

TEST(KppReader, CommentsOfBothForms)
{
    KppReadResult r = text("// a line comment { not a brace\n{ a brace comment\n over lines // } #DEFVAR\n"
                           "#DEFVAR\nA = IGNORE ; // B = IGNORE ;\n{C = IGNORE;}\n");
    EXPECT_TRUE(r.diagnostics.empty());
    ASSERT_EQ(r.mechanism.species.size(), 1u);
    EXPECT_EQ(r.mechanism.species[0].line, 5);
}

TEST(KppReader, EveryErrorNamesFileLineAndColumn)
{
    KppReadResult r = text("#DEFVAR\nA = IGNORE ;\nBAD-NAME = IGNORE ;\n#EQUATIONS\n"
                           "<1> A = B : 1.0 ;\n"
                           "<2> A = A 1.0 ;\n"
                           "<3> 0.5 A = A : 1.0 ;\n"
                           "<4> 0 A = A : 1.0 ;\n"
                           "<5> A = A : 1.0\n"
                           "<6> A + = A : 1.0 ;\n"
                           "<7> A = A : ;\n"
                           "{ never closed\n");
    EXPECT_EQ(messages(r.diagnostics), (std::vector<std::string>{
                                           "error: x.kpp:12:1: unbalanced `{`: this comment is never closed",
                                           "error: x.kpp:3:1: `BAD-NAME` is not a species name",
                                           "error: x.kpp:6:1: equation without `:`",
                                           "error: x.kpp:7:5: reactant coefficient `0.5` is not a positive integer",
                                           "error: x.kpp:8:5: reactant coefficient `0` is not a positive integer",
                                           "error: x.kpp:9:1: equation without `;`",
                                           "error: x.kpp:10:9: empty term in the equation's left side",
                                           "error: x.kpp:11:1: equation without a rate expression",
                                           "error: x.kpp:5:9: undeclared species B",
                                       }));
    // The one left is <1>: it is well formed and merely names an undeclared species. The six
    // malformed equations are dropped.
    EXPECT_EQ(r.mechanism.reactions.size(), 1u);
}

TEST(KppReader, Includes)
{
    const tvt::TempDir tmp("kpp-include");
    const auto& dir = tmp.d;
    // `#INCLUDE atoms` gives no message although no such file exists here. The other names are
    // looked up relative to the including file. One that cannot be read is an error at its own
    // line, and the rest of main.kpp is still read, with its line numbers unshifted by the
    // included text.
    tvt::write_file(dir / "main.kpp",
                    "#INCLUDE atoms\n#INCLUDE sub/spc.kpp\n#INCLUDE nothere.kpp\n#EQUATIONS\nA = B : 1. ;\n");
    tvt::write_file(dir / "sub/spc.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n");
    KppReadResult r = read_kpp((dir / "main.kpp").string());
    const std::string mk = (dir / "main.kpp").string();
    EXPECT_EQ(messages(r.diagnostics),
              std::vector<std::string>{
                  "error: " + mk +
                  ":3:1: cannot read the included file `nothere.kpp`: cannot open: No such file or directory"});
    ASSERT_EQ(r.mechanism.species.size(), 2u);
    EXPECT_EQ(r.mechanism.species[0].file, (dir / "sub/spc.kpp").string());
    EXPECT_EQ(r.mechanism.species[1].name, "B");
    ASSERT_EQ(r.mechanism.reactions.size(), 1u);
    EXPECT_EQ(r.mechanism.reactions[0].file, mk);
    EXPECT_EQ(r.mechanism.reactions[0].line, 5);
}

TEST(KppReader, CircularInclude)
{
    KppReadResult r = read_kpp(fx + "bad/circular_a.kpp");
    // The error stands at the #INCLUDE that closes the circle, in the second file, and names the
    // file as written there, not by its full path.
    EXPECT_EQ(
        messages(r.diagnostics),
        std::vector<std::string>{"error: " + fx + "bad/circular_b.kpp:3:1: circular #INCLUDE of `circular_a.kpp`"});
}

// A chain of includes as deep as allowed is read whole; one file more is an
// error at the #INCLUDE that goes beyond, not a cycle, and the files below it
// are not read.
TEST(KppReader, IncludeDepth)
{
    tvt::TempDir d("kpp-depth");
    // f1 includes f2 ... includes fN; each file declares one species.
    auto chain = [&](int n) {
        for (int i = 1; i <= n; ++i) {
            std::string t = "#DEFVAR\nS" + std::to_string(i) + " = IGNORE ;\n";
            if (i < n) t += "#INCLUDE f" + std::to_string(i + 1) + ".kpp\n";
            d.put("f" + std::to_string(i) + ".kpp", t);
        }
        return read_kpp((d.d / "f1.kpp").string());
    };
    const int limit = static_cast<int>(max_include_depth);
    KppReadResult ok = chain(limit);
    EXPECT_TRUE(ok.diagnostics.empty()) << messages(ok.diagnostics)[0];
    EXPECT_EQ(ok.mechanism.species.size(), max_include_depth);

    // Writes the same names again, so that f64 now includes f65. The species count stays at 64
    // because S65 is never reached. The expected message spells out 64 and f65, so a change of
    // max_include_depth has to be made there too.
    KppReadResult deep = chain(limit + 1);
    EXPECT_EQ(messages(deep.diagnostics),
              std::vector<std::string>{"error: " + (d.d / ("f" + std::to_string(limit) + ".kpp")).string() +
                                       ":3:1: #INCLUDE nested deeper than 64 files: `f65.kpp` is not read; include "
                                       "the files from fewer levels"});
    EXPECT_EQ(deep.mechanism.species.size(), max_include_depth);
}

// A FIFO or a device, as the mechanism or as an included file, is refused
// without being read (a FIFO with no writer would block the open or the
// read; /dev/zero never ends).
TEST(KppReader, FilesThatAreNotRegular)
{
    tvt::TempDir d("kpp-fifo");
    const std::string fifo = (d.d / "fifo.kpp").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& top : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(top);
        try {
            read_kpp(top);
            // ADD_FAILURE does not leave the test, so the second path is tried even when the first
            // was wrongly read.
            ADD_FAILURE() << "read";
        } catch (const tv::FileError& e) {
            EXPECT_EQ(e.file, top);
            EXPECT_EQ(e.reason, "is not a regular file");
        }
    }
    // The same refusal takes two forms: an exception for the top file, since nothing is left to
    // read, and a diagnostic for an included one, after which the declaration of A is still read.
    // An absolute path is not joined to the including file's directory.
    const std::string main = d.put("main.kpp", "#INCLUDE fifo.kpp\n#INCLUDE /dev/zero\n#DEFVAR\nA = IGNORE ;\n");
    KppReadResult r = read_kpp(main);
    EXPECT_EQ(messages(r.diagnostics),
              (std::vector<std::string>{
                  "error: " + main + ":1:1: cannot read the included file `fifo.kpp`: is not a regular file",
                  "error: " + main + ":2:1: cannot read the included file `/dev/zero`: is not a regular file"}));
    EXPECT_EQ(r.mechanism.species.size(), 1u);
}

TEST(KppReader, RO2SumErrors)
{
    KppReadResult r = text("#DEFVAR\nA = IGNORE ;\n#INLINE F90_RCONST\n  RO2 = C(ind_A) + &\n    C(ind_Z)\n"
                           "#ENDINLINE\n#EQUATIONS\nA = : 1. ;\n");
    EXPECT_EQ(messages(r.diagnostics),
              std::vector<std::string>{"error: x.kpp:5:11: the RO2 sum names Z, which the mechanism does not declare"});
    KppReadResult r2 = text("#INLINE F90_RCONST\n  RO2 = C(ind_A) * 2\n#ENDINLINE\n");
    EXPECT_EQ(messages(r2.diagnostics),
              std::vector<std::string>{"error: x.kpp:2:18: the RO2 sum is not of the form C(ind_X) + C(ind_Y) + ..."});
    // A sum of 0.0 is a valid RO2 without members: has_ro2 is true and the list empty, which is
    // different from a mechanism with no RO2 statement. The unclosed second block is reported at
    // its opening line.
    KppReadResult r3 = text("#INLINE F90_RCONST\n  RO2 = 0.0\n#ENDINLINE\n#INLINE F90_RCONST\n");
    EXPECT_TRUE(r3.mechanism.has_ro2);
    EXPECT_TRUE(r3.mechanism.ro2.empty());
    EXPECT_EQ(messages(r3.diagnostics),
              std::vector<std::string>{"error: x.kpp:4:1: #INLINE F90_RCONST without #ENDINLINE"});
}

TEST(KppReader, MissingTopFileIsAFileError)
{
    try {
        read_kpp(fx + "no_such.kpp");
        FAIL();
    } catch (const tv::FileError& e) {
        EXPECT_EQ(e.file, fx + "no_such.kpp");
        EXPECT_EQ(e.reason, "cannot open: No such file or directory");
    }
}

TEST(FortranStatements, ContinuationsCommentsAndSemicolons)
{
    auto st = fortran_statements("  A = 1 + & ! first\n    & 2\n! only a comment\nB = 3; C = 4\n\n  D = &\n\n 5\n");
    ASSERT_EQ(st.size(), 4u);
    EXPECT_EQ(st[0].text, "A = 1 +   2");
    EXPECT_EQ(st[0].line, 1);
    EXPECT_EQ(st[0].column, 3);
    EXPECT_EQ(st[0].pos[10], (std::pair<int, int>{2, 7}));
    EXPECT_EQ(st[1].text, "B = 3");
    EXPECT_EQ(st[2].text, "C = 4");
    EXPECT_EQ(st[2].pos[0], (std::pair<int, int>{4, 8}));
    // A blank line between a trailing & and its continuation does not end the statement.
    EXPECT_EQ(st[3].text, "D =  5");
}

} // namespace
