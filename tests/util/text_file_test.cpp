/*
 * Checks how text input is split into lines and how lists of numbers are read from it, mostly on
 * texts held in memory; only the last test goes to the disk. A TextFile carries the text, its path
 * and a line count from one read to the next, so each read goes on where the one before ended and
 * a failure can say where it happened. Expected failures are caught and compared as one string.
 */
#include <functional>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tvt/expect.hpp"
#include "tvt/support.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

using namespace tv;

namespace {

// No file is opened: the path only serves to name the text in failure messages.
TextFile mem(const std::string& text)
{
    TextFile f;
    f.path = "t.txt";
    f.data = text;
    return f;
}

std::string file_error(const std::function<void()>& fn)
{
    const FileError e = tvt::expect_file_error(fn);
    return e.file + ": " + e.reason;
}

} // namespace

TEST(TextFile, LinesEndAtLineFeedWithoutCarriageReturn)
{
    TextFile f = mem("a\r\nb\n\nc");
    std::vector<std::string> got;
    std::string_view l;
    while (next_line(f, l)) got.emplace_back(l);
    // The last line counts though no line feed ends it, and the empty line between b and c is
    // kept.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(f.line, 4);
}

TEST(FreeFormat, ReadsValuesAcrossLines)
{
    struct Case {
        const char* text;
        std::vector<int> want;
    } cases[] = {
        {"4 2 3 2\n", {4, 2, 3, 2}},       {"4,2 , 3,  2\n", {4, 2, 3, 2}}, // commas with or without blanks
        {"4 2\n\n3\n2 9\n", {4, 2, 3, 2}},                                  // spread over lines, blank line passed
        {"4 2 3 2 5\n", {4, 2, 3, 2}},                                      // a fifth value ignored
        {"+4 -2 3 2\n", {4, -2, 3, 2}},    {"\t4\t2 3 2\r\n", {4, 2, 3, 2}},
    };
    for (const auto& c : cases) {
        TextFile f = mem(c.text);
        int a = 0, b = 0, d = 0, e = 0;
        read_list(f, "counts", {&a, &b, &d, &e});
        EXPECT_EQ((std::vector<int>{a, b, d, e}), c.want) << c.text;
    }
}

TEST(FreeFormat, RealForms)
{
    // Fortran's D exponent must read like E, and digits may be missing on one side of the point.
    for (const char* t : {"1.0E-3", "1.0D-3", "1.0e-3", "1.0d-3", ".001", "0.001", "1e-3", "+1.E-3"}) {
        double v = 0;
        EXPECT_TRUE(parse_real(t, v)) << t;
        EXPECT_EQ(v, 1.0e-3) << t;
    }
    double v = 0;
    EXPECT_TRUE(parse_real("5", v));
    EXPECT_EQ(v, 5.0);
    // Beyond the double range is no number; below it reads as 0.
    EXPECT_TRUE(parse_real("1e-400", v));
    // v still held 5 from the parse above, so the 0 was stored by this one.
    EXPECT_EQ(v, 0.0);
    for (const char* t :
         {"abc", "1.0E", "1.0Q3", "inf", "nan", "--1", "+-1", "-+1", "++1", "1e999", "1e400", "-1e999", "."})
        EXPECT_FALSE(parse_real(t, v)) << t;
    int i = 0;
    for (const char* t : {"-7", "+7", "7"}) {
        EXPECT_TRUE(parse_int(t, i)) << t;
        EXPECT_EQ(std::abs(i), 7) << t;
    }
    // 99999999999 is well formed but too large for a 32-bit int.
    for (const char* t : {"1.0", "12abc", "99999999999", "", "+", "-", "+-1", "-+1", "++1", "--1", "- 1"})
        EXPECT_FALSE(parse_int(t, i)) << t;
}

TEST(FreeFormat, EachReadStartsOnANewLineAndEmptyReadSkipsOne)
{
    // A target line with only an index takes its tolerance from the next
    // line; the next target is then read from the line after that.
    TextFile f = mem("title\n7\n0.5 9 9\n8 0.25\n");
    read_list(f, "title", {});
    int i1 = 0, i2 = 0;
    double t1 = 0, t2 = 0;
    read_list(f, "t1", {&i1, &t1});
    read_list(f, "t2", {&i2, &t2});
    EXPECT_EQ(i1, 7);
    EXPECT_EQ(t1, 0.5);
    EXPECT_EQ(i2, 8);
    EXPECT_EQ(t2, 0.25);
}

TEST(FreeFormat, FailuresNameFileLineAndWhat)
{
    EXPECT_EQ(file_error([] {
                  TextFile f = mem("x\n4 two 3 2\n");
                  int a, b, c, d;
                  read_list(f, "title", {});
                  read_list(f, "NTRG, NCASE, NSETS, METHOD", {&a, &b, &c, &d});
              }),
              "t.txt: line 2: expected an integer (NTRG, NCASE, NSETS, METHOD), found \"two\"");
    EXPECT_EQ(file_error([] {
                  TextFile f = mem("1\n");
                  int a;
                  double t;
                  read_list(f, "target 1", {&a, &t});
              }),
              "t.txt: ends after line 1: expected a real (target 1)");
    // An empty text has no lines at all, so even a read that asks for no values fails.
    EXPECT_EQ(file_error([] {
                  TextFile f = mem("");
                  read_list(f, "title line", {});
              }),
              "t.txt: ends after line 0: a line was expected (title line)");
    // Two commas with nothing between them are an error here, not a value left as it was.
    EXPECT_EQ(file_error([] {
                  TextFile f = mem("1,,2\n");
                  int a, b;
                  read_list(f, "pair", {&a, &b});
              }),
              "t.txt: line 1: empty value where an integer was expected (pair)");
}

TEST(TextFile, MissingFileAndDirectory)
{
    tvt::TempDir t("text");
    EXPECT_EQ(file_error([&] { open_text((t.d / "none.txt").string()); }),
              (t.d / "none.txt").string() + ": cannot open: No such file or directory");
    EXPECT_EQ(file_error([&] { open_text(t.d.string()); }), t.d.string() + ": is a directory, not a file");
}
