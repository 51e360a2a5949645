#include <cstdlib>
#include <sched.h>
// The command line around the batch run: help, version, usage errors, and
// `run DIR` as the batch run in another directory.
#include <gtest/gtest.h>

#include "tvt/support.hpp"
#include "tvt/workdirs.hpp"

using namespace tvt;

namespace {

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

} // namespace

TEST(CommandLine, HelpVersionAndUsageErrorsRunNothing)
{
    struct Case {
        std::string args;
        int status;
        std::string out_has; // in standard output
        std::string err_has; // in standard error; empty: standard error is empty
    };
    const std::vector<Case> cases = {
        {"--help", 0, "run", ""},         {"-h", 0, "Usage", ""},
        {"help", 0, "run", ""},           {"help run", 0, "DIR", ""},
        {"run --help", 0, "DIR", ""},     {"--version", 0, "tamvoro 0.2.0 (", ""},
        {"-V", 0, "tamvoro 0.2.0 (", ""}, {"help help", 0, "Usage: tamvoro help", ""},
        {"validate", 2, "", "Usage"}, // a missing argument: the command's usage
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir w("cli");
        write_tiny(w.d, Tiny{});
        const auto before = snapshot(w.d);
        RunResult r = run_args(w.d, c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.out_has.empty())
            EXPECT_EQ(r.log, "");
        else
            EXPECT_NE(r.log.find(c.out_has), std::string::npos) << r.log;
        if (c.err_has.empty())
            EXPECT_EQ(r.err, "");
        else {
            EXPECT_TRUE(starts_with(r.err, "tamvoro: ")) << r.err;
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        }
        EXPECT_EQ(snapshot(w.d), before); // nothing read into a result, nothing written
    }
}

// A misspelt command or option: one line naming it and the closest known
// name (or where to look), exit 2, no usage, nothing run.
TEST(CommandLine, UnknownNamesAreNamedWithTheClosestKnownOne)
{
    struct Case {
        std::string args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"simualte p.toml", "tamvoro: unknown command `simualte`; did you mean `simulate`?\n"},
        {"frobnicate", "tamvoro: unknown command `frobnicate`; see `tamvoro --help`\n"},
        {"--verison", "tamvoro: unknown option `--verison`; did you mean `--version`?\n"},
        {"--bogus run", "tamvoro: unknown option `--bogus`; see `tamvoro --help`\n"},
        {"run --bogus", "tamvoro: unknown option `--bogus`; see `tamvoro help run`\n"},
        {"reduce p.toml --tolerence 1e-3", "tamvoro: unknown option `--tolerence`; did you mean `--tolerance`?\n"},
        {"reduce --tolerence=1e-3", "tamvoro: unknown option `--tolerence`; did you mean `--tolerance`?\n"},
        {"check m.kpp --rate k.csv", "tamvoro: unknown option `--rate`; did you mean `--rates`?\n"},
        {"run a b", "tamvoro: run: unexpected argument `b`; see `tamvoro help run`\n"},
        // After `--` an argument is never an option, known or not.
        {"run -- a -b", "tamvoro: run: unexpected argument `-b`; see `tamvoro help run`\n"},
        {"simulate p.toml -- --force", "tamvoro: simulate: unexpected argument `--force`; see `tamvoro help "
                                       "simulate`\n"},
        {"help simualte", "tamvoro: unknown command `simualte`; did you mean `simulate`?\n"},
        {"help nosuch", "tamvoro: unknown command `nosuch`; see `tamvoro --help`\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir w("cli-unknown");
        write_tiny(w.d, Tiny{});
        const auto before = snapshot(w.d);
        RunResult r = run_args(w.d, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.log, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(snapshot(w.d), before);
    }
}

TEST(CommandLine, RunInADirectoryIsTheBatchRun)
{
    TempDir a("cli-a"), b("cli-b");
    write_tiny(a.d, Tiny{});
    write_tiny(b.d / "work", Tiny{});
    RunResult plain = run_tool(a.d);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The log of `run DIR` is on standard output; the run copies it into
    // output/ when it goes to a file, here log_tamvoro.txt as users do.
    const std::string exe = TAMVORO_EXE;
    const std::string cmd = "cd '" + b.d.string() + "' && '" + exe + "' run work > work/log_tamvoro.txt 2> err.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(b.d / "err.txt");
    EXPECT_EQ(read_file(b.d / "work/log_tamvoro.txt"), plain.log);
    EXPECT_EQ(masked(read_file(b.d / "work/output/REACTIONS.eqn")), masked(read_file(a.d / "output/REACTIONS.eqn")));
    EXPECT_EQ(read_file(b.d / "work/output/log_tamvoro.txt"), plain.log);

    RunResult missing = run_args(b.d, "run nowhere");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tamvoro: nowhere: cannot enter: No such file or directory\n");
}

// `check` takes a working directory or a KPP mechanism: what it reads
// decides the status, and the CSVs appear only when asked for.
TEST(CommandLine, CheckOfAMechanismFile)
{
    const std::string kpp = std::string(TAMVORO_FIXTURES) + "/kpp/";
    struct Case {
        std::string args;
        int status;
        std::string out_has, err_has;
    };
    const std::vector<Case> cases = {
        {"check '" + kpp + "mcm_current.kpp' --rates r.csv --environment e.csv", 0, "0 errors", ""},
        {"check --definitions '" + kpp + "constants_mcm.f90' --definitions builtin:mcm-3.3.1 '" + kpp + "mcm_old.kpp'",
         0, "0 errors", ""},
        {"check --definitions '" + kpp + "constants_mcm.f90' '" + kpp + "mcm_old.kpp'", 1,
         "J(4) is not set by any definition", ""},
        {"check '" + kpp + "bad/circular_a.kpp'", 1, "circular #INCLUDE", ""},
        {"check nosuch.kpp", 2, "", "tamvoro: nosuch.kpp: cannot open"},
        {"check work --rates r.csv", 2, "", "are for a KPP mechanism, not a working directory"},
        {"check work", 0, "0 errors, 2 warnings", ""},
        // Under a case of a project: its conditions, its fixed photolysis rates.
        {"check '" + kpp +
             "mcm_current.kpp' --project p.toml --case chamber --time 0 --rates r.csv --environment e.csv",
         0, "0 errors", ""},
        {"check '" + kpp + "mcm_current.kpp' --project p.toml --case nosuch", 2, "",
         "tamvoro: p.toml: no case named nosuch; its cases: day, chamber\n"},
        {"check '" + kpp + "mcm_current.kpp' --project p.toml", 2, "", "it has more than one case: give --case"},
        {"check '" + kpp + "mcm_current.kpp' --case day", 2, "", "tamvoro: --case and --time need --project\n"},
    };
    const std::string project = "mechanism = \"none.kpp\"\n[defaults]\nend = 86400\n"
                                "[[case]]\nname = \"day\"\n"
                                "[[case]]\nname = \"chamber\"\ntemperature = 250.0\nj_values = { J_NO2 = 1.0e-2 }\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir w("cli-check");
        write_tiny(w.d / "work", Tiny{});
        write_file(w.d / "p.toml", project);
        RunResult r = run_args(w.d, c.args);
        EXPECT_EQ(r.status, c.status) << r.log << r.err;
        if (!c.out_has.empty()) {
            EXPECT_NE(r.log.find(c.out_has), std::string::npos) << r.log;
        }
        if (c.err_has.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        }
        const bool csv = c.args.find("--rates") != std::string::npos && c.status == 0;
        EXPECT_EQ(fs::exists(w.d / "r.csv"), csv);
        EXPECT_EQ(fs::exists(w.d / "e.csv"), csv);
        if (csv) {
            EXPECT_TRUE(starts_with(read_file(w.d / "r.csv"), "index,tag,k\n"));
        }
        if (csv && c.args.find("chamber") != std::string::npos) {
            // 250 K, and at midnight J_NO2 at its fixed value: no night cut.
            const auto env = lines_of(read_file(w.d / "e.csv"));
            ASSERT_EQ(env.size(), 2u);
            EXPECT_TRUE(starts_with(env[1], "0,250,")) << env[1];
            EXPECT_NE(env[0].find("J_NO2"), std::string::npos) << env[0];
            EXPECT_NE(env[1].find(",0.01"), std::string::npos) << env[1];
        }
    }
}

// --threads sets what TAMVORO_THREADS sets, and wins over it: the files are
// those of the same count given either way, and the count is the one tune
// says it ran on.
TEST(CommandLine, ThreadsOptionIsTheThreadCountOfTheCommand)
{
    TempDir t("threads");
    fs::copy(TAMVORO_EXAMPLE, t.d / "ex", fs::copy_options::recursive);
    // Times, dates and the command line as given differ from run to run;
    // every other byte must not.
    auto files = [](const fs::path& dir) {
        auto v = snapshot(dir);
        for (auto& [name, text] : v) {
            std::string kept;
            bool in_command = false;
            for (const auto& l : lines_of(text)) {
                in_command =
                    in_command ? l.find(']') == std::string::npos : l.find("\"command\": [") != std::string::npos;
                if (!in_command && l.find("seconds") == std::string::npos && l.find("date") == std::string::npos)
                    kept += l + "\n";
            }
            text = kept;
        }
        return v;
    };
    ::setenv("TAMVORO_THREADS", "2", 1);
    const RunResult by_variable = run_args(t.d, "tune ex/project.toml --output by_variable/w");
    ::unsetenv("TAMVORO_THREADS");
    const RunResult by_option = run_args(t.d, "tune ex/project.toml --output by_option/w --threads 2");
    ::setenv("TAMVORO_THREADS", "5", 1);
    const RunResult both = run_args(t.d, "tune ex/project.toml --output both/w --threads 2");
    ::unsetenv("TAMVORO_THREADS");
    for (const RunResult* r : {&by_variable, &by_option, &both}) {
        ASSERT_EQ(r->status, 0) << r->err;
        EXPECT_NE(r->err.find(" on 2 threads\n"), std::string::npos) << r->err;
    }
    EXPECT_TRUE(files(t.d / "by_option/w/tune") == files(t.d / "by_variable/w/tune"));
    EXPECT_TRUE(files(t.d / "both/w/tune") == files(t.d / "by_variable/w/tune"));
    EXPECT_FALSE(files(t.d / "by_option/w/tune").empty());
}

// Without --threads or TAMVORO_THREADS, the count is that of the CPUs the
// process may run on, not the machine's; --threads still wins.
TEST(CommandLine, TheDefaultThreadCountIsTheProcesssCpuSet)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::size_t cpu = 0;
    while (!CPU_ISSET(cpu, &set)) ++cpu;
    TempDir t("cpuset");
    fs::copy(TAMVORO_EXAMPLE, t.d / "ex", fs::copy_options::recursive);
    ::unsetenv("TAMVORO_THREADS");
    const std::string taskset = "taskset -c " + std::to_string(cpu) + " '" + std::string(TAMVORO_EXE) + "' ";
    struct {
        std::string args, says;
    } cases[] = {
        {"tune ex/project.toml --output one --stage graph", " on 1 thread\n"},
        {"tune ex/project.toml --output three --stage graph --threads 3", " on 3 threads\n"},
    };
    for (const auto& c : cases) {
        const std::string cmd = "cd '" + t.d.string() + "' && " + taskset + c.args + " > out.txt 2> err.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(t.d / "err.txt");
        EXPECT_NE(read_file(t.d / "err.txt").find(c.says), std::string::npos) << read_file(t.d / "err.txt");
    }
}
