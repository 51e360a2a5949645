// The batch working directory written from a mechanism and sampled states:
// the label form the batch run reads, the targets, and records that the
// batch run's own readers take back to the same numbers.
#include <cmath>

#include <gtest/gtest.h>

#include "boxmodel/box_model.hpp"
#include "batch/stoich.hpp"
#include "kpp/kpp_reader.hpp"
#include "batch/read_rates.hpp"
#include "tvt/support.hpp"
#include "util/log.hpp"
#include "storage/batch_dir.hpp"

using namespace tv;
using namespace tv::batch;

namespace {

const char* const small_mechanism = R"(#DEFVAR
A = IGNORE ;
B = IGNORE ;
C = IGNORE ;
#DEFFIX
O2 = IGNORE ;
#EQUATIONS
<1> A + A = B : 1.0E-3 ;
<R2> B + hv = 2 C + 0.5A : 3.0E-2 ;
C + O2 = PROD : 2.0E-12 *
   EXP(-100/TEMP) ;
<4> = A : 1.0 ;
)";

kpp::KppMechanism small()
{
    kpp::KppReadResult r = kpp::read_kpp_text("small.kpp", small_mechanism);
    EXPECT_FALSE(has_error(r.diagnostics));
    return std::move(r.mechanism);
}

} // namespace

TEST(BatchDir, MechanismInTheLabelForm)
{
    const kpp::KppMechanism m = small();
    const workflow::BatchSpecies b = workflow::batch_species(m);
    EXPECT_EQ(b.mech_index, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(b.batch_index, (std::vector<int>{0, 1, 2, -1}));
    EXPECT_EQ(workflow::species_file_text(m, b), "{ fixed species: O2 }\nA = IGNORE ;\nB = IGNORE ;\nC = IGNORE ;\n");
    EXPECT_EQ(workflow::spec_kpp_text(m, b), "SPECIES IN BOX-MODEL (KPP) ORDER\n3\nA\nB\nC\n");
    EXPECT_EQ(workflow::equations_file_text(m), "#EQUATIONS\n"
                                                "{1.} A + A = B : 1.0E-3 ;\n"
                                                "{R2} B = 2 C + 0.5 A : 3.0E-2 ;\n"
                                                "{3.} C + O2 = : 2.0E-12 * EXP(-100/TEMP) ;\n"
                                                "{4.} = A : 1.0 ;\n");
}

TEST(BatchDir, TargetsAndKeptSpecies)
{
    const kpp::KppMechanism m = small();
    const workflow::BatchSpecies b = workflow::batch_species(m);
    project::Project p;
    p.path = "p.toml";
    p.cases.resize(2);
    p.reduction.method = ReductionMethod::jac_drgep;
    p.reduction.targets = {{"C", 1e-3, 3, 1, "reduction.targets"}, {"A", 0.02, 3, 8, "reduction.targets"}};
    p.reduction.keep = {{"B", 0, 4, 1, "reduction.keep"}, {"A", 0, 4, 6, "reduction.keep"}};
    Diagnostics ds;
    EXPECT_EQ(workflow::target_file_text(m, b, p, 3, ds),
              "TARGETS: NTRG NCASE NSETS METHOD (1 DRG, 2 DRGEP, 3 JAC-DRGEP)\n"
              "3 2 3 3\n"
              "SPECIES INDEX (SPEC_KPP ORDER) AND TOLERANCE, FOR: C A B\n"
              "3 0.001\n1 0.02\n2 1\n");
    EXPECT_TRUE(ds.empty());

    p.reduction.targets = {{"O2", 1e-3, 3, 12, "reduction.targets"}, {"D", 1e-3, 3, 20, "reduction.targets"}};
    p.reduction.keep.clear();
    workflow::target_file_text(m, b, p, 3, ds);
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(format_diagnostic(ds[0]),
              "error: p.toml:3:12: reduction.targets: O2 is a fixed species, which the batch run does not reduce");
    EXPECT_EQ(format_diagnostic(ds[1]), "error: p.toml:3:20: reduction.targets: D is not a species of the mechanism");

    ds.clear();
    p.reduction.targets.clear();
    workflow::target_file_text(m, b, p, 3, ds);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_NE(ds[0].message.find("name at least one"), std::string::npos);
}

// The records read back by the batch run's readers: the counts, wki equal to
// DELTANU times the rates in ppb s-1, the Jacobian of the variable species
// with every chemical row (held ones too).
TEST(BatchDir, RecordsReadBackByTheBatchRun)
{
    const kpp::KppMechanism m = small();
    const workflow::BatchSpecies b = workflow::batch_species(m);
    const box::Chemistry ch = box::build_chemistry(m);
    box::State st;
    st.time = 43200;
    st.env.temperature = 298.15;
    st.env.m = 2.5e19;
    st.c = {2.5e11, 5e10, 1e9, 5.2e18}; // A B C O2
    st.k = {1e-3 / 2.5e10, 3e-2, 2e-12 * std::exp(-100 / 298.15) / 2.5e10, 1.0};

    tvt::TempDir w("batch-dir");
    const std::string dir = (w.d / "").string();
    tvt::write_file(w.d / "DELTANU.dat", workflow::deltanu_record(ch, b));
    tvt::write_file(w.d / "RATESWIJ_0001.dat", workflow::rates_record(ch, b, st));

    Table<double> dn;
    read_deltanu(dir + "DELTANU.dat", 3, 4, dn);
    const double expected_dn[3][4] = {{-2, 0.5, 0, 1}, {1, -1, 0, 0}, {0, 2, -1, 0}};
    for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(dn(i, k), expected_dn[i - 1][k - 1]) << i << " " << k;

    Log log;
    Rates r;
    read_rates(log, 1, dir, "RATESWIJ", 3, 4, r);
    std::vector<double> rate(4);
    box::reaction_rates(ch, st.c, st.k, rate);
    const double ppb = 1e-9 * st.env.m;
    for (int k = 1; k <= 4; ++k) {
        EXPECT_DOUBLE_EQ(r.rate(k), rate[static_cast<std::size_t>(k - 1)] / ppb);
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(r.wki(k, i), dn(i, k) * r.rate(k)) << k << " " << i;
    }
    // d(dA/dt)/dA = -4 k1 A; d(dC/dt)/dC = -k3 O2; d(dA/dt)/dB = 0.5 k2.
    EXPECT_DOUBLE_EQ(r.jijw(1, 1), -4 * st.k[0] * st.c[0]);
    EXPECT_DOUBLE_EQ(r.jijw(3, 3), -st.k[2] * st.c[3]);
    EXPECT_DOUBLE_EQ(r.jijw(1, 2), 0.5 * st.k[1]);
    EXPECT_EQ(r.jijw(2, 3), 0.0);
}

// Up to 99 cases a folder each; from 100 on, whole cases packed to fill at
// most 99 folders of one dataset count; where the last case lands.
TEST(BatchDir, CasesPackedIntoAtMost99Folders)
{
    struct Case {
        int cases, samples;
        int per_folder, folders, sets;
        int last_folder, last_set; // of the last case's last sample
    };
    for (const Case& c : {Case{1, 3, 1, 1, 3, 1, 3}, Case{99, 3, 1, 99, 3, 99, 3}, Case{100, 3, 2, 50, 6, 50, 6},
                          Case{135, 3, 2, 68, 6, 68, 3}, Case{199, 1, 3, 67, 3, 67, 1},
                          Case{100000, 9, 1011, 99, 9099, 99, 9 * (100000 - 98 * 1011)}}) {
        SCOPED_TRACE(c.cases);
        const workflow::DatasetPacking k = workflow::dataset_packing(c.cases, c.samples);
        EXPECT_EQ(k.per_folder, c.per_folder);
        EXPECT_EQ(k.folders, c.folders);
        EXPECT_EQ(k.sets, c.sets);
        EXPECT_EQ(k.folder_of(c.cases - 1), c.last_folder);
        EXPECT_EQ(k.set_of(c.cases - 1, c.samples - 1), c.last_set);
        EXPECT_EQ(k.end_of(k.folders), c.cases);
    }
}
