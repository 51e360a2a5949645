#include <gtest/gtest.h>

#include "util/char_util.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

using namespace tv;

TEST(Nostr, WordBoundaries)
{
    struct Case {
        const char* s;
        std::size_t width;
        const char* name;
        int want;
    } cases[] = {
        {"O3 + NO", 800, "O3", 1}, // at the very start, blank after
        {"NO2 + O3", 8, "O3", 0},  // ends in the last column: no blank after
        {"NO2 + O3", 9, "O3", 1},  // one column more and it counts
        {"NO2", 800, "NO", 0},     // inside a longer word
        {" NO", 800, "NO", 1},     // column 2 after a blank
        {"HO2 + OH", 800, "OH", 1},
        {"HO2 + OH2", 800, "OH", 0},
        {"2NO2 + NO", 800, "NO2", 0}, // glued to a coefficient
        {"NO  +  NO  =  NO2", 800, "NO", 2},
        {"xNO NO", 800, "NO  ", 1}, // the name's trailing blanks do not count
        {"NO", 2, "NO", 0},         // string not longer than the name
    };
    for (const auto& c : cases) EXPECT_EQ(nostr(c.s, c.width, c.name), c.want) << c.s << " / " << c.name;
}

TEST(Nostr, AllBlankNameCountsBlanks)
{
    // First column blank, then every pair of adjacent blanks.
    EXPECT_EQ(nostr(" A  B", 5, ""), 2);
    EXPECT_EQ(nostr("A", 4, "   "), 2); // "A   ": pairs at columns 3 and 4
}

TEST(Rpltxte, SpacesOperators)
{
    Log log;
    EXPECT_EQ(rpltxte(log, "O3+NO=NO2", 800, "+", " + ", 800), "O3 + NO=NO2");
    EXPECT_EQ(rpltxte(log, "A + B", 800, "+", " + ", 800), "A  +  B");
    // No occurrence: returned unchanged, cut or padded to n.
    EXPECT_EQ(rpltxte(log, "ABCDEF", 800, "+", " + ", 800), "ABCDEF");
    EXPECT_EQ(rpltxte(log, "ABCDEF", 800, "+", " + ", 6), "ABCDEF");
    EXPECT_TRUE(log.buf.empty());
    EXPECT_THROW(rpltxte(log, "ABCDEF", 800, "+", " + ", 4), Stop); // would be cut
}

TEST(Rpltxte, WorkspaceLimit)
{
    // 700 characters with 60 plus signs need 820: refused. With 50: exactly 800, accepted.
    auto text = [](int plus) {
        std::string s;
        for (int i = 0; i < plus; ++i) s += "+";
        s += std::string(static_cast<std::size_t>(700 - plus), 'A');
        return s;
    };
    Log log;
    EXPECT_THROW(rpltxte(log, text(60), 800, "+", " + ", 800), Stop);
    EXPECT_EQ(log.buf, " RPLTXTE: NOT ENOUGH WORSPACE PROVIDED\n");
    Log ok;
    std::string r = rpltxte(ok, text(50), 800, "+", " + ", 800);
    EXPECT_EQ(r.size(), 800u);
    EXPECT_TRUE(ok.buf.empty());
    // Leading blanks count too: the end of the equation is never cut silently.
    Log lead;
    EXPECT_THROW(rpltxte(lead, std::string(60, ' ') + text(50), 800, "+", " + ", 800), Stop);
}

TEST(Flshl, SqueezesEveryBlank)
{
    int n = -1;
    EXPECT_EQ(flshl(500, " O 3 ", n), "O3");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(flshl(500, "     ", n), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(flshl(3, "AB CD", n), "AB"); // only the first n characters
}

TEST(UncalledRoutines, SubstringCountsAndNumbers)
{
    EXPECT_EQ(indx_txt("AAAA", "AA"), 3); // overlapping occurrences all count
    EXPECT_EQ(notxt("NO2 + NO", "NO"), 2);
    EXPECT_EQ(indx_txt("AB", "ABC"), 0);
    EXPECT_EQ(indx_txt("ABC  ", " "), 4); // all-blank text: trimmed length + 1
    EXPECT_FLOAT_EQ(str2num("1.5"), 1.5f);
    EXPECT_FLOAT_EQ(str2num(" 1 5 "), 0.00015f); // no point: the last five digits are decimals
    EXPECT_FLOAT_EQ(str2num("2.0E3"), 2000.0f);
    EXPECT_FLOAT_EQ(str2num("2.0D-1"), 0.2f);
    EXPECT_THROW(str2num("abc"), FileError);

    Log log;
    std::string s = "A+B+C     ";
    rpltxt(log, s, "+", "-");
    EXPECT_EQ(s, "A-B-C     ");
    EXPECT_THROW(rpltxt(log, s, "+", "--"), Stop);
    EXPECT_EQ(log.buf, " FUNCTION RPLTXT: ERROR\n");
}
