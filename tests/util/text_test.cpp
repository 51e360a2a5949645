// What each trim strips: the spaces of fixed-width texts only, or every
// kind of whitespace of free-form text.
#include <string_view>

#include <gtest/gtest.h>

#include "util/text.hpp"

TEST(Text, EachTrimStripsWhatItsNameSays)
{
    struct Case {
        std::string_view in, spaces, whitespace;
    };
    const Case cases[] = {
        {"  NO2  ", "NO2", "NO2"},
        {"\tNO2\r\n", "\tNO2\r\n", "NO2"},
        {" \f NO2 \v ", "\f NO2 \v", "NO2"},
        {"a b", "a b", "a b"},
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tv::trim_spaces(c.in), c.spaces) << c.in;
        EXPECT_EQ(tv::trim_whitespace(c.in), c.whitespace) << c.in;
    }
    EXPECT_EQ(tv::rtrim_spaces("  x  "), "  x");
    EXPECT_EQ(tv::ltrim_spaces("  x  "), "x  ");
    EXPECT_EQ(tv::rtrim_whitespace("\tx\t\n"), "\tx");
    EXPECT_EQ(tv::ltrim_whitespace("\tx\t\n"), "x\t\n");
}
