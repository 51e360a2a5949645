#pragma once
// A time series of a project's key read from a CSV file of `time_s` and
// named columns: emission profiles, observed constraints.
#include <string>
#include <string_view>
#include <vector>

#include "kinetics/environment.hpp"
#include "util/diagnostic.hpp"

namespace tv::project {

struct SeriesColumn {
    kin::Series series;     // time_s and the column, in the file's order (strictly increasing times)
    std::vector<int> lines; // the file line of each row
    bool no_column = false; // the header lacks the column: the key's error, not the file's
};

// Reads `column` of the CSV text of the file `path`. Errors name the file and
// line, each prefixed with key_path (the key that names the file). False on
// any error (`column` named twice in the header is one); a missing column
// only sets no_column. A leading UTF-8 byte-order mark is skipped.
bool read_series_column(const std::string& path, std::string_view text, const std::string& column,
                        const std::string& key_path, SeriesColumn& out, Diagnostics& diags);

} // namespace tv::project
