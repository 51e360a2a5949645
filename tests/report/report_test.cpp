#include <cmath>

#include <gtest/gtest.h>

#include "report/report.hpp"
#include "tvt/support.hpp"
#include "util/stop.hpp"

using namespace tvt;
using namespace tv::report;

namespace {

const CoefficientCurve* curve(const Reduction& r, const std::string& target, const std::string& c, int d)
{
    for (const auto& k : r.curves)
        if (k.target == target && k.case_name == c && k.dataset == d) return &k;
    return nullptr;
}

// The reason of the file-layer failure that `f` raises, or "" when none.
template <class F>
std::string failure_of(F&& f)
{
    try {
        f();
    } catch (const tv::FileError& e) {
        return e.file + ": " + e.reason;
    }
    return "";
}

} // namespace

// A log without the run's header (a kernel test's): targets from the driver's
// list, no tolerance, every dataset's sorted coefficients and the union.
TEST(BatchLog, TinyDrgepLog)
{
    const Reduction r = read_batch_log(std::string(TAMVORO_FIXTURES) + "/e2e/tiny_method2.log");
    EXPECT_EQ(r.targets, (std::vector<std::string>{"A", "C"}));
    ASSERT_EQ(r.tolerances.size(), 2u);
    EXPECT_TRUE(std::isnan(r.tolerances[0]));
    EXPECT_TRUE(r.method.empty());
    ASSERT_EQ(r.curves.size(), 8u); // 2 cases x 2 datasets x 2 targets
    const CoefficientCurve* c = curve(r, "C", "case 1", 1);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->values.size(), 4u);
    const std::pair<const char*, double> want[] = {{"C", 1.0}, {"B", 0.75}, {"A", 0.5625}, {"D", 0.0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c->values[i].species, want[i].first);
        EXPECT_DOUBLE_EQ(c->values[i].coefficient, want[i].second);
        EXPECT_EQ(c->values[i].kept, i < 3);
    }
    EXPECT_EQ(curve(r, "A", "case 2", 2)->values[2].species, "C");
    ASSERT_EQ(r.target_sets.size(), 2u);
    EXPECT_EQ(r.target_sets[1].target, "C");
    EXPECT_EQ(r.target_sets[1].species, 3);
    EXPECT_EQ(r.kept_species, (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(r.kept_species_count, 3);
    EXPECT_EQ(r.kept_reactions_count, 3);
    // Without tolerances nothing can be counted against them.
    EXPECT_TRUE(r.per_dataset.empty());
    EXPECT_TRUE(r.closest_removed.empty());
}

// The run's header gives the method and the tolerances, so the counts per
// dataset and the closest calls follow; Fortran's three-digit exponents read.
TEST(BatchLog, HeaderToleranceCountsAndCloseCalls)
{
    TempDir t("report-log");
    const std::string log =
        " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n"
        "  1 3 X 0.01\n"
        "  2 1 Y 0.1\n"
        "NSPEC=      4\n"
        "NREAC=      5\n"
        " REDUCTION USING JAC-DRGEP WITH DIJIKSTRAS ALGORITHM\n"
        " CASE 1\n DATASET 1\n"
        " TARGET=X,NO OF CONNECTIONS= 3\n\n SORTED OICs\n"
        "X  1.0000    \nY 0.50000E-01\nZ 0.80000E-02\nW 0.12345-100\n"
        " TARGET=Y,NO OF CONNECTIONS= 3\n\n SORTED OICs\n"
        "Y  1.0000    \nX 0.20000    \nZ 0.90000E-01\nW  0.0000    \n"
        " EXITING DRIVER DRG\n"
        " CASE 2\n DATASET 1\n"
        " TARGET=X,NO OF CONNECTIONS= 3\n\n SORTED OICs\n"
        "X  1.0000    \nZ 0.20000E-01\nY 0.10000E-01\nW 0.90000E-03\n"
        " TARGET=Y,NO OF CONNECTIONS= 3\n\n SORTED OICs\n"
        "Y  1.0000    \nX 0.30000    \nZ 0.10000E-01\nW  0.0000    \n"
        " FINAL TARGET SPECIES SETS:\n  1 X 3\n  2 Y 2\n -------------------\n"
        " SPECIES UNION SET:\n X\n Y\n Z\n -------------------\n"
        " NUNION SPEC= 3\n NUNION REAC= 4\n";
    const Reduction r = read_batch_log(t.put("log_tamvoro.txt", log));
    EXPECT_EQ(r.method, "JAC-DRGEP");
    EXPECT_EQ(r.tolerances, (std::vector<double>{0.01, 0.1}));
    EXPECT_EQ(r.species_total, 4);
    EXPECT_EQ(r.reactions_total, 5);
    EXPECT_NEAR(curve(r, "X", "case 1", 1)->values[3].coefficient, 0.12345e-100, 1e-110);
    // Case 1: X keeps X, Y (Z's 0.008 is under 0.01); Y keeps Y, X. Case 2: X keeps X, Z; Y keeps Y, X.
    ASSERT_EQ(r.per_dataset.size(), 2u);
    EXPECT_EQ(r.per_dataset[0].per_target, (std::vector<int>{2, 2}));
    EXPECT_EQ(r.per_dataset[0].any_target, 2);
    EXPECT_EQ(r.per_dataset[1].any_target, 3);
    // W is removed, closest at 0.0009 / 0.01; Z is kept, its best margin 2 (0.02 / 0.01).
    ASSERT_EQ(r.closest_removed.size(), 1u);
    EXPECT_EQ(r.closest_removed[0].species, "W");
    EXPECT_NEAR(r.closest_removed[0].margin, 0.09, 1e-12);
    EXPECT_EQ(r.closest_removed[0].case_name, "case 2");
    ASSERT_EQ(r.closest_kept.size(), 1u);
    EXPECT_EQ(r.closest_kept[0].species, "Z");
    EXPECT_NEAR(r.closest_kept[0].margin, 2, 1e-12);
}

TEST(BatchLog, LogWithoutReductionRefused)
{
    TempDir t("report-log");
    const std::string p = t.put("log_tamvoro.txt", " MAIN:\n O\n");
    EXPECT_NE(failure_of([&] { read_batch_log(p); }).find("holds no reduction"), std::string::npos);
    EXPECT_NE(failure_of([&] { read_batch_log((t.d / "none.txt").string()); }).find("cannot open"), std::string::npos);
}

TEST(WorkflowFolder, ReductionFromDecisionsAndCoefficients)
{
    const Reduction r = read_reduction_folder(std::string(TAMVORO_FIXTURES) + "/report/workflow/reduce");
    EXPECT_EQ(r.targets, (std::vector<std::string>{"A"}));
    EXPECT_EQ(r.tolerances, (std::vector<double>{0.01}));
    EXPECT_EQ(r.species_total, 5);
    EXPECT_EQ(r.kept_species_count, 3);
    EXPECT_EQ(r.reactions_total, 3);
    EXPECT_EQ(r.kept_reactions_count, 2);
    ASSERT_EQ(r.curves.size(), 2u);
    EXPECT_EQ(curve(r, "A", "urban", 2)->values[2].species, "C"); // sorted: 0.008 before D's 0.006
    ASSERT_EQ(r.per_dataset.size(), 2u);
    EXPECT_EQ(r.per_dataset[0].any_target, 3);
    EXPECT_EQ(r.per_dataset[1].any_target, 2);
    ASSERT_EQ(r.closest_removed.size(), 2u); // the quoted reason with a comma read as one field
    EXPECT_EQ(r.closest_removed[0].species, "D");
    EXPECT_DOUBLE_EQ(r.closest_removed[0].margin, 0.6);
    EXPECT_EQ(r.closest_kept[0].species, "C");
}

TEST(WorkflowFolder, ValidationAndTune)
{
    const std::string dir = std::string(TAMVORO_FIXTURES) + "/report/workflow";
    const Validation v = read_validation_folder(dir + "/validate");
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_EQ(v.rows[1].species, "B");
    EXPECT_FALSE(v.rows[1].pass);
    EXPECT_DOUBLE_EQ(v.rows[1].time_s, 36000);
    ASSERT_EQ(v.cases.size(), 1u);
    EXPECT_EQ(v.cases[0].skeletal.names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_DOUBLE_EQ(v.cases[0].skeletal.columns[1][2], 4.32);
    const auto pts = read_tune_csv(dir + "/tune/tune.csv");
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_TRUE(pts[1].chosen);
    EXPECT_FALSE(pts[2].pass);
    EXPECT_EQ(pts[2].reactions, 1);
}

// The whole page from the workflow fixture: each figure beside its CSV.
TEST(WorkflowFolder, PageAndCsvFiles)
{
    TempDir t("report-wf");
    fs::copy(std::string(TAMVORO_FIXTURES) + "/report/workflow", t.d, fs::copy_options::recursive);
    ReportOptions o;
    o.dir = t.d.string();
    o.limit = 0.03;
    const std::string page_path = write_report(o);
    EXPECT_EQ(page_path, (t.d / "report.html").string());
    const std::string page = read_file(page_path);
    for (const char* id : {"reduce_coefficients_A", "reduce_kept_per_dataset", "validate_concentration_A_urban",
                           "validate_concentration_B_urban", "tune_size", "tune_error"}) {
        SCOPED_TRACE(id);
        EXPECT_NE(page.find(std::string("<figure id=\"") + id + "\"><svg"), std::string::npos);
        EXPECT_TRUE(fs::exists(t.d / (std::string("report_") + id + ".csv")));
    }
    EXPECT_NE(page.find("error limit 0.03"), std::string::npos);
    EXPECT_NE(page.find("worst error 0.08"), std::string::npos);
    EXPECT_NE(page.find("D (0.6)"), std::string::npos); // the nearest removed species, named with its margin
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));
    const auto csv = lines_of(read_file(t.d / "report_reduce_coefficients_A.csv"));
    EXPECT_EQ(csv[0], "target,case,dataset,rank,species,coefficient,kept,tolerance,margin");
    EXPECT_EQ(csv[4], "A,urban,1,4,D,0.004,0,0.01,0.4");
}

TEST(WorkflowFolder, BrokenOrEmptyFoldersRefused)
{
    TempDir t("report-bad");
    ReportOptions o;
    o.dir = t.d.string();
    EXPECT_NE(failure_of([&] { write_report(o); }).find("nothing to report on"), std::string::npos);
    t.put("reduce/decisions.csv", "kind,name,decision\nspecies,A,kept\n");
    EXPECT_NE(failure_of([&] { write_report(o); }).find("has no column 'reason'"), std::string::npos);
    t.put("reduce/decisions.csv", "");
    EXPECT_NE(failure_of([&] { write_report(o); }).find("is empty"), std::string::npos);
    fs::remove(t.d / "reduce/decisions.csv");
    t.put("reduce/coefficients.csv", "target,case,dataset,species,coefficient,kept\nA,x,1,A,lots,1\n");
    EXPECT_NE(failure_of([&] { write_report(o); }).find("'lots' in column 'coefficient' is not a number"),
              std::string::npos);
}
