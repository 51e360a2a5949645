
/*
 * Runs the tool on generated work directories with one thread and with several, and requires the
 * same exit status, log, error output and masked result files. Each run works on its own copy of
 * the input, so the single-threaded run can serve as reference for the others. Failing inputs are
 * held to the same rule, and their logs must stop at the failing dataset.
 */
#include <gtest/gtest.h>

#include "tvt/support.hpp"
#include "workdir_gen.hpp"

using namespace tvt;

namespace {

struct Outcome {
    RunResult run;
    std::string eqn, spc;
};

Outcome run_copy(const fs::path& src, int threads)
{
    TempDir t("par");
    const fs::path d = t.d / "work";
    fs::copy(src, d, fs::copy_options::recursive);
    // Braced initialisers are evaluated left to right, so the tool has finished before its output
    // files are read; keep `run` the first member.
    return Outcome{run_tool(d, threads), masked(read_file(d / "output/REACTIONS.eqn")),
                   masked(read_file(d / "output/SPECIES.spc"))};
}

void expect_same(const fs::path& src, int want_status)
{
    Outcome one = run_copy(src, 1);
    EXPECT_EQ(one.run.status, want_status) << one.run.err;
    for (int threads : {2, 5}) {
        Outcome many = run_copy(src, threads);
        EXPECT_EQ(many.run.status, one.run.status) << threads;
        // A plain boolean check keeps gtest from printing both whole logs on failure.
        EXPECT_TRUE(many.run.log == one.run.log) << "log differs with " << threads << " threads";
        EXPECT_EQ(many.run.err, one.run.err);
        EXPECT_EQ(many.eqn, one.eqn);
        EXPECT_EQ(many.spc, one.spc);
    }
}

} // namespace

TEST(Parallel, ByteIdenticalToOneThread)
{
    for (int method : {1, 2, 3}) {
        TempDir gen("gen");
        const fs::path& src = gen.d;
        tvgen::GenSpec g;
        g.nspec = 40;
        g.nreac = 60;
        g.ntrg = 3;
        g.method = method;
        g.ncase = 2;
        g.nsets = 7;
        g.seed = static_cast<unsigned>(100 + method);
        tvgen::write_workdir(src, g);
        SCOPED_TRACE("method " + std::to_string(method));
        expect_same(src, 0);
    }
}

TEST(Parallel, FailureInTheMiddleLeavesNoLaterTrace)
{
    tvgen::GenSpec g;
    g.nspec = 30;
    g.nreac = 40;
    g.ncase = 1;
    g.nsets = 12;
    {
        // The fifth dataset has a count mismatch.
        TempDir gen("gen");
        const fs::path& src = gen.d;
        tvgen::write_workdir(src, g);
        // The header claims 31 where the generated mechanism has 30 species; the 40 reactions
        // agree, hence `31 30 40 40` below.
        write_file(src / "input/rates/output_01/RATESWIJ_0005.dat", framed(Bytes().i32(31).i32(40).b));
        expect_same(src, 1);
        Outcome o = run_copy(src, 4);
        const std::string tail = " READ_RATES:ERROR, MISMATCH 31 30 40 40\n";
        EXPECT_EQ(o.run.log.substr(o.run.log.size() - tail.size()), tail);
        // With four threads, dataset 6 may be under way when 5 fails, yet its heading must not
        // reach the log.
        EXPECT_EQ(o.run.log.find(" DATASET 6\n"), std::string::npos);
    }
    {
        // The seventh rate file is missing.
        TempDir gen("gen");
        const fs::path& src = gen.d;
        tvgen::write_workdir(src, g);
        fs::remove(src / "input/rates/output_01/RATESWIJ_0007.dat");
        expect_same(src, 2);
        Outcome o = run_copy(src, 4);
        // The expected ending is 32 characters, 11 for the heading and 21 for the rule: dataset 7
        // is announced before its missing file stops the run.
        EXPECT_EQ(o.run.log.substr(o.run.log.size() - 32), " DATASET 7\n -------------------\n");
    }
}
