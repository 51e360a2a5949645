// The validation error exactly as defined, on hand-made time series.
#include <gtest/gtest.h>

#include <limits>

#include "workflow/validate.hpp"

using tv::workflow::series_error;

// A point's error is its difference from the detailed value, divided by the larger of that value's
// size and 1 % of the series' peak; the worst point decides. With a peak of 100 the floor is 1, so
// 0.5 against 0.001 gives 0.499, not 499. A detailed series of zeros has no such scale, so any
// other skeletal value counts as 1.
TEST(Validation, ErrorOfTimeSeries)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> det, skel;
        double error;
        std::size_t worst;
    };
    const std::vector<Case> cases = {
        {"identical", {1, 2, 3}, {1, 2, 3}, 0, 0},
        {"relative to the detailed value", {10, 20, 40}, {10, 22, 40}, 0.1, 1},
        // Where the detailed value is small, 1 % of its peak is the floor.
        {"floor at 1 % of the peak", {100, 0.001, 100}, {100, 0.5, 100}, (0.5 - 0.001) / 1.0, 1},
        {"sign does not matter", {-4, -8}, {-4, -6}, 0.25, 1},
        {"zero throughout, both", {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"zero throughout, skeletal not", {0, 0, 0}, {0, 1e-30, 0}, 1, 1},
        {"zero throughout, skeletal negative", {0, 0, 0}, {0, 0, -1e-30}, 1, 2},
        {"zero throughout, skeletal not a number", {0, 0, 0}, {0, nan, 0}, 1, 1},
        {"zero throughout, skeletal a negative zero", {0, 0}, {0, -0.0}, 0, 0},
        {"not a number", {1, 1}, {1, nan}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An index outside every series, so a call that leaves it unset is caught, even for
        // identical series.
        std::size_t worst = 99;
        EXPECT_DOUBLE_EQ(series_error(c.det, c.skel, worst), c.error);
        EXPECT_EQ(worst, c.worst);
    }
}
