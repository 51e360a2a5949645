/*
 * Pins the exact text that times, durations, percentages and values beside a limit are printed as.
 * Each table pairs an input with its wanted string, and the cases gather where rounding could
 * change the meaning: at midnight, or where a value would round onto its limit.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "util/clock_time.hpp"

TEST(ClockTime, TimesOfDayPercentagesAndDurations)
{
    // 86399.9 s rounds to 1440 minutes, so the clock moves on to the next day while the duration
    // reads 24:00.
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
    // Three significant digits with trailing zeros dropped, so 9.99999 becomes 10; from 100 % up,
    // whole percents are kept.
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

// Beside its limit an error keeps to its own side of it, however close;
// far from it, it prints as percent() does.
TEST(ClockTime, ErrorsBesideTheirLimit)
{
    // Digits are added until the text falls on the right side of the limit: 12.499 would read 12.5
    // with three digits, the limit itself.
    const struct {
        double f, limit;
        const char* want;
    } cases[] = {
        {0.04998, 0.05, "4.998 %"},
        {0.0499999, 0.05, "4.99999 %"},
        {0.05, 0.05, "5 %"},
        {0.0500001, 0.05, "5.00001 %"},
        {std::nextafter(0.05, 1.0), 0.05, "5.000000000000001 %"},
        {std::nextafter(0.05, 0.0), 0.05, "4.9999999999999996 %"},
        {0.0611, 0.05, "6.11 %"},
        {0.000945, 0.05, "0.0945 %"},
        {0.12499, 0.125, "12.499 %"},  // the limit shown as given: 12.5 %
        {0.12346, 0.12345, "12.35 %"}, // beside "12.345 %", not "12.3 %"
        {12.345, 0.05, "1234 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(tv::percent_beside(c.f, c.limit), c.want) << c.f << " beside " << c.limit;
    EXPECT_EQ(tv::percent_limit(0.05), "5 %");
    EXPECT_EQ(tv::percent_limit(0.07), "7 %"); // 100 x 0.07 is 7.000000000000001 in a double
    EXPECT_EQ(tv::percent_limit(0.12345), "12.345 %");
    EXPECT_EQ(tv::percent_beside(0.0500004, 0.05, 4), "5.00004 %");
    // Two digits would give 0.050, the limit, so a third is added; 0.0512 below is already clear
    // of it with two.
    EXPECT_EQ(tv::value_beside(0.0499, 0.05, 2), "0.0499");
    EXPECT_EQ(tv::value_beside(0.0512, 0.05, 2), "0.051");
    EXPECT_EQ(tv::value_limit(0.05), "0.05");
}
