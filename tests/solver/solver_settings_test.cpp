// The solver's one set of defaults, and the tighter settings of tune's
// confirmation: both tolerances tightened, the step budget kept.
#include <gtest/gtest.h>

#include "solver/solver_settings.hpp"

TEST(SolverSettings, TighterDividesBothTolerancesAndKeepsTheRest)
{
    const tv::solver::Settings d;
    EXPECT_EQ(d.rtol, 8e-6);
    EXPECT_EQ(d.atol, 1.0);
    EXPECT_EQ(d.max_steps, 100000);
    const tv::solver::Settings given{1e-4, 1e3, 500};
    const tv::solver::Settings t = tv::solver::tighter(given, 10);
    EXPECT_DOUBLE_EQ(t.rtol, 1e-5);
    EXPECT_DOUBLE_EQ(t.atol, 100.0);
    EXPECT_EQ(t.max_steps, 500);
    EXPECT_EQ(given.rtol, 1e-4); // the settings it was given are left as they were
}
