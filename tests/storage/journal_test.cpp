// The journal's case lines read back: what journal_line writes comes back
// whole, and a line that is not one (a count out of range or not whole, a
// field of another type, a file outside the folder) is refused with the
// field named, never converted.
#include <climits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/journal.hpp"

using namespace tv::workflow;

namespace {

// The values sit at the edges of what a line must carry: a count at each end of its range, quotes
// inside the message that have to be escaped in JSON, and a negative duration.
CaseOutcome an_outcome()
{
    CaseOutcome c;
    c.name = "member_0007";
    c.failed = true;
    c.fail_time = 3600.5;
    c.message = "the solver \"failed\"";
    // Where long has 64 bits this is 2^63 - 1, which a double cannot hold exactly, so a count that
    // passed through floating point would not compare equal afterwards.
    c.steps = LONG_MAX;
    c.rhs = 0;
    c.jacobians = 12;
    c.factorizations = 34;
    c.seconds = 0.25;
    // A negative number is accepted here, unlike in the counts, where -1 is refused.
    c.skeletal_seconds = -1;
    c.units = "ppb";
    return c;
}

// A case's line with one field's value given as JSON text (a good line
// without any).
std::string with(const std::string& field = "", const std::string& value = "")
{
    // The second of each pair is raw JSON text, so a string value brings its own escaped quotes
    // and a replacement can be of any JSON type.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"name", "\"c\""},     {"failed", "false"}, {"fail_time", "0.0"},         {"message", "\"\""},
        {"steps", "95"},       {"rhs", "102"},      {"jacobians", "2"},           {"factorizations", "19"},
        {"seconds", "0.0004"}, {"units", "\"\""},   {"skeletal_seconds", "-1.0"}, {"files", "[\"c.csv\"]"}};
    std::string line;
    for (const auto& [name, text] : fields)
        line += (line.empty() ? "{" : ",") + ("\"" + name + "\":") + (name == field ? value : text);
    // with("steps", "-1") gives {"name":"c", ... "steps":-1, ...} with the other fields still
    // good, so a refusal can only come from that one. A field name absent from the list replaces
    // nothing and yields the good line.
    return line + "}";
}

} // namespace

TEST(Journal, ALineComesBackAsWritten)
{
    const CaseOutcome c = an_outcome();
    std::string line = journal_line(c, {"a.csv", "rates/output_01/RATESWIJ_0001.dat"});
    ASSERT_EQ(line.back(), '\n');
    // The reader is handed the line without its newline, as a read by lines would deliver it.
    line.pop_back();
    JournalEntry e;
    std::string why;
    ASSERT_TRUE(read_journal_line(line, e, why)) << why;
    EXPECT_EQ(e.outcome.name, c.name);
    EXPECT_EQ(e.outcome.failed, c.failed);
    EXPECT_EQ(e.outcome.fail_time, c.fail_time);
    EXPECT_EQ(e.outcome.message, c.message);
    EXPECT_EQ(e.outcome.steps, LONG_MAX);
    EXPECT_EQ(e.outcome.rhs, 0);
    EXPECT_EQ(e.outcome.jacobians, c.jacobians);
    EXPECT_EQ(e.outcome.factorizations, c.factorizations);
    EXPECT_EQ(e.outcome.seconds, c.seconds);
    EXPECT_EQ(e.outcome.skeletal_seconds, c.skeletal_seconds);
    EXPECT_EQ(e.outcome.units, c.units);
    EXPECT_EQ(e.files, (std::vector<std::string>{"a.csv", "rates/output_01/RATESWIJ_0001.dat"}));
    // The line the table below starts from is a good one.
    ASSERT_TRUE(read_journal_line(with(), e, why)) << why;
    // The entry still held LONG_MAX from the first read, so 95 shows that a second read overwrites
    // it.
    EXPECT_EQ(e.outcome.steps, 95);
}

TEST(Journal, ALineThatIsNotACasesIsRefusedNamingWhy)
{
    struct Case {
        std::string line;
        std::string why;
    };
    // The reason quotes the parsed value, hence 1e30 comes back as 1e+30. 9223372036854775808 is
    // 2^63, one past the signed 64-bit range, and 18446744073709551615 is 2^64 - 1, which would
    // turn into -1 if converted. 7.0 is refused although its value is whole. For a bad list
    // element, the element alone is quoted.
    const Case cases[] = {
        {with("steps", "1e30"), "\"steps\": 1e+30 is not a count"},
        {with("steps", "-1"), "\"steps\": -1 is not a count"},
        {with("rhs", "2.5"), "\"rhs\": 2.5 is not a count"},
        {with("jacobians", "9223372036854775808"), "\"jacobians\": 9223372036854775808 is not a count"},
        {with("factorizations", "18446744073709551615"), "\"factorizations\": 18446744073709551615 is not a count"},
        {with("steps", "7.0"), "\"steps\": 7.0 is not a count"},
        {with("steps", "\"12\""), "\"steps\": \"12\" is not a count"},
        {with("steps", "null"), "\"steps\": null is not a count"},
        {with("name", "3"), "\"name\": 3 is not a string"},
        {with("failed", "\"no\""), "\"failed\": \"no\" is not true or false"},
        {with("seconds", "\"0.25\""), "\"seconds\": \"0.25\" is not a number"},
        {with("files", "\"a.csv\""), "\"files\": \"a.csv\" is not a list of files"},
        {with("files", "[\"../x.csv\"]"), "\"files\": \"../x.csv\" is not a file below the folder"},
        {with("files", "[\"/etc/passwd\"]"), "\"files\": \"/etc/passwd\" is not a file below the folder"},
        {with("files", "[\"a/./b.csv\"]"), "\"files\": \"a/./b.csv\" is not a file below the folder"},
        {with("files", "[\"\"]"), "\"files\": \"\" is not a file below the folder"},
        {with("files", "[1]"), "\"files\": 1 is not a file below the folder"},
        {"{\"name\": \"x\"}", "it has no \"failed\""},
        {"[1, 2]", "it is not a JSON object"},
        {"{\"name\": \"x\", \"failed\": fal", "it is not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh entry and reason for each row keep one row's result from passing for the next
        // one's.
        JournalEntry e;
        std::string why;
        EXPECT_FALSE(read_journal_line(c.line, e, why));
        EXPECT_EQ(why, c.why);
    }
}
