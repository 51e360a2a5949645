// KPP files as they are published: a KPP 2.x style file (ARR2, negative
// product coefficients, SUN, CFACTOR and #INITVALUES), a #MODEL pair, a file
// without declarations, an empty product side; their rate constants against
// values worked out by hand and their skeletal files read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "kinetics/check_kpp.hpp"
#include "kinetics/rate_program.hpp"
#include "kpp/kpp_reader.hpp"
#include "skeletal/skeletal_kpp.hpp"
#include "tvt/support.hpp"

namespace {

using namespace tv::kpp;

const std::string fx = std::string(TAMVORO_FIXTURES) + "/kpp/published/";

std::vector<std::string> messages(const tv::Diagnostics& ds)
{
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(tv::format_diagnostic(d));
    return out;
}

// Keyed by name and not by index, so the products of two mechanisms can be compared even if their
// species are numbered differently.
std::map<std::string, double> products(const KppMechanism& m, const KppReaction& r)
{
    std::map<std::string, double> out;
    for (auto& [s, c] : r.products) out[m.species[static_cast<std::size_t>(s)].name] = c;
    return out;
}

// Loads the definitions in the given order, compiles the mechanism's rates with them and evaluates
// at t seconds. On an error the result is empty and the reasons are in ds. The test for errors
// looks at the whole of ds, so one left over from an earlier call also gives an empty result;
// clear ds between calls that are meant to fail.
std::vector<double> rates_at(const KppMechanism& m, const std::vector<std::string>& defs, double t, tv::Diagnostics& ds)
{
    std::vector<tv::kin::DefinitionText> d;
    for (const std::string& s : defs) d.push_back(tv::kin::load_definitions(s));
    tv::kin::RateProgram p = tv::kin::compile_rates(m, d, ds);
    if (tv::has_error(ds)) return {};
    tv::kin::RateWorkspace w(p);
    // Starts at -1, which no rate here should be, so that a constant left unwritten is not
    // mistaken for a true 0 such as SUN at night.
    std::vector<double> k(p.reactions(), -1);
    tv::kin::Conditions c; // 298 K
    tv::kin::rate_constants(p, c, t, 1e8, w, k);
    return k;
}

// Every species and reaction kept: the skeletal files written to dir.
std::vector<std::string> write_all(const KppMechanism& m, const std::filesystem::path& dir)
{
    tv::skeletal::SkeletalHeader h;
    h.method = "DRGEP";
    h.date = "2024-01-01T00:00:00Z";
    // One flag for each species and each reaction, in the mechanism's order, with 1 to keep it.
    tv::skeletal::SkeletalResult res = tv::skeletal::write_skeletal(m, std::vector<char>(m.species.size(), 1),
                                                                    std::vector<char>(m.reactions.size(), 1), h, false);
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. Warnings are let through.
    EXPECT_FALSE(tv::has_error(res.warnings));
    std::vector<std::string> paths;
    // The paths keep the order of res.files. The tests take the first as the top file and read the
    // mechanism back from it.
    for (const auto& f : res.files) {
        tvt::write_file(dir / f.name, f.text);
        paths.push_back((dir / f.name).string());
    }
    return paths;
}

TEST(PublishedKpp, Kpp2StyleFileReadAndItsRates)
{
    KppReadResult r = read_kpp(fx + "kpp2_style.kpp");
    const KppMechanism& m = r.mechanism;
    ASSERT_EQ(messages(r.diagnostics), std::vector<std::string>{});
    ASSERT_EQ(m.reactions.size(), 7u);
    // The three spellings of a product taken away.
    using P = std::map<std::string, double>;
    // The file writes these as `- 0.11 PAR`, `+ -0.25 PAR` and `-0.11PAR`. Each ends up as a
    // negative coefficient on the product side; the species is not moved to the reactants.
    EXPECT_EQ(products(m, m.reactions[3]), (P{{"ALD2", 0.96}, {"PAR", -0.11}}));
    EXPECT_EQ(products(m, m.reactions[4]), (P{{"ALD2", 0.5}, {"PAR", -0.25}}));
    EXPECT_EQ(products(m, m.reactions[5]), (P{{"ROR", 0.87}, {"PAR", -0.11}}));
    // #INITVALUES.
    EXPECT_TRUE(m.has_cfactor);
    EXPECT_EQ(m.cfactor, 2.55e10);
    EXPECT_TRUE(m.has_all_spec);
    ASSERT_EQ(m.initial_values.size(), 3u);
    EXPECT_EQ(m.initial_values[1].name, "O3");
    EXPECT_EQ(m.initial_values[1].value, 30.0);

    // At 298 K, by hand: ARR2(1.8E-12, -1370) = 1.8e-12 exp(-1370/298);
    // SUN at 08:00 (x = -8/15) and at 19:00 (x = 14/15), 0 before sunrise.
    tv::Diagnostics ds;
    std::vector<double> k = rates_at(m, {"builtin:kpp"}, 8 * 3600.0, ds);
    ASSERT_EQ(messages(ds), std::vector<std::string>{});
    EXPECT_NEAR(k[0], 1.0e-2 * 0.8133019056822303, 1e-15);
    // These constants are compared as ratios: with values near 1e-34 an absolute tolerance would
    // have to be absurdly small, or it would accept 0 as well.
    EXPECT_NEAR(k[1] / 5.705871683613989e-34, 1.0, 1e-12);
    EXPECT_NEAR(k[2] / 1.8141942225983948e-14, 1.0, 1e-12);
    EXPECT_NEAR(k[3] / 7.890496149549077, 1.0, 1e-12);
    EXPECT_EQ(k[5], 8.1e-13);
    // 1.0e-20 times 2.55e10 is 2.55e-10; the factor is taken from the mechanism, not from the
    // definitions.
    EXPECT_DOUBLE_EQ(k[6], 1.0e-20 * 2.55e10); // CFACTOR of #INITVALUES
    // Both x values lie on x = (2h - 24)/15 with h in hours, and SUN is (1 + cos(pi x|x|))/2: at
    // 19:00 x is 14/15, which gives 0.0404. The MCM definitions loaded first do not get in the way
    // of SUN.
    EXPECT_NEAR(rates_at(m, {"builtin:mcm-3.3.1", "builtin:kpp"}, 19 * 3600.0, ds)[0], 1.0e-2 * 0.04043233037238275,
                1e-16);
    // At 4:00 x is -16/15, beyond the -1 of sunrise, so SUN is exactly 0. At noon x is 0 and SUN
    // exactly 1; t = 36 h gives the same only if the time is taken modulo one day.
    EXPECT_EQ(rates_at(m, {"builtin:kpp"}, 4 * 3600.0, ds)[0], 0.0);
    EXPECT_EQ(rates_at(m, {"builtin:kpp"}, 24 * 3600.0 + 12 * 3600.0, ds)[0], 1.0e-2); // noon of the next day
}

TEST(PublishedKpp, Arr2WithThreeArgumentsAndCfactorWithoutInitvalues)
{
    KppReadResult r = read_kpp_text("m.kpp", "#DEFVAR\nA = IGNORE ;\n#EQUATIONS\n"
                                             "<1> A = PROD : ARR2(1.8E-12, -1370.0, TEMP) ;\n"
                                             "<2> A = PROD : EP3(1., 0., 1., 0.) ;\n"
                                             "<3> A = PROD : CFACTOR*SUN ;\n");
    // The reader keeps rates as text, so wrong arguments and unknown names do not show until the
    // rates are compiled.
    ASSERT_EQ(messages(r.diagnostics), std::vector<std::string>{});
    tv::Diagnostics ds;
    // The result is ignored, as compilation is meant to fail. One error for each of the three
    // reactions shows that it does not stop at the first; in the third CFACTOR alone is reported,
    // since builtin:kpp does define SUN.
    rates_at(r.mechanism, {"builtin:kpp"}, 0, ds);
    EXPECT_EQ(messages(ds),
              (std::vector<std::string>{
                  "error: m.kpp:4:16: ARR2 takes 2 arguments, not 3: ARR2(a0, b0) = a0*EXP(+b0/TEMP), with the sign of "
                  "b0 opposite to ARR's (for a0*EXP(-b0/TEMP) write ARR_ab(a0, b0))",
                  "error: m.kpp:5:16: EP3 needs CFACTOR, which no definition sets (builtin:kpp takes CFACTOR from the "
                  "mechanism's #INITVALUES, which sets none)",
                  "error: m.kpp:6:16: CFACTOR is not defined by any definition (builtin:kpp takes CFACTOR from the "
                  "mechanism's #INITVALUES, which sets none)"}));
    // Without builtin:kpp, SUN is a name like any other.
    ds.clear();
    // CFACTOR is unknown here as well. SUN is the last name of the last rate, so its message is
    // the one at the back.
    rates_at(r.mechanism, {"builtin:mcm-3.3.1"}, 0, ds);
    EXPECT_EQ(ds.back().message, "SUN is not defined by any definition");
}

TEST(PublishedKpp, ModelFoundWhereKppLooks)
{
    KppReadResult r = read_kpp(fx + "use_model.kpp");
    ASSERT_EQ(messages(r.diagnostics), std::vector<std::string>{});
    EXPECT_EQ(r.mechanism.species.size(), 3u);
    EXPECT_EQ(r.mechanism.reactions.size(), 3u);
    EXPECT_EQ(r.mechanism.files[1], fx + "models/tiny.def");

    // The order: beside the file, then models/ beside it, then $KPP_HOME/models.
    const auto dir = tvt::temp_dir("model");
    tvt::write_file(dir / "top.kpp", "#MODEL m\n");
    tvt::write_file(dir / "home/models/m.def", "#DEFVAR\nC = IGNORE ;\n");
    const std::string top = (dir / "top.kpp").string(), d = dir.string();
    // A KPP_HOME set in the caller's environment would otherwise add a third place to the search
    // and change the message.
    unsetenv("KPP_HOME");
    EXPECT_EQ(
        messages(read_kpp(top).diagnostics),
        std::vector<std::string>{"error: " + top + ":1:1: #MODEL m: no such model: looked for " + d + "/m.def and " +
                                 d + "/models/m.def ($KPP_HOME is not set; KPP's own models are in $KPP_HOME/models)"});
    // From here the model is added in one place after another, from the last looked at to the
    // first, each with its own species. The name that comes back tells which file won: C from
    // KPP_HOME, then B from models/, then A from beside the file, each time with the earlier ones
    // still present.
    setenv("KPP_HOME", (dir / "home").c_str(), 1);
    EXPECT_EQ(read_kpp(top).mechanism.species[0].name, "C");
    tvt::write_file(dir / "models/m.def", "#DEFVAR\nB = IGNORE ;\n");
    EXPECT_EQ(read_kpp(top).mechanism.species[0].name, "B");
    tvt::write_file(dir / "m.def", "#DEFVAR\nA = IGNORE ;\n");
    EXPECT_EQ(read_kpp(top).mechanism.species[0].name, "A");
    std::filesystem::remove_all(dir / "m.def");
    std::filesystem::remove_all(dir / "models");
    std::filesystem::remove_all(dir / "home");
    // KPP_HOME is still set, though its directory is gone, so the message now lists three places
    // and drops the hint about the variable.
    EXPECT_EQ(messages(read_kpp(top).diagnostics),
              std::vector<std::string>{"error: " + top + ":1:1: #MODEL m: no such model: looked for " + d + "/m.def, " +
                                       d + "/models/m.def and " + d + "/home/models/m.def"});
    // The environment belongs to the whole process, so a value left set would reach tests that run
    // later.
    unsetenv("KPP_HOME");
    std::filesystem::remove_all(dir);
}

TEST(PublishedKpp, NoDeclarationsAndManyOfOneKind)
{
    KppReadResult r = read_kpp(fx + "no_declarations.eqn");
    const std::string f = fx + "no_declarations.eqn";
    // With no declarations at all, one error at the first species replaces a message for every
    // name in the equations.
    EXPECT_EQ(
        messages(r.diagnostics),
        std::vector<std::string>{"error: " + f +
                                 ":3:6: the equations name species (O first) but the mechanism declares none: declare "
                                 "them in #DEFVAR (and the fixed ones in #DEFFIX), or #INCLUDE the file that does"});
    tv::Diagnostics ds;
    tv::kin::check_equations(r.mechanism, ds);
    EXPECT_EQ(messages(ds), std::vector<std::string>{}); // no "no reactant" for each equation

    // Declared, but 23 undeclared species: 20 named, then the count.
    std::string t = "#DEFVAR\nA = IGNORE ;\n#EQUATIONS\n";
    for (int i = 0; i < 23; ++i) t += "A + X" + std::to_string(i) + " = A : 1.0 ;\n";
    std::vector<std::string> got = messages(read_kpp_text("m.kpp", t).diagnostics);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got[19], "error: m.kpp:23:5: undeclared species X19");
    EXPECT_EQ(got[20], "error: m.kpp: and 3 more undeclared species");
}

TEST(PublishedKpp, EmptyProductSideWrittenAsProd)
{
    KppReadResult r = read_kpp(fx + "empty_products.kpp");
    const std::string f = fx + "empty_products.kpp";
    EXPECT_EQ(messages(r.diagnostics),
              std::vector<std::string>{"warning: " + f + ":4:2: declaration with an empty name skipped"});
    tv::Diagnostics ds;
    // Checked into a list of its own, apart from the reader's warning. An empty product side is
    // legal to the reader; it is this check that warns, for reactions 1 and 3 but not 2.
    tv::kin::check_equations(r.mechanism, ds);
    const std::string tail =
        " has an empty product side, which KPP 3.5 refuses; write `= PROD :` (KPP's dummy product), "
        "as the skeletal file does";
    EXPECT_EQ(messages(ds), (std::vector<std::string>{"warning: " + f + ":6:1: reaction 1" + tail,
                                                      "warning: " + f + ":8:1: reaction 3" + tail}));

    const auto dir = tvt::temp_dir("empty-products");
    const std::vector<std::string> out = write_all(r.mechanism, dir);
    const std::string text = tvt::read_file(out[0]);
    // The writer puts PROD where the product side was empty, which is why the file read back gives
    // no warning below.
    EXPECT_NE(text.find("<1> O + O3 = PROD : 8.0E-12"), std::string::npos) << text;
    EXPECT_NE(text.find("<3> O = PROD : 1.0E-4"), std::string::npos) << text;
    EXPECT_EQ(text.find("= IGNORE ;\n = IGNORE"), std::string::npos) << text;
    // No line may start with a blank and an equals sign: the declaration with the empty name,
    // skipped on reading, must not reach the written file.
    EXPECT_EQ(text.find("\n = IGNORE"), std::string::npos) << text;
    KppReadResult back = read_kpp(out[0]);
    EXPECT_EQ(messages(back.diagnostics), std::vector<std::string>{});
    ds.clear();
    tv::kin::check_equations(back.mechanism, ds);
    EXPECT_EQ(messages(ds), std::vector<std::string>{});
    EXPECT_EQ(back.mechanism.reactions.size(), 3u);
    std::filesystem::remove_all(dir);
}

TEST(PublishedKpp, SkeletalFilesReadBack)
{
    const auto dir = tvt::temp_dir("published-skeletal");
    // The KPP 2.x style file: the coefficients as written, the same products.
    KppReadResult kpp2 = read_kpp(fx + "kpp2_style.kpp");
    const std::vector<std::string> one = write_all(kpp2.mechanism, dir);
    const std::string text = tvt::read_file(one[0]);
    // The uneven spacing is deliberate: the writer must keep each equation's text as it was
    // written, not rebuild it from the parsed coefficients.
    for (const char* s : {"= 0.96 ALD2 - 0.11 PAR", "= 0.5 ALD2 + -0.25 PAR", "= 0.87 ROR -0.11PAR"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
    KppReadResult back = read_kpp(one[0]);
    ASSERT_EQ(messages(back.diagnostics), std::vector<std::string>{});
    ASSERT_EQ(back.mechanism.reactions.size(), kpp2.mechanism.reactions.size());
    for (std::size_t i = 0; i < kpp2.mechanism.reactions.size(); ++i)
        EXPECT_EQ(products(back.mechanism, back.mechanism.reactions[i]),
                  products(kpp2.mechanism, kpp2.mechanism.reactions[i]));
    EXPECT_EQ(back.mechanism.cfactor, 2.55e10);

    // The #MODEL pair: the model's skeletal files beside the top one, which
    // includes them by name.
    KppReadResult model = read_kpp(fx + "use_model.kpp");
    // A directory of its own, so that the include can be satisfied by the files written with it
    // and not by those of the first mechanism.
    const auto mdir = dir / "model";
    std::filesystem::create_directories(mdir);
    const std::vector<std::string> files = write_all(model.mechanism, mdir);
    ASSERT_EQ(files.size(), 4u);
    // The #MODEL line has become an #INCLUDE of the renamed file. It is a bare name, so the
    // written files have to stay together in one directory; in return, reading them back needs
    // neither models/ nor KPP_HOME.
    EXPECT_NE(tvt::read_file(files[0]).find("#INCLUDE skeletal_tiny.def\n"), std::string::npos)
        << tvt::read_file(files[0]);
    KppReadResult mback = read_kpp(files[0]);
    EXPECT_EQ(messages(mback.diagnostics), std::vector<std::string>{});
    EXPECT_EQ(mback.mechanism.files.size(), 4u);
    EXPECT_EQ(mback.mechanism.species.size(), 3u);
    EXPECT_EQ(mback.mechanism.reactions.size(), 3u);
    std::filesystem::remove_all(dir);
}

} // namespace
