// The box model against closed-form solutions, published values, invariants
// and finite differences, on tiny mechanisms written here; and the MCM
// isoprene scheme at the default tolerances against a much tighter solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "boxmodel/box_model.hpp"
#include "kpp/kpp_reader.hpp"

namespace {

using namespace tv::box;
namespace kin = tv::kin;

struct Model {
    tv::kpp::KppMechanism m;
    kin::RateProgram p;
    Chemistry ch;
    int index(const std::string& name) const
    {
        const int i = m.find_species(name);
        EXPECT_GE(i, 0) << name;
        return i;
    }
};

Model model_of_mechanism(tv::kpp::KppMechanism m, bool mcm_definitions)
{
    Model md;
    md.m = std::move(m);
    tv::Diagnostics ds;
    std::vector<kin::DefinitionText> defs;
    if (mcm_definitions) defs.push_back(kin::load_definitions(kin::builtin_mcm331));
    md.p = kin::compile_rates(md.m, defs, ds);
    EXPECT_FALSE(tv::has_error(ds)) << tv::format_diagnostic(ds[0]);
    md.ch = build_chemistry(md.m);
    return md;
}

Model model(const std::string& text, bool mcm_definitions = false)
{
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp_text("m.kpp", text);
    EXPECT_TRUE(rr.diagnostics.empty()) << tv::format_diagnostic(rr.diagnostics[0]);
    return model_of_mechanism(std::move(rr.mechanism), mcm_definitions);
}

// A case with lamps (no night cut, no J but the given ones): the sun does
// not matter, only midnights restart.
CaseSetup case_of(const Model& md, const std::map<std::string, double>& initial, double end)
{
    CaseSetup s;
    s.conditions.fixed_j = true;
    s.end = end;
    s.initial.assign(md.m.species.size(), 0.0);
    for (auto& [name, v] : initial) s.initial[static_cast<std::size_t>(md.index(name))] = v;
    return s;
}

double at(const State& s, const Model& md, const std::string& name)
{
    return s.c[static_cast<std::size_t>(md.index(name))];
}

double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

TEST(BoxModel, ClosedFormSolutions)
{
    struct Row {
        const char* name;
        const char* equations;
        double a0, b0, end;
        std::function<double(double)> a_exact;
    };
    const double a0 = 1e10;
    const double k = 1e-3, k2 = 1e-15, kf = 2e-3, kb = 5e-4;
    const Row rows[] = {
        {"first order", "A = B : 1.0E-3 ;", a0, 0, 3000, [&](double t) { return a0 * std::exp(-k * t); }},
        // rate k A^2, two A lost per reaction; across a midnight restart
        {"second order", "A + A = B : 1.0E-15 ;", a0, 0, 1e5, [&](double t) { return 1.0 / (1.0 / a0 + 2 * k2 * t); }},
        {"equilibrium", "A = B : 2.0E-3 ;\nB = A : 5.0E-4 ;", a0, 2e9, 4000,
         [&](double t) {
             const double eq = (a0 + 2e9) * kb / (kf + kb);
             return eq + (a0 - eq) * std::exp(-(kf + kb) * t);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Model md = model(std::string("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\n") + row.equations + "\n");
        CaseSetup s = case_of(md, {{"A", row.a0}, {"B", row.b0}}, row.end);
        s.output_every = row.end / 10;
        CaseResult r = simulate_case(md.ch, md.p, s);
        ASSERT_FALSE(r.failed) << r.message;
        ASSERT_EQ(r.outputs.size(), 11u);
        const int nb = md.index("B");
        const double b_per_a = md.m.reactions[0].reactants[0].second == 2 ? 0.5 : 1.0;
        for (const State& o : r.outputs) {
            EXPECT_LT(rel(at(o, md, "A"), row.a_exact(o.time)), 2e-3) << o.time;
            // A + B (A + 2B for the second order) is a linear invariant.
            const double total = at(o, md, "A") + o.c[static_cast<std::size_t>(nb)] / b_per_a;
            EXPECT_LT(rel(total, row.a0 + row.b0 / b_per_a), 1e-9) << o.time;
        }
    }
}

TEST(BoxModel, RobertsonStiffProblem)
{
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\n#EQUATIONS\n"
                     "A = B : 0.04 ;\nB + B = B + C : 3.0E7 ;\nB + C = A + C : 1.0E4 ;\n");
    CaseSetup s = case_of(md, {{"A", 1.0}}, 4e5);
    s.solver.rtol = 1e-8;
    s.solver.atol = 1e-14;
    s.samples = {40};
    s.output_every = 1e5;
    CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_FALSE(r.failed) << r.message;
    const State& y = r.samples[0];
    EXPECT_LT(rel(at(y, md, "A"), 0.7158270687), 1e-6);
    EXPECT_LT(rel(at(y, md, "B"), 9.185534764e-6), 1e-5);
    EXPECT_LT(rel(at(y, md, "C"), 0.2841637457), 1e-6);
    // Far out, where B has fallen by two more orders: still a closed sum.
    const State& e = r.outputs.back();
    EXPECT_LT(at(e, md, "B"), 1e-7);
    EXPECT_NEAR(at(e, md, "A") + at(e, md, "B") + at(e, md, "C"), 1.0, 1e-12);
}

// The MCM's inorganic nitrogen chemistry, sunlit by the built-in J values.
const char* nox_mechanism = R"(#DEFVAR
O = IGNORE ; O1D = IGNORE ; O3 = IGNORE ; NO = IGNORE ; NO2 = IGNORE ;
NO3 = IGNORE ; N2O5 = IGNORE ; HNO3 = IGNORE ; H2O = IGNORE ;
#EQUATIONS
O = O3 : 5.6E-34*N2*(TEMP/300.)**(-2.6)*O2+6.0E-34*O2*(TEMP/300.)**(-2.6)*O2 ;
O + O3 = : 8.0E-12*EXP(-2060./TEMP) ;
NO + O = NO2 : KMT01 ;
NO2 + O = NO : 5.5E-12*EXP(188./TEMP) ;
NO2 + O = NO3 : KMT02 ;
O1D = O : 3.2E-11*EXP(67./TEMP)*O2+2.0E-11*EXP(130./TEMP)*N2 ;
NO + O3 = NO2 : 1.4E-12*EXP(-1310./TEMP) ;
NO2 + O3 = NO3 : 1.4E-13*EXP(-2470./TEMP) ;
NO + NO = NO2 + NO2 : 3.3E-39*EXP(530./TEMP)*O2 ;
NO + NO3 = NO2 + NO2 : 1.8E-11*EXP(110./TEMP) ;
NO2 + NO3 = NO + NO2 : 4.50E-14*EXP(-1260./TEMP) ;
NO2 + NO3 = N2O5 : KMT03 ;
N2O5 = NO2 + NO3 : KMT04 ;
N2O5 + H2O = HNO3 + HNO3 : 2.5E-22 ;
O3 = O1D : J(1) ;
O3 = O : J(2) ;
NO2 = NO + O : J(4) ;
NO3 = NO : J(5) ;
NO3 = NO2 + O : J(6) ;
)";

TEST(BoxModel, NitrogenConservedOverASunlitDay)
{
    Model md = model(nox_mechanism, true);
    const double m = kin::number_density(1013.25, 298);
    CaseSetup s;
    s.start = 0;
    s.end = 86400;
    s.output_every = 1800;
    s.initial.assign(md.m.species.size(), 0.0);
    s.initial[static_cast<std::size_t>(md.index("O3"))] = 40e-9 * m;
    s.initial[static_cast<std::size_t>(md.index("NO"))] = 5e-9 * m;
    s.initial[static_cast<std::size_t>(md.index("NO2"))] = 20e-9 * m;
    CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(r.stats.restarts, 2); // sunrise and sunset
    auto nitrogen = [&](const State& o) {
        return at(o, md, "NO") + at(o, md, "NO2") + at(o, md, "NO3") + 2 * at(o, md, "N2O5") + at(o, md, "HNO3");
    };
    const double n0 = nitrogen(r.outputs.front());
    double worst = 0, hno3_max = 0;
    for (const State& o : r.outputs) {
        worst = std::max(worst, rel(nitrogen(o), n0));
        hno3_max = std::max(hno3_max, at(o, md, "HNO3"));
    }
    EXPECT_LT(worst, 1e-8);
    EXPECT_GT(hno3_max, 1e-3 * n0); // the night chemistry did happen
    // Water follows the environment (50 % at 298 K, 1013.25 hPa: by hand,
    // 0.5 * 6.116441 * 10^(7.591386*24.85/(24.85+240.7263)) / 1013.25 * M),
    // photolysis only by day.
    EXPECT_NEAR(at(r.outputs[12], md, "H2O") / 3.8150131014411526e+17, 1, 1e-14);
    // J(4) at noon, cos(zenith) 0.9300996030227304 by hand (Python).
    EXPECT_NEAR(r.outputs[24].j.at(2) / 0.008589658954184171, 1, 1e-12);
    EXPECT_EQ(r.outputs[0].j.at(2), 0.0); // midnight
}

// A run of three days from 20 March 2013 at 45N: each day's noon (and the
// third day's 09:00) under that day's sun, cos(zenith) by hand (Python, the
// day of year 78, 79, 80), J(4) from it; a restart at both midnights and at
// each sunrise and sunset.
TEST(BoxModel, EachDayOfTheRunUnderItsOwnSun)
{
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : J(4) ;\n", true);
    CaseSetup s;
    s.conditions.latitude = 45;
    s.conditions.month = 3;
    s.conditions.day = 20;
    s.end = 3 * 86400;
    s.output_every = 21600;
    s.initial = {1e10, 0};
    s.samples = {43200, 129600, 205200};
    const double cos_zenith[] = {0.7009455860383398, 0.7058771054687806, 0.48731352370778314};
    CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(r.stats.restarts, 8);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(s.samples[i]);
        const double x = cos_zenith[i];
        EXPECT_NEAR(r.samples[i].env.cos_zenith, x, 1e-12);
        ASSERT_EQ(r.samples[i].j.size(), 1u);
        EXPECT_NEAR(r.samples[i].j[0] / (1.165e-2 * std::pow(x, 0.244) * std::exp(-0.267 / x)), 1, 1e-11);
    }
}

TEST(BoxModel, PhotostationaryState)
{
    Model md = model("#DEFVAR\nNO = IGNORE ;\nNO2 = IGNORE ;\nO3 = IGNORE ;\n#EQUATIONS\n"
                     "NO2 = NO + O3 : J(4) ;\nNO + O3 = NO2 : 1.8E-14 ;\n",
                     true);
    const double j = 8e-3, k = 1.8e-14, no2 = 2.5e11, o3 = 1e12;
    // Lamps at midnight and at noon: the sun's J(4) (about 9e-3 s-1 at noon)
    // plays no part in either.
    for (double start : {0.0, 43200.0}) {
        SCOPED_TRACE(start);
        CaseSetup s = case_of(md, {{"NO2", no2}, {"O3", o3}}, start + 3600);
        s.start = start;
        s.conditions.j_values = {{4, j}};
        CaseResult r = simulate_case(md.ch, md.p, s);
        ASSERT_FALSE(r.failed) << r.message;
        const State& e = r.outputs.back();
        EXPECT_EQ(e.env.night, start == 0.0);
        EXPECT_EQ(e.j, (std::vector<double>{j}));
        EXPECT_LT(rel(j * at(e, md, "NO2"), k * at(e, md, "NO") * at(e, md, "O3")), 1e-3);
        // x of NO formed: j (no2 - x) = k x (o3 + x)
        const double b = k * o3 + j;
        const double x = (-b + std::sqrt(b * b + 4 * k * j * no2)) / (2 * k);
        EXPECT_LT(rel(at(e, md, "NO"), x), 1e-3);
    }
}

TEST(BoxModel, HeldSpeciesStayAndEnterRates)
{
    // X is #DEFFIX, C is held by the case, H2O follows the environment
    // (initial 0 in the case).
    Model md =
        model("#DEFFIX\nX = IGNORE ;\n#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\nh2o = IGNORE ;\n"
              "D = IGNORE ;\nE = IGNORE ;\n#EQUATIONS\n"
              "A + X = B + X : 1.0E-12 ;\nC = B + C : 1.0E-3 ;\nX + C = B : 1.0E-20 ;\nD + h2o = E : 1.0E-21 ;\n");
    const double a0 = 1e10, x0 = 1e9, c0 = 2e8, d0 = 1e9;
    CaseSetup s = case_of(md, {{"A", a0}, {"X", x0}, {"C", c0}, {"D", d0}}, 3000);
    s.held.assign(md.m.species.size(), 0);
    s.held[static_cast<std::size_t>(md.index("C"))] = 1;
    CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_FALSE(r.failed) << r.message;
    // 50 % at 298 K, 1013.25 hPa (by hand, as above).
    const double h2o = 3.8150131014411526e+17;
    for (const State& o : r.outputs) {
        SCOPED_TRACE(o.time);
        EXPECT_EQ(at(o, md, "X"), x0);
        EXPECT_EQ(at(o, md, "C"), c0);
        EXPECT_NEAR(at(o, md, "h2o") / h2o, 1, 1e-14);
        const double a = a0 * std::exp(-1e-12 * x0 * o.time);
        EXPECT_LT(rel(at(o, md, "A"), a), 2e-3);
        EXPECT_LT(rel(at(o, md, "B"), (a0 - a) + (1e-3 + 1e-20 * x0) * c0 * o.time), 2e-3);
        EXPECT_LT(rel(at(o, md, "D"), d0 * std::exp(-1e-21 * h2o * o.time)), 2e-3);
    }
}

TEST(BoxModel, EmissionDepositionAndDilutionClosedForms)
{
    // B is only made by A (A0 = 0, so never): what happens to B is the exchange alone.
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0E-3 ;\n");
    const std::size_t nb = static_cast<std::size_t>(md.index("B"));
    const std::size_t n = md.m.species.size();
    struct Row {
        const char* name;
        double b0, emission, deposition, dilution, background, end;
        std::function<double(double)> b_exact;
    };
    const double e = 5e6, d = 2e-4, b0 = 1e10, bg = 3e9;
    const Row rows[] = {
        {"emission alone grows linearly", 0, e, 0, 0, 0, 1e5, [&](double t) { return e * t; }},
        {"deposition alone decays exponentially", b0, 0, d, 0, 0, 2e4, [&](double t) { return b0 * std::exp(-d * t); }},
        {"dilution relaxes to the background", b0, 0, 0, d, bg, 2e4,
         [&](double t) { return bg + (b0 - bg) * std::exp(-d * t); }},
        {"emission against deposition and dilution", b0, e, d, d, bg, 2e4,
         [&](double t) {
             const double steady = (e + d * bg) / (2 * d);
             return steady + (b0 - steady) * std::exp(-2 * d * t);
         }},
        // A loss far faster than the run: the solver holds its steady
        // state only on the loss's own Jacobian entry.
        {"stiff deposition at its steady state", b0, e, 1e3, 0, 0, 1e5,
         [&](double t) { return e / 1e3 + (b0 - e / 1e3) * std::exp(-1e3 * t); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CaseSetup s = case_of(md, {{"B", row.b0}}, row.end);
        s.output_every = row.end / 10;
        s.exchange.emission.assign(n, 0.0);
        s.exchange.emission[nb] = row.emission;
        s.exchange.deposition.assign(n, 0.0);
        s.exchange.deposition[nb] = row.deposition;
        s.exchange.dilution = row.dilution;
        s.exchange.background.assign(n, 0.0);
        s.exchange.background[nb] = row.background;
        s.solver.max_steps = 5000;
        CaseResult r = simulate_case(md.ch, md.p, s);
        ASSERT_FALSE(r.failed) << r.message;
        for (const State& o : r.outputs) {
            EXPECT_LT(std::abs(o.c[nb] - row.b_exact(o.time)), 2e-3 * std::max(row.b_exact(o.time), 1e3)) << o.time;
            EXPECT_EQ(at(o, md, "A"), 0.0) << o.time; // dilution into a zero background keeps zero
        }
    }
}

TEST(BoxModel, DaylightEmissionFollowsTheSunAtOneAtNoon)
{
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0E-3 ;\n");
    const std::size_t nb = static_cast<std::size_t>(md.index("B"));
    CaseSetup s = case_of(md, {}, 86400);
    s.output_every = 3600;
    s.exchange.emission.assign(md.m.species.size(), 0.0);
    s.exchange.emission[nb] = 1e6;
    s.exchange.profile = EmissionProfile::daylight;
    std::vector<double> out(md.m.species.size());
    // Its largest value over the day is the emission itself, none at night.
    double largest = 0, integral = 0;
    const double dt = 10;
    for (double t = 0; t < 86400; t += dt) {
        emission_rates(s.exchange, s.conditions, t + dt / 2, out);
        largest = std::max(largest, out[nb]);
        integral += out[nb] * dt;
    }
    EXPECT_NEAR(largest / 1e6, 1, 1e-6);
    emission_rates(s.exchange, s.conditions, 0, out);
    EXPECT_EQ(out[nb], 0.0);
    CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(r.outputs[3].c[nb], 0.0); // 03:00, before sunrise
    EXPECT_LT(rel(r.outputs.back().c[nb], integral), 1e-3);
}

TEST(BoxModel, ConstrainedSpeciesFollowsItsSeries)
{
    // A held on its observations makes B at k times its integral.
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0E-3 ;\n");
    CaseSetup s = case_of(md, {{"A", 7e10}}, 2000);
    s.output_every = 100;
    const kin::Series obs{{0, 1000, 2000}, {1e10, 3e10, 0}};
    s.constrained = {{md.index("A"), obs}};
    s.exchange.deposition.assign(md.m.species.size(), 1.0); // a held species has no loss
    s.exchange.deposition[static_cast<std::size_t>(md.index("B"))] = 0;
    CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_FALSE(r.failed) << r.message;
    for (const State& o : r.outputs) {
        SCOPED_TRACE(o.time);
        EXPECT_EQ(at(o, md, "A"), kin::series_at(obs, o.time));
        const double integral = o.time <= 1000 ? 1e10 * o.time + 1e7 * o.time * o.time
                                               : 2e13 + (o.time - 1000) * (3e10 + kin::series_at(obs, o.time)) / 2;
        EXPECT_LT(rel(at(o, md, "B"), 1e-3 * integral), 2e-3);
    }
}

TEST(BoxModel, OutputSampleAndRestartTimes)
{
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0E-4 ;\n");
    CaseSetup s = case_of(md, {{"A", 1e10}}, 2150);
    s.start = 100;
    s.samples = {1300, 150, 2150};
    std::vector<double> progress_times;
    std::vector<long> progress_steps;
    CaseResult r = simulate_case(md.ch, md.p, s, [&](double t, long steps) {
        progress_times.push_back(t);
        progress_steps.push_back(steps);
    });
    ASSERT_FALSE(r.failed) << r.message;
    std::vector<double> times;
    for (const State& o : r.outputs) times.push_back(o.time);
    EXPECT_EQ(times, (std::vector<double>{100, 700, 1300, 1900, 2150}));
    EXPECT_EQ(progress_times, times); // at every output
    EXPECT_TRUE(std::is_sorted(progress_steps.begin(), progress_steps.end()));
    ASSERT_EQ(r.samples.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.samples[i].time, s.samples[i]);
        EXPECT_LT(rel(at(r.samples[i], md, "A"), 1e10 * std::exp(-1e-4 * (s.samples[i] - 100))), 1e-3);
    }
    EXPECT_EQ(r.samples[0].c, r.outputs[2].c);
    EXPECT_EQ(r.samples[2].c, r.outputs[4].c);
    EXPECT_EQ(r.outputs[0].c, s.initial);
    EXPECT_EQ(r.stats.restarts, 0);
    // The counts hang together: the last progress saw every step; each step
    // takes at least one right-hand side and one Newton solve; a fresh
    // Jacobian is always factorized, a factorization always solved with.
    EXPECT_EQ(progress_steps.back(), r.stats.steps);
    EXPECT_EQ(progress_steps.front(), 0); // the start, before any step
    EXPECT_GT(r.stats.steps, 0);
    EXPECT_GE(r.stats.rhs, r.stats.steps);
    EXPECT_GE(r.stats.solves, r.stats.steps);
    EXPECT_GE(r.stats.jacobians, 1);
    EXPECT_GE(r.stats.factorizations, r.stats.jacobians);
    EXPECT_LE(r.stats.factorizations, r.stats.solves);

    // Across two midnights with lamps: a restart at each, none else.
    s.start = 80000;
    s.end = 180000;
    s.samples = {86400, 90000};
    s.output_every = 3600;
    progress_steps.clear();
    r = simulate_case(md.ch, md.p, s, [&](double, long steps) { progress_steps.push_back(steps); });
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(r.stats.restarts, 2);
    // The steps of every stretch between restarts add up.
    EXPECT_TRUE(std::is_sorted(progress_steps.begin(), progress_steps.end()));
    EXPECT_EQ(progress_steps.back(), r.stats.steps);
    EXPECT_EQ(restart_times(s.conditions, s.start, s.end), (std::vector<double>{86400, 172800}));
    EXPECT_LT(rel(at(r.samples[1], md, "A"), 1e10 * std::exp(-1e-4 * 10000)), 2e-3);
    EXPECT_EQ(r.outputs.back().time, 180000);

    // In sunlight: sunset, midnight, sunrise, each crossing to within ~1 ms.
    kin::Conditions sun;
    const std::vector<double> cuts = restart_times(sun, 43200, 129600);
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ(cuts[1], 86400);
    for (double t : {cuts[0], cuts[2]}) {
        const double before = kin::cos_zenith(sun, t - 2e-3) - kin::night_cos_zenith;
        const double after = kin::cos_zenith(sun, t + 2e-3) - kin::night_cos_zenith;
        EXPECT_LT(before * after, 0) << t;
    }
    // An hour's day near the polar night (sun up from about 10:28 to 11:34
    // UTC): its sunrise and sunset are found, however short the day.
    kin::Conditions polar;
    polar.latitude = 66;
    polar.longitude = 15;
    polar.declination = -0.405;
    const std::vector<double> short_day = restart_times(polar, 0, 86000);
    ASSERT_EQ(short_day.size(), 2u);
    EXPECT_NEAR(short_day[0] / 3600, 10.47, 0.01);
    EXPECT_NEAR(short_day[1] / 3600, 11.57, 0.01);
}

// Central differences of species_rates are exact for powers up to 2 per
// species whatever the step, so the analytic Jacobian must match them up to
// the rounding of the differences (bounded by the gross rates, which in the
// MCM are many orders above the net ones).
void expect_jacobian_matches_differences(const Model& md, std::vector<double> c, const std::vector<double>& k,
                                         double tol)
{
    const Chemistry& ch = md.ch;
    const auto ns = static_cast<std::size_t>(ch.nspec);
    std::vector<double> values(ch.jac_row.size());
    jacobian_values(ch, c, k, {}, values);
    std::vector<double> r(static_cast<std::size_t>(ch.nreac)), fp(ns), fm(ns), gross(ns);
    auto f = [&](std::vector<double>& out) {
        reaction_rates(ch, c, k, r);
        species_rates(ch, r, {}, out);
        for (std::size_t rk = 0; rk < r.size(); ++rk)
            for (auto q = static_cast<std::size_t>(ch.net_begin[rk]);
                 q < static_cast<std::size_t>(ch.net_begin[rk + 1]); ++q)
                gross[static_cast<std::size_t>(ch.net_species[q])] += std::abs(ch.net_coef[q] * r[rk]);
    };
    for (std::size_t j = 0; j < ns; ++j) {
        const double cj = c[j], h = 0.5 * cj;
        std::fill(gross.begin(), gross.end(), 0.0);
        c[j] = cj + h;
        f(fp);
        c[j] = cj - h;
        f(fm);
        c[j] = cj;
        std::vector<double> col(ns);
        double scale = 0;
        for (std::size_t i = 0; i < ns; ++i) {
            col[i] = (fp[i] - fm[i]) / (2 * h);
            scale = std::max(scale, std::abs(col[i]));
        }
        for (auto x = static_cast<std::size_t>(ch.jac_col[j]); x < static_cast<std::size_t>(ch.jac_col[j + 1]); ++x) {
            const auto i = static_cast<std::size_t>(ch.jac_row[x]);
            EXPECT_LE(std::abs(values[x] - col[i]), tol * scale + 1e-14 * gross[i] / h)
                << "row " << i << " column " << j << ": " << values[x] << " against " << col[i];
            col[i] = 0;
        }
        for (double v : col) EXPECT_EQ(v, 0.0) << "outside the pattern, column " << j;
    }
}

TEST(BoxModel, JacobianAgainstFiniteDifferences)
{
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\nD = IGNORE ;\n#EQUATIONS\n"
                     "A + A = B : 2.0E-12 ;\nA + B = C + A : 3.0E-11 ;\nC = A + 2.5 D : 0.1 ;\n"
                     "B + B + D = A : 1.0E-30 ;\nD + C = D + D : 1.0E-11 ;\n");
    const std::vector<double> c = {3e9, 5e8, 2e10, 7e9}, k = {2e-12, 3e-11, 0.1, 1e-30, 1e-11};
    expect_jacobian_matches_differences(md, c, k, 1e-9);

    // Every row present without held species; a held species' row zero.
    std::vector<double> full(md.ch.jac_row.size()), held_b(md.ch.jac_row.size());
    jacobian_values(md.ch, c, k, {}, full);
    jacobian_values(md.ch, c, k, std::vector<char>{0, 1, 0, 0}, held_b);
    for (std::size_t x = 0; x < full.size(); ++x) EXPECT_EQ(held_b[x], md.ch.jac_row[x] == 1 ? 0.0 : full[x]);
    EXPECT_NE(full[static_cast<std::size_t>(md.ch.jac_col[0]) + 1], 0.0); // d(dB/dt)/dA
}

// Each shape of reaction the right-hand side treats apart (one reactant, two,
// a square, and the rest: three reactants, a square times one, a cube),
// against rates worked out by hand at c = (2, 3, 5, 7).
TEST(BoxModel, RatesOfEveryShapeOfReaction)
{
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\nD = IGNORE ;\n#EQUATIONS\n"
                     "A = B : 1.0 ;\nA + B = C : 2.0 ;\nA + A = C : 3.0 ;\nA + A + B = C : 4.0 ;\n"
                     "A + B + C = D : 5.0 ;\nB + B + B = D : 6.0 ;\n");
    const std::vector<double> c = {2, 3, 5, 7}, k = {1, 2, 3, 4, 5, 6};
    std::vector<double> r(6), dcdt(4);
    reaction_rates(md.ch, c, k, r);
    EXPECT_EQ(r, (std::vector<double>{2, 12, 12, 48, 150, 162}));
    species_rates(md.ch, r, {}, dcdt);
    EXPECT_EQ(dcdt, (std::vector<double>{-2 - 12 - 24 - 96 - 150, 2 - 12 - 48 - 150 - 486, 12 + 12 + 48 - 150, 312}));
    species_rates(md.ch, r, std::vector<char>{0, 1, 0, 0}, dcdt);
    EXPECT_EQ(dcdt[1], 0.0);
    EXPECT_EQ(dcdt[3], 312.0);
}

bool have_isoprene() { return std::filesystem::exists(TAMVORO_ISOPRENE); }

const Model& isoprene()
{
    static const Model md = model_of_mechanism(tv::kpp::read_kpp(TAMVORO_ISOPRENE).mechanism, true);
    return md;
}

TEST(BoxModel, IsopreneJacobianAgainstFiniteDifferences)
{
    if (!have_isoprene()) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    const Model& md = isoprene();
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(6, 11);
    std::vector<double> c(static_cast<std::size_t>(md.ch.nspec));
    for (double& x : c) x = std::pow(10.0, u(gen));
    kin::RateWorkspace w(md.p);
    std::vector<double> k(md.p.reactions());
    kin::rate_constants(md.p, kin::Conditions{}, 43200, kin::ro2_sum(md.p, c), w, k);
    expect_jacobian_matches_differences(md, c, k, 1e-7);
}

TEST(BoxModel, IsopreneAtDefaultTolerancesAgainstATightSolve)
{
    if (!have_isoprene()) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    const Model& md = isoprene();
    CaseSetup s;
    s.start = 10 * 3600;
    s.end = 12 * 3600;
    s.initial.assign(md.m.species.size(), 0.0);
    const double m = kin::number_density(s.conditions.pressure, s.conditions.temperature);
    const std::map<std::string, double> ppb = {{"O3", 40},  {"NO", 1},   {"NO2", 10},
                                               {"C5H8", 5}, {"CO", 100}, {"CH4", 1800}};
    for (auto& [name, v] : ppb) s.initial[static_cast<std::size_t>(md.index(name))] = v * 1e-9 * m;
    const CaseResult fast = simulate_case(md.ch, md.p, s);
    CaseSetup tight = s;
    tight.solver.rtol = 1e-8;
    tight.solver.atol = 1e-6;
    const CaseResult ref = simulate_case(md.ch, md.p, tight);
    ASSERT_FALSE(fast.failed) << fast.message;
    ASSERT_FALSE(ref.failed) << ref.message;
    ASSERT_EQ(fast.outputs.size(), ref.outputs.size());
    for (const char* name : {"O3", "NO", "NO2", "C5H8", "HCHO", "OH", "HO2"}) {
        const auto i = static_cast<std::size_t>(md.index(name));
        double scale = 0;
        for (const State& o : ref.outputs) scale = std::max(scale, o.c[i]);
        const bool radical = std::string(name) == "OH" || std::string(name) == "HO2";
        const double err =
            std::abs(fast.outputs.back().c[i] - ref.outputs.back().c[i]) / (radical ? scale : ref.outputs.back().c[i]);
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", err);
        RecordProperty(std::string("relative_error_") + name, text);
        EXPECT_LT(err, 1e-3) << name;
    }
}

} // namespace

namespace {

TEST(BoxModel, SolverFailureKeepsTheOutputsSoFar)
{
    // dA/dt = k A^2 blows up at t = 1 / (k a0) = 1 s.
    Model md = model("#DEFVAR\nA = IGNORE ;\n#EQUATIONS\nA + A = A + A + A : 1.0E-10 ;\n");
    CaseSetup s = case_of(md, {{"A", 1e10}}, 10);
    s.output_every = 0.25;
    s.solver.max_steps = 2000;
    CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_TRUE(r.failed);
    // The solver's own words: its flag, then "CVODE CVode: At t = ..., mxstep
    // steps taken before reaching tout."
    EXPECT_EQ(r.message.rfind("CV_TOO_MUCH_WORK: CVODE CVode: At t = ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find("mxstep steps taken before reaching tout"), std::string::npos) << r.message;
    EXPECT_GT(r.fail_time, 0.75);
    EXPECT_LT(r.fail_time, 1.0 + 1e-6);
    // Within a minute of the start, with the step it last tried.
    EXPECT_EQ(r.fail_place, FailPlace::start);
    EXPECT_GT(r.fail_step, 0);
    ASSERT_EQ(r.outputs.size(), 4u); // 0, 0.25, 0.5, 0.75
    EXPECT_LT(rel(at(r.outputs[3], md, "A"), 1e10 / (1 - 0.75)), 1e-2);
    // max_steps is a limit per call of the integrator (here the last output
    // interval), and the steps count those before it too.
    EXPECT_GT(r.stats.steps, s.solver.max_steps);
    // A runaway is no matter of tolerances: every retry fails too, and the
    // case fails as it does without them, where and with the step it did.
    ASSERT_EQ(r.retries.size(), 3u);
    for (const Retry& x : r.retries) EXPECT_FALSE(x.recovered);
    EXPECT_EQ(r.retries.back().atol, 1e-3);
    s.solver.retries = 0;
    const CaseResult once = simulate_case(md.ch, md.p, s);
    ASSERT_TRUE(once.failed);
    EXPECT_TRUE(once.retries.empty());
    EXPECT_EQ(r.fail_time, once.fail_time);
    EXPECT_EQ(r.fail_step, once.fail_step);
    EXPECT_EQ(r.message, once.message);
    EXPECT_EQ(r.fail_place, once.fail_place);
    EXPECT_EQ(r.outputs.size(), once.outputs.size());
}

// tests/fixtures/mechanism/stall.kpp stalls the integrator at the default
// tolerances 4.3 h in (a step of 1e-170 s, CV_TOO_MUCH_WORK; a step budget a
// hundred times larger stalls there too) and runs at ten times tighter: the
// interval it stalls on is run again from its start at those, and the case
// runs to its end with a tight solve's results.
TEST(BoxModel, StallIsRunAgainAtTighterTolerances)
{
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(std::string(TAMVORO_FIXTURES) + "/mechanism/stall.kpp");
    ASSERT_TRUE(rr.diagnostics.empty()) << tv::format_diagnostic(rr.diagnostics[0]);
    Model md = model_of_mechanism(std::move(rr.mechanism), false);
    CaseSetup s = case_of(md, {{"A", 1e10}}, 6 * 3600.0);
    s.output_every = 600;
    CaseSetup once = s;
    once.solver.retries = 0;
    const CaseResult stalled = simulate_case(md.ch, md.p, once);
    ASSERT_TRUE(stalled.failed);
    EXPECT_EQ(stalled.message.rfind("CV_TOO_MUCH_WORK", 0), 0u) << stalled.message;
    EXPECT_LT(stalled.fail_step, 1e-100);

    const CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_FALSE(r.failed) << r.message;
    ASSERT_EQ(r.retries.size(), 1u);
    const Retry& first = r.retries.front();
    EXPECT_EQ(first.failed_at, stalled.fail_time);
    EXPECT_EQ(first.why, "CV_TOO_MUCH_WORK");
    EXPECT_EQ(first.to - first.from, s.output_every);
    EXPECT_LE(first.from, first.failed_at);
    EXPECT_GE(first.to, first.failed_at);
    EXPECT_DOUBLE_EQ(first.rtol, s.solver.rtol / 10);
    EXPECT_DOUBLE_EQ(first.atol, 0.1);
    EXPECT_TRUE(first.recovered);
    // Every output, those before the stall as they were without retries.
    ASSERT_EQ(r.outputs.size(), 37u);
    for (std::size_t i = 0; i < stalled.outputs.size(); ++i) EXPECT_EQ(r.outputs[i].c, stalled.outputs[i].c) << i;
    // The retried run from the interval's start state, not from where it stalled.
    CaseSetup tight = s;
    tight.solver.rtol = 1e-10;
    tight.solver.atol = 1e-6;
    const CaseResult t = simulate_case(md.ch, md.p, tight);
    ASSERT_FALSE(t.failed);
    ASSERT_TRUE(t.retries.empty());
    EXPECT_LT(rel(at(r.outputs.back(), md, "Z"), at(t.outputs.back(), md, "Z")), 1e-6);
    EXPECT_LT(std::abs(at(r.outputs.back(), md, "A") - at(t.outputs.back(), md, "A")), 1.0);
}

} // namespace

namespace {

// A rate constant that turns negative, NaN or infinite during the run stops
// the case where it happens, naming the reaction and the value; the outputs
// before it are kept. B = 1e10 (1 - exp(-1e-3 t)) feeds RO2 and reaches
// 5e9 at t = ln 2 / 1e-3 = 693 s; the J row goes infinite at sunset.
TEST(BoxModel, BadRateConstantStopsTheCase)
{
    struct Row {
        const char* what;
        const char* rate;
        bool sun;             // under the sun from noon to midnight, else lamps from 0 s
        double after, before; // the failure's time, s
        const char* says;
    };
    const std::vector<Row> rows = {
        {"negative", "1.0E-3*(1.0 - RO2/5.0E9)", false, 693.0, 900.0, "is negative (-"},
        {"NaN", "1.0E-3*SQRT(1.0 - RO2/5.0E9)", false, 693.0, 900.0, "is not finite ("},
        {"infinite at night", "1.0D-20/J(4)", true, 18 * 3600.0, 22 * 3600.0, "is not finite (inf)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string text = std::string("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nD = IGNORE ;\nE = IGNORE ;\n") +
                                 "#INLINE F90_RCONST\n  RO2 = C(ind_B)\n#ENDINLINE\n#EQUATIONS\n" +
                                 "<R1> A = B : 1.0E-3 ;\n<R2> D = E : " + row.rate + " ;\n";
        Model md = model(text, row.sun);
        CaseSetup s = case_of(md, {{"A", 1e10}, {"D", 1e10}}, row.sun ? 86400.0 : 3600.0);
        s.output_every = 100;
        if (row.sun) {
            s.conditions.fixed_j = false;
            s.start = 12 * 3600.0;
        }
        const CaseResult r = simulate_case(md.ch, md.p, s);
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.message.rfind(std::string("rate constant of reaction R2 (m.kpp:11) ") + row.says, 0), 0u)
            << r.message;
        EXPECT_GE(r.fail_time, row.after);
        EXPECT_LE(r.fail_time, row.before);
        ASSERT_FALSE(r.outputs.empty());
        EXPECT_LE(r.outputs.back().time, r.fail_time);
        EXPECT_GT(r.outputs.back().time, r.fail_time - 2 * s.output_every);
    }
}

// The solver's states may dip below zero where radicals are scarce, and a
// constant that follows RO2 then goes negative with it: that is no fault of
// the rates, and the case runs on.
TEST(BoxModel, NegativeRo2MakesNoBadRateConstant)
{
    const std::string text = "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\nD = IGNORE ;\n"
                             "#INLINE F90_RCONST\n  RO2 = C(ind_B)\n#ENDINLINE\n#EQUATIONS\n"
                             "<R1> A = B : 1.0E-3 ;\n<R2> A = D : 1.0E-14*RO2 ;\n";
    Model md = model(text, false);
    CaseSetup s = case_of(md, {{"A", 1e10}, {"B", -1e3}}, 600.0);
    s.output_every = 100;
    const CaseResult r = simulate_case(md.ch, md.p, s);
    ASSERT_FALSE(r.failed) << r.message;
    ASSERT_FALSE(r.outputs.empty());
    EXPECT_EQ(r.outputs.back().time, 600.0);
}

} // namespace

namespace {

TEST(BoxModel, SetupThatDoesNotFitIsRefusedAtTheStart)
{
    Model md = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0E-3 ;\n");
    struct Row {
        std::function<void(CaseSetup&)> spoil;
        const char* message;
    };
    const Row rows[] = {
        {[](CaseSetup& s) { s.initial.pop_back(); }, "initial concentrations: 1 values for 2 species"},
        {[](CaseSetup& s) { s.held = {1}; }, "held flags: 1 values for 2 species"},
        {[](CaseSetup& s) { s.end = s.start - 1; }, "the end is before the start"},
        {[](CaseSetup& s) { s.samples = {5000}; }, "sample time 5000.000000 outside the run"},
        {[](CaseSetup& s) { s.exchange.deposition = {1e-5}; },
         "emissions, deposition or background: 1 values for 2 species"},
        {[](CaseSetup& s) {
             s.constrained = {Constraint{0, {}, 0}};
         },
         "a constrained species without a series"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        CaseSetup s = case_of(md, {{"A", 1e10}}, 3600);
        s.start = 100;
        row.spoil(s);
        const CaseResult r = simulate_case(md.ch, md.p, s);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(r.fail_time, 100);
        EXPECT_TRUE(r.outputs.empty());
        EXPECT_EQ(r.stats.rhs, 0);
    }
    // A rate program of another mechanism.
    Model other = model("#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0E-3 ;\nB = A : 1.0E-3 ;\n");
    const CaseResult r = simulate_case(md.ch, other.p, case_of(md, {{"A", 1e10}}, 3600));
    EXPECT_EQ(r.message, "the rate program has 2 reactions, the mechanism 1");
}

} // namespace
