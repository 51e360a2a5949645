/*
 * Turns the text of a CSV file into one time series, taking `time_s` and a single named column and
 * passing over the rest. The text is walked line by line: the first line that is not blank becomes
 * the header and fixes the wanted column, and each later one is split by cells_of, parsed and
 * appended to the times, values and line numbers in step. A faulty header ends the read; a faulty
 * row is reported and left out, and reading goes on. Good rows stay in `out` even when false is
 * returned.
 */
#include "util/text.hpp"
#include "project/series_csv.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/number_format.hpp"

namespace tv::project {

namespace {

// Gives at least one cell, even for an empty line, so header[0] and cells[0] exist. `0,5,` gives
// three cells, the last one empty. The cells are views into the text, not copies.
std::vector<std::string_view> cells_of(std::string_view line)
{
    std::vector<std::string_view> cells;
    for (std::size_t from = 0;;) {
        const std::size_t comma = line.find(',', from);
        cells.push_back(trim_whitespace(line.substr(from, comma == std::string_view::npos ? line.npos : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return cells;
}

} // namespace

bool read_series_column(const std::string& path, std::string_view text, const std::string& column,
                        const std::string& key_path, SeriesColumn& out, Diagnostics& diags)
{
    auto csv_error = [&](int line, const std::string& msg, int at = 1) {
        diags.push_back({Severity::error, path, line, at, key_path + ": " + msg});
    };
    kin::Series& s = out.series;
    std::vector<std::string_view> header;
    std::size_t col = 0;
    bool ok = true;
    int line_no = 0;
    std::string_view rest(text);
    // Spreadsheets often begin a CSV export with a UTF-8 byte-order mark,
    // which no one sees in the file: not part of the first name.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Blank lines are counted too, to keep the numbers those of the file.
        ++line_no;
        if (trim_whitespace(line).empty()) continue;
        std::vector<std::string_view> cells = cells_of(line);
        if (header.empty()) {
            header = cells;
            if (header[0] != "time_s") {
                csv_error(line_no, "the first column must be `time_s`, found `" + std::string(header[0]) + "`");
                return false;
            }
            // Starts past the first column, so asking for `time_s` itself does not match the time
            // axis.
            const auto it = std::find(header.begin() + 1, header.end(), column);
            if (it == header.end()) {
                out.no_column = true;
                return false;
            }
            col = static_cast<std::size_t>(it - header.begin());
            // Two columns of one name: which one is meant cannot be told.
            if (auto again = std::find(it + 1, header.end(), column); again != header.end()) {
                const std::size_t second = static_cast<std::size_t>(again - header.begin());
                csv_error(line_no,
                          "column `" + column + "` is given twice, as columns " + std::to_string(col + 1) + " and " +
                              std::to_string(second + 1),
                          static_cast<int>(again->data() - line.data()) + 1);
                return false;
            }
            continue;
        }
        // Equal counts are what make cells[col] valid below.
        if (cells.size() != header.size()) {
            csv_error(line_no,
                      std::to_string(cells.size()) + " values for " + std::to_string(header.size()) + " columns");
            ok = false;
            continue;
        }
        double v[2] = {0, 0};
        bool row_ok = true;
        for (int w = 0; w < 2; ++w) {
            const std::string_view cell = cells[w == 0 ? 0 : col];
            const std::string name = w == 0 ? "time_s" : column;
            // from_chars does not depend on the locale; stopping before the end of the cell, as
            // for `1.5x`, counts as an error. It does accept `inf` and `nan`, hence the check for
            // finite values after it.
            const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v[w]);
            if (cell.empty() || r.ec != std::errc() || r.ptr != cell.data() + cell.size()) {
                csv_error(line_no, "`" + std::string(cell) + "` in column `" + name + "` is not a number");
                row_ok = false;
            } else if (!std::isfinite(v[w])) {
                csv_error(line_no,
                          std::string(std::isnan(v[w]) ? "NaN" : "an infinite value") + " in column `" + name + "`");
                row_ok = false;
            }
        }
        if (!row_ok) {
            ok = false;
            continue;
        }
        // The comparison is with the last row accepted: for times 0, 600, 300, 700 the 300 is
        // refused and 700 is then held against 600. Equal times are refused too.
        if (!s.time.empty() && !(v[0] > s.time.back())) {
            csv_error(line_no,
                      "time_s " + shortest(v[0]) + " is not after the row before (" + shortest(s.time.back()) + ")");
            ok = false;
            continue;
        }
        s.time.push_back(v[0]);
        s.value.push_back(v[1]);
        out.lines.push_back(line_no);
    }
    if (header.empty()) {
        csv_error(0, "`" + path + "` is empty: it needs a header `time_s,...` and rows");
        return false;
    }
    // If rows were refused, their own errors explain the empty series, so this one is left out.
    if (ok && s.time.empty()) {
        csv_error(0, "`" + path + "` has no rows after its header");
        return false;
    }
    return ok;
}

} // namespace tv::project
