// The definitions (built-in, the user's constants module, a mechanism's
// F90_RCONST block) and the one function that gives every rate constant.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <utility>

#include "kinetics/rate_program.hpp"
#include "kpp/fac_reader.hpp"
#include "kpp/kpp_reader.hpp"
#include "util/stop.hpp"

namespace {

using namespace tv::kin;

// Turns definitions texts and KPP mechanisms into a RateProgram and compares the rate constants it
// gives with formulas written out independently in the tests. Most cases build a mechanism with
// one reaction per rate text, then go through run, which compiles, creates a workspace from the
// program and evaluates into k by reaction position. Error cases compare formatted diagnostics,
// their order included. The later cases split a program once for given conditions and require the
// split evaluation to agree with the whole one at other times and RO2 values.
const std::string fx = std::string(TAMVORO_FIXTURES) + "/kpp/";
constexpr double pi = 3.14159265358979323846;

// Tests stream messages(...)[0] into assertions that the list is empty or has no error; GoogleTest
// evaluates the streamed part on failure alone, when there is an element to index.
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

// Everything a test may look at after run. If compilation reports an error, k stays empty and env
// keeps its default, so ds has to be checked before any k[i] is read.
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
    // Warnings let evaluation go on; an error leaves here before a workspace is built from an
    // unusable program.
    if (tv::has_error(r.ds)) return r;
    RateWorkspace w(r.p);
    // Filled with -1, so a reaction that rate_constants fails to write shows up as a negative
    // rate.
    r.k.assign(r.p.reactions(), -1);
    rate_constants(r.p, c, t, ro2, w, r.k);
    // rate_constants leaves the environment it used in the workspace. It is copied out because the
    // workspace ends with this function.
    r.env = w.env;
    return r;
}

// The fixed name d.f90 is what the diagnostics and ro2_source are expected to show.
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
    // Width of the fall-off curve. The logarithms require fc, k0 and ki to be positive.
    const double nc = 0.75 - 1.27 * std::log10(fc);
    // The exponent is largest in size when k0 equals ki: the inner logarithm is 0, f equals fc,
    // and the result is k0*fc/2. Far from that point f tends to 1 and the smaller of k0 and ki
    // governs.
    const double f = std::pow(10.0, std::log10(fc) / (1 + std::pow(std::log10(k0 / ki) / nc, 2)));
    return k0 * ki * f / (k0 + ki);
}

// The hour of solar noon (hour angle 0) at longitude 0 on day-of-year d.
double solar_noon_hours(int d, int ndays)
{
    // The day d counts from 0, so 21 June of a 365-day year is 171.
    const double th = 2 * pi * d / ndays;
    const double e = 0.000075 + 0.001868 * std::cos(th) - 0.032077 * std::sin(th) - 0.014615 * std::cos(2 * th) -
                     0.040849 * std::sin(2 * th);
    // Solves pi*(h/12 - 1) + e = 0 for the hour h; a positive e therefore puts solar noon before
    // 12:00.
    return 12.0 * (1.0 - e / pi);
}

// Every fall-off coefficient of the built-in set against the MCM's published
// k0, k-infinity and Fc, at two temperatures and pressures through the Troe
// form written above, and at 298 K, 1013.25 hPa against a value computed by
// hand (Python, from the same published expressions): a wrong Fc moves k by
// 1-10 %.
TEST(BuiltinDefinitions, FalloffCoefficientsAgainstThePublishedExpressions)
{
    struct Row {
        const char* name;
        double (*k0)(double T, double M); // includes M
        double (*ki)(double T);
        // Takes T because the Fc of KMT17 varies with temperature; the other rows return a
        // constant.
        double (*fc)(double T);
        double at_298; // by hand at 298 K, 1013.25 hPa
    };
    using std::exp;
    using std::pow;
    // The lambdas capture nothing, so that they convert to plain function pointers; T and M have
    // to come in as arguments.
    const Row rows[] = {
        {"KMT01", [](double T, double M) { return 1.0e-31 * M * pow(T / 300, -1.6); },
         [](double T) { return 5.0e-11 * pow(T / 300, -0.3); }, [](double) { return 0.85; }, 2.2610743740e-12},
        {"KMT02", [](double T, double M) { return 1.3e-31 * M * pow(T / 300, -1.5); },
         [](double T) { return 2.3e-11 * pow(T / 300, 0.24); }, [](double) { return 0.6; }, 2.0917483711e-12},
        {"KMT03", [](double T, double M) { return 3.6e-30 * M * pow(T / 300, -4.1); },
         [](double T) { return 1.9e-12 * pow(T / 300, 0.2); }, [](double) { return 0.35; }, 1.2413905210e-12},
        {"KMT04", [](double T, double M) { return 1.3e-3 * M * pow(T / 300, -3.5) * exp(-11000 / T); },
         [](double T) { return 9.7e14 * pow(T / 300, 0.1) * exp(-11080 / T); }, [](double) { return 0.35; },
         4.4585421582e-02},
        {"KMT07", [](double T, double M) { return 7.4e-31 * M * pow(T / 300, -2.4); },
         [](double T) { return 3.3e-11 * pow(T / 300, -0.3); }, [](double) { return 0.81; }, 9.7744606063e-12},
        {"KMT08", [](double T, double M) { return 3.2e-30 * M * pow(T / 300, -4.5); }, [](double) { return 3.0e-11; },
         [](double) { return 0.41; }, 9.8917505838e-12},
        {"KMT09", [](double T, double M) { return 1.4e-31 * M * pow(T / 300, -3.1); }, [](double) { return 4.0e-12; },
         [](double) { return 0.4; }, 7.5028378367e-13},
        {"KMT10", [](double T, double M) { return 4.10e-5 * M * exp(-10650 / T); },
         [](double T) { return 6.0e15 * exp(-11170 / T); }, [](double) { return 0.4; }, 6.1994808969e-02},
        {"KMT12", [](double T, double M) { return 2.5e-31 * M * pow(T / 300, -2.6); }, [](double) { return 2.0e-12; },
         [](double) { return 0.53; }, 8.9441393463e-13},
        {"KMT13", [](double T, double M) { return 2.5e-30 * M * pow(T / 300, -5.5); }, [](double) { return 1.8e-11; },
         [](double) { return 0.36; }, 5.8878709428e-12},
        {"KMT14", [](double T, double M) { return 9.0e-5 * exp(-9690 / T) * M; },
         [](double T) { return 1.1e16 * exp(-10560 / T); }, [](double) { return 0.36; }, 1.4984535851e+00},
        {"KMT15", [](double T, double M) { return 8.6e-29 * M * pow(T / 300, -3.1); },
         [](double T) { return 9.0e-12 * pow(T / 300, -0.85); }, [](double) { return 0.48; }, 7.8356940302e-12},
        {"KMT16", [](double T, double M) { return 8.0e-27 * M * pow(T / 300, -3.5); },
         [](double T) { return 3.0e-11 * pow(T / 300, -1.0); }, [](double) { return 0.5; }, 2.8556339129e-11},
        {"KMT17", [](double T, double M) { return 5.0e-30 * M * pow(T / 300, -1.5); }, [](double) { return 1.0e-12; },
         [](double T) { return 0.17 * exp(-51 / T) + exp(-T / 204); }, 7.5757831897e-13},
        {"KFPAN", [](double T, double M) { return 3.28e-28 * M * pow(T / 300, -6.87); },
         [](double T) { return 1.125e-11 * pow(T / 300, -1.105); }, [](double) { return 0.30; }, 8.9497042084e-12},
        {"KBPAN", [](double T, double M) { return 1.10e-5 * M * exp(-10100 / T); },
         [](double T) { return 1.90e17 * exp(-14100 / T); }, [](double) { return 0.30; }, 4.3008877855e-04},
        {"KBPPN", [](double T, double M) { return 1.7e-3 * exp(-11280 / T) * M; },
         [](double T) { return 8.3e16 * exp(-13940 / T); }, [](double) { return 0.36; }, 3.5534581207e-04},
    };
    std::vector<std::string> names;
    // The coefficient's name is itself the rate text, so reaction i evaluates row i and the two
    // lists must keep the same order.
    for (const Row& row : rows) names.push_back(row.name);
    const auto m = mechanism_of(names);
    const std::vector<DefinitionText> defs = {load_definitions(builtin_mcm331)};
    const std::pair<double, double> conditions[] = {{298.0, 1013.25}, {250.0, 900.0}, {320.0, 500.0}};
    for (auto [T, p] : conditions) {
        Conditions c;
        c.temperature = T;
        c.pressure = p;
        Eval r = run(m, defs, c, 43200);
        ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
        // The factor 100 turns hPa into Pa and 1e-6 turns molecules per cubic metre into molecules
        // per cubic centimetre.
        const double M = 1e-6 * (6.02214129e23 / 8.3144621) * p * 100 / T;
        // Asserted before the rows, because k0 contains M and a wrong M would make each comparison
        // below fail for the same reason.
        ASSERT_NEAR(r.env.m / M, 1, 1e-14);
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(T) + " K");
            // Compared as a ratio: the coefficients run from about 1e-13 to above 1, so one
            // absolute tolerance could not serve them all.
            EXPECT_NEAR(r.k[i] / troe(row.k0(T, M), row.ki(T), row.fc(T)), 1, 1e-13);
            // Exact comparison is sound because T is copied unchanged from the table above, where
            // 298.0 is paired with 1013.25 hPa, the conditions of the hand values.
            if (T == 298.0) {
                // The tolerance is wider than in the previous check because the hand values are
                // written to 11 significant digits.
                EXPECT_NEAR(r.k[i] / row.at_298, 1, 1e-10);
            }
        }
    }
}

// The other complex coefficients and every simple one (A exp(B/T)), at two
// temperatures.
TEST(BuiltinDefinitions, OtherCoefficientsAtTwoTemperatures)
{
    // Stands for a*exp(b/T): a positive b gives a rate that falls as the temperature rises, and b
    // = 0 a constant.
    struct Simple {
        const char* name;
        double a, b;
    };
    const Simple simple[] = {
        {"KRO2NO", 2.7e-12, 360},   {"KRO2HO2", 2.91e-13, 1300}, {"KAPHO2", 5.2e-13, 980},  {"KAPNO", 7.5e-12, 290},
        {"KRO2NO3", 2.3e-12, 0},    {"KNO3AL", 1.44e-12, -1862}, {"KDEC", 1.00e6, 0},       {"KROPRIM", 2.50e-14, -300},
        {"KROSEC", 2.50e-14, -300}, {"KCH3O2", 1.03e-13, 365},   {"K298CH3O2", 3.5e-13, 0}, {"K14ISOM1", 3.00e7, -5300},
    };
    std::vector<std::string> names;
    for (const Simple& s : simple) names.push_back(s.name);
    auto simple_m = mechanism_of(names);
    for (double T : {298.0, 250.0}) {
        Conditions c;
        c.temperature = T;
        Eval r = run(simple_m, {load_definitions(builtin_mcm331)}, c, 43200);
        ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
        for (std::size_t i = 0; i < std::size(simple); ++i)
            EXPECT_NEAR(r.k[i] / (simple[i].a * std::exp(simple[i].b / T)), 1, 1e-14) << simple[i].name << " " << T;
    }

    // The composite expressions are mixed with two simple ones, whose expected values contain no M
    // and so must not move with the changed pressure.
    auto m = mechanism_of({"KMT11", "KRO2NO", "KMT06", "KNO3AL", "KMT05", "KMT18"});
    for (double temp : {298.0, 250.0}) {
        SCOPED_TRACE(temp);
        Conditions c;
        c.temperature = temp;
        c.pressure = 900;
        Eval r = run(m, {load_definitions(builtin_mcm331)}, c, 43200);
        ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
        // 90000 is the 900 hPa set above, in Pa. O2 is the fixed fraction of M that the KMT18
        // check needs.
        const double T = temp, M = 1e-6 * (6.02214129e23 / 8.3144621) * 90000 / T, O2 = 0.2095 * M;
        const double k1 = 2.40e-14 * std::exp(460 / T), k3 = 6.50e-34 * std::exp(1335 / T),
                     k4 = 2.70e-17 * std::exp(2199 / T);
        // KMT11 is a direct term plus a pressure-dependent one, which rises with M and levels off
        // at k4 once k3*M is much larger than k4.
        EXPECT_NEAR(r.k[0] / (k1 + k3 * M / (1 + k3 * M / k4)), 1, 1e-13);
        EXPECT_NEAR(r.k[1] / (2.7e-12 * std::exp(360 / T)), 1, 1e-14);
        // Water is taken from the evaluated environment, so this checks the coefficient's formula
        // and not the humidity calculation.
        EXPECT_NEAR(r.k[2] / (1 + 1.40e-21 * std::exp(2200 / T) * r.env.h2o), 1, 1e-14);
        EXPECT_NEAR(r.k[3] / (1.44e-12 * std::exp(-1862 / T)), 1, 1e-14);
        EXPECT_NEAR(r.k[4] / (1.44e-13 * (1 + M / 4.2e19)), 1, 1e-14);
        EXPECT_NEAR(r.k[5] / (9.5e-39 * O2 * std::exp(5270 / T) / (1 + 7.5e-29 * O2 * std::exp(5610 / T))), 1, 1e-13);
    }
    // By hand (Python) at 298 K, 1013.25 hPa.
    Conditions c;
    // No field of this c is set, so the check also depends on the defaults of Conditions being 298
    // K and 1013.25 hPa.
    Eval r = run(m, {load_definitions(builtin_mcm331)}, c, 43200);
    EXPECT_NEAR(r.k[1] / 9.03680303e-12, 1, 1e-8);
    EXPECT_NEAR(r.k[4] / 2.2843652133e-13, 1, 1e-10);
    EXPECT_NEAR(r.k[5] / 2.2189371088e-12, 1, 1e-10);
}

TEST(BuiltinDefinitions, PhotolysisAtAChosenZenithAngle)
{
    // Every MCM J, by number and by its export name, against the published
    // l, m, n. Declination fixed at 0, latitude 60, at solar noon: zenith =
    // 60 degrees.
    struct Row {
        int number;
        const char* name; // "" when the export has none
        double l, m, n;
    };
    // Each J is l * x**m * exp(-n/x), with x the cosine of the zenith angle.
    const Row rows[] = {
        {1, "J_O3_O1D", 6.073e-5, 1.743, 0.474},
        {2, "J_O3_O3P", 4.775e-4, 0.298, 0.08},
        {3, "J_H2O2", 1.041e-5, 0.723, 0.279},
        {4, "J_NO2", 1.165e-2, 0.244, 0.267},
        {5, "J_NO3_NO", 2.485e-2, 0.168, 0.108},
        {6, "J_NO3_NO2", 1.747e-1, 0.155, 0.125},
        {7, "J_HONO", 2.644e-3, 0.261, 0.288},
        {8, "J_HNO3", 9.312e-7, 1.23, 0.307},
        {11, "J_HCHO_H", 4.642e-5, 0.762, 0.353},
        {12, "J_HCHO_H2", 6.853e-5, 0.477, 0.323},
        {13, "J_CH3CHO", 7.344e-6, 1.202, 0.417},
        {14, "J_C2H5CHO", 2.879e-5, 1.067, 0.358},
        {15, "J_C3H7CHO_HCO", 2.792e-5, 0.805, 0.338},
        {16, "J_C3H7CHO_C2H4", 1.675e-5, 0.805, 0.338},
        {17, "J_IPRCHO", 7.914e-5, 0.764, 0.364},
        {18, "J_MACR_HCO", 1.482e-6, 0.396, 0.298},
        {19, "J_MACR_H", 1.482e-6, 0.396, 0.298},
        {20, "J_C5HPALD1", 7.600e-4, 0.396, 0.298},
        {21, "J_CH3COCH3", 7.992e-7, 1.578, 0.271},
        {22, "J_MEK", 5.804e-6, 1.092, 0.377},
        {23, "J_MVK_CO", 2.4246e-6, 0.395, 0.296},
        {24, "J_MVK_C2H3", 2.424e-6, 0.395, 0.296},
        {31, "J_GLYOX_H2", 6.845e-5, 0.13, 0.201},
        {32, "J_GLYOX_HCHO", 1.032e-5, 0.13, 0.201},
        {33, "J_GLYOX_HCO", 3.802e-5, 0.644, 0.312},
        {34, "J_MGLYOX", 1.537e-4, 0.17, 0.208},
        {35, "J_BIACET", 3.326e-4, 0.148, 0.215},
        {41, "J_CH3OOH", 7.649e-6, 0.682, 0.279},
        {51, "J_CH3NO3", 1.588e-6, 1.154, 0.318},
        {52, "J_C2H5NO3", 1.907e-6, 1.244, 0.335},
        {53, "J_NC3H7NO3", 2.485e-6, 1.196, 0.328},
        {54, "J_IC3H7NO3", 4.095e-6, 1.111, 0.316},
        {55, "J_TC4H9NO3", 1.135e-5, 0.974, 0.309},
        {56, "J_NOA", 4.365e-5, 1.089, 0.323},
        {61, "", 7.537e-4, 0.499, 0.266},
    };
    std::vector<std::string> rates;
    for (const Row& row : rows) {
        rates.push_back("J(" + std::to_string(row.number) + ")");
        // Each row adds two rates, so row i owns k[2*i] by number and k[2*i + 1] by name. A row
        // without a name repeats the numbered rate to keep that stride.
        rates.push_back(*row.name ? std::string("J(") + row.name + ")" : rates.back());
    }
    auto m = mechanism_of(rates);
    Conditions c;
    c.latitude = 60;
    c.longitude = 0;
    // With declination 0 and hour angle 0, cos(zenith) reduces to cos(latitude), which is cos(60
    // degrees) = 0.5.
    c.declination = 0.0;
    // Day 171 of 365 has to match the default date of Conditions: the equation of time follows the
    // date even when the declination is fixed.
    const double t = solar_noon_hours(171, 365) * 3600;
    Eval r = run(m, {load_definitions(builtin_mcm331)}, c, t);
    ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
    EXPECT_NEAR(r.env.cos_zenith, 0.5, 1e-9);
    const double x = 0.5;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.number);
        // No tighter than 1e-8, because the cosine itself is checked to within 1e-9 of the 0.5
        // used on this side.
        EXPECT_NEAR(r.k[2 * i] / (row.l * std::pow(x, row.m) * std::exp(-row.n / x)), 1, 1e-8);
        // Exact equality: a J read by name or by number must be the same value, not merely a close
        // one.
        EXPECT_EQ(r.k[2 * i + 1], r.k[2 * i]);
    }
    // J(4) at cos = 0.5 by hand (Python): 1.165e-2 * 0.5**0.244 * exp(-0.534)
    EXPECT_NEAR(r.k[6], 5.767151e-3, 1e-8);
}

// Three regimes on one Conditions object: sun below the horizon, sun scaled by j_factor, and given
// J values. The object is changed step by step, so the order of the statements matters.
TEST(BuiltinDefinitions, NightFixedJAndFactor)
{
    auto m = mechanism_of({"J(J_NO2)", "J(1)", "KRO2NO"});
    Conditions c;
    Eval night = run(m, {load_definitions(builtin_mcm331)}, c, 0.0);
    ASSERT_TRUE(night.env.night);
    EXPECT_EQ(night.k[0], 0.0);
    EXPECT_EQ(night.k[1], 0.0);
    EXPECT_NEAR(night.k[2] / 9.03680303e-12, 1, 1e-8); // KRO2NO at 298 K, the sun or not
    Eval day = run(m, {load_definitions(builtin_mcm331)}, c, 43200);
    c.j_factor = 0.5;
    Eval half = run(m, {load_definitions(builtin_mcm331)}, c, 43200);
    EXPECT_DOUBLE_EQ(half.k[0], 0.5 * day.k[0]);
    // Back to 1 after the scaling check, before the given J values are tested with a factor of
    // their own.
    c.j_factor = 1;
    c.fixed_j = true;
    // Keyed by J number: the pair gives J(4), while J(1) is left out and must therefore read as 0.
    c.j_values = {{4, 8.0e-3}};
    // Lamps: the given J alone, scaled by j_factor, the others 0, by night
    // (no night cut) and in full sun (the sun's J not evaluated over them).
    for (double t : {0.0, 43200.0}) {
        SCOPED_TRACE(t);
        c.j_factor = 1;
        Eval lamps = run(m, {load_definitions(builtin_mcm331)}, c, t);
        // The environment still reports night at midnight; with fixed_j set, that flag must not
        // zero the given values.
        EXPECT_EQ(lamps.env.night, t == 0.0);
        EXPECT_EQ(lamps.k[0], 8.0e-3);
        EXPECT_EQ(lamps.k[1], 0.0);
        c.j_factor = 0.5;
        EXPECT_EQ(run(m, {load_definitions(builtin_mcm331)}, c, t).k[0], 4.0e-3);
    }
    Eval lamps = run(m, {load_definitions(builtin_mcm331)}, c, 0.0);
    // Lookup takes a name in either case or a number written as text, and returns -1 when nothing
    // matches. In the other direction, j_label falls back to J and the number where there is no
    // name, as for 61.
    EXPECT_EQ(lamps.p.find_j("J_NO2"), 4);
    EXPECT_EQ(lamps.p.find_j("j_no2"), 4);
    EXPECT_EQ(lamps.p.find_j("61"), 61);
    EXPECT_EQ(lamps.p.find_j("J_NONE"), -1);
    EXPECT_EQ(lamps.p.j_label(4), "J_NO2");
    EXPECT_EQ(lamps.p.j_label(61), "J61");
    // Listed in ascending order, although the mechanism reads J(4) before J(1).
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
    // Name and number lead to the same slot of the user's file, so the two are identical.
    EXPECT_EQ(r.k[0], r.k[1]);
    // Just entries 2 to 4 are compared. J(3) cannot be, because in the built-in numbering 3 is
    // J_H2O2.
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
    // The files are applied first and the mechanism's block after them, so where both assign a
    // name the block's value is the one the reactions read.
    Eval r = run(rr.mechanism, {load_definitions(builtin_mcm331)}, c, 43200, 1e8);
    ASSERT_TRUE(r.ds.empty()) << messages(r.ds)[0];
    ASSERT_EQ(r.k.size(), 8u);
    const double T = 298.0, M = r.env.m;
    EXPECT_NEAR(r.k[2] / troe(1.0e-31 * M * std::pow(T / 300, -1.6), 5.0e-11 * std::pow(T / 300, -0.3), 0.85), 1,
                1e-13);
    // Here 1e8 is the RO2 passed to run; the rate is proportional to it.
    EXPECT_NEAR(r.k[5] / (1.82e-13 * std::exp(416 / T) * 0.33 * 1e8), 1, 1e-14);
    EXPECT_TRUE(r.p.has_ro2_list);
    EXPECT_EQ(r.p.ro2_source, "mechanism");
    EXPECT_EQ(r.p.ro2_species, std::vector<int>{4});
    std::vector<double> conc(8, 1.0);
    // The other seven concentrations are 1.0, so a sum that took in any species besides index 4
    // would exceed 5e7.
    conc[4] = 5e7;
    EXPECT_EQ(ro2_sum(r.p, conc), 5e7);
}

TEST(Definitions, TheSubsetOfFortran)
{
    // The extra declaration makes B species 1, the index expected in ro2_species below.
    auto m = mechanism_of({"KA", "KB", "KC", "KD", "J(J_X)", "KE"}, "B = IGNORE ;\n");
    // Packs the accepted forms into one module: parameters that use earlier ones, a continued
    // line, two statements on a line, a trailing comment and mixed case. Module scaffolding and
    // CALL must pass without a diagnostic. KB is 1*2 = 2, kc is 2 + 1 = 3, and KD reads that same
    // kc under its other spelling.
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
    // The source is the name of the definitions text here, whereas a list set by the mechanism's
    // own block is reported as "mechanism".
    EXPECT_EQ(r.p.ro2_source, "d.f90");
    EXPECT_EQ(r.p.ro2_species, std::vector<int>{1});
    // J_Y is J_X + 1 = 8. The name is found although no statement assigns J(8).
    EXPECT_EQ(r.p.find_j("J_Y"), 8);
}

// One bad statement does not stop the rest, so each fault is reported in a single pass, the
// definitions first and then the rates.
TEST(Definitions, ErrorsNameFileLineAndColumn)
{
    auto m = mechanism_of({"KA", "KNONE", "J(9)"});
    // Statements run in order: KB is set on the second line, too late for the first. KA then stays
    // undefined, which is why the rate that reads it is reported as well.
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
    tv::kpp::KppReadResult rr =
        tv::kpp::read_kpp_text("m.kpp", "#DEFVAR\nA = IGNORE ;\n#INLINE F90_RCONST\n  USE constants\n  KX = "
                                        "2.*KY\n#ENDINLINE\n#EQUATIONS\nA = : KX ;\n");
    tv::Diagnostics ds;
    compile_rates(rr.mechanism, {}, ds);
    EXPECT_EQ(messages(ds), (std::vector<std::string>{"error: m.kpp:5:11: KY is used before any definition sets it",
                                                      "error: m.kpp:8:7: KX is not defined by any definition"}));
}

TEST(Definitions, UnknownBuiltinAndMissingFile)
{
    // An unknown built-in name and a file that is not there must end in the same exception type,
    // so callers need one handler.
    EXPECT_THROW(load_definitions("builtin:mcm-9"), tv::FileError);
    EXPECT_THROW(load_definitions(fx + "none.f90"), tv::FileError);
    EXPECT_EQ(mcm331_peroxy_radicals().size(), 1224u);
    EXPECT_EQ(mcm331_peroxy_radicals()[0], "HOCH2CH2O2");
}

TEST(RateConstants, IsopreneSchemeEvaluatesEverywhere)
{
    // The scheme is not among the test fixtures; without it the test is skipped and not counted as
    // failed.
    if (!std::filesystem::exists(TAMVORO_ISOPRENE)) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(TAMVORO_ISOPRENE);
    tv::Diagnostics ds;
    RateProgram p = compile_rates(rr.mechanism, {load_definitions(builtin_mcm331)}, ds);
    ASSERT_TRUE(ds.empty()) << messages(ds)[0];
    EXPECT_TRUE(p.uses_ro2);
    EXPECT_EQ(p.ro2_species.size(), 117u);
    // One workspace serves all temperatures and times below, so values cached for one set of
    // conditions must not leak into the next.
    RateWorkspace w(p);
    std::vector<double> k(p.reactions());
    for (double temp : {240.0, 298.0, 320.0})
        for (double t : {0.0, 6 * 3600.0, 43200.0, 86400.0 + 30000}) {
            Conditions c;
            c.temperature = temp;
            rate_constants(p, c, t, 1e9, w, k);
            // Night is among the times, so zero is allowed; an infinity, a NaN or a negative rate
            // is not.
            for (std::size_t i = 0; i < k.size(); ++i)
                ASSERT_TRUE(std::isfinite(k[i]) && k[i] >= 0) << i << " " << k[i];
        }
    // <39> NO2 + hv = NO + O : J(J_NO2), <3> KMT01
    Conditions c;
    rate_constants(p, c, 43200, 1e8, w, k);
    // Equation 39 is k[38], since k counts from 0. The cosine comes from the latest evaluation,
    // the one just above, with the default conditions.
    EXPECT_NEAR(k[38] / (1.165e-2 * std::pow(w.env.cos_zenith, 0.244) * std::exp(-0.267 / w.env.cos_zenith)), 1, 1e-12);
}

} // namespace

namespace {

// The split's rate constants against the whole evaluation, at times and RO2
// values other than the split's own.
void expect_split_matches(const RateProgram& p, const Conditions& c, double split_time)
{
    // Split once, then used for all the times and RO2 values below: anything that varies must be
    // recomputed by case_rate_constants and not kept from split_time.
    CaseRates cr = split_case_rates(p, c, split_time);
    RateWorkspace w(p);
    std::vector<double> whole(p.reactions()), split(p.reactions());
    for (double t : {0.0, 5 * 3600.0, 6 * 3600.0, 43200.0, 86400.0 + 30000})
        for (double ro2 : {0.0, 3e8, -2e6}) {
            SCOPED_TRACE(testing::Message() << "t " << t << " RO2 " << ro2);
            rate_constants(p, c, t, ro2, w, whole);
            case_rate_constants(p, c, t, ro2, cr, split);
            EXPECT_EQ(cr.work.env.cos_zenith, w.env.cos_zenith);
            for (std::size_t i = 0; i < whole.size(); ++i) {
                // A rate such as 1.0D-9/RO2 is infinite at RO2 = 0, and a difference of infinities
                // has no value to compare, so there the two sides need only agree on being NaN.
                // For finite rates the tolerance is a few rounding steps, and a whole rate of 0
                // demands an exact 0.
                if (std::isfinite(whole[i]))
                    ASSERT_NEAR(split[i], whole[i], 1e-15 * std::abs(whole[i])) << i + 1;
                else
                    ASSERT_EQ(std::isnan(split[i]), std::isnan(whole[i])) << i + 1 << " " << split[i];
            }
        }
}

// RCONST(n) in a rate: the constant of equation n at the same conditions,
// earlier or later in the file, through a chain, and split by what it
// follows as its own rate would be.
TEST(RconstReferences, TheOtherEquationsConstantAtTheSameConditions)
{
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(fx + "rconst_references.kpp");
    ASSERT_TRUE(rr.diagnostics.empty()) << tv::format_diagnostic(rr.diagnostics[0]);
    Conditions c;
    c.temperature = 281;
    Eval r = run(rr.mechanism, {}, c, 43200);
    ASSERT_FALSE(tv::has_error(r.ds)) << messages(r.ds)[0];
    const double t = r.env.temperature;
    // Each expected constant is built from the others, as the references do. The list below
    // includes an equation that reads a later one, number 7 taking three times number 8.
    const double k1 = 1.0e-12 * std::exp(-200.0 / t), k2 = 2.0e-12 * t / 300.0, k3 = 0.5 * k2, k5 = 2.0 * k1;
    const double k8 = 1.0e-3 * r.env.m / 2.5e19;
    const std::vector<double> want = {k1, k2, k3, k1 + k3, k5, k5, 3.0 * k8, k8};
    ASSERT_EQ(r.k.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(r.k[i], want[i], 1e-14 * want[i]) << "equation " << i + 1;

    // A reference to a photolysis rate or to RO2 follows it as the equation read does.
    auto m = mechanism_of({"J(4)*0.5", "RCONST(1)*2.0", "1.0E-12*RO2", "0.2*RCONST(3)", "RCONST(2)+RCONST(4)"});
    std::vector<DefinitionText> defs = {load_definitions(builtin_mcm331)};
    tv::Diagnostics ds;
    RateProgram p = compile_rates(m, defs, ds);
    ASSERT_FALSE(tv::has_error(ds)) << messages(ds)[0];
    EXPECT_TRUE(p.uses_ro2);
    EXPECT_EQ(p.j_used, std::vector<int>{4});
    Conditions cj;
    expect_split_matches(p, cj, 43200.0);
    CaseRates cr = split_case_rates(p, cj, 43200.0);
    // Indices count from 0. The last reaction is left out because a sum of a J part and an RO2
    // part is no multiple of either.
    EXPECT_EQ(cr.scaled_reaction, (std::vector<int>{0, 1, 2, 3}));
}

// Every reference that cannot be resolved is an error at its place; an
// equation's constant set by inline code is not run, and never read as 0.
TEST(RconstReferences, ErrorsAtTheirPlace)
{
    auto m = mechanism_of({"RCONST(7)", "RCONST(0)", "1.0+RCONST(3)", "RCONST(5)", "2.0*RCONST(4)", "RCONST(N)"});
    Eval r = run(m, {def_text("KX = RCONST(1)\n")}, Conditions{}, 43200);
    EXPECT_EQ(messages(r.ds),
              (std::vector<std::string>{
                  "error: d.f90:1:6: RCONST(1), an equation's rate constant, is read only in an equation's rate",
                  "error: m.kpp:4:7: RCONST(7): there is no equation 7, the mechanism has 6",
                  "error: m.kpp:5:7: RCONST(0): there is no equation 0, the mechanism has 6",
                  "error: m.kpp:6:11: equation 3 reads its own rate constant RCONST(3)",
                  "error: m.kpp:8:11: RCONST(4) makes a cycle: equation 4 reads equation 5 reads equation 4",
                  "error: m.kpp:7:7: RCONST(5): the rate of equation 5 (m.kpp:8) is in error",
                  "error: m.kpp:9:14: the index of RCONST must be a number: the position of the equation, 1-based",
              }));

    // Three assignments with three outcomes: equation 1 reads the constant that the block sets,
    // which is an error; equation 2 has a rate of its own, so the assignment is ignored with a
    // warning; equation 9 does not exist.
    tv::kpp::KppReadResult in = tv::kpp::read_kpp_text("m.kpp", "#DEFVAR\nA = IGNORE ;\n#INLINE F90_RCONST\n"
                                                                "  RCONST(1) = 1.0E-12\n  RCONST(2) = 3.0E-12\n"
                                                                "  RCONST(9) = 1.0\n#ENDINLINE\n#EQUATIONS\n"
                                                                "<R1> A = : RCONST(1) ;\n<R2> A = : 2.0E-12 ;\n");
    ASSERT_TRUE(in.diagnostics.empty()) << tv::format_diagnostic(in.diagnostics[0]);
    tv::Diagnostics ds;
    compile_rates(in.mechanism, {}, ds);
    EXPECT_EQ(messages(ds),
              (std::vector<std::string>{
                  "error: m.kpp:9:12: equation 1 <R1> reads its own rate constant RCONST(1), which the "
                  "statement at m.kpp:4 sets; tamvoro does not run assignments to RCONST: write that "
                  "expression as the equation's rate",
                  "warning: m.kpp:5:3: RCONST(2) = ... is not run: equation 2 <R2> takes the rate written in it",
                  "error: m.kpp:6:3: RCONST(9) = ...: there is no equation 9, the mechanism has 2",
              }));

    // Rates read twice over a chain would double at each step: bounded.
    std::vector<std::string> doubling = {"1.0E-12*TEMP"};
    for (int k = 2; k <= 20; ++k)
        doubling.push_back("RCONST(" + std::to_string(k - 1) + ")+RCONST(" + std::to_string(k - 1) + ")");
    Eval big = run(mechanism_of(doubling), {}, Conditions{}, 43200);
    ASSERT_FALSE(big.ds.empty());
    EXPECT_EQ(messages(big.ds)[0],
              "error: m.kpp:19:18: RCONST(15): the rates that equation 16 reads through RCONST come "
              "to more than 65536 operations");

    // A name that only inline code of another language sets.
    tv::kpp::KppReadResult c_in = tv::kpp::read_kpp_text(
        "m.kpp", "#DEFVAR\nA = IGNORE ;\n#INLINE C_RCONST\n  k_special = 1.0e-12 * exp(200.0/TEMP);\n#ENDINLINE\n"
                 "#EQUATIONS\n<R1> A = : k_special ;\n");
    // The C name is matched without regard to case. Its block is not run, but the message must
    // lead to it instead of just calling the name undefined.
    tv::Diagnostics cds;
    compile_rates(c_in.mechanism, {}, cds);
    EXPECT_EQ(messages(cds), (std::vector<std::string>{
                                 "error: m.kpp:7:12: equation 1 <R1> reads K_SPECIAL, which only the #INLINE C_RCONST "
                                 "code at m.kpp:4 sets; tamvoro does not run that code: define K_SPECIAL in #INLINE "
                                 "F90_RCONST or a definitions file"}));

    // FACSIMILE has no array of rate constants.
    tv::kpp::KppReadResult fac =
        tv::kpp::read_fac_text("m.fac", "VARIABLE A ;\n% 1.0D-12 : A = ;\n% RCONST(1) : A = ;\n");
    // In a FACSIMILE file the reference is refused at its place, although reaction 1 exists and
    // has a constant.
    tv::Diagnostics fds;
    compile_rates(fac.mechanism, {}, fds);
    EXPECT_EQ(messages(fds),
              (std::vector<std::string>{"error: m.fac:3:3: RCONST(1) is KPP's array of rate constants; a "
                                        "FACSIMILE rate cannot read another reaction's"}));
}

} // namespace

TEST(CaseRates, EachFormAgainstTheWholeEvaluation)
{
    // Fixed, a factor times RO2 or a J (also through a definition), and
    // forms that follow them otherwise; KRO2X is assigned twice, KFOLLOW
    // reads RO2.
    auto m = mechanism_of({"KMT01", "2.0D-12*0.5", "1.26D-12*RO2", "KRO2NO3*RO2*0.2", "RO2*2.0D-13/2.0", "J(J_NO2)",
                           "J(4)*0.5", "-J(4)", "1.0D-12*(1.0+RO2*1.0D-9)", "RO2*RO2*1.0D-30", "1.0D-12/(RO2+1.0D9)",
                           "EXP(-RO2*1.0D-9)", "J(4)*RO2*1.0D-9", "KFOLLOW*3.0", "KRO2X", "ARR2(1.0D-12, -200.0)*RO2",
                           "MIN(KMT01, 1.0D-12)", "1.0D-9/RO2"});
    std::vector<DefinitionText> defs = {load_definitions(builtin_mcm331),
                                        def_text("KFOLLOW = 2.0D-12*RO2\nKRO2X = 1.0D-12\nKRO2X = KRO2X*TEMP/300\n")};
    tv::Diagnostics ds;
    RateProgram p = compile_rates(m, defs, ds);
    ASSERT_FALSE(tv::has_error(ds)) << messages(ds)[0];
    Conditions c;
    c.temperature = 285;
    c.j_factor = 0.7;
    // Both a night split and a noon split: at midnight J is 0, so a factor found by dividing the
    // rate by J would be 0/0.
    for (double split_time : {0.0, 43200.0}) expect_split_matches(p, c, split_time);
    c.fixed_j = true;
    c.j_values = {{4, 8.0e-3}};
    expect_split_matches(p, c, 43200.0);
    // What follows one value by a factor costs a multiplication, not its
    // code (KRO2X, assigned twice, follows its own slot).
    CaseRates cr = split_case_rates(p, c, 0.0);
    // Positions count from 0. Entries 0, 1 and 16 are missing because they are fixed; 8 to 12 and
    // 17 because they depend on RO2 or on J and RO2 together in a way that no single factor
    // expresses.
    EXPECT_EQ(cr.scaled_reaction, (std::vector<int>{2, 3, 4, 5, 6, 7, 13, 14, 15}));
}

TEST(CaseRates, IsopreneSchemeAgainstTheWholeEvaluation)
{
    if (!std::filesystem::exists(TAMVORO_ISOPRENE)) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(TAMVORO_ISOPRENE);
    tv::Diagnostics ds;
    RateProgram p = compile_rates(rr.mechanism, {load_definitions(builtin_mcm331)}, ds);
    ASSERT_TRUE(ds.empty()) << messages(ds)[0];
    Conditions c;
    c.temperature = 300;
    c.relative_humidity = 70;
    expect_split_matches(p, c, 6 * 3600.0);
    // Only the photolysis sums and the like run their code.
    EXPECT_LT(split_case_rates(p, c, 0.0).coded_reaction.size(), 30u);
}

// The four rates cover ARR2 alone, times RO2, through a definition and times a J, so each route by
// which the temperature can enter unnamed is tested.
TEST(CaseRates, ObservedTemperatureInKppRateLaws)
{
    // The rate laws read the temperature without naming it: a factor of
    // RO2 or a fixed value at the split would keep the split's temperature.
    auto m =
        mechanism_of({"ARR2(1.0D-12, -200.0)", "ARR2(1.0D-12, -200.0)*RO2", "KARR*2.0", "ARR2(3.0D-12, 100.0)*J(4)"});
    tv::Diagnostics ds;
    RateProgram p = compile_rates(m, {load_definitions(builtin_mcm331), def_text("KARR = ARR2(2.0D-12, 300.0)\n")}, ds);
    ASSERT_FALSE(tv::has_error(ds)) << messages(ds)[0];
    Conditions c;
    c.temperature_series = {{0, 86400}, {270, 310}};
    // Split at the start of the series and evaluated later, so a temperature kept from the split
    // would show in each rate.
    CaseRates cr = split_case_rates(p, c, 0.0);
    std::vector<double> split(p.reactions()), plain(p.reactions());
    RateWorkspace w(p);
    for (double t : {3600.0, 43200.0}) {
        // The reference case holds the series' value at t as a constant temperature and keeps the
        // defaults for the rest, as c does.
        Conditions at;
        at.temperature = series_at(c.temperature_series, t);
        case_rate_constants(p, c, t, 1e8, cr, split);
        rate_constants(p, at, t, 1e8, w, plain);
        // The tolerance scales with the rate, so a photolysis rate that is 0 by night must be
        // matched exactly.
        for (std::size_t i = 0; i < plain.size(); ++i)
            EXPECT_NEAR(split[i], plain[i], 1e-13 * plain[i]) << t << " " << i + 1;
    }
}

TEST(CaseRates, ObservedAirGivesTheRatesOfACaseAtThoseValues)
{
    if (!std::filesystem::exists(TAMVORO_ISOPRENE)) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(TAMVORO_ISOPRENE);
    tv::Diagnostics ds;
    RateProgram p = compile_rates(rr.mechanism, {load_definitions(builtin_mcm331)}, ds);
    ASSERT_TRUE(ds.empty()) << messages(ds)[0];
    const std::vector<double> times = {0.0, 43200.0, 129600.0};
    // Pairs a series, through a pointer to member, with a setter for the constant field it
    // replaces, so one loop can treat all five quantities alike.
    struct Row {
        const char* name;
        Series Conditions::*series;
        std::vector<double> values;
        void (*set)(Conditions&, double);
    };
    const Row rows[] = {
        {"temperature",
         &Conditions::temperature_series,
         {270, 310, 285},
         [](Conditions& c, double v) { c.temperature = v; }},
        {"pressure", &Conditions::pressure_series, {1013, 700, 900}, [](Conditions& c, double v) { c.pressure = v; }},
        {"relative humidity",
         &Conditions::relative_humidity_series,
         {20, 90, 50},
         [](Conditions& c, double v) { c.relative_humidity = v; }},
        {"h2o", &Conditions::h2o_series, {1e17, 5e17, 2e17}, [](Conditions& c, double v) { c.h2o = v; }},
        {"j_factor", &Conditions::j_factor_series, {0.5, 1.5, 0}, [](Conditions& c, double v) { c.j_factor = v; }},
    };
    std::vector<double> observed(p.reactions()), split(p.reactions()), plain(p.reactions());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Conditions c;
        c.temperature = 298; // what the observations replace
        c.*row.series = {times, row.values};
        // The split time is also the first time compared; the later ones require the split to
        // follow the observations as they change.
        CaseRates cr = split_case_rates(p, c, 21600.0);
        // Two workspaces, because the environments of the observed and the constant case are
        // compared after both evaluations; a shared one would keep just the latter.
        RateWorkspace w(p), wp(p);
        // One of the times, 43200, falls exactly on an observation and the others between two, all
        // within the range of the series.
        for (double t : {21600.0, 30000.0, 43200.0, 90000.0}) {
            SCOPED_TRACE(testing::Message() << "t " << t);
            Conditions at = c;
            // The copied series has to be emptied, or it would override the constant set on the
            // next line. That line therefore reads the value from c and not from at.
            at.*row.series = {};
            row.set(at, series_at(c.*row.series, t));
            rate_constants(p, c, t, 1e8, w, observed);
            case_rate_constants(p, c, t, 1e8, cr, split);
            rate_constants(p, at, t, 1e8, wp, plain);
            // Exact equality: an observed value must enter the environment calculation just as a
            // constant one does, leaving no rounding difference.
            EXPECT_EQ(w.env.m, wp.env.m);
            EXPECT_EQ(w.env.h2o, wp.env.h2o);
            for (std::size_t i = 0; i < plain.size(); ++i) {
                // Checks the whole evaluation with observations first, then the split one, both
                // against the constant case, so a failure shows which of the two paths went wrong.
                ASSERT_NEAR(observed[i], plain[i], 1e-13 * std::abs(plain[i])) << i + 1;
                ASSERT_NEAR(split[i], plain[i], 1e-13 * std::abs(plain[i])) << i + 1;
            }
        }
    }
}
