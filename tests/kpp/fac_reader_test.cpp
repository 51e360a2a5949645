// The FACSIMILE reader on a fixture with every construct of the MCM's export,
// its rate constants against values computed by hand and against its KPP
// conversion, its skeletal file read back, and bad input with file and line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "kinetics/rate_program.hpp"
#include "kpp/fac_reader.hpp"
#include "kpp/read_mechanism.hpp"
#include "skeletal/kpp_convert.hpp"
#include "skeletal/skeletal_fac.hpp"
#include "tvt/support.hpp"
#include "util/stop.hpp"

namespace {

using namespace tv::kpp;

// Exercises the FACSIMILE reader end to end: text goes through read_fac or read_fac_text, and the
// resulting mechanism is inspected directly, compiled into rate constants, or written out as KPP
// or as a skeletal file and read again. Small helpers turn diagnostics and reactions into strings,
// so whole results are compared exactly. The tests share no mutable state and can run in any
// order. Several of them address species and reactions of the fixture by zero-based position, so
// inserting or reordering entries in small.fac shifts what those indices mean.
const std::string small = std::string(TAMVORO_FIXTURES) + "/fac/small.fac";

// Comparing the returned list as a whole pins severity, position, wording, order and count, so an
// extra message fails a test just as a missing one does. An empty list means that nothing was
// reported, not even a warning.
std::vector<std::string> messages(const tv::Diagnostics& ds)
{
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(tv::format_diagnostic(d));
    return out;
}

// `%g` prints a whole coefficient without decimals, 2.0 as `2`, and keeps six significant digits.
// Coefficients that differ only beyond the sixth digit would therefore compare equal.
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Resolves species indices to names, so reactions of two mechanisms can be compared even if their
// species were numbered differently. Reactants are joined by ` + `, products only by blanks: a
// reaction with 2 HO2 on the left and H2O2 on the right gives `2 HO2 = 1 H2O2`, and one without
// products ends in ` =`.
std::string equation(const KppMechanism& m, const KppReaction& r)
{
    auto name = [&](int s) { return m.species[static_cast<std::size_t>(s)].name; };
    std::string out;
    for (auto& [s, p] : r.reactants) out += (out.empty() ? "" : " + ") + std::to_string(p) + " " + name(s);
    out += " =";
    for (auto& [s, c] : r.products) out += " " + number(c) + " " + name(s);
    return out;
}

// Every rate constant at the standard condition, RO2 = 1e8, noon.
struct Rates {
    std::vector<double> k;
    tv::kin::Environment env;
    double j4 = 0;
};

// Compiles the mechanism against the built-in definitions and evaluates it once. An unexpected
// diagnostic is recorded as a failure here but does not stop the caller, which still gets a result
// to compare.
Rates rates_of(const KppMechanism& m)
{
    tv::Diagnostics ds;
    const tv::kin::RateProgram p = tv::kin::compile_rates(m, {tv::kin::load_definitions(tv::kin::builtin_mcm331)}, ds);
    EXPECT_EQ(messages(ds), std::vector<std::string>{});
    tv::kin::RateWorkspace w(p);
    Rates r;
    r.k.assign(p.reactions(), 0.0);
    tv::kin::rate_constants(p, tv::kin::Conditions{}, 43200.0, 1e8, w, r.k);
    // The environment and the J(4) slot are read from the workspace, so these copies have to come
    // after rate_constants has filled it. The expected values are then built from the same
    // temperature and densities as the computed ones.
    r.env = w.env;
    r.j4 = w.slots[static_cast<std::size_t>(p.slot_of_j(4))];
    return r;
}

TEST(FacReader, ReadsEveryConstructOfTheExport)
{
    const KppReadResult r = read_fac(small);
    const KppMechanism& m = r.mechanism;
    EXPECT_EQ(messages(r.diagnostics), std::vector<std::string>{});
    std::vector<std::string> names;
    for (const KppSpecies& s : m.species) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"O", "O3", "NO", "NO2", "OH", "HO2", "H2O2", "CH4", "CH3O2", "CH3O",
                                               "HCHO", "CO", "CH3OOH"}));
    EXPECT_EQ(m.species[7].line, 9); // the VARIABLE list's second line
    ASSERT_EQ(m.reactions.size(), 17u);
    EXPECT_EQ(m.reactions[3].rate, "J(4)");
    // The stored rate is held in the notation the KPP side uses, `**` for powers and round
    // brackets for J. Numbers keep their D exponents.
    EXPECT_EQ(m.reactions[0].rate, "5.6D-34*N2*(TEMP/300)**-2.6*O2");
    EXPECT_EQ(m.reactions[0].line, 33);
    // Columns count from 1: `%` is column 1, the blank column 2, and the rate starts at column 3.
    EXPECT_EQ(m.reactions[0].rate_column, 3);
    EXPECT_EQ(equation(m, m.reactions[2]), "1 O + 1 NO = 1 NO2");
    EXPECT_EQ(equation(m, m.reactions[12]), "1 HCHO = 1 CO 2 HO2");
    EXPECT_EQ(equation(m, m.reactions[13]), "2 HO2 = 1 H2O2");
    EXPECT_EQ(equation(m, m.reactions[15]), "1 OH + 1 HO2 ="); // `= ;`
    EXPECT_TRUE(m.has_ro2);
    EXPECT_EQ(m.ro2, std::vector<std::string>{"CH3O2"});
    EXPECT_EQ(m.ro2_line, 29);
    // The chunks give the file back.
    std::string back;
    for (const KppChunk& c : m.chunks) back += c.text;
    EXPECT_EQ(back, tvt::read_file(small));
    // A reaction points at its chunk by index, and the chunk includes the closing newline.
    EXPECT_EQ(m.chunks[static_cast<std::size_t>(m.reactions[2].chunk)].text, "% KMT01 : O + NO = NO2 ;\n");
    // Species without a VARIABLE list: declared where a reaction first names them.
    const KppReadResult bare = read_fac_text("b.fac", "% 1.0 : A + B = C ;\n% J<1> : C = A ;\n");
    EXPECT_EQ(messages(bare.diagnostics), std::vector<std::string>{});
    ASSERT_EQ(bare.mechanism.species.size(), 3u);
    EXPECT_EQ(bare.mechanism.species[2].name, "C");
    EXPECT_FALSE(bare.mechanism.has_ro2);
}

TEST(FacReader, RateConstantsAsComputedByHand)
{
    const Rates r = rates_of(read_fac(small).mechanism);
    const double t = r.env.temperature, m = r.env.m, o2 = r.env.o2, n2 = r.env.n2, h2o = r.env.h2o;
    // The tolerance is relative, because the constants span many orders of magnitude and an
    // absolute one would let the tiny ones pass unchecked. An expected value of zero would demand
    // an exact match.
    auto near = [](double got, double want) { EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)); };
    near(r.k[0], 5.6e-34 * n2 * std::pow(t / 300, -2.6) * o2);
    // KMT01: the Troe form of the complex block, `@` for powers.
    const double k10 = 1.0e-31 * m * std::pow(t / 300, -1.6), k1i = 5.0e-11 * std::pow(t / 300, -0.3);
    // Width of the broadening curve for a centre factor of 0.85: log10(0.85) is about -0.0706, so
    // nc is about 0.75 + 0.0896 = 0.84. When k10 equals k1i the inner logarithm is zero and f is
    // 0.85 itself.
    const double nc = 0.75 - 1.27 * std::log10(0.85);
    const double f = std::pow(10.0, std::log10(0.85) / (1 + std::pow(std::log10(k10 / k1i) / nc, 2)));
    near(r.k[2], k10 * k1i * f / (k10 + k1i));
    EXPECT_EQ(r.k[3], r.j4); // J<4> is the definitions' J(4)
    // Without this, the equality above would also hold if both values were zero.
    EXPECT_GT(r.j4, 0.0);
    // The 1e8 is the RO2 sum that rates_of passes in, so this reaction shows that the sum reaches
    // a rate expression.
    near(r.k[9], 1.03e-13 * std::exp(365 / t) * 0.5 * 1e8);
    near(r.k[13], 2.2e-13 * (1 + 1.40e-21 * std::exp(2200 / t) * h2o) * std::exp(600 / t));
    near(r.k[16], 1.44e-13 * (1 + m / 4.2e19));
}

// Takes the mechanism through the KPP writer and the KPP reader and expects the same species
// count, equations, RO2 members and rates. Tags are the reaction's position counted from 1, so
// index 0 becomes `1`.
TEST(FacReader, KppConversionGivesTheSameMechanismAndRates)
{
    const KppMechanism fac = read_fac(small).mechanism;
    const std::string text = tv::skeletal::kpp_file_of(fac, "Converted for the test");
    const KppReadResult kpp = read_kpp_text("small.kpp", text);
    EXPECT_EQ(messages(kpp.diagnostics), std::vector<std::string>{});
    // Both sizes are asserted before the loop, which indexes the two reaction lists in step. The
    // species count also shows that the PROD written for an empty right side does not come back as
    // a species.
    ASSERT_EQ(kpp.mechanism.species.size(), fac.species.size());
    ASSERT_EQ(kpp.mechanism.reactions.size(), fac.reactions.size());
    for (std::size_t i = 0; i < fac.reactions.size(); ++i) {
        EXPECT_EQ(equation(kpp.mechanism, kpp.mechanism.reactions[i]), equation(fac, fac.reactions[i])) << i;
        EXPECT_EQ(kpp.mechanism.reactions[i].tag, std::to_string(i + 1));
    }
    EXPECT_EQ(kpp.mechanism.ro2, fac.ro2);
    // Compared bit for bit, without a tolerance: the conversion may not reorder operations or
    // round a constant in a way that changes the last digit.
    EXPECT_EQ(rates_of(kpp.mechanism).k, rates_of(fac).k);
    // KPP's dummy product for the empty side, which KPP itself requires.
    EXPECT_NE(text.find("<16> OH + HO2 = PROD : 4.8D-11*EXP(250/TEMP) ;\n"), std::string::npos);
}

// Writes a reduced mechanism and reads it back twice: first with the RO2 member CH3O2 kept, then
// with it removed. The species and reaction masks run parallel to the mechanism's own lists, 1 for
// keep and 0 for drop.
TEST(FacReader, SkeletalFileReadsBack)
{
    const KppMechanism m = read_fac(small).mechanism;
    // Keep the NOx-O3 cycle, CH4's first steps and CH3O2 + NO.
    const std::set<std::string> kept = {"O", "O3", "NO", "NO2", "OH", "CH4", "CH3O2", "CH3O"};
    std::vector<char> sp, rx;
    for (const KppSpecies& s : m.species) sp.push_back(kept.count(s.name) ? 1 : 0);
    for (const KppReaction& r : m.reactions) {
        // A reaction stays only if every species on both sides stays. OH + HO2, for example, goes
        // because HO2 is not in the kept set, although it has no products to check.
        bool all = true;
        for (auto& [s, p] : r.reactants) all = all && sp[static_cast<std::size_t>(s)];
        for (auto& [s, c] : r.products) all = all && sp[static_cast<std::size_t>(s)];
        rx.push_back(all ? 1 : 0);
    }
    tv::skeletal::SkeletalHeader h;
    h.version = "0.2.0";
    h.method = "DRGEP";
    h.targets = {{"O3", 0.01}};
    h.date = "2024-05-06T07:08:09Z";
    const tv::skeletal::SkeletalResult res = tv::skeletal::write_skeletal_any(m, sp, rx, h, true);
    EXPECT_EQ(messages(res.warnings), std::vector<std::string>{});
    ASSERT_EQ(res.files.size(), 1u);
    // The form of the output follows the mechanism that was read, here a FACSIMILE one.
    EXPECT_EQ(res.files[0].name, "skeletal.fac");
    const std::string& text = res.files[0].text;
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "* Skeletal mechanism written by tamvoro 0.2.0 ;\n");
    // Removed names are taken out of the list while its line break stays, so CH4 is still on the
    // second line.
    EXPECT_NE(text.find("\nVARIABLE\n O O3 NO NO2 OH \n CH4 CH3O2 CH3O ;\n"), std::string::npos);
    EXPECT_NE(text.find("\nKMT01 = (K10*K1I)*F1/(K10+K1I) ;\n"), std::string::npos); // kept lines as they are

    const KppReadResult back = read_fac_text("skeletal.fac", text);
    EXPECT_EQ(messages(back.diagnostics), std::vector<std::string>{});
    std::vector<std::string> names;
    for (const KppSpecies& s : back.mechanism.species) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"O", "O3", "NO", "NO2", "OH", "CH4", "CH3O2", "CH3O"}));
    std::vector<std::string> eqs, want;
    for (const KppReaction& r : back.mechanism.reactions) eqs.push_back(r.rate + " : " + equation(back.mechanism, r));
    // The expected list is built from the original mechanism through the mask, so the check covers
    // the order of the kept reactions as well as their rates and equations.
    for (std::size_t i = 0; i < m.reactions.size(); ++i)
        if (rx[i]) want.push_back(m.reactions[i].rate + " : " + equation(m, m.reactions[i]));
    EXPECT_EQ(eqs, want);
    EXPECT_EQ(back.mechanism.ro2, std::vector<std::string>{"CH3O2"});

    // With CH3O2 gone, the sum is cut down to nothing, in FACSIMILE's form.
    sp[8] = 0;
    // No kept reaction may mention a removed species. This loop looks at reactants only, so the
    // reaction that forms CH3O2 is cleared by hand after it.
    for (std::size_t i = 0; i < m.reactions.size(); ++i)
        for (auto& [s, p] : m.reactions[i].reactants)
            if (s == 8) rx[i] = 0;
    rx[6] = 0; // CH4 + OH = CH3O2
    const tv::skeletal::SkeletalResult cut = tv::skeletal::write_skeletal_fac(m, sp, rx, h, false);
    EXPECT_EQ(messages(cut.warnings), std::vector<std::string>{});
    EXPECT_EQ(cut.removed_ro2, std::vector<std::string>{"CH3O2"});
    ASSERT_EQ(cut.files.size(), 1u);
    EXPECT_NE(cut.files[0].text.find("\nRO2 = ;\n"), std::string::npos);
    const KppReadResult back2 = read_fac_text("skeletal.fac", cut.files[0].text);
    EXPECT_EQ(messages(back2.diagnostics), std::vector<std::string>{});
    // An empty sum is not the same as no sum: has_ro2 stays true while the member list is empty,
    // whereas a file without any RO2 statement gives false.
    EXPECT_TRUE(back2.mechanism.has_ro2);
    EXPECT_TRUE(back2.mechanism.ro2.empty());
}

TEST(FacReader, BadInputNamesFileAndLine)
{
    // Faults of a whole statement, such as a missing `;`, `:` or `=`, are placed at its first
    // column, while faults of a term point at the term. In `% 1.0 : A + = B ;` the missing term is
    // reported at column 13, where the `=` stands. Inputs that can still be read give a warning,
    // the others an error.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"% 1.0 : A = B\n% 2.0 : B = A ;\n", {"error: x.fac:1:1: reaction without `;`"}},
        {"% 1.0 A = B ;\n", {"error: x.fac:1:1: reaction without `:` between its rate and its equation"}},
        {"% 1.0 : A B ;\n", {"error: x.fac:1:1: reaction without `=` between its reactants and products"}},
        {"%  : A = B ;\n", {"error: x.fac:1:1: reaction without a rate before its `:`"}},
        {"% 1.0 : A + = B ;\n", {"error: x.fac:1:13: empty term in the reaction's left side"}},
        {"% 1.0 : 2.5 A = B ;\n", {"error: x.fac:1:9: reactant coefficient `2.5` is not a positive integer"}},
        {"% 1.0 : A = B-C ;\n", {"error: x.fac:1:13: `B-C` is not a species term"}},
        {"VARIABLE A 1B ;\n", {"error: x.fac:1:12: `1B` is not a species name"}},
        {"VARIABLE A\n% 1.0 : A = A ;\n", {"error: x.fac:1:1: VARIABLE list without `;`"}},
        {"VARIABLE A A ;\n% 1.0 : A = A ;\n",
         {"warning: x.fac:1:12: species A declared again (first at x.fac:1); the first declaration stands"}},
        {"VARIABLE A ;\n% 1.0 : A = B ;\n",
         {"warning: x.fac:2:13: species B is not in the VARIABLE list; it is declared here"}},
        {"K1 = 2.0\n% K1 : A = B ;\n", {"error: x.fac:1:1: K1 = ... without `;`"}},
        {"PARAMETER K1 ;\n",
         {"error: x.fac:1:1: `PARAMETER K1` is not a statement of a FACSIMILE mechanism (a `* "
          "comment ;`, VARIABLE, `NAME = ... ;` or `% rate : equation ;`)"}},
        {"RO2 = A + + B ;\n% 1.0 : A = B ;\n",
         {"error: x.fac:1:11: the RO2 sum is not of the form RO2 = A + B + ... ;"}},
        {"RO2 = A + C ;\n% 1.0 : A = B ;\n",
         {"error: x.fac:1:11: the RO2 sum names C, which the mechanism does not declare"}},
        {"RO2 = A ;\nRO2 = B ;\n% 1.0 : A = B ;\n",
         {"warning: x.fac:2:1: a second RO2 sum replaces the one of x.fac:1"}},
        {"* a comment without its end\n% 1.0 : A = B ;\n",
         {"warning: x.fac:1:1: this comment runs on to the `;` of line 2 and takes in the reaction of line 2; end "
          "the comment with `;`"}},
        {"% 1.0 : A = B ;\n* the last comment\n",
         {"warning: x.fac:2:1: comment without `;`: the rest of the file is read as a comment"}},
    };
    // Each input has to yield exactly its one message, so a first fault may not set off follow-up
    // reports. The input is printed on failure to tell the cases apart.
    for (const auto& [text, want] : cases) EXPECT_EQ(messages(read_fac_text("x.fac", text).diagnostics), want) << text;

    // Rate definitions and rates compile at their own line and column.
    const KppReadResult r = read_fac_text("x.fac", "* ;\nK0 = 3.0 ; K1 = K0*KX ;\n% K1*J<99> : A = B ;\n");
    tv::Diagnostics ds;
    (void)tv::kin::compile_rates(r.mechanism, {tv::kin::load_definitions(tv::kin::builtin_mcm331)}, ds);
    EXPECT_EQ(messages(ds), (std::vector<std::string>{"error: x.fac:2:20: KX is used before any definition sets it",
                                                      "error: x.fac:3:6: J(99) is not set by any definition"}));
}

// The MCM's citation block, as every export of the website has it: some of
// its comment lines hold a `;` of their own. A statement after a comment's
// `;` on the same line is still read.
TEST(FacReader, CommentsWithASemicolonInside)
{
    // In the second line the text after `1997;` is prose and has to be skipped up to the end of
    // the line. In the last three the text after `;` is a definition, a VARIABLE list and a
    // reaction, and has to be read.
    const std::string text = "* The reference should be: (Jenkin et al., Atmos. Environ., 31, 81,  * ;\n"
                             "* 1997; Saunders et al., Atmos. Chem. Phys., 3, 161, 2003), for      * ;\n"
                             "* note ; K1 = 2.0D-12 ;\n"
                             "* note ; VARIABLE A B ;\n"
                             "* last ; % K1 : A = B ;\n";
    const KppReadResult r = read_fac_text("x.fac", text);
    EXPECT_EQ(messages(r.diagnostics), std::vector<std::string>{});
    ASSERT_EQ(r.mechanism.species.size(), 2u);
    ASSERT_EQ(r.mechanism.reactions.size(), 1u);
    tv::Diagnostics ds;
    const tv::kin::RateProgram p =
        tv::kin::compile_rates(r.mechanism, {tv::kin::load_definitions(tv::kin::builtin_mcm331)}, ds);
    EXPECT_EQ(messages(ds), std::vector<std::string>{});
    tv::kin::RateWorkspace w(p);
    std::vector<double> k(p.reactions(), 0.0);
    tv::kin::rate_constants(p, tv::kin::Conditions{}, 43200.0, 0.0, w, k);
    // The value can only come from the K1 definition that follows a comment on its line, so this
    // shows that the definition was read and not skipped.
    EXPECT_DOUBLE_EQ(k[0], 2.0e-12);
}

TEST(FacReader, FormsAreNotMixed)
{
    // The test creates neither file, and the error expected is about mixing the forms, not about
    // opening a.kpp. The capital extension must count as FACSIMILE too, and FAIL is reached only
    // if nothing is thrown.
    try {
        (void)read_mechanism_files({"a.kpp", "b.FAC"});
        FAIL();
    } catch (const tv::FileError& e) {
        EXPECT_EQ(e.file, "b.FAC");
        EXPECT_EQ(e.reason,
                  "a FACSIMILE file cannot be read together with KPP files (a.kpp); give the mechanism in one form");
    }
    EXPECT_TRUE(is_fac_file("x/Y.FAC"));
    EXPECT_FALSE(is_fac_file("fac"));
}

} // namespace

// What both readers leave to the mechanism builder they share is said the
// same from either form: each pair below puts the mistake at the same line
// and column of a file of the same name.
TEST(FacReader, SharedFindingsSayTheSameAsTheKppReader)
{
    struct Case {
        const char* kpp;
        const char* fac;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"#DEFVAR\nA = IGNORE ;\nA = IGNORE ;\n",
         "VARIABLE\nA\nA ;\n",
         {"warning: m:3:1: species A declared again (first at m:2); the first declaration stands"}},
        {"#DEFVAR\n1A = IGNORE ;\n", "VARIABLE\n1A ;\n", {"error: m:2:1: `1A` is not a species name"}},
        {"#DEFVAR\nA = IGNORE ;\n#EQUATIONS\n<1>   2.5 A = A : 1.0 ;\n",
         "VARIABLE\nA ;\n\n% 1 : 2.5 A = A ;\n",
         {"error: m:4:7: reactant coefficient `2.5` is not a positive integer"}},
        {"#DEFVAR\nA = IGNORE ;\n#EQUATIONS\n<1>   A-B = A : 1.0 ;\n",
         "VARIABLE\nA ;\n\n% 1 : A-B = A ;\n",
         {"error: m:4:7: `A-B` is not a species term"}},
        {"#INLINE F90_RCONST\nRO2 = C(ind_Z)\n#ENDINLINE\n",
         "\nRO2 =       Z ;\n",
         {"error: m:2:13: the RO2 sum names Z, which the mechanism does not declare"}},
    };
    // Both texts are read under the name `m`, which has no extension, so the function called
    // decides the form and the file name in the messages is the same.
    for (const Case& c : cases) {
        EXPECT_EQ(messages(read_kpp_text("m", c.kpp).diagnostics), c.want) << c.kpp;
        EXPECT_EQ(messages(read_fac_text("m", c.fac).diagnostics), c.want) << c.fac;
    }
}
