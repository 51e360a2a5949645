// What a killed run's journal gives the run that resumes it.
#include <gtest/gtest.h>

#include <tuple>
#include <unistd.h>

#include "storage/output_folder.hpp"
#include "tvt/support.hpp"

using namespace tvt;
using namespace tv::workflow;

// A finished case's retries (the intervals the integrator failed on) are in
// the journal, and so in the resumed run's run.json.
TEST(OutputFolder, AResumedRunKeepsTheRetriesOfTheCasesItFinished)
{
    TempDir t("of-resume");
    Resume first;
    first.key = "k";
    OutputFolder f = begin_output(t.d.string(), "simulate", false, &first);
    CaseOutcome c;
    c.name = "box";
    c.retries = {{15600, 16200, 15995.2, "CV_TOO_MUCH_WORK", 2e-6, 0.1, false},
                 {15600, 16200, 15996.5, "CV_CONV_FAILURE", 2e-7, 0.01, true}};
    journal_case(f, c);
    // As a kill leaves it: the staging folder with its journal, the lock free.
    ::close(f.journal_fd);
    ::close(f.lock_fd);
    Resume again;
    again.key = "k";
    again.wanted = true;
    OutputFolder g = begin_output(t.d.string(), "simulate", false, &again);
    OutputGuard guard{g};
    ASSERT_EQ(again.done.size(), 1u);
    const auto& got = again.done[0].retries;
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const RetryOutcome &a = got[i], &b = c.retries[i];
        EXPECT_EQ(std::tie(a.from, a.to, a.failed_at, a.why, a.rtol, a.atol, a.recovered),
                  std::tie(b.from, b.to, b.failed_at, b.why, b.rtol, b.atol, b.recovered));
    }
}
