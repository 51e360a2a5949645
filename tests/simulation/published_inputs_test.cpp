// What a project makes of KPP files as they are published: initial values
// from #INITVALUES, the water of [constant] H2O, the environment's M, O2 and
// N2, and products taken away (negative coefficients) through the box model
// and DELTANU.
#include <cmath>

#include <gtest/gtest.h>

#include "boxmodel/box_model.hpp"
#include "kpp/kpp_reader.hpp"
#include "batch/stoich.hpp"
#include "tvt/support.hpp"
#include "storage/batch_dir.hpp"
#include "simulation/simulation.hpp"

using namespace tv;
using namespace tv::batch;

namespace {

// The tests address these equations by place. Equation <4> is the only one to read H2O, which no
// section declares as a species, and <3> carries the negative coefficient. Under #INITVALUES a
// species' own entry beats ALL_SPEC and CFACTOR multiplies both, so NO starts at 5.0 * 2.0E+10 =
// 1.0E+11 and PAR at 2.0E+10.
const char* const kpp2_mechanism = R"(#DEFVAR
NO = IGNORE ;
NO2 = IGNORE ;
O3 = IGNORE ;
ROR = IGNORE ;
ALD2 = IGNORE ;
PAR = IGNORE ;
#DEFFIX
M = IGNORE ;
O2 = IGNORE ;
#EQUATIONS
<1> NO + O3 = NO2 + O2 : ARR2(1.8E-12, -1370.0) ;
<2> NO2 + O2 = NO + O3 : 1.0E-30*SUN*M ;
<3> ROR = 0.96 ALD2 - 0.11 PAR : 1.0E-3 ;
<4> NO2 = NO : 1.0E-25*H2O ;
#INITVALUES
CFACTOR = 2.0E+10 ;
ALL_SPEC = 1.0 ;
NO = 5.0 ;
)";

// `dir` is declared first and so destroyed last, after the project read from it. The struct is
// handed out through a unique_ptr, so the directory is never copied or moved.
struct Loaded {
    tvt::TempDir dir{"published-project"};
    workflow::LoadedProject lp;
    Diagnostics ds;
    bool ok = false;
};

// A project on kpp2_mechanism; `defaults` and `cases` are TOML text.
std::unique_ptr<Loaded> load(const std::string& defaults, const std::string& cases)
{
    auto l = std::make_unique<Loaded>();
    tvt::write_file(l->dir.d / "m.kpp", kpp2_mechanism);
    // `defaults` goes straight below the keys of [defaults]: a bare key joins that table, while
    // text may also open a subtable such as [defaults.constant]. The fixed keys must therefore
    // stand before it, or TOML would read them into the subtable.
    tvt::write_file(l->dir.d / "p.toml", "mechanism = \"m.kpp\"\ndefinitions = [\"builtin:kpp\"]\n[defaults]\n"
                                         "temperature = 298.0\nend = 3600\n" +
                                             defaults + "\n" + cases);
    // The outcome is stored and not asserted, since some callers expect the load to fail and then
    // read `ds`.
    l->ok = workflow::load_project((l->dir.d / "p.toml").string(), {}, l->lp, l->ds);
    return l;
}

// Callers cast the result to std::size_t unchecked, so `n` must be a species the mechanism has.
int index_of(const kpp::KppMechanism& m, const std::string& n) { return m.find_species(n); }

// Callers compare the whole vector, so one diagnostic too many fails a test as surely as a wrong
// text.
std::vector<std::string> messages(const Diagnostics& ds)
{
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.message);
    return out;
}

} // namespace

TEST(PublishedInputs, InitialValuesFromTheMechanism)
{
    auto l = load("initial = \"mechanism\"", "[[case]]\nname = \"a\"\n[case.initial]\nO3 = 40.0\n");
    ASSERT_TRUE(l->ok) << (l->ds.empty() ? "" : format_diagnostic(l->ds[0]));
    const box::CaseSetup s = workflow::case_setup(l->lp, l->lp.project.cases[0]);
    const kpp::KppMechanism& m = l->lp.mechanism;
    const kin::Environment env = kin::environment_at(s.conditions, 0);
    auto at = [&](const char* n) { return s.initial[static_cast<std::size_t>(index_of(m, n))]; };
    EXPECT_EQ(at("NO"), 5.0 * 2.0e10);           // #INITVALUES times CFACTOR
    EXPECT_EQ(at("PAR"), 1.0 * 2.0e10);          // ALL_SPEC
    EXPECT_DOUBLE_EQ(at("O3"), 40.0e-9 * env.m); // the case's own value, in its units
    EXPECT_EQ(at("M"), env.m);                   // #DEFFIX M and O2: the environment's
    EXPECT_EQ(at("O2"), env.o2);

    // Without it, the mechanism's values are not used.
    auto plain = load("", "[[case]]\nname = \"a\"\n");
    ASSERT_TRUE(plain->ok);
    // With #INITVALUES applied, ALL_SPEC alone would put a variable species at 2.0e10, so a zero
    // shows that the block was ignored.
    EXPECT_EQ(workflow::case_setup(plain->lp, plain->lp.project.cases[0]).initial[0], 0.0);

    auto in_case = load("", "[[case]]\nname = \"a\"\ninitial = \"mechanism\"\n");
    EXPECT_EQ(messages(in_case->ds),
              std::vector<std::string>{"case.initial: `initial = \"mechanism\"` belongs in [defaults]; in a case, "
                                       "[case.initial] is a table of species and values"});
}

TEST(PublishedInputs, WaterOfConstantH2OAndTheEnvironmentsSpecies)
{
    // 2.0e7 ppb of water: the rates' H2O and the environment's.
    auto l = load("", "[[case]]\nname = \"wet\"\n[case.constant]\nH2O = 2.0e7\n");
    ASSERT_TRUE(l->ok) << (l->ds.empty() ? "" : format_diagnostic(l->ds[0]));
    const project::CaseSpec& c = l->lp.project.cases[0];
    const double m = kin::number_density(1013.25, 298.0);
    ASSERT_TRUE(c.conditions.h2o.has_value());
    // 2.0e7 ppb is a fraction of 0.02; of about 2.46e19 molecules per cm3 that makes about 4.9e17.
    EXPECT_DOUBLE_EQ(*c.conditions.h2o, 2.0e7 * 1e-9 * m);
    kin::RateWorkspace w(l->lp.rates);
    std::vector<double> k(4);
    // The call fills `k`, one entry per equation, and leaves the environment it used in `w.env`,
    // which is why `w.env.h2o` is read only afterwards.
    kin::rate_constants(l->lp.rates, c.conditions, 0, 0, w, k);
    EXPECT_DOUBLE_EQ(k[3], 1.0e-25 * 2.0e7 * 1e-9 * m);
    EXPECT_DOUBLE_EQ(w.env.h2o, 2.0e7 * 1e-9 * m);

    // The case's own humidity wins over the defaults' H2O; two in one table are an error.
    auto own = load("[defaults.constant]\nH2O = 2.0e7", "[[case]]\nname = \"a\"\nrelative_humidity = 30.0\n");
    ASSERT_TRUE(own->ok);
    // An empty optional shows that the default's water was not merged into a case that gives its
    // own humidity.
    EXPECT_FALSE(own->lp.project.cases[0].conditions.h2o.has_value());
    struct Bad {
        std::string defaults, cases, message;
    };
    for (const Bad& b : std::vector<Bad>{
             {"", "[[case]]\nname = \"a\"\nh2o = 1.0e17\n[case.constant]\nH2O = 2.0e7\n",
              "case.constant.H2O: `H2O` is the case's water, which `case.h2o` gives too of case `a`: give the water "
              "once"},
             {"", "[[case]]\nname = \"a\"\n[case.constant]\nO2 = 2.0e8\n",
              "case.constant.O2: O2 is the environment's (M from the pressure and temperature, O2 = 0.2095 M, N2 = "
              "0.7809 M), not a value to hold: set `pressure` and `temperature` instead"},
             {"", "[[case]]\nname = \"a\"\n[case.initial]\nM = 2.0e8\n",
              "case.initial.M: M is the environment's (M from the pressure and temperature, O2 = 0.2095 M, N2 = "
              "0.7809 M), not a value to hold: set `pressure` and `temperature` instead"}}) {
        auto r = load(b.defaults, b.cases);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(messages(r->ds), std::vector<std::string>{b.message}) << b.cases;
    }
}

TEST(PublishedInputs, ProductsTakenAwayInTheBoxAndDeltanu)
{
    // With no NO, NO2 or O3 at the start, only <3> runs. ROR decays at 1.0E-3 per second for 3600
    // s, to 100 exp(-3.6), about 2.73 ppb. PAR can lose at most 11 of its 50 ppb, so it stays
    // positive.
    auto l = load("", "[[case]]\nname = \"a\"\n[case.initial]\nROR = 100.0\nPAR = 50.0\n");
    ASSERT_TRUE(l->ok);
    const kpp::KppMechanism& m = l->lp.mechanism;
    const box::Chemistry& ch = l->lp.chemistry;
    const int ror = index_of(m, "ROR"), par = index_of(m, "PAR"), ald2 = index_of(m, "ALD2");
    // DELTANU: reaction 3 takes 0.11 PAR away.
    const workflow::BatchSpecies b = workflow::batch_species(m);
    tvt::TempDir w("published-deltanu");
    tvt::write_file(w.d / "DELTANU.dat", workflow::deltanu_record(ch, b));
    Table<double> dn;
    read_deltanu((w.d / "DELTANU.dat").string(), static_cast<int>(b.mech_index.size()), 4, dn);
    // From a mechanism index to a row of the table: `batch_index` counts from 0 and the table from
    // 1. The column 3 below likewise means the third equation.
    auto batch = [&](int i) { return b.batch_index[static_cast<std::size_t>(i)] + 1; };
    EXPECT_EQ(dn(batch(ror), 3), -1.0);
    EXPECT_EQ(dn(batch(ald2), 3), 0.96);
    EXPECT_EQ(dn(batch(par), 3), -0.11);

    // The box: PAR = 50 - 0.11 (100 - ROR) ppb all along.
    const box::CaseResult r = box::simulate_case(ch, l->lp.rates, workflow::case_setup(l->lp, l->lp.project.cases[0]));
    ASSERT_FALSE(r.failed) << r.message;
    const box::State& end = r.outputs.back();
    const double ppb = 1e-9 * end.env.m;
    const double ror_end = end.c[static_cast<std::size_t>(ror)] / ppb;
    EXPECT_NEAR(ror_end, 100.0 * std::exp(-3.6), 0.01);
    // PAR is held against the ROR the run itself ended with, not the exact exponential, so the
    // integration error of ROR drops out and the tolerance can be tighter. The expected value is
    // about 50 - 0.11 * 97.27 = 39.3 ppb.
    EXPECT_NEAR(end.c[static_cast<std::size_t>(par)] / ppb, 50.0 - 0.11 * (100.0 - ror_end), 1e-3);
}
