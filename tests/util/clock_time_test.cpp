#include <gtest/gtest.h>

#include "util/clock_time.hpp"

TEST(ClockTime, TimesOfDayPercentagesAndDurations)
{
    const struct {
        double s;
        const char* clock;
        const char* duration;
    } times[] = {
        {0, "00:00", "0:00"},
        {22200, "06:10", "6:10"},
        {64829, "18:00", "18:00"}, // rounded to the minute
        {86399.9, "00:00 +1d", "24:00"},
        {129600, "12:00 +1d", "36:00"},
        {3 * 86400.0 + 60, "00:01 +3d", "72:01"},
        {-60, "-60 s", "-60 s"},
    };
    for (const auto& t : times) {
        EXPECT_EQ(tv::clock_time(t.s), t.clock) << t.s;
        EXPECT_EQ(tv::duration_hm(t.s), t.duration) << t.s;
    }
    const struct {
        double f;
        const char* want;
    } fractions[] = {
        {0, "0 %"},          {1, "100 %"},       {2.5, "250 %"},
        {0.0611, "6.11 %"},  {0.05, "5 %"},      {0.000945, "0.0945 %"},
        {0.0999999, "10 %"}, {12.345, "1234 %"}, {1.5e-9, "1.5e-07 %"},
    };
    for (const auto& f : fractions) EXPECT_EQ(tv::percent(f.f), f.want) << f.f;
}
