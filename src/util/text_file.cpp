/*
 * Takes a text file into memory in one read and hands it out line by line, with strict number
 * parsing on top. open_text fills the TextFile; next_line moves its position and line count
 * forward and returns views into its data, so the TextFile must outlive them with that data
 * unchanged. read_list pulls lines through next_line, cuts them into values and gives each to
 * parse_int or parse_real by the type of its slot; failures carry the line count in their message.
 */
#include "util/text_file.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/file.hpp"
#include "util/stop.hpp"

namespace tv {

TextFile open_text(const std::string& path)
{
    TextFile f;
    f.path = path;
    std::string why;
    if (!read_whole(path, f.data, why)) fail_file(path, why);
    return f;
}

bool next_line(TextFile& f, std::string_view& out)
{
    // A final line feed ends the last line and starts no new one: "a\n" leaves pos at 2, the size,
    // so the next call returns false.
    if (f.pos >= f.data.size()) return false;
    std::string_view d(f.data);
    std::size_t e = d.find('\n', f.pos);
    std::size_t end = e == std::string_view::npos ? d.size() : e;
    out = d.substr(f.pos, end - f.pos);
    // A carriage return goes only when a line feed follows it; at the end of a file without one it
    // stays part of the line.
    if (!out.empty() && out.back() == '\r' && e != std::string_view::npos) out.remove_suffix(1);
    f.pos = e == std::string_view::npos ? d.size() : e + 1;
    ++f.line;
    return true;
}

bool parse_int(std::string_view t, int& v)
{
    // One optional sign, then digits only: from_chars takes a "-" itself, so
    // a "+" is taken off first and any second sign refused.
    const bool plus = !t.empty() && t[0] == '+';
    if (plus) t.remove_prefix(1);
    if (t.empty() || t[0] == '+' || (t[0] == '-' && plus)) return false;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars stops at the first character it cannot use and reports overflow in ec, so both
    // tests are needed: "12x" leaves ptr at the x and is refused.
    return r.ec == std::errc{} && r.ptr == t.data() + t.size();
}

// Rebuilds the number in s with the exponent letter as e, because strtod does not know D: "1.5D-3"
// becomes "1.5e-3". The form is checked here first, so strtod never meets "inf", "nan" or
// hexadecimal.
bool parse_real(std::string_view t, double& v)
{
    // [sign] (digits [. digits] | . digits) [(E|e|D|d) [sign] digits]
    std::string s;
    std::size_t i = 0;
    auto digit = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) s.push_back(t[i++]);
    bool mant = false;
    while (digit(i)) s.push_back(t[i++]), mant = true;
    if (i < t.size() && t[i] == '.') {
        s.push_back(t[i++]);
        while (digit(i)) s.push_back(t[i++]), mant = true;
    }
    // ".5" and "5." hold a digit and pass; a lone "." or sign holds none.
    if (!mant) return false;
    if (i < t.size()) {
        char c = t[i];
        if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return false;
        s.push_back('e');
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) s.push_back(t[i++]);
        if (!digit(i)) return false;
        while (digit(i)) s.push_back(t[i++]);
        if (i != t.size()) return false;
    }
    errno = 0;
    v = std::strtod(s.c_str(), nullptr);
    // A value too large for a double, such as 1e999, comes back infinite and is refused.
    return !std::isinf(v);
}

namespace {

bool sep(char c) { return c == ' ' || c == '\t'; }

// The text as it can be shown on a terminal: control bytes as \xNN.
std::string shown(std::string_view t)
{
    std::string out;
    for (char c : t) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02x", u);
            out += b;
        } else {
            out += c;
        }
    }
    return out;
}

[[noreturn]] void bad(const TextFile& f, std::string_view what, const Slot& s, std::string_view found)
{
    std::string kind = std::holds_alternative<int*>(s) ? "an integer" : "a real";
    if (found.empty())
        fail_file(f.path, "line " + std::to_string(f.line) + ": empty value where " + kind + " was expected (" +
                              std::string(what) + ")");
    fail_file(f.path, "line " + std::to_string(f.line) + ": expected " + kind + " (" + std::string(what) +
                          "), found \"" + shown(found) + "\"");
}

} // namespace

void read_list(TextFile& f, std::string_view what, std::initializer_list<Slot> slots)
{
    std::string_view line;
    if (slots.size() == 0) {
        if (!next_line(f, line))
            fail_file(f.path, "ends after line " + std::to_string(f.line) + ": a line was expected (" +
                                  std::string(what) + ")");
        return;
    }
    auto it = slots.begin();
    while (it != slots.end()) {
        if (!next_line(f, line)) {
            std::string kind = std::holds_alternative<int*>(*it) ? "an integer" : "a real";
            fail_file(f.path, "ends after line " + std::to_string(f.line) + ": expected " + kind + " (" +
                                  std::string(what) + ")");
        }
        std::size_t i = 0;
        bool comma_open = true; // a value may follow without a separator at line start
        bool first = true;
        while (it != slots.end()) {
            while (i < line.size() && sep(line[i])) ++i;
            if (i >= line.size()) break;
            // A comma needs a value before it on its own line: in "1,,2" the second comma finds
            // comma_open still true, and a continuation line may not begin with one.
            if (line[i] == ',') {
                if (comma_open && !first) bad(f, what, *it, {}); // two commas in a row
                if (first) bad(f, what, *it, {});
                comma_open = true;
                ++i;
                continue;
            }
            std::size_t b = i;
            while (i < line.size() && !sep(line[i]) && line[i] != ',') ++i;
            std::string_view tok = line.substr(b, i - b);
            bool ok;
            if (auto p = std::get_if<int*>(&*it))
                ok = parse_int(tok, **p);
            else
                ok = parse_real(tok, *std::get<double*>(*it));
            if (!ok) bad(f, what, *it, tok);
            ++it;
            first = false;
            comma_open = false;
        }
    }
}

} // namespace tv
