// The options every command on a project file takes: --threads is taken
// between 1 and 256 and refused outside, and its absence leaves the count
// to TAMVORO_THREADS.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/project_options.hpp"

namespace {

struct Parsed {
    bool ok = false;
    int threads_given = 0;
    tv::workflow::TuneOptions options;
};

// Parses one command line into values that outlive the app. args comes by value because it is
// reordered below, and ok turns true only once the parse has returned without throwing.
Parsed parse(std::vector<std::string> args)
{
    CLI::App app("test");
    Parsed p;
    auto o = tv::commands::project_options<tv::workflow::TuneOptions>(app, args, p.threads_given);
    // CLI11 consumes a vector of arguments from its back, so {p.toml, --threads, 3} must be handed
    // over as {3, --threads, p.toml}.
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
        p.ok = true;
    } catch (const CLI::ParseError&) {
    }
    p.options = *o;
    return p;
}

} // namespace

TEST(ProjectOptions, ThreadsWithinTheirRangeAndTheProjectRequired)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        int threads_given;
    };
    const Case cases[] = {
        {{"p.toml", "--threads", "3"}, true, 3},
        {{"p.toml", "--threads=256"}, true, 256},
        {{"p.toml"}, true, 0},
        {{"p.toml", "--threads", "0"}, false, 0},
        {{"p.toml", "--threads", "257"}, false, 0},
        {{"p.toml", "--threads", "two"}, false, 0},
        {{"--threads", "2"}, false, 2},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.ok, c.ok) << c.args.back();
        // Values are compared only for accepted command lines, so the 2 in the last row, refused
        // for want of a project, plays no part.
        if (c.ok) {
            EXPECT_EQ(p.threads_given, c.threads_given) << c.args.back();
            EXPECT_EQ(p.options.project, "p.toml");
        }
    }
}

TEST(ProjectOptions, TheRunSettlesTheThreadsOnce)
{
    auto o = std::make_shared<tv::workflow::TuneOptions>();
    // Shared with run, so the 3 stored below reaches a callable that was built while the count was
    // still 0.
    auto given = std::make_shared<int>(0);
    int seen = 0;
    const auto run = tv::commands::project_run(o, given, [&](const tv::workflow::TuneOptions& x) {
        seen = x.threads;
        return 0;
    });
    ::setenv("TAMVORO_THREADS", "7", 1);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(seen, 7); // no --threads: the variable's
    *given = 3;
    // The variable is still 7 here, so seeing 3 proves precedence and not merely a missing
    // variable.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(seen, 3); // --threads wins
    ::unsetenv("TAMVORO_THREADS");
}
