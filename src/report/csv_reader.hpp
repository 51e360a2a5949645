#pragma once
// What the report's readers share: the words and numbers of a line, a file
// read line by line, and CSV files whose columns are found by name.
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace tv::report {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool starts_with(std::string_view s, std::string_view p);

std::vector<std::string_view> words(std::string_view s);

bool parse_int(std::string_view s, int& out);

// A number as the log or a CSV writes it, the log's three-digit exponents
// without their E included ("0.12345-100"); false for anything else.
bool parse_number(std::string_view s, double& out);

// Reads a file line by line through a stream buffer, never whole.
struct LineReader {
    std::FILE* f = nullptr;
    char* buf = nullptr;
    std::size_t cap = 0;
    explicit LineReader(const std::string& path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    bool next(std::string_view& line);
};

std::vector<std::string> csv_fields(std::string_view line);

// A CSV file read row by row, its columns found by name.
struct CsvReader {
    std::string path;
    LineReader lines;
    std::vector<std::string> header;
    int line_no = 1;
    explicit CsvReader(const std::string& p);
    // The index of a column; a file without it is refused.
    std::size_t column(const std::string& name) const;
    bool next(std::vector<std::string>& row);
    double number(const std::vector<std::string>& row, std::size_t col) const;
    // A count or a dataset number: the digits the writers put, nothing that
    // would only round or wrap into one.
    int integer(const std::vector<std::string>& row, std::size_t col) const;
};

bool truthy(const std::string& s);

// Whether the path names anything, links followed; one that cannot be
// looked at (a link that leads to itself, a folder it may not enter) is a
// file-layer failure that says so, never taken for a file that is absent.
bool present(const std::string& path);
// Whether it names a regular file, links followed; failures as present().
bool regular_file(const std::string& path);

} // namespace tv::report
