// The errors of an ensemble over training and held-out members: a member
// or a set passes only when every one of its errors is within its own
// limit, whichever error is the largest.
#include <gtest/gtest.h>

#include "simulation/ensemble_errors.hpp"

namespace {

using tv::workflow::SpeciesError;

tv::project::Project members_project()
{
    tv::project::Project p;
    for (const char* name : {"member_0001", "member_0002", "member_0003"}) {
        tv::project::CaseSpec c;
        c.name = name;
        c.ensemble_values = {{"temperature", 280}};
        p.cases.push_back(c);
    }
    p.cases[2].holdout = true;
    return p;
}

} // namespace

TEST(EnsembleErrors, ASetFailsOnAnyErrorAboveItsOwnLimitNotOnlyTheLargest)
{
    const tv::project::Project p = members_project();
    // member_0001: OH 3 % against a 2 % limit fails; NO 4 % against 10 % is
    // the largest and passes. member_0002 passes. member_0003 (held out) fails.
    const std::vector<SpeciesError> errors = {
        {"OH", "member_0001", 0.03, 0, 0.02},  {"NO", "member_0001", 0.04, 0, 0.10},
        {"OH", "member_0002", 0.01, 0, 0.02},  {"NO", "member_0002", 0.02, 0, 0.10},
        {"OH", "member_0003", 0.025, 0, 0.02}, {"NO", "member_0003", 0.001, 0, 0.10},
    };
    const auto [training, held] = tv::workflow::worst_by_membership(errors, p);
    EXPECT_TRUE(training.any);
    EXPECT_EQ(training.error, 0.04);
    EXPECT_EQ(training.species, "NO");
    EXPECT_EQ(training.case_name, "member_0001");
    EXPECT_FALSE(training.pass);
    EXPECT_EQ(held.error, 0.025);
    EXPECT_EQ(held.case_name, "member_0003");
    EXPECT_FALSE(held.pass);

    EXPECT_EQ(tv::workflow::members_csv(errors, p), "member,set,temperature,worst_error,worst_species,pass\n"
                                                    "member_0001,training,280,0.04,NO,0\n"
                                                    "member_0002,training,280,0.02,NO,1\n"
                                                    "member_0003,held-out,280,0.025,OH,0\n");
    EXPECT_EQ(tv::workflow::membership_summary(errors, p),
              "training members: worst error 4 % (NO in member_0001), above a limit\n"
              "held-out members: worst error 2.5 % (OH in member_0003), above a limit\n");
}
