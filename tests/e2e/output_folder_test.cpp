// What the workflow commands leave in their output folders when a case
// fails, when a folder holds someone else's files, when two runs meet, and
// when a run is killed or interrupted at the moment of replacing a result.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <vector>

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

// Ten cases of the one-reaction box, each one's files small, so that a
// limit on the size of files (ulimit -f 2: 1 KiB in sh) is first met by the
// journal, which grows with every case.
void write_ten_cases(const fs::path& d)
{
    write_one_case(d, "5");
    std::string p = read_file(d / "p.toml");
    p.erase(p.find("[[case]]"));
    for (int i = 0; i < 10; ++i)
        p += "[[case]]\nname = \"c" + std::to_string(i) + "\"\ntemperature = " + std::to_string(300 + i) + ".0\n";
    write_file(d / "p.toml", p);
}

// Every file below dir but run.json, whose command line and date differ
// from run to run.
std::vector<std::pair<std::string, std::string>> results_but_run_json(const fs::path& dir)
{
    auto files = snapshot(dir);
    std::erase_if(files, [](const auto& f) { return f.first == "run.json"; });
    return files;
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

// Runs the executable in the background in dir, standard error into `err`,
// stopped at `stop` (TAMVORO_TEST_STOP) when given; a pause there creates
// dir/.paused.
pid_t start_run(const fs::path& dir, const std::vector<std::string>& args, const fs::path& err,
                const std::string& stop = "")
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (!stop.empty()) {
        ::setenv("TAMVORO_TEST_STOP", stop.c_str(), 1);
        ::setenv("TAMVORO_TEST_PAUSED", (dir / ".paused").c_str(), 1);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(TAMVORO_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TAMVORO_EXE, argv.data());
    ::_exit(127);
}

// Waits until done() holds, for a minute at most: a moment a process
// reaches, never a length of time.
template <class Done>
bool eventually(Done done)
{
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

int wait_for(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

bool says(const fs::path& err, const std::string& text) { return read_file(err).find(text) != std::string::npos; }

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

// SIGINT and SIGTERM at each moment that matters: the instant the staging
// folder exists, in the middle of writing a file, while the result is put
// in place, just before and just after. The staging folder is gone, the
// earlier result or the new one is in place whole, and the process ends by
// the signal. A term- stop sends it at that very instant; at a pause the
// test sends it.
TEST(OutputFolder, ASignalAtAnyMomentLeavesNoStagingFolder)
{
    struct Case {
        const char* stop;
        int sig;
        bool new_in_place;
    };
    const Case cases[] = {
        {"term-staging-made", SIGTERM, false},   {"pause-staging-made", SIGINT, false},
        {"term-writing", SIGTERM, false},        {"pause-before-replace", SIGTERM, false},
        {"pause-before-replace", SIGINT, false}, {"term-replacing", SIGTERM, true},
        {"pause-after-replace", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stop) + " " + std::to_string(c.sig));
        TempDir w("of-signal");
        write_one_case(w.d, "1");
        ASSERT_EQ(run_args(w.d, "simulate p.toml").status, 0);
        const auto earlier = snapshot(w.d / "output/simulate");
        write_one_case(w.d, "2"); // the new result has another time step
        const pid_t pid = start_run(w.d, {"simulate", "p.toml", "--force"}, w.d / "err.txt", c.stop);
        if (std::string(c.stop).starts_with("pause-")) {
            ASSERT_TRUE(eventually([&] { return fs::exists(w.d / ".paused"); }));
            ::kill(pid, c.sig);
        }
        const int status = wait_for(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << status << read_file(w.d / "err.txt");
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(hidden_leftovers(w.d / "output"), std::vector<std::string>{});
        const auto now = snapshot(w.d / "output/simulate");
        ASSERT_EQ(now.size(), earlier.size());
        EXPECT_EQ(now == earlier, !c.new_in_place);
        EXPECT_EQ(lines_of(read_file(w.d / "output/simulate/quiet.csv")).size(), c.new_in_place ? 7u : 12u);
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

// A command reading a result and one replacing it wait for each other:
// reduce meets sample --force paused just before it puts its result in
// place, says so and waits, and once the replacing run is gone reads the
// earlier result whole; a replacement waits for a command reading the
// earlier result, which stays as it is meanwhile.
TEST(OutputFolder, AReaderAndAReplacementWaitForEachOther)
{
    TempDir w("of-readers");
    write_one_case(w.d);
    ASSERT_EQ(run_args(w.d, "sample p.toml").status, 0);
    const RunResult alone = run_args(w.d, "reduce p.toml");
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string coefficients = read_file(w.d / "output/reduce/coefficients.csv");
    fs::remove_all(w.d / "output/reduce");
    // Another project into the same folder.
    std::string q = read_file(w.d / "p.toml");
    q.replace(q.find("temperature = 300.0"), 19, "temperature = 310.0");
    write_file(w.d / "q.toml", q);
    const pid_t writer = start_run(w.d, {"sample", "q.toml", "--force"}, w.d / "writer.txt", "pause-before-replace");
    ASSERT_TRUE(eventually([&] { return fs::exists(w.d / ".paused"); }));
    const pid_t reader = start_run(w.d, {"reduce", "p.toml"}, w.d / "reader.txt");
    ASSERT_TRUE(eventually([&] {
        return says(w.d / "reader.txt", "tamvoro: output/sample: another tamvoro run is putting a new result in its "
                                        "place: waiting for it\n");
    })) << read_file(w.d / "reader.txt");
    int status = 0;
    EXPECT_EQ(::waitpid(reader, &status, WNOHANG), 0); // still waiting
    ::kill(writer, SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(wait_for(writer)));
    status = wait_for(reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(w.d / "reader.txt");
    EXPECT_EQ(read_file(w.d / "output/reduce/coefficients.csv"), coefficients);

    // The other way round: a command holding the folder for reading.
    const auto before = snapshot(w.d / "output/sample");
    const int fd = ::open((w.d / "output/sample").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    const pid_t replacing = start_run(w.d, {"sample", "q.toml", "--force"}, w.d / "replacing.txt");
    ASSERT_TRUE(eventually([&] {
        return says(w.d / "replacing.txt",
                    "tamvoro: output/sample: another tamvoro run is reading it: waiting for it to finish\n");
    })) << read_file(w.d / "replacing.txt");
    EXPECT_EQ(::waitpid(replacing, &status, WNOHANG), 0);
    EXPECT_EQ(snapshot(w.d / "output/sample"), before);
    ::close(fd);
    status = wait_for(replacing);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(w.d / "replacing.txt");
    EXPECT_NE(snapshot(w.d / "output/sample"), before);
}

// A report made in a command's folder is tamvoro's own: the command's
// --force replaces the folder, report and all. A report's file changed
// since, or a file its list does not name, is the user's, and refused.
TEST(OutputFolder, AReportInAResultIsReplacedWithIt)
{
    struct Case {
        const char* command;
        const char* user_file; // written or added to after the report
    };
    const Case cases[] = {{"reduce p.toml --sample", nullptr},
                          {"validate p.toml --skeletal inf.kpp", nullptr},
                          {"reduce p.toml --sample", "report.html"},
                          {"validate p.toml --skeletal inf.kpp", "report_mine.csv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + (c.user_file ? c.user_file : ""));
        TempDir w("of-report");
        write_one_case(w.d);
        const std::string command = c.command;
        const fs::path folder = w.d / "output" / command.substr(0, command.find(' '));
        ASSERT_EQ(run_args(w.d, command).status, 0);
        const RunResult report = run_args(w.d, "report " + fs::relative(folder, w.d).string());
        ASSERT_EQ(report.status, 0) << report.err;
        ASSERT_TRUE(fs::exists(folder / "report_files.txt"));
        if (c.user_file) write_file(folder / c.user_file, read_file(folder / c.user_file) + "mine\n");
        const auto before = snapshot(folder);
        const RunResult again = run_args(w.d, command + " --force");
        if (!c.user_file) {
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_FALSE(fs::exists(folder / "report.html"));
            EXPECT_FALSE(fs::exists(folder / "report_files.txt"));
            continue;
        }
        EXPECT_EQ(again.status, 2);
        const std::string refused = "tamvoro: " + fs::relative(folder, w.d).string() +
                                    ": holds files tamvoro did not write (" + c.user_file + "): move them away\n";
        EXPECT_TRUE(again.err.ends_with(refused)) << again.err;
        EXPECT_EQ(snapshot(folder), before);
    }
}

// A run given --resume that fails midway (here a file past the size
// limit, as on a full disk) leaves its staging folder with the cases it
// finished to the next --resume, which ends as an uninterrupted run does.
TEST(OutputFolder, AFailedResumedRunLeavesItsFinishedCasesToTheNext)
{
    for (const std::string c : {"simulate", "sample"}) {
        SCOPED_TRACE(c);
        TempDir w("of-resume-failed");
        write_ten_cases(w.d);
        ASSERT_EQ(run_args(w.d, c + " p.toml --output whole").status, 0);
        const auto [rc, err] = shell(w.d, "ulimit -f 2 && " + exe + " " + c + " p.toml --output cut --resume");
        ASSERT_TRUE(WIFEXITED(rc)) << rc;
        EXPECT_EQ(WEXITSTATUS(rc), 2) << err;
        EXPECT_NE(err.find("cannot write: File too large"), std::string::npos) << err;
        const std::string kept = "tamvoro: --resume: cut/." + c + ".partial-";
        ASSERT_NE(err.find(kept), std::string::npos) << err;
        const std::size_t n = std::stoul(err.substr(err.find(", with the ", err.find(kept)) + 11));
        EXPECT_NE(err.find(" cases it finished, for the next --resume\n"), std::string::npos) << err;
        EXPECT_GE(n, 2u);
        EXPECT_LT(n, 10u);
        EXPECT_EQ(hidden_leftovers(w.d / "cut").size(), 1u);
        const RunResult resumed = run_args(w.d, c + " p.toml --output cut --resume");
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_NE(resumed.err.find(", where " + std::to_string(n) + " cases were finished"), std::string::npos)
            << resumed.err;
        EXPECT_TRUE(results_but_run_json(w.d / "cut" / c) == results_but_run_json(w.d / "whole" / c));
        EXPECT_EQ(hidden_leftovers(w.d / "cut"), std::vector<std::string>{});
    }
}

// A journal line holding a value that is no count (1e30 steps) is not
// converted: the journal is read up to that line, the message names the
// journal, and the cases from there on are run again with their own counts.
TEST(OutputFolder, AResumeReadsAJournalUpToALineItCannotRead)
{
    TempDir w("of-journal");
    write_ten_cases(w.d);
    ASSERT_EQ(run_args(w.d, "simulate p.toml --output whole").status, 0);
    ::setenv("TAMVORO_TEST_STOP", "kill-after-case-3", 1);
    EXPECT_EQ(run_args(w.d, "simulate p.toml --output cut").status, 128 + SIGKILL);
    ::unsetenv("TAMVORO_TEST_STOP");
    const std::vector<std::string> left = hidden_leftovers(w.d / "cut");
    ASSERT_EQ(left.size(), 1u);
    const fs::path journal = w.d / "cut" / left[0] / ".journal";
    std::vector<std::string> lines = lines_of(read_file(journal));
    ASSERT_EQ(lines.size(), 4u);
    const std::size_t at = lines[2].find("\"steps\":");
    lines[2].replace(at, lines[2].find(',', at) - at, "\"steps\":1e30");
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write_file(journal, text);
    const RunResult resumed = run_args(w.d, "simulate p.toml --output cut --resume");
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("tamvoro: cut/" + left[0] +
                               "/.journal: line 3 cannot be read (\"steps\": 1e+30 is not a count): --resume takes "
                               "the 1 case before it and runs the others again\n"),
              std::string::npos)
        << resumed.err;
    EXPECT_NE(resumed.err.find(", where 1 case was finished"), std::string::npos) << resumed.err;
    auto steps = [](const fs::path& run_json) {
        std::vector<std::string> v;
        for (const auto& l : lines_of(read_file(run_json)))
            if (l.find("\"steps\"") != std::string::npos) v.push_back(l);
        return v;
    };
    EXPECT_EQ(steps(w.d / "cut/simulate/run.json"), steps(w.d / "whole/simulate/run.json"));
}

// The temporary folders of a tune killed with SIGKILL are removed by the
// next tune; never one whose owner lives (this test), one that a live run
// holds locked (as one in another process namespace would), nor one named
// otherwise (by versions before). SIGTERM leaves none.
TEST(OutputFolder, ATuneRemovesTheTemporaryFoldersOfKilledTunes)
{
    TempDir w("of-tune-tmp");
    fs::copy(TAMVORO_EXAMPLE, w.d / "ex", fs::copy_options::recursive);
    const fs::path tmp = w.d / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto tune_folders = [&] {
        std::set<std::string> v;
        for (const auto& e : fs::directory_iterator(tmp)) v.insert(e.path().filename().string());
        return v;
    };
    ::setenv("TAMVORO_TEST_STOP", "kill-temporary-folder-made", 1);
    // One thread: one folder made at a time, so that the kill leaves one.
    EXPECT_EQ(run_args(w.d, "tune ex/project.toml --output a --threads 1").status, 128 + SIGKILL);
    ::unsetenv("TAMVORO_TEST_STOP");
    const std::set<std::string> killed = tune_folders();
    ASSERT_EQ(killed.size(), 1u);
    const std::string name = *killed.begin();
    ASSERT_EQ(name.rfind("tamvoro-tune-", 0), 0u) << name;
    const std::string dead_pid = name.substr(13, name.rfind('-') - 13);
    const std::set<std::string> kept = {"tamvoro-tune-" + std::to_string(::getpid()) + "-Live00",
                                        "tamvoro-tune-" + dead_pid + "-Held00", "tamvoro-tune-Old000"};
    for (const auto& k : kept) fs::create_directories(tmp / k);
    const int held = ::open((tmp / ("tamvoro-tune-" + dead_pid + "-Held00")).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const RunResult next = run_args(w.d, "tune ex/project.toml --output b");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("tamvoro: removed " + (tmp / name).string() + ", left by a run that did not finish\n"),
              std::string::npos)
        << next.err;
    EXPECT_EQ(tune_folders(), kept);

    ::setenv("TAMVORO_TEST_STOP", "term-temporary-folder-made", 1);
    EXPECT_EQ(run_args(w.d, "tune ex/project.toml --output c").status, 128 + SIGTERM);
    ::unsetenv("TAMVORO_TEST_STOP");
    EXPECT_EQ(tune_folders(), kept);
    EXPECT_EQ(hidden_leftovers(w.d / "c"), std::vector<std::string>{});
    // Once no run holds it, the folder of the gone owner is removed too.
    ::close(held);
    EXPECT_EQ(run_args(w.d, "tune ex/project.toml --output d").status, 0);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(tune_folders().count("tamvoro-tune-" + dead_pid + "-Held00"), 0u);
}
