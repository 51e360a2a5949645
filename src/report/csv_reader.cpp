/*
 * Reads text files line by line and turns their fields into checked values. LineReader hands out
 * each line as a view into a buffer it reuses, and CsvReader splits those lines into strings of
 * their own. Its constructor consumes the header, so column works at once, and the index it
 * returns goes with a row from next into number or integer. Those end in fail_file on bad content,
 * while the free parsers return false.
 */
#include "report/csv_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "util/stop.hpp"

namespace tv::report {

// substr cuts the length to what s has, so an s shorter than p compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The words are views into s, so the text behind s must outlive them. Runs of separators give no
// empty words.
std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> w;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r') ++j;
        if (j > i) w.push_back(s.substr(i, j - i));
        i = j;
    }
    return w;
}

bool parse_int(std::string_view s, int& out)
{
    // Nine digits reach at most 999999999, so v cannot overflow a 32-bit int. Signs are refused,
    // and out is untouched on failure.
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// A number as the log or a CSV writes it, the log's three-digit exponents
// without their E included ("0.12345-100"); false for anything else.
bool parse_number(std::string_view s, double& out)
{
    // strtod needs a terminated string, which a view does not promise; 60 characters and the
    // terminator fit in b.
    if (s.empty() || s.size() > 60) return false;
    char b[64];
    std::memcpy(b, s.data(), s.size());
    b[s.size()] = '\0';
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(b, &end);
    if (end == b) return false;
    // In "0.12345-100" strtod stops at the second sign, leaving "-100": v becomes 0.12345 times 10
    // to the power -100. parse_int accepts digits alone, so nothing can follow the exponent.
    if (*end == '+' || *end == '-') {
        int e = 0;
        if (!parse_int(std::string_view(end + 1), e)) return false;
        v *= std::pow(10.0, *end == '-' ? -e : e);
        end += std::strlen(end);
    }
    if (*end != '\0') return false;
    out = v;
    return true;
}

LineReader::LineReader(const std::string& path) : f(std::fopen(path.c_str(), "rb"))
{
    if (f == nullptr) fail_file(path, "cannot open: " + errno_text());
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
}

LineReader::~LineReader()
{
    // getline allocates and grows buf with malloc, hence free and not delete.
    std::free(buf);
    if (f) std::fclose(f);
}

bool LineReader::next(std::string_view& line)
{
    // The next call overwrites or moves buf, so line is valid only until then. A carriage return
    // before the newline stays in the line.
    const ssize_t n = ::getline(&buf, &cap, f);
    if (n < 0) return false;
    line = std::string_view(buf, static_cast<std::size_t>(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return true;
}

// ---- CSV ----

std::vector<std::string> csv_fields(std::string_view line)
{
    std::vector<std::string> f;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one: "a,""b""",c splits into a,"b" and c.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            f.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    // The last field has no comma after it. An empty line therefore gives one empty field, and a
    // trailing comma an empty last one.
    f.push_back(std::move(cur));
    return f;
}

CsvReader::CsvReader(const std::string& p) : path(p), lines(p)
{
    std::string_view l;
    if (!lines.next(l)) fail_file(path, "is empty: a header line was expected");
    header = csv_fields(l);
}

std::size_t CsvReader::column(const std::string& name) const
{
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return i;
    fail_file(path, "has no column '" + name + "' in its header");
}

bool CsvReader::next(std::vector<std::string>& row)
{
    std::string_view l;
    while (lines.next(l)) {
        ++line_no;
        if (trim_whitespace(l).empty()) continue;
        row = csv_fields(l);
        // Short rows are padded with empty fields, so any index from column is valid in row.
        // Surplus fields are kept.
        row.resize(std::max(row.size(), header.size()));
        return true;
    }
    return false;
}

double CsvReader::number(const std::vector<std::string>& row, std::size_t col) const
{
    const std::string_view s = trim_whitespace(row[col]);
    // An empty field means no value and becomes NaN; only text that does not parse is refused.
    if (s.empty()) return nan;
    double v = 0;
    if (!parse_number(s, v))
        fail_file(path, "line " + std::to_string(line_no) + ": '" + std::string(s) + "' in column '" + header[col] +
                            "' is not a number");
    return v;
}

int CsvReader::integer(const std::vector<std::string>& row, std::size_t col) const
{
    const std::string_view s = trim_whitespace(row[col]);
    const std::string at = "line " + std::to_string(line_no) + ": ";
    const std::string range = "an integer from 0 to " + std::to_string(std::numeric_limits<int>::max());
    if (s.empty()) fail_file(path, at + "column '" + header[col] + "' is empty where " + range + " is expected");
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so the end test refuses "3.0" and
    // "12x"; ec reports values too large for an int.
    if (ec != std::errc() || end != s.data() + s.size() || v < 0)
        fail_file(path, at + "'" + std::string(s) + "' in column '" + header[col] + "' is not " + range);
    return v;
}

bool truthy(const std::string& s)
{
    // The match is case-sensitive: " yes " is true, "Yes" is false.
    const std::string_view t = trim_whitespace(s);
    return t == "1" || t == "true" || t == "yes" || t == "pass" || t == "kept";
}

namespace {

// Fills st when it returns true. False means that a part of the path is missing or that a parent
// is not a folder; other errors go to fail_file.
bool looked_at(const std::string& path, struct stat& st)
{
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    if (errno == ELOOP) fail_file(path, "cannot be read: a symbolic link that leads to itself");
    fail_file(path, "cannot be read: " + errno_text());
}

} // namespace

bool present(const std::string& path)
{
    struct stat st {};
    return looked_at(path, st);
}

bool regular_file(const std::string& path)
{
    struct stat st {};
    // st is meaningful only after looked_at returned true, so the order of the two tests matters.
    return looked_at(path, st) && S_ISREG(st.st_mode);
}

} // namespace tv::report
