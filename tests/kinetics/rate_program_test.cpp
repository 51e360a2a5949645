// The definitions (built-in, the user's constants module, a mechanism's
// F90_RCONST block) and the one function that gives every rate constant.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "kinetics/rate_program.hpp"
#include "kpp/kpp_reader.hpp"
#include "util/stop.hpp"

namespace {

using namespace tv::kin;

const std::string fx = std::string(TAMVORO_FIXTURES) + "/kpp/";
constexpr double pi = 3.14159265358979323846;

std::vector<std::string> messages(const tv::Diagnostics& ds)
{
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(tv::format_diagnostic(d));
    return out;
}

// A mechanism of one reaction per rate expression.
tv::kpp::KppMechanism mechanism_of(const std::vector<std::string>& rates, const std::string& extra = "")
{
    std::string t = "#DEFVAR\nA = IGNORE ;\n" + extra + "#EQUATIONS\n";
    for (const std::string& r : rates) t += "A = : " + r + " ;\n";
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp_text("m.kpp", t);
    EXPECT_TRUE(rr.diagnostics.empty()) << tv::format_diagnostic(rr.diagnostics[0]);
    return rr.mechanism;
}

struct Eval {
    RateProgram p;
    tv::Diagnostics ds;
    std::vector<double> k;
    Environment env;
};

Eval run(const tv::kpp::KppMechanism& m, const std::vector<DefinitionText>& defs, const Conditions& c, double t,
        double ro2 = 1e8)
{
    Eval r;
    r.p = compile_rates(m, defs, r.ds);
    if (tv::has_error(r.ds)) return r;
    RateWorkspace w(r.p);
    r.k.assign(r.p.reactions(), -1);
    rate_constants(r.p, c, t, ro2, w, r.k);
    r.env = w.env;
    return r;
}

DefinitionText def_text(const std::string& text)
{
    DefinitionText d;
    d.name = "d.f90";
    d.text = text;
    return d;
}

// The MCM's Troe form, written here independently of the built-in file.
double troe(double k0, double ki, double fc)
{
    const double nc = 0.75 - 1.27 * std::log10(fc);
    const double f = std::pow(10.0, std::log10(fc) / (1 + std::pow(std::log10(k0 / ki) / nc, 2)));
    return k0 * ki * f / (k0 + ki);
}

// The hour of solar noon (hour angle 0) at longitude 0 on day-of-year d.
double solar_noon_hours(int d, int ndays)
{
    const double th = 2 * pi * d / ndays;
    const double e = 0.000075 + 0.001868 * std::cos(th) - 0.032077 * std::sin(th) - 0.014615 * std::cos(2 * th) -
                     0.040849 * std::sin(2 * th);
    return 12.0 * (1.0 - e / pi);
}

TEST(BuiltinDefinitions, AtTwoTemperatures)
{
    auto m = mechanism_of({"KMT01", "KMT04", "KBPAN", "KMT11", "KMT17", "KRO2NO", "KMT06", "KNO3AL", "KBPPN"});
    for (double temp : {298.0, 250.0}) {
        SCOPED_TRACE(temp);
        Conditions c;
        c.temperature = temp;
        c.pressure = 900;
        Eval r = run(m, {load_definitions(builtin_mcm331)}, c, 43200);
        ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
        const double T = temp, M = 1e-6 * (6.02214129e23 / 8.3144621) * 90000 / T, t = T / 300;
        EXPECT_NEAR(r.env.m / M, 1, 1e-14);
        EXPECT_NEAR(r.k[0] / troe(1.0e-31 * M * std::pow(t, -1.6), 5.0e-11 * std::pow(t, -0.3), 0.85), 1, 1e-13);
        EXPECT_NEAR(r.k[1] / troe(1.3e-3 * M * std::pow(t, -3.5) * std::exp(-11000 / T),
                                  9.7e14 * std::pow(t, 0.1) * std::exp(-11080 / T), 0.35),
                    1, 1e-13);
        EXPECT_NEAR(r.k[2] / troe(1.10e-5 * M * std::exp(-10100 / T), 1.90e17 * std::exp(-14100 / T), 0.30), 1, 1e-13);
        const double k1 = 2.40e-14 * std::exp(460 / T), k3 = 6.50e-34 * std::exp(1335 / T),
                     k4 = 2.70e-17 * std::exp(2199 / T);
        EXPECT_NEAR(r.k[3] / (k1 + k3 * M / (1 + k3 * M / k4)), 1, 1e-13);
        EXPECT_NEAR(r.k[4] / troe(5.0e-30 * M * std::pow(t, -1.5), 1.0e-12, 0.17 * std::exp(-51 / T) + std::exp(-T / 204)),
                    1, 1e-13);
        EXPECT_NEAR(r.k[5] / (2.7e-12 * std::exp(360 / T)), 1, 1e-14);
        EXPECT_NEAR(r.k[6] / (1 + 1.40e-21 * std::exp(2200 / T) * r.env.h2o), 1, 1e-14);
        EXPECT_NEAR(r.k[7] / (1.44e-12 * std::exp(-1862 / T)), 1, 1e-14);
        EXPECT_NEAR(r.k[8] / troe(1.7e-3 * std::exp(-11280 / T) * M, 8.3e16 * std::exp(-13940 / T), 0.36), 1, 1e-13);
    }
    // Two values by hand (Python, from the table's formulas) at 298 K, 1013.25 hPa.
    Conditions c;
    Eval r = run(m, {load_definitions(builtin_mcm331)}, c, 43200);
    EXPECT_NEAR(r.k[0] / 2.26107437e-12, 1, 1e-8);
    EXPECT_NEAR(r.k[5] / 9.03680303e-12, 1, 1e-8);
}

TEST(BuiltinDefinitions, PhotolysisAtAChosenZenithAngle)
{
    // Declination fixed at 0, latitude 60, at solar noon: zenith = 60 degrees.
    auto m = mechanism_of({"J(1)", "J(J_O3_O1D)", "J(4)", "J(J_NO2)", "J(J_HCHO_H)", "J(61)"});
    Conditions c;
    c.latitude = 60;
    c.longitude = 0;
    c.declination = 0.0;
    const double t = solar_noon_hours(171, 365) * 3600;
    Eval r = run(m, {load_definitions(builtin_mcm331)}, c, t);
    ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
    EXPECT_NEAR(r.env.cos_zenith, 0.5, 1e-9);
    const double x = 0.5;
    EXPECT_NEAR(r.k[0] / (6.073e-5 * std::pow(x, 1.743) * std::exp(-0.474 / x)), 1, 1e-8);
    EXPECT_EQ(r.k[0], r.k[1]);
    EXPECT_NEAR(r.k[2] / (1.165e-2 * std::pow(x, 0.244) * std::exp(-0.267 / x)), 1, 1e-8);
    EXPECT_EQ(r.k[2], r.k[3]);
    EXPECT_NEAR(r.k[4] / (4.642e-5 * std::pow(x, 0.762) * std::exp(-0.353 / x)), 1, 1e-8); // MCM J11
    EXPECT_NEAR(r.k[5] / (7.537e-4 * std::pow(x, 0.499) * std::exp(-0.266 / x)), 1, 1e-8);
    // J(4) at cos = 0.5 by hand (Python): 1.165e-2 * 0.5**0.244 * exp(-0.534)
    EXPECT_NEAR(r.k[2], 5.767151e-3, 1e-8);
}

TEST(BuiltinDefinitions, NightFixedJAndFactor)
{
    auto m = mechanism_of({"J(J_NO2)", "J(1)", "KRO2NO"});
    Conditions c;
    Eval night = run(m, {load_definitions(builtin_mcm331)}, c, 0.0);
    ASSERT_TRUE(night.env.night);
    EXPECT_EQ(night.k[0], 0.0);
    EXPECT_EQ(night.k[1], 0.0);
    EXPECT_GT(night.k[2], 0.0);
    Eval day = run(m, {load_definitions(builtin_mcm331)}, c, 43200);
    c.j_factor = 0.5;
    Eval half = run(m, {load_definitions(builtin_mcm331)}, c, 43200);
    EXPECT_DOUBLE_EQ(half.k[0], 0.5 * day.k[0]);
    c.j_factor = 1;
    c.fixed_j = true;
    c.j_values = {{4, 8.0e-3}};
    Eval lamps = run(m, {load_definitions(builtin_mcm331)}, c, 0.0); // no night cut with lamps
    EXPECT_EQ(lamps.k[0], 8.0e-3);
    EXPECT_EQ(lamps.k[1], 0.0);
    EXPECT_EQ(lamps.p.find_j("J_NO2"), 4);
    EXPECT_EQ(lamps.p.find_j("j_no2"), 4);
    EXPECT_EQ(lamps.p.find_j("61"), 61);
    EXPECT_EQ(lamps.p.find_j("J_NONE"), -1);
    EXPECT_EQ(lamps.p.j_label(4), "J_NO2");
    EXPECT_EQ(lamps.p.j_label(61), "J61");
    EXPECT_EQ(lamps.p.j_used, (std::vector<int>{1, 4}));
}

TEST(Definitions, TheUsersConstantsModule)
{
    // The fixture numbers its J slots in its own order: J_HCHO_H = 3 is MCM J11.
    auto m = mechanism_of({"J(J_HCHO_H)", "J(3)", "KMT01", "KRO2NO", "J(J_NO2)"});
    std::vector<DefinitionText> defs = {load_definitions(fx + "constants_mcm.f90")};
    Conditions c;
    Eval r = run(m, defs, c, 43200);
    ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
    const double x = r.env.cos_zenith;
    EXPECT_NEAR(r.k[0] / (4.642e-5 * std::pow(x, 0.762) * std::exp(-0.353 / x)), 1, 1e-12);
    EXPECT_EQ(r.k[0], r.k[1]);
    Eval b = run(m, {load_definitions(builtin_mcm331)}, c, 43200); // the same from the built-in set
    EXPECT_NEAR(b.k[2] / r.k[2], 1, 1e-14);
    EXPECT_NEAR(b.k[3] / r.k[3], 1, 1e-14);
    EXPECT_NEAR(b.k[4] / r.k[4], 1, 1e-14);
    EXPECT_EQ(r.p.j_label(3), "J_HCHO_H");
}

TEST(Definitions, MechanismInlineBlockAfterTheFiles)
{
    // The older export's F90_RCONST sets its own KMT01 and KNO3AL, after the built-in set.
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(fx + "mcm_old.kpp");
    Conditions c;
    Eval r = run(rr.mechanism, {load_definitions(builtin_mcm331)}, c, 43200, 1e8);
    ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
    ASSERT_EQ(r.k.size(), 8u);
    const double T = 298.0, M = r.env.m;
    EXPECT_NEAR(r.k[2] / troe(1.0e-31 * M * std::pow(T / 300, -1.6), 5.0e-11 * std::pow(T / 300, -0.3), 0.85), 1, 1e-13);
    EXPECT_NEAR(r.k[5] / (1.82e-13 * std::exp(416 / T) * 0.33 * 1e8), 1, 1e-14);
    EXPECT_TRUE(r.p.has_ro2_list);
    EXPECT_EQ(r.p.ro2_source, "mechanism");
    EXPECT_EQ(r.p.ro2_species, std::vector<int>{4});
    std::vector<double> conc(8, 1.0);
    conc[4] = 5e7;
    EXPECT_EQ(ro2_sum(r.p, conc), 5e7);
}

TEST(Definitions, TheSubsetOfFortran)
{
    auto m = mechanism_of({"KA", "KB", "KC", "KD", "J(J_X)", "KE"}, "B = IGNORE ;\n");
    DefinitionText d = def_text("MODULE x\n  USE y, ONLY: dp\n  IMPLICIT NONE\n  PRIVATE\n  PUBLIC :: s\n"
                                "  INTEGER, PARAMETER :: J_X = 7, J_Y = J_X + 1\n"
                                "  REAL(dp), PARAMETER :: KE = 2.5D0\n  REAL(dp) :: KA, KB\n"
                                "CONTAINS\n  SUBROUTINE s\n  KA = 1.0 ! a comment\n"
                                "  KB = KA * &\n    2\n  kc = KB + 1; KD = kc*TEMP\n  J(J_X) = 3.0*COS(zenith)\n"
                                "  RO2 = C(ind_B)\n  CALL other\n  END SUBROUTINE s\nEND MODULE x\n");
    Conditions c;
    Eval r = run(m, {d}, c, 43200);
    ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
    EXPECT_EQ(r.k[0], 1.0);
    EXPECT_EQ(r.k[1], 2.0);
    EXPECT_EQ(r.k[2], 3.0);
    EXPECT_EQ(r.k[3], 3.0 * 298.0);
    EXPECT_NEAR(r.k[4], 3.0 * r.env.cos_zenith, 1e-15);
    EXPECT_EQ(r.k[5], 2.5);
    EXPECT_EQ(r.p.ro2_source, "d.f90");
    EXPECT_EQ(r.p.ro2_species, std::vector<int>{1});
    EXPECT_EQ(r.p.find_j("J_Y"), 8);
}

TEST(Definitions, ErrorsNameFileLineAndColumn)
{
    auto m = mechanism_of({"KA", "KNONE", "J(9)"});
    DefinitionText d = def_text("KA = KB*2.\nKB = 1.\nKC = FOO(1.)\nKD = (1. +\nIF (KA > 1) KA = 2\n"
                                "TEMP = 3.\nINTEGER, PARAMETER :: J_Z = 1.5\nJ(J_Q) = 1.\n");
    Conditions c;
    Eval r = run(m, {d}, c, 43200);
    EXPECT_EQ(messages(r.ds), (std::vector<std::string>{
                                  "error: d.f90:1:6: KB is used before any definition sets it",
                                  "error: d.f90:3:6: unknown function FOO",
                                  "error: d.f90:4:10: expression ends where an operand is expected",
                                  "error: d.f90:5:1: not a statement of the definitions language: IF (KA > 1) KA = 2",
                                  "error: d.f90:6:1: TEMP is the environment's and cannot be assigned",
                                  "error: d.f90:7:23: the INTEGER J_Z needs an integer constant value",
                                  "error: d.f90:8:3: J_Q is used before any definition sets it",
                                  "error: m.kpp:4:7: KA is not defined by any definition",
                                  "error: m.kpp:5:7: KNONE is not defined by any definition",
                                  "error: m.kpp:6:7: J(9) is not set by any definition",
                              }));
}

TEST(Definitions, InlineBlockErrorsAreAtTheirPlaceInTheMechanism)
{
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp_text(
        "m.kpp", "#DEFVAR\nA = IGNORE ;\n#INLINE F90_RCONST\n  USE constants\n  KX = 2.*KY\n#ENDINLINE\n#EQUATIONS\nA = : KX ;\n");
    tv::Diagnostics ds;
    compile_rates(rr.mechanism, {}, ds);
    EXPECT_EQ(messages(ds), (std::vector<std::string>{"error: m.kpp:5:11: KY is used before any definition sets it",
                                                      "error: m.kpp:8:7: KX is not defined by any definition"}));
}

TEST(Definitions, UnknownBuiltinAndMissingFile)
{
    EXPECT_THROW(load_definitions("builtin:mcm-9"), tv::FileError);
    EXPECT_THROW(load_definitions(fx + "none.f90"), tv::FileError);
    EXPECT_EQ(mcm331_peroxy_radicals().size(), 1224u);
    EXPECT_EQ(mcm331_peroxy_radicals()[0], "HOCH2CH2O2");
}

TEST(RateConstants, IsopreneSchemeEvaluatesEverywhere)
{
    if (!std::filesystem::exists(TAMVORO_ISOPRENE)) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(TAMVORO_ISOPRENE);
    tv::Diagnostics ds;
    RateProgram p = compile_rates(rr.mechanism, {load_definitions(builtin_mcm331)}, ds);
    ASSERT_TRUE(ds.empty()) << messages(ds)[0];
    EXPECT_TRUE(p.uses_ro2);
    EXPECT_EQ(p.ro2_species.size(), 117u);
    RateWorkspace w(p);
    std::vector<double> k(p.reactions());
    for (double temp : {240.0, 298.0, 320.0})
        for (double t : {0.0, 6 * 3600.0, 43200.0, 86400.0 + 30000}) {
            Conditions c;
            c.temperature = temp;
            rate_constants(p, c, t, 1e9, w, k);
            for (std::size_t i = 0; i < k.size(); ++i) ASSERT_TRUE(std::isfinite(k[i]) && k[i] >= 0) << i << " " << k[i];
        }
    // <39> NO2 + hv = NO + O : J(J_NO2), <3> KMT01
    Conditions c;
    rate_constants(p, c, 43200, 1e8, w, k);
    EXPECT_NEAR(k[38] / (1.165e-2 * std::pow(w.env.cos_zenith, 0.244) * std::exp(-0.267 / w.env.cos_zenith)), 1, 1e-12);
}

} // namespace
