// The commands under mpirun: every file the same bytes as a one-process run,
// run.json apart from what it records of the ranks and the timings, with
// simulations run on the other ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

// Every date stamp (2026-12-31T15:41:16Z) as DATE.
std::string dates_masked(std::string text)
{
    for (std::size_t i = 0; i + 20 <= text.size(); ++i)
        if (shaped(std::string_view(text).substr(i, 20), "9999-99-99T99:99:99Z")) text.replace(i, 20, "DATE");
    return text;
}

// Every value after `key` up to the end of the number as N.
std::string numbers_masked(std::string text, const std::string& key)
{
    for (std::size_t i = text.find(key); i != std::string::npos; i = text.find(key, i + 1)) {
        const std::size_t b = i + key.size();
        const std::size_t e = text.find_first_not_of("0123456789.e+-", b);
        text.replace(b, e - b, "N");
    }
    return text;
}

// The text from the first `first` through the line of the last `last`
// after it (or of the next, when `next`), removed.
std::string lines_removed(std::string text, const std::string& first, const std::string& last, bool next = false)
{
    const std::size_t b = text.find(first);
    if (b == std::string::npos) return text;
    const std::size_t l = next ? text.find(last, b) : text.rfind(last);
    const std::size_t e = text.find('\n', (l == std::string::npos || l < b ? b : l) + 1);
    text.erase(b, e == std::string::npos ? std::string::npos : e + 1 - b);
    return text;
}

// Every file under `dir`, by relative path, with what differs from run to
// run masked: dates, seconds, the ranks' record.
std::map<std::string, std::string> files_under(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string text = read_file(e.path());
        if (e.path().filename() == "run.json") {
            // "ranks": {"bytes": .., "count": .., ...}, as pretty-printed.
            text = lines_removed(text, "  \"ranks\": {", "\n  }", true);
            text = numbers_masked(text, "\"seconds\": ");
            text = numbers_masked(text, "\"skeletal_seconds\": ");
        }
        out[fs::relative(e.path(), dir).string()] = dates_masked(text);
    }
    return out;
}

// The simulations each rank ran, from run.json's record of the ranks.
std::vector<long> simulations_by_rank(const std::string& run_json)
{
    std::vector<long> v;
    const std::size_t b = run_json.find("\"simulations\": [");
    if (b == std::string::npos) return v;
    std::size_t i = run_json.find('[', b) + 1;
    const std::size_t e = run_json.find(']', i);
    while (i < e) {
        const std::size_t d = run_json.find_first_of("0123456789", i);
        if (d >= e) break;
        std::size_t used = 0;
        v.push_back(std::stol(run_json.substr(d), &used));
        i = d + used;
    }
    return v;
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
        cmd += "ASAN_OPTIONS=detect_leaks=0 OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 "
               "OMPI_MCA_rmaps_base_oversubscribe=1 '" +
               std::string(TAMVORO_MPIEXEC) + "' -n 3 ";
    cmd += "'" + std::string(TAMVORO_EXE) + "' " + args + " > stdout.txt 2> stderr.txt";
    const int rc = std::system(cmd.c_str());
    Run run;
    run.r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.r.log = read_file(d / "stdout.txt");
    run.r.err = read_file(d / "stderr.txt");
    // mpirun's own note on a rank that ended with a status other than 0.
    if (mpi) run.r.err = lines_removed(run.r.err, "--------------------", "--------------------");
    if (fs::exists(d / out)) {
        run.files = files_under(d / out);
        run.run_json = read_file(d / out / "run.json");
    }
    return run;
}

// Standard error with tune's timings ("; 0.03 s sampling, ...") masked.
std::string timings_masked(std::string err)
{
    const std::size_t b = err.find(" simulations; ");
    if (b != std::string::npos) err.erase(b + 12, err.find('\n', b) - (b + 12));
    return err;
}

// The lines of a text, sorted.
std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// err_in_any_order: what the candidates of tune's graph search print, as
// each is done, comes in another order when several run at once.
void expect_same_as_one_process(const fs::path& src, const std::string& args, const std::string& out, int status,
                                int threads = 1, bool err_in_any_order = false)
{
    SCOPED_TRACE(args);
    const Run one = run_in(src, args, out, false), three = run_in(src, args, out, true, threads);
    EXPECT_EQ(one.r.status, status) << one.r.err;
    EXPECT_EQ(three.r.status, one.r.status) << three.r.err;
    EXPECT_EQ(three.r.log, one.r.log);
    if (err_in_any_order)
        EXPECT_EQ(sorted_lines(timings_masked(three.r.err)), sorted_lines(timings_masked(one.r.err)));
    else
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
    const std::vector<long> by_rank = simulations_by_rank(three.run_json);
    ASSERT_EQ(by_rank.size(), 3u) << three.run_json;
    EXPECT_GT(by_rank[1] + by_rank[2], 0);
}

bool have_mpi() { return std::string(TAMVORO_MPIEXEC).size() > 0; }

} // namespace

TEST(Cluster, EveryCommandWritesTheSameBytesAsOneProcess)
{
    if (!have_mpi()) GTEST_SKIP() << "built without MPI";
    const fs::path example = TAMVORO_EXAMPLE;
    expect_same_as_one_process(example, "simulate project.toml", "work/simulate", 0);
    expect_same_as_one_process(example, "sample project.toml", "work/sample", 0);
    expect_same_as_one_process(example, "reduce project.toml --sample", "work/reduce", 0);
    // Several threads a rank: jobs and results cross between the same ranks.
    expect_same_as_one_process(example, "tune project.toml", "work/tune", 0, 3);
    // validate: on the skeletal mechanism that tune writes, in the project's folder.
    TempDir t("cluster-validate");
    fs::copy(example, t.d, fs::copy_options::recursive);
    const RunResult tune = run_args(t.d, "tune project.toml --output skel");
    ASSERT_EQ(tune.status, 0) << tune.err;
    expect_same_as_one_process(
        t.d,
        "validate project.toml --skeletal skel/tune/skeletal_SPECIES.spc --skeletal skel/tune/skeletal_REACTIONS.eqn",
        "work/validate", 0);
}

// Candidate mechanisms of tune that cannot be read, read only on the rank
// that runs them: a rate constant of the example set by the mechanism's
// inline code from statements that name species (IND_X) which the skeletal
// writer leaves out with those species, so that every candidate without
// one of them lacks the constant. Each such trial is a failed one, with
// what the reader said in stage.csv and on standard error as in one
// process, and the command goes on.
TEST(Cluster, ACandidateThatCannotBeReadElsewhereFailsAsHere)
{
    if (!have_mpi()) GTEST_SKIP() << "built without MPI";
    TempDir t("cluster-unreadable");
    fs::copy(TAMVORO_EXAMPLE, t.d, fs::copy_options::recursive);
    const fs::path eqn = t.d / "input/REACTIONS.eqn";
    const std::string rate = "1.4E-12*EXP(-1310./TEMP)";
    std::string text = read_file(eqn);
    ASSERT_NE(text.find("NO + O3 = NO2 : " + rate + " ;"), std::string::npos);
    text.replace(text.find(rate), rate.size(), rate + "*KTEST");
    std::string inline_code = "#INLINE F90_RCONST\n", sum = "  KTEST = 1.0";
    for (const char* sp : {"PHAN", "CH3OOH", "HYETHO2H", "HOCH2CH2O", "CH2OO", "HONO"}) {
        inline_code += std::string("  IND_") + sp + " = 0.0\n";
        sum += std::string(" + IND_") + sp;
    }
    write_file(eqn, inline_code + sum + "\n#ENDINLINE\n" + text);
    const ::Run one = run_in(t.d, "tune project.toml", "work/tune", false);
    ASSERT_EQ(one.r.status, 0) << one.r.err;
    const std::string stage = one.files.at("stage.csv");
    EXPECT_NE(stage.find(",cannot be read: error: skeletal_REACTIONS.eqn:"), std::string::npos) << stage;
    EXPECT_NE(one.r.err.find(": KTEST is not defined by any definition\n"), std::string::npos) << one.r.err;
    expect_same_as_one_process(t.d, "tune project.toml", "work/tune", 0, 1, true);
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
    // A fault, and a signal that ends a rank from outside (kill, a job's
    // time limit).
    const std::pair<int, std::string> signals[] = {{SIGSEGV, "11: SEGV"}, {SIGTERM, "15: TERM"}};
    for (const auto& [sig, named] : signals) {
        SCOPED_TRACE(named);
        TempDir w("cluster-dies");
        // Rank 1 takes the case at once (another rank's slot goes first) and
        // stops there until it is killed; the file says it has stopped.
        write_file(w.d / "slow.kpp",
                   "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0e-3 ;\nB = A : 2.0e-3 ;\n");
        write_file(w.d / "p.toml", "mechanism = \"slow.kpp\"\n[defaults]\nend = 3600\noutput_every = 30\n"
                                   "units = \"molecule_cm3\"\n[defaults.initial]\nA = 1.0e10\n"
                                   "[[case]]\nname = \"long\"\ntemperature = 300.0\n");
        const fs::path paused = w.d / "paused";
        const std::string tag = "TAMVORO_TEST_JOB=" + w.d.filename().string();
        const std::string cmd = "cd '" + w.d.string() + "' && " + tag +
                                " TAMVORO_TEST_STOP=pause-while-simulating TAMVORO_TEST_PAUSED='" + paused.string() +
                                "' TAMVORO_THREADS=1 ASAN_OPTIONS=detect_leaks=0 OMPI_ALLOW_RUN_AS_ROOT=1 "
                                "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 '" +
                                std::string(TAMVORO_MPIEXEC) + "' -n 2 '" + std::string(TAMVORO_EXE) +
                                "' simulate p.toml > stdout.txt 2> stderr.txt; echo $? > status.txt";
        std::thread job([&] { (void)std::system(cmd.c_str()); });
        // Waits for the stop, however long the machine takes to get there.
        while (!fs::exists(paused) && !fs::exists(w.d / "status.txt"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pid_t rank1 = 0;
        if (fs::exists(paused))
            for (const auto& e : fs::directory_iterator("/proc")) {
                const std::string env = read_file(e.path() / "environ");
                if (env.find(tag + '\0') != std::string::npos &&
                    env.find(std::string("OMPI_COMM_WORLD_RANK=1") + '\0') != std::string::npos)
                    rank1 = static_cast<pid_t>(std::stol(e.path().filename().string()));
            }
        if (rank1 != 0) ::kill(rank1, sig);
        job.join();
        ASSERT_NE(rank1, 0) << "rank 1 not found, or never stopped: " << read_file(w.d / "stderr.txt");
        EXPECT_NE(read_file(w.d / "status.txt"), "0\n");
        const std::string err = read_file(w.d / "stderr.txt");
        EXPECT_NE(err.find("tamvoro: rank 1 died (signal " + named + ") while simulating case long of p.toml\n"),
                  std::string::npos)
            << err;
    }
}

// An ensemble's sample: the ranks simulate the training members that rank 0
// samples, not the project's members by the same index.
TEST(Cluster, AnEnsembleSamplesItsTrainingMembersAsInOneProcess)
{
    if (!have_mpi()) GTEST_SKIP() << "built without MPI";
    TempDir t("cluster-ensemble");
    fs::copy(TAMVORO_EXAMPLE, t.d, fs::copy_options::recursive);
    write_file(t.d / "project.toml", read_file(t.d / "project.toml") +
                                         "\n[ensemble]\nmembers = 6\nseed = 3\nholdout = 0.5\nbase = \"polluted\"\n"
                                         "temperature = [285, 305]\n");
    expect_same_as_one_process(t.d, "sample project.toml", "work/sample", 0);
}

// simulate --resume under mpirun after rank 0 was killed midway: only the
// members not yet written are handed out, and the files are those of one
// uninterrupted process.
TEST(Cluster, AResumedEnsembleRunHandsOutOnlyTheMembersLeft)
{
    if (!have_mpi()) GTEST_SKIP() << "built without MPI";
    TempDir t("cluster-resume");
    fs::copy(TAMVORO_EXAMPLE, t.d, fs::copy_options::recursive);
    write_file(t.d / "project.toml", read_file(t.d / "project.toml") +
                                         "\n[ensemble]\nmembers = 150\nseed = 3\nbase = \"polluted\"\n"
                                         "temperature = [285, 305]\n");
    ASSERT_EQ(run_args(t.d, "simulate project.toml --output whole").status, 0);
    const std::string mpirun = "TAMVORO_THREADS=1 ASAN_OPTIONS=detect_leaks=0 OMPI_ALLOW_RUN_AS_ROOT=1 "
                               "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 '" +
                               std::string(TAMVORO_MPIEXEC) + "' -n 3 '" + std::string(TAMVORO_EXE) +
                               "' simulate project.toml --output cut ";
    const std::string in = "cd '" + t.d.string() + "' && ";
    EXPECT_NE(std::system((in + "TAMVORO_TEST_STOP=kill-after-case-41 " + mpirun + "> /dev/null 2>&1").c_str()), 0);
    EXPECT_FALSE(fs::exists(t.d / "cut/simulate"));
    ASSERT_EQ(std::system((in + mpirun + "--resume > stdout.txt 2> stderr.txt").c_str()), 0)
        << read_file(t.d / "stderr.txt");
    EXPECT_NE(read_file(t.d / "stderr.txt").find(", where 41 cases were finished"), std::string::npos);
    auto cut = files_under(t.d / "cut/simulate"), whole = files_under(t.d / "whole/simulate");
    const std::string run_json = read_file(t.d / "cut/simulate/run.json");
    cut.erase("run.json");
    whole.erase("run.json");
    EXPECT_TRUE(cut == whole);
    const std::vector<long> by_rank = simulations_by_rank(run_json);
    ASSERT_EQ(by_rank.size(), 3u) << run_json;
    EXPECT_EQ(by_rank[0] + by_rank[1] + by_rank[2], 150 - 41);
}

// Rank 1 sees another file under the mechanism's path (a mount of its own,
// as another node's file system would give it): the command stops, naming
// the rank and the file, before anything is simulated there.
TEST(Cluster, ARankThatReadsOtherBytesThanRankZeroStopsTheCommand)
{
    if (!have_mpi()) GTEST_SKIP() << "built without MPI";
    if (std::system("unshare -m true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace of its own here";
    TempDir t("cluster-differs");
    fs::copy(TAMVORO_EXAMPLE, t.d, fs::copy_options::recursive);
    const std::string mech = "input/REACTIONS.eqn";
    write_file(t.d / "other.eqn", read_file(t.d / mech) + "\n");
    const std::string exe = "'" + std::string(TAMVORO_EXE) + "' simulate project.toml";
    const std::string cmd =
        "cd '" + t.d.string() +
        "' && TAMVORO_THREADS=1 ASAN_OPTIONS=detect_leaks=0 OMPI_ALLOW_RUN_AS_ROOT=1 "
        "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 '" +
        std::string(TAMVORO_MPIEXEC) +
        "' -n 2 sh -c \"if [ \\$OMPI_COMM_WORLD_RANK = 1 ]; then exec unshare -m sh -c 'mount --bind other.eqn " +
        mech + " && exec " + exe + "'; else exec " + exe + "; fi\" > stdout.txt 2> stderr.txt";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2);
    const std::string err = read_file(t.d / "stderr.txt");
    EXPECT_NE(err.find("tamvoro: rank 1: failed while simulating case "), std::string::npos) << err;
    EXPECT_NE(err.find(": " + mech + ": not the bytes rank 0 read (the file differs here or changed since)\n"),
              std::string::npos)
        << err;
}
