// What the workflow commands leave in their output folders when a case
// fails, when a folder holds someone else's files, when two runs meet, and
// when a run is killed or interrupted at the moment of replacing a result.
#include <atomic>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

// Two cases of a one-reaction box; at 298 K the rate constant is infinite,
// so case "boom" fails at its start, before its sample time.
void write_two_cases(const fs::path& d, const std::string& output_every = "0.25")
{
    write_file(d / "inf.kpp", "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\nA = B : 1.0/(TEMP-298.) ;\n");
    write_file(d / "p.toml", "mechanism = \"inf.kpp\"\n[defaults]\nend = 10\noutput_every = " + output_every +
                                 "\nsamples = [5]\nunits = \"molecule_cm3\"\n[defaults.initial]\nA = 1.0e10\n"
                                 "[reduction]\ntargets = [\"B\"]\n"
                                 "[[case]]\nname = \"quiet\"\ntemperature = 300.0\n"
                                 "[[case]]\nname = \"boom\"\ntemperature = 298.0\n");
}

// Only the case that does not fail.
void write_one_case(const fs::path& d, const std::string& output_every = "0.25")
{
    write_two_cases(d, output_every);
    std::string p = read_file(d / "p.toml");
    p.erase(p.find("[[case]]\nname = \"boom\""));
    write_file(d / "p.toml", p);
}

// The entries of dir whose names start with a dot, but the lock files.
std::vector<std::string> hidden_leftovers(const fs::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n[0] == '.' && n.find(".lock") == std::string::npos) v.push_back(n);
    }
    return v;
}

// Runs a shell command line in dir; the raw wait status and standard error.
// Runs at once in two threads each take their own file for standard error.
std::pair<int, std::string> shell(const fs::path& dir, const std::string& line)
{
    static std::atomic<int> calls{0};
    const std::string name = ".err" + std::to_string(calls++) + ".txt";
    const int rc = std::system(("cd '" + dir.string() + "' && " + line + " > /dev/null 2> " + name).c_str());
    std::string err = read_file(dir / name);
    fs::remove(dir / name);
    return {rc, err};
}

const std::string exe = std::string("'") + TAMVORO_EXE + "'";

} // namespace

// The good case's datasets are written, the failed case's are not, the
// command says which case failed and exits 1, nothing is left in staging,
// and reduce refuses the samples; a result folder is readable by others.
TEST(OutputFolder, SampleWithAFailedCaseWritesTheOthers)
{
    TempDir w("of-sample");
    write_two_cases(w.d);
    const auto [rc, err] = shell(w.d, "umask 022 && " + exe + " sample p.toml");
    ASSERT_TRUE(WIFEXITED(rc)) << "killed by signal " << WTERMSIG(rc);
    EXPECT_EQ(WEXITSTATUS(rc), 1) << err;
    EXPECT_NE(err.find("tamvoro: case boom failed at t = 0 s: "), std::string::npos) << err;
    const fs::path s = w.d / "output/sample";
    EXPECT_TRUE(fs::exists(s / "input/rates/output_01/RATESWIJ_0001.dat"));
    EXPECT_FALSE(fs::exists(s / "input/rates/output_02"));
    const std::string j = read_file(s / "run.json");
    EXPECT_NE(j.find("\"status\": \"failed\""), std::string::npos) << j;
    EXPECT_EQ(hidden_leftovers(w.d / "output"), std::vector<std::string>{});
    EXPECT_EQ(fs::status(s).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                fs::perms::group_exec | fs::perms::others_read |
                                                                fs::perms::others_exec);
    const RunResult r = run_args(w.d, "reduce p.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("case boom failed there"), std::string::npos) << r.err;
}

// --force and --resample replace only what tamvoro wrote: a folder without
// tamvoro's run.json, or a result with a file of the user's added, is
// refused and left exactly as it was.
TEST(OutputFolder, FilesTamvoroDidNotWriteAreNeverReplaced)
{
    struct Case {
        const char* what;
        const char* folder;    // below output/
        bool earlier_result;   // a tamvoro result there first
        const char* user_file; // then this file of the user's added
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"user folder, --force", "simulate", false, "notes.txt", "simulate p.toml --force",
         "tamvoro: output/simulate: holds files tamvoro did not write: move it away\n"},
        {"user folder, no --force", "simulate", false, "notes.txt", "simulate p.toml",
         "tamvoro: output/simulate: holds files tamvoro did not write: move it away\n"},
        {"another tool's run.json", "simulate", false, "run.json", "simulate p.toml --force",
         "tamvoro: output/simulate: holds files tamvoro did not write: move it away\n"},
        {"user file in a result", "simulate", true, "sub/notes.txt", "simulate p.toml --force",
         "tamvoro: output/simulate: holds files tamvoro did not write (sub/notes.txt): move them away\n"},
        {"user sample folder, --resample", "sample", false, "mine.dat", "reduce p.toml --resample",
         "tamvoro: output/sample: holds files tamvoro did not write: move it away\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir w("of-foreign");
        write_one_case(w.d);
        if (c.earlier_result) {
            ASSERT_EQ(run_args(w.d, std::string(c.folder) + " p.toml").status, 0);
        }
        write_file(w.d / "output" / c.folder / c.user_file, "{\"tool\": \"mine\"}\n");
        const auto before = snapshot(w.d / "output" / c.folder);
        const RunResult r = run_args(w.d, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(snapshot(w.d / "output" / c.folder), before);
    }
    // The batch run's own files in sample/ are tamvoro's too.
    TempDir w("of-batch");
    write_one_case(w.d);
    ASSERT_EQ(run_args(w.d, "sample p.toml").status, 0);
    write_file(w.d / "output/sample/log_tamvoro.txt", "log\n");
    write_file(w.d / "output/sample/output/SPECIES.spc", "{ skeletal }\n");
    const RunResult r = run_args(w.d, "sample p.toml --force");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(w.d / "output/sample/log_tamvoro.txt"));
}

// While one run holds a folder, a second one is refused and changes
// nothing; once the first is done the folder is free again.
TEST(OutputFolder, ASecondRunAtOnceIsRefused)
{
    TempDir w("of-lock");
    write_one_case(w.d);
    ASSERT_EQ(run_args(w.d, "simulate p.toml").status, 0);
    const auto before = snapshot(w.d / "output");
    auto names = [&] {
        std::vector<std::string> v;
        for (const auto& [name, text] : snapshot(w.d / "output/simulate")) v.push_back(name);
        return v;
    };
    const auto names_before = names();
    {
        const int fd = ::open((w.d / "output/.simulate.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const RunResult r = run_args(w.d, "simulate p.toml --force");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tamvoro: output/simulate: another tamvoro run is writing it now: wait for it to end, or "
                         "give another --output\n");
        EXPECT_EQ(snapshot(w.d / "output"), before);
        ::close(fd);
    }
    // Two real runs at once: never both replacing, never a mixed result.
    std::pair<int, std::string> a, b;
    std::thread ta([&] { a = shell(w.d, exe + " simulate p.toml --force"); });
    std::thread tb([&] { b = shell(w.d, exe + " simulate p.toml --force"); });
    ta.join();
    tb.join();
    for (const auto& [rc, err] : {a, b}) {
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_TRUE(WEXITSTATUS(rc) == 0 || err.find("another tamvoro run is writing it now") != std::string::npos)
            << err;
    }
    EXPECT_TRUE(WEXITSTATUS(a.first) == 0 || WEXITSTATUS(b.first) == 0);
    EXPECT_EQ(names(), names_before);
    EXPECT_EQ(hidden_leftovers(w.d / "output"), std::vector<std::string>{});
}

// A kill just before or just after the replacing rename leaves the earlier
// result or the new one, complete; the next run clears what was left.
TEST(OutputFolder, AKillWhileReplacingLeavesOneCompleteResult)
{
    struct Case {
        const char* stop;
        bool new_in_place;
    };
    for (const Case& c : {Case{"kill-before-replace", false}, Case{"kill-after-replace", true}}) {
        SCOPED_TRACE(c.stop);
        TempDir w("of-kill");
        write_one_case(w.d, "1");
        ASSERT_EQ(run_args(w.d, "simulate p.toml").status, 0);
        const auto earlier = snapshot(w.d / "output/simulate");
        // The new result has another time step, so the two differ.
        write_one_case(w.d, "2");
        const auto [rc, err] =
            shell(w.d, "TAMVORO_TEST_STOP=" + std::string(c.stop) + " " + exe + " simulate p.toml --force");
        // The shell reports its child's death by a signal as 128 + the signal.
        EXPECT_TRUE(WIFSIGNALED(rc) ? WTERMSIG(rc) == SIGKILL : WEXITSTATUS(rc) == 128 + SIGKILL) << rc << err;
        const auto now = snapshot(w.d / "output/simulate");
        ASSERT_EQ(now.size(), earlier.size());
        EXPECT_EQ(now == earlier, !c.new_in_place);
        const std::string csv = read_file(w.d / "output/simulate/quiet.csv");
        EXPECT_EQ(lines_of(csv).size(), c.new_in_place ? 7u : 12u) << csv; // header, 0 .. 10
        EXPECT_EQ(hidden_leftovers(w.d / "output").size(), 1u);
        const RunResult r = run_args(w.d, "simulate p.toml --force");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(", left by a run that did not finish"), std::string::npos) << r.err;
        EXPECT_EQ(hidden_leftovers(w.d / "output"), std::vector<std::string>{});
    }
}

// SIGINT and SIGTERM remove the run's own staging folder and leave the
// earlier result; the process ends by the signal.
TEST(OutputFolder, AnInterruptedRunRemovesItsStagingFolder)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir w("of-signal");
        write_one_case(w.d);
        ASSERT_EQ(run_args(w.d, "simulate p.toml").status, 0);
        const auto earlier = snapshot(w.d / "output/simulate");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("TAMVORO_TEST_STOP", "pause-before-replace", 1);
            if (::chdir(w.d.c_str()) != 0) ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(TAMVORO_EXE, TAMVORO_EXE, "simulate", "p.toml", "--force", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits until the staging folder is complete (run.json is its last file).
        bool staged = false;
        for (int i = 0; i < 2000 && !staged; ++i) {
            for (const auto& e : fs::directory_iterator(w.d / "output"))
                staged = staged || (fs::exists(e.path() / "run.json") && e.path().filename() != "simulate");
            if (!staged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(staged);
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(hidden_leftovers(w.d / "output"), std::vector<std::string>{});
        EXPECT_EQ(snapshot(w.d / "output/simulate"), earlier);
    }
}

// What no command expects (a folder the system cannot resolve, a missing
// temporary folder) ends the command with status 2 and a message, after it
// has removed what it staged: never an abort that leaves its staging.
TEST(OutputFolder, AnUnexpectedErrorIsStatusTwoWithItsStagingRemoved)
{
    TempDir w("of-unexpected");
    // report on a folder whose file is a link to itself: a plain message
    // that names the file, the same status.
    fs::create_directories(w.d / "d/reduce");
    write_file(w.d / "d/reduce/decisions.csv", "x\n");
    fs::create_symlink("coefficients.csv", w.d / "d/reduce/coefficients.csv");
    const RunResult loop = run_args(w.d, "report d");
    EXPECT_EQ(loop.status, 2);
    EXPECT_EQ(loop.err, "tamvoro: d/reduce/coefficients.csv: cannot be read: a symbolic link that leads to itself\n");
    EXPECT_FALSE(fs::exists(w.d / "d/report.html"));

    // tune with TMPDIR naming a folder that is not there.
    fs::copy(TAMVORO_EXAMPLE, w.d / "ex", fs::copy_options::recursive);
    ::setenv("TMPDIR", (w.d / "missing").c_str(), 1);
    const RunResult tune = run_args(w.d, "tune ex/project.toml --output out");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(tune.status, 2);
    EXPECT_NE(tune.err.find("tamvoro: internal error: "), std::string::npos) << tune.err;
    EXPECT_EQ(hidden_leftovers(w.d / "out"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(w.d / "out/tune"));
}
