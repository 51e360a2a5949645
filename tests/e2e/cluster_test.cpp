// The commands under mpirun: every file the same bytes as a one-process run,
// run.json apart from what it records of the ranks and the timings, with
// simulations run on the other ranks.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

// Every file under `dir`, by relative path, with what differs from run to
// run masked: dates, seconds, the ranks' record.
std::map<std::string, std::string> files_under(const fs::path& dir)
{
    static const std::regex date(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    static const std::regex seconds(R"("seconds": [0-9.e+-]+)");
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string text = read_file(e.path());
        if (e.path().filename() == "run.json") {
            // "ranks": {"count": N, "simulations": [...]}: as pretty-printed.
            text = std::regex_replace(text, std::regex(R"(  "ranks": \{[^}]*\},\n)"), "");
            text = std::regex_replace(text, seconds, "\"seconds\": S");
        }
        out[fs::relative(e.path(), dir).string()] = std::regex_replace(text, date, "DATE");
    }
    return out;
}

struct Run {
    RunResult r;
    std::map<std::string, std::string> files;
    std::string run_json;
};

// `args` in a copy of `src`, in one process on one thread or under mpirun
// with 3 ranks of `threads` threads each; the folder `out` it writes.
Run run_in(const fs::path& src, const std::string& args, const std::string& out, bool mpi, int threads = 1)
{
    TempDir t("cluster");
    const fs::path d = t.d / "p";
    fs::copy(src, d, fs::copy_options::recursive);
    std::string cmd = "cd '" + d.string() + "' && TAMVORO_THREADS=" + std::to_string(mpi ? threads : 1) + " ";
    // Open MPI's own allocations at start are no leak of the tool's.
    if (mpi)
        cmd += "ASAN_OPTIONS=detect_leaks=0 OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 '" +
               std::string(TAMVORO_MPIEXEC) + "' -n 3 ";
    cmd += "'" + std::string(TAMVORO_EXE) + "' " + args + " > stdout.txt 2> stderr.txt";
    const int rc = std::system(cmd.c_str());
    Run run;
    run.r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.r.log = read_file(d / "stdout.txt");
    run.r.err = read_file(d / "stderr.txt");
    // mpirun's own note on a rank that ended with a status other than 0.
    if (mpi) run.r.err = std::regex_replace(run.r.err, std::regex(R"(-{20,}\n[^]*-{20,}\n)"), "");
    if (fs::exists(d / out)) {
        run.files = files_under(d / out);
        run.run_json = read_file(d / out / "run.json");
    }
    return run;
}

// The one-process run's standard error with its timings masked.
std::string timings_masked(const std::string& err)
{
    return std::regex_replace(err, std::regex(R"(; [0-9.]+ s sampling, [0-9.]+ s reducing, [0-9.]+ s validating)"), "");
}

void expect_same_as_one_process(const fs::path& src, const std::string& args, const std::string& out, int status,
                                int threads = 1)
{
    SCOPED_TRACE(args);
    const Run one = run_in(src, args, out, false), three = run_in(src, args, out, true, threads);
    EXPECT_EQ(one.r.status, status) << one.r.err;
    EXPECT_EQ(three.r.status, one.r.status) << three.r.err;
    EXPECT_EQ(three.r.log, one.r.log);
    EXPECT_EQ(timings_masked(three.r.err), timings_masked(one.r.err));
    ASSERT_FALSE(one.files.empty());
    EXPECT_EQ(three.files.size(), one.files.size());
    for (const auto& [name, text] : one.files) {
        auto it = three.files.find(name);
        ASSERT_NE(it, three.files.end()) << name;
        EXPECT_TRUE(it->second == text) << name << " differs under mpirun";
    }
    EXPECT_EQ(one.run_json.find("\"ranks\""), std::string::npos);
    // The other ranks ran simulations: the ranks' record names 3 and the
    // count of each; some went to ranks 1 and 2.
    EXPECT_NE(three.run_json.find("\"count\": 3,"), std::string::npos) << three.run_json;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(three.run_json, m, std::regex(R"("simulations": \[\s*(\d+),\s*(\d+),\s*(\d+)\s*\])")))
        << three.run_json;
    EXPECT_GT(std::stol(m[2]) + std::stol(m[3]), 0);
}

bool have_mpi()
{
    return std::string(TAMVORO_MPIEXEC).size() > 0;
}

} // namespace

TEST(Cluster, EveryCommandWritesTheSameBytesAsOneProcess)
{
    if (!have_mpi()) GTEST_SKIP() << "built without MPI";
    const fs::path example = TAMVORO_EXAMPLE;
    expect_same_as_one_process(example, "simulate project.toml", "work/simulate", 0);
    expect_same_as_one_process(example, "sample project.toml", "work/sample", 0);
    // Several threads a rank: jobs and results cross between the same ranks.
    expect_same_as_one_process(example, "tune project.toml", "work/tune", 0, 3);
    // validate: on the skeletal mechanism that tune writes, in the project's folder.
    TempDir t("cluster-validate");
    fs::copy(example, t.d, fs::copy_options::recursive);
    const RunResult tune = run_args(t.d, "tune project.toml --output skel");
    ASSERT_EQ(tune.status, 0) << tune.err;
    expect_same_as_one_process(
        t.d, "validate project.toml --skeletal skel/tune/skeletal_SPECIES.spc --skeletal skel/tune/skeletal_REACTIONS.eqn",
        "work/validate", 0);
}

// A case the solver cannot finish, on another rank: reported as in one
// process (case, time, message), the other case written; status 1.
TEST(Cluster, AFailedSimulationElsewhereIsReportedAsHere)
{
    if (!have_mpi()) GTEST_SKIP() << "built without MPI";
    TempDir w("cluster-fail");
    write_file(w.d / "inf.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0/(TEMP-298.) ;\n");
    write_file(w.d / "p.toml", "mechanism = \"inf.kpp\"\n[defaults]\nend = 10\noutput_every = 0.25\n"
                               "units = \"molecule_cm3\"\n[defaults.initial]\nA = 1.0e10\n"
                               "[[case]]\nname = \"quiet\"\ntemperature = 300.0\n"
                               "[[case]]\nname = \"boom\"\ntemperature = 298.0\n"
                               "[[case]]\nname = \"calm\"\ntemperature = 301.0\n");
    expect_same_as_one_process(w.d, "simulate p.toml", "output/simulate", 1);
}

// Rank 1 of a running job killed by a signal: the job ends, and the rank
// says which it was and what it was doing.
TEST(Cluster, ARankThatDiesSaysWhatItRan)
{
    if (!have_mpi()) GTEST_SKIP() << "built without MPI";
    TempDir w("cluster-dies");
    // One case that takes long enough to be caught at it: most of a year of
    // a small mechanism, every 30 s written.
    write_file(w.d / "slow.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0e-3 ;\nB = A : 2.0e-3 ;\n");
    write_file(w.d / "p.toml", "mechanism = \"slow.kpp\"\n[defaults]\nend = 2.5e7\noutput_every = 30\n"
                               "units = \"molecule_cm3\"\n[defaults.initial]\nA = 1.0e10\n"
                               "[[case]]\nname = \"long\"\ntemperature = 300.0\n");
    const std::string tag = "TAMVORO_TEST_JOB=" + w.d.filename().string();
    const std::string cmd = "cd '" + w.d.string() + "' && " + tag +
                            " TAMVORO_THREADS=1 ASAN_OPTIONS=detect_leaks=0 OMPI_ALLOW_RUN_AS_ROOT=1 "
                            "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 '" +
                            std::string(TAMVORO_MPIEXEC) + "' -n 2 '" + std::string(TAMVORO_EXE) +
                            "' simulate p.toml > stdout.txt 2> stderr.txt; echo $? > status.txt";
    std::thread job([&] { (void)std::system(cmd.c_str()); });
    // Rank 1 of this job: the process whose environment has both the tag
    // and rank 1; it takes the case at once (another rank's slot goes first).
    pid_t rank1 = 0;
    for (int tries = 0; tries < 200 && rank1 == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string env = read_file(e.path() / "environ");
            if (env.find(tag + '\0') != std::string::npos && env.find(std::string("OMPI_COMM_WORLD_RANK=1") + '\0') != std::string::npos)
                rank1 = static_cast<pid_t>(std::stol(e.path().filename().string()));
        }
    }
    ASSERT_NE(rank1, 0) << "rank 1 not found";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(rank1, SIGSEGV);
    job.join();
    EXPECT_NE(read_file(w.d / "status.txt"), "0\n");
    const std::string err = read_file(w.d / "stderr.txt");
    EXPECT_NE(err.find("tamvoro: rank 1 died (signal 11: SEGV) while simulating case long of p.toml\n"), std::string::npos)
        << err;
}
