/*
 * Writes small record files, whole and damaged, and checks what reading three doubles from each
 * gives. A record is its data between two copies of its length in bytes, which lets a reader tell
 * a file cut short from one whose lengths disagree. The cases go through read3, which turns a
 * thrown reason into a plain string, so good and bad files share one table.
 */
#include <gtest/gtest.h>

#include "tvt/support.hpp"
#include "util/record_file.hpp"
#include "util/stop.hpp"

using namespace tv;
using tvt::Bytes;
using tvt::framed;

namespace {

// Reads three doubles from the file's first record; the failure text or "ok".
std::string read3(const std::string& path, std::vector<double>& out)
{
    try {
        Record r;
        open_record(r, path);
        // Sized first, because the read below fills 24 bytes of the vector's own storage.
        out.assign(3, 0.0);
        need_bytes(r, 24);
        read_bytes(r, out.data(), 24);
        return "ok";
    } catch (const FileError& e) {
        return e.reason;
    }
}

} // namespace

TEST(RecordFile, FramingChecks)
{
    tvt::TempDir t("rec");
    const auto& d = t.d;
    // These are 24 bytes of data, 32 once framed by two 4-byte lengths: cut at 20 the file loses
    // data, cut at 30 only half of the trailing length.
    const std::string three = Bytes().f64s({1.5, -2.0, 3.25}).b;
    struct Case {
        const char* name;
        std::string content;
        const char* want;
    } cases[] = {
        {"good", framed(three), "ok"},
        {"longer", framed(three + Bytes().f64(9).b) + framed("next"), "ok"}, // extra data ignored
        {"short_record", framed(Bytes().f64s({1, 2}).b), "record holds 16 bytes, 24 needed"},
        {"cut_in_data", framed(three).substr(0, 20),
         "record of 24 bytes is cut short: the file holds 20 bytes, 32 needed"},
        {"cut_in_trailer", framed(three).substr(0, 30),
         "record of 24 bytes is cut short: the file holds 30 bytes, 32 needed"},
        {"misframed", framed(three, -1, 16), "trailing record length 16 differs from leading length 24"},
        {"negative", framed(three, 0x7fffffff + 1LL), "record length -2147483648 is negative"},
        {"tiny", std::string("\x01\x02", 2), "holds 2 bytes, too short for a record length"},
    };
    for (const auto& c : cases) {
        tvt::write_file(d / c.name, c.content);
        std::vector<double> v;
        EXPECT_EQ(read3((d / c.name).string(), v), c.want) << c.name;
        if (std::string(c.want) == "ok") {
            EXPECT_EQ(v, (std::vector<double>{1.5, -2.0, 3.25}));
        }
    }
    std::vector<double> v;
    EXPECT_EQ(read3((d / "missing").string(), v), "cannot open: No such file or directory");
    EXPECT_EQ(read3(d.string(), v), "is a directory, not a file");
}
