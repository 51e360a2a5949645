/*
 * Checks two number formatters against tables of exact strings. The first table covers a
 * 12-character column around the points where it changes between fixed and exponent form, the
 * second a short form of three significant digits. Both tables stress rounding, since the rounded
 * value, not the input, decides which form is printed.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "util/number_format.hpp"

TEST(GeneralFormat, TwelveColumnsAcrossTheBoundaries)
{
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {0.0, "  0.0000    "},
        {0.099999, " 0.99999E-01"},
        {0.1, " 0.10000    "},
        {1.0, "  1.0000    "},
        {0.12345, " 0.12345    "},
        {99999.4, "  99999.    "},
        {99999.5, " 0.10000E+06"}, // rounds to six digits: exponent form
        {100000.0, " 0.10000E+06"},
        {0.0999996, " 0.10000    "}, // rounds up into the fixed range
        {-0.5, "-0.50000    "},
        {-12345.6, " -12346.    "},
        {-0.01, "-0.10000E-01"},
        {1.2345e-20, " 0.12345E-19"},
        {1.2345e-116, " 0.12345-115"}, // three-digit exponent drops the E
        {9.87654e200, " 0.98765+201"},
        {4.9e-324, " 0.49407-323"},
        {std::numeric_limits<double>::quiet_NaN(), "         NaN"},
        {std::numeric_limits<double>::infinity(), "    Infinity"},
    };
    // The fixed form ends in four blanks, the room an exponent such as E+06 takes, so the digits
    // of both forms stay in the same columns.
    for (const auto& c : cases) {
        std::string got = tv::g12_5(c.v);
        EXPECT_EQ(got, c.want) << c.v;
        EXPECT_EQ(got.size(), 12u) << c.v;
    }
}

TEST(RoundedFigure, ThreeSignificantDigits)
{
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {0.0004216965034285823, "0.000422"},
        {0.004698993815335239, "0.0047"},
        {0.0009996, "0.001"}, // rounds up a decade
        {1.0, "1"},
        {-2.345, "-2.35"},
        {999.6, "1000"},
        {21634.6, "21635"}, // a whole number keeps its digits
        {1.234e-15, "1.23e-15"},
        {-1e-9, "-1e-09"},
        {0.0, "0"},
        {-0.0001, "-0.0001"},
    };
    // Trailing zeros are dropped: 0.0046990 rounds to 0.00470 and prints as 0.0047.
    for (const auto& c : cases) EXPECT_EQ(tv::rounded(c.v), c.want) << c.v;
}
