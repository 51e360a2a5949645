#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "report/report.hpp"
#include "tvt/support.hpp"
#include "tvt/workdirs.hpp"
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
    const std::string log = " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n"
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

// A target's name ends where the log's count begins, commas and all.
TEST(BatchLog, TargetNameWithComma)
{
    TempDir t("report-log");
    const Reduction r = read_batch_log(t.put("log_tamvoro.txt", " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n"
                                                                "  1 3 Y,Z 0.1\n CASE 1\n DATASET 1\n"
                                                                " TARGET=Y,Z,NO OF CONNECTIONS= 2\n\n SORTED OICs\n"
                                                                "Y,Z  1.0000    \nX 0.20000    \n"));
    EXPECT_EQ(r.targets, (std::vector<std::string>{"Y,Z"}));
    ASSERT_EQ(r.curves.size(), 1u);
    EXPECT_EQ(r.curves[0].target, "Y,Z");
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
    const auto stage = read_stage_csv(dir + "/tune/stage.csv");
    ASSERT_EQ(stage.size(), 4u);
    EXPECT_TRUE(stage[1].chosen && stage[1].accepted && stage[1].pass);
    EXPECT_EQ(stage[2].species, 3);
    EXPECT_EQ(stage[2].reactions, 1);
    EXPECT_DOUBLE_EQ(stage[2].worst_error, 0.5);
    EXPECT_EQ(stage[3].step, 2);
    EXPECT_EQ(stage[3].failure, "case urban failed at t = 3600 s: too much work");
}

// A case name is a file name inside validate/ only: one with a '/' reads
// nothing outside the folder.
TEST(WorkflowFolder, CaseNamesStayInsideTheFolder)
{
    TempDir t("report-case-path");
    t.put("validate/validation.csv", "species,case,error,time_s,pass\nX,../../secret,0.1,0,1\nX,day,0.2,0,1\n");
    t.put("secret.csv", "time_s,X\n0,1\n");
    t.put("validate/detailed/day.csv", "time_s,X\n0,2\n");
    const Validation v = read_validation_folder((t.d / "validate").string());
    ASSERT_EQ(v.cases.size(), 1u);
    EXPECT_EQ(v.cases[0].detailed.columns[0][0], 2);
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
    for (const char* id : {"reduce_coefficients_A", "reduce_kept_per_dataset", "validate_concentration_A+urban",
                           "validate_concentration_B+urban", "tune_size", "tune_error", "tune_stage"}) {
        SCOPED_TRACE(id);
        EXPECT_NE(page.find(std::string("<figure id=\"") + id + "\"><svg"), std::string::npos);
        EXPECT_TRUE(fs::exists(t.d / (std::string("report_") + id + ".csv")));
    }
    EXPECT_NE(page.find("error limit 3 %"), std::string::npos);
    EXPECT_NE(page.find("worst error 8 %"), std::string::npos);
    // Errors in %, times of day as hh:mm; every species with its reason,
    // folded away; names on hover.
    EXPECT_NE(page.find("<td>B</td><td>urban</td><td>8 %</td><td>10:00</td>"), std::string::npos);
    EXPECT_NE(page.find("<details class=\"species\"><summary>Every species with its decision and reason (5: 3 kept, "
                        "2 removed)</summary>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr><td>D</td><td>removed</td><td>below the tolerance everywhere</td>"), std::string::npos);
    EXPECT_NE(page.find("<title>D: 0.004, removed</title>"), std::string::npos);
    EXPECT_NE(page.find("<figure id=\"tune_error_size\"><svg"), std::string::npos);
    EXPECT_NE(page.find("time (hh:mm UTC)"), std::string::npos);
    EXPECT_NE(page.find("text-anchor=\"middle\">08:00</text>"), std::string::npos);
    EXPECT_NE(page.find("limit (dashed, 3 %)"), std::string::npos);
    EXPECT_NE(page.find("D (0.6)"), std::string::npos); // the nearest removed species, named with its margin
    // The stage's curve: its chosen point; the trial that could not be
    // simulated is said to be left out.
    EXPECT_NE(page.find("chosen: 3 species, 0.02 (B)"), std::string::npos);
    // The start is accepted but not chosen (at the default limit its label
    // has room to show, were it drawn).
    o.limit.reset();
    EXPECT_EQ(read_file(write_report(o)).find("chosen: 4 species, "), std::string::npos);
    EXPECT_NE(page.find("1 trial that could not be simulated is left out"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));
    const auto csv = lines_of(read_file(t.d / "report_reduce_coefficients_A.csv"));
    EXPECT_EQ(csv[0], "target,case,dataset,rank,species,coefficient,kept,tolerance,margin");
    EXPECT_EQ(csv[4], "A,urban,1,4,D,0.004,0,0.01,0.4");
}

// What validate's run.json adds: the units on the concentration axis, the
// spin-up that validation.skip leaves out shaded, the speed-up per case.
TEST(WorkflowFolder, UnitsSkipAndSpeedUpFromRunJson)
{
    TempDir t("report-runjson");
    fs::copy(std::string(TAMVORO_FIXTURES) + "/report/workflow/validate", t.d / "validate",
             fs::copy_options::recursive);
    t.put("validate/run.json", R"({"validation": {"skip": 3600}, "cases": [{"name": "urban", "status": "ok",
        "units": "ppt", "seconds": 2.0, "skeletal_seconds": 0.5}]})");
    ReportOptions o;
    o.dir = t.d.string();
    const std::string page = read_file(write_report(o));
    EXPECT_NE(page.find(">A (ppt)</text>"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>urban</td><td>2</td><td>0.5</td><td>4 ×</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("the error leaving out the first 1:00 (h:mm) of each case"), std::string::npos);
    EXPECT_NE(page.find("fill-opacity=\"0.09\"><title>left out</title></rect>"), std::string::npos);
    // Without run.json: no units claimed, nothing shaded, no speed-up.
    fs::remove(t.d / "validate/run.json");
    const std::string bare = read_file(write_report(o));
    EXPECT_NE(bare.find(">A (the case's units)</text>"), std::string::npos);
    EXPECT_EQ(bare.find("left out"), std::string::npos);
    EXPECT_EQ(bare.find("Speed-up"), std::string::npos);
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

// A name the report writes is refused, by the real command, when it holds
// what the report did not write there: a user's own page or CSV, a list of
// files that is not the report's, or a file of the report that has been
// changed since. Nothing in the folder changes.
TEST(ReportFiles, RefusesWhatItDidNotWrite)
{
    const struct {
        const char* name;
        const char* why;
        bool report_first; // the user's text over a file an earlier report wrote
    } cases[] = {
        {"report.html", "holds a file that tamvoro report did not write", false},
        {"report_tune_size.csv", "holds a file that tamvoro report did not write", false},
        {"report_files.txt", "is not the list of files that tamvoro report writes", false},
        {"report.html", "has changed since tamvoro report wrote it", true},
        {"report_reduce_coefficients_A.csv", "has changed since tamvoro report wrote it", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.report_first ? " over the report's" : ""));
        TempDir t("report-own");
        fs::copy(std::string(TAMVORO_FIXTURES) + "/report/workflow", t.d, fs::copy_options::recursive);
        if (c.report_first) {
            ASSERT_EQ(run_args(t.d, "report .").status, 0);
        }
        t.put(c.name, "<p>my own notes</p>\n");
        const auto before = snapshot(t.d);
        const RunResult r = run_args(t.d, "report .");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string("./") + c.name + ": " + c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("move it away"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(t.d), before);
    }
}

// A report over its own earlier one replaces it, and removes the files of
// the earlier one that it no longer writes; other files stay as they are.
TEST(ReportFiles, ReplacesItsOwnAndRemovesItsStaleFiles)
{
    TempDir t("report-again");
    fs::copy(std::string(TAMVORO_FIXTURES) + "/report/workflow", t.d, fs::copy_options::recursive);
    t.put("report_notes.csv", "mine\n");
    ASSERT_EQ(run_args(t.d, "report .").status, 0);
    const auto first = snapshot(t.d);
    const RunResult again = run_args(t.d, "report .");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(snapshot(t.d), first);
    // Without validate/ its figures go, and their CSVs with them.
    ASSERT_TRUE(fs::exists(t.d / "report_validate_concentration_A+urban.csv"));
    fs::remove_all(t.d / "validate");
    const RunResult less = run_args(t.d, "report .");
    EXPECT_EQ(less.status, 0) << less.err;
    EXPECT_FALSE(fs::exists(t.d / "report_validate_concentration_A+urban.csv"));
    EXPECT_FALSE(fs::exists(t.d / "report_validate_concentration_B+urban.csv"));
    EXPECT_TRUE(fs::exists(t.d / "report_tune_size.csv"));
    EXPECT_EQ(read_file(t.d / "report_notes.csv"), "mine\n");
    EXPECT_EQ(read_file(t.d / "report.html").find("validate_concentration"), std::string::npos);
}

// A report that starts while another writes the same folder's files is
// refused, naming the folder, and leaves them alone; once the first is gone
// (killed midway here) every later report goes through.
TEST(ReportFiles, OneReportAtATimePerFolder)
{
    TempDir t("report-lock");
    fs::copy(std::string(TAMVORO_FIXTURES) + "/report/workflow", t.d, fs::copy_options::recursive);
    ASSERT_EQ(run_args(t.d, "report .").status, 0);
    const fs::path paused = t.d / "paused";
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        ::setenv("TAMVORO_TEST_STOP", "pause-report-writing", 1);
        ::setenv("TAMVORO_TEST_PAUSED", paused.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(TAMVORO_EXE, TAMVORO_EXE, "report", t.d.c_str(), "--limit", "0.1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits for the stop, however long the machine takes to get there.
    int status = 0;
    while (!fs::exists(paused) && ::waitpid(first, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(paused));
    fs::remove(paused);
    const auto during = snapshot(t.d);
    const RunResult second = run_args(t.d, "report .");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "tamvoro: .: another tamvoro report is writing its files now: wait for it to end and report "
                          "again\n");
    EXPECT_EQ(snapshot(t.d), during);
    ::kill(first, SIGKILL);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    for (int i = 0; i < 2; ++i) {
        const RunResult later = run_args(t.d, "report .");
        EXPECT_EQ(later.status, 0) << later.err;
    }
}

// Names that differ only in characters a file name cannot keep as they are
// each get their own figure and CSV, the names quoted where they must be.
TEST(ReportFiles, FigureFilesOnePerName)
{
    TempDir t("report-names");
    t.put("reduce/coefficients.csv", "target,case,dataset,species,coefficient,kept\n"
                                     "\"A,B\",day.1,1,A,0.1,1\n"
                                     "A_B,day.1,1,A,0.2,1\n"
                                     "A.B,day.1,1,A,0.3,1\n"
                                     "A~2CB,day.1,1,A,0.4,1\n");
    // X in day_1 listed twice: one figure still.
    t.put("validate/validation.csv",
          "species,case,error,time_s,pass\nX,day.1,0.1,0,1\nX,day_1,0.2,0,1\nX,day_1,0.2,0,1\n");
    t.put("validate/detailed/day.1.csv", "time_s,X\n0,11\n");
    t.put("validate/detailed/day_1.csv", "time_s,X\n0,22\n");
    ReportOptions o;
    o.dir = t.d.string();
    const std::string page = read_file(write_report(o));
    const std::pair<const char*, const char*> want[] = {
        {"reduce_coefficients_A~2CB", "\"A,B\",day.1,1,1,A,0.1,1,,"},
        {"reduce_coefficients_A_B", "A_B,day.1,1,1,A,0.2,1,,"},
        {"reduce_coefficients_A.B", "A.B,day.1,1,1,A,0.3,1,,"},
        {"reduce_coefficients_A~7E2CB", "A~2CB,day.1,1,1,A,0.4,1,,"},
        {"validate_concentration_X+day.1", "0,11,"},
        {"validate_concentration_X+day_1", "0,22,"},
    };
    for (const auto& [id, row] : want) {
        SCOPED_TRACE(id);
        const std::string figure = std::string("<figure id=\"") + id + "\"><svg";
        const std::size_t at = page.find(figure);
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(page.find(figure, at + 1), std::string::npos);
        const auto csv = lines_of(read_file(t.d / (std::string("report_") + id + ".csv")));
        ASSERT_EQ(csv.size(), 2u);
        EXPECT_EQ(csv[1], row);
    }
}

// Counts and dataset numbers are whole numbers in int's range: anything a
// cast would round, wrap or make up is refused, naming file, line and column.
TEST(ReportFiles, IntegerColumnsRefuseWhatIsNoCount)
{
    const std::string tune_head =
        "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen\n";
    for (const char* bad : {"inf", "1e300", "99999999999", "2147483648", "-1", "3.5", "nan", "7x", ""}) {
        SCOPED_TRACE(std::string("'") + bad + "'");
        TempDir t("report-int");
        const std::string tune =
            t.put("tune/tune.csv", tune_head + "drgep,1,4,2,0.01,B,u,1,1\ndrgep,2," + bad + ",2,0.1,B,u,1,0\n");
        const std::string why = failure_of([&] { read_tune_csv(tune); });
        EXPECT_EQ(why.rfind(tune + ": line 3: ", 0), 0u) << why;
        EXPECT_NE(why.find("column 'species'"), std::string::npos) << why;
        EXPECT_NE(why.find("an integer from 0 to 2147483647"), std::string::npos) << why;
        t.put("reduce/coefficients.csv",
              std::string("target,case,dataset,species,coefficient,kept\nA,u,") + bad + ",A,1,1\n");
        const std::string coef = failure_of([&] { read_reduction_folder((t.d / "reduce").string()); });
        EXPECT_NE(coef.find("coefficients.csv: line 2: "), std::string::npos) << coef;
        EXPECT_NE(coef.find("column 'dataset'"), std::string::npos) << coef;
    }
    TempDir t("report-int");
    const auto pts = read_tune_csv(t.put("tune/tune.csv", tune_head + "drgep,1,2147483647,0,0.01,B,u,1,1\n"));
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].species, 2147483647);
}

// A batch working directory: the report reads the log of the run whose
// results are in output/, and only a complete one: a cut copy gives way to
// the working directory's log when that one is whole, and a log of another
// run (other tolerances, other species) or a copy beside no results is
// refused, naming what was found. A log without results (a run that stopped)
// is read as far as it goes, and the page says so.
TEST(BatchLog, OnlyTheCompleteLogOfTheResultsBesideIt)
{
    const std::string cut_note = "./output/log_tamvoro.txt: not read: it does not end as the log of a completed run "
                                 "does (cut short?); the report reads ./log_tamvoro.txt\n";
    const std::string refused = "tamvoro: ./output: holds a batch run's results, and no log found is that run's "
                                "complete log; ./output/log_tamvoro.txt ";
    const struct {
        const char* what;
        std::function<void(const fs::path&, const std::string& log)> change;
        int status;
        std::string err; // its start
    } cases[] = {
        {"as the run left it", [](const fs::path&, const std::string&) {}, 0, ""},
        {"the copy cut short",
         [](const fs::path& d, const std::string& log) {
             write_file(d / "output/log_tamvoro.txt", log.substr(0, 900));
         },
         0, "tamvoro: " + cut_note},
        {"both cut short",
         [](const fs::path& d, const std::string& log) {
             write_file(d / "output/log_tamvoro.txt", log.substr(0, 900));
             write_file(d / "log_tamvoro.txt", log.substr(0, log.size() - 5));
         },
         2, refused + "does not end as the log of a completed run does (cut short?); ./log_tamvoro.txt does not end"},
        {"another run's results",
         [](const fs::path& d, const std::string&) {
             fs::remove(d / "output/REACTIONS.eqn");
             fs::remove(d / "output/SPECIES.spc");
             Tiny t;
             t.targets = "2 0.5\n1 0.3\n";
             write_tiny(d, t);
             const std::string cmd = "cd '" + d.string() + "' && '" + TAMVORO_EXE + "' | cat > /dev/null";
             ASSERT_EQ(std::system(cmd.c_str()), 0);
         },
         2, refused + "has other targets or tolerances than ./output/target.txt; ./log_tamvoro.txt has other"},
        {"another run's species",
         [](const fs::path& d, const std::string&) {
             write_file(d / "output/SPECIES.spc", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n//\n");
         },
         2, refused + "keeps other species than ./output/SPECIES.spc; "},
        {"a copy beside no results",
         [](const fs::path& d, const std::string&) {
             fs::remove(d / "output/REACTIONS.eqn");
             fs::remove(d / "output/SPECIES.spc");
             fs::remove(d / "log_tamvoro.txt");
         },
         2, "tamvoro: ./output/log_tamvoro.txt: is a copy of a batch run's log beside none of its results"},
        {"a run that stopped",
         [](const fs::path& d, const std::string& log) {
             fs::remove_all(d / "output");
             write_file(d / "log_tamvoro.txt", log.substr(0, log.find(" ELIMINATED SPECIES:")));
         },
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir w("report-batch");
        write_tiny(w.d, Tiny{});
        const RunResult run = run_tool(w.d);
        ASSERT_EQ(run.status, 0) << run.err;
        fs::remove(w.d / "stderr.txt");
        c.change(w.d, run.log);
        const RunResult r = run_args(w.d, "report .");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(fs::exists(w.d / "report.html"), c.status == 0);
        const bool stopped = std::string(c.what) == "a run that stopped";
        if (c.status == 0) {
            EXPECT_EQ(read_file(w.d / "report.html").find("the run stopped early") != std::string::npos, stopped);
        }
    }
}
