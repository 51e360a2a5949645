#pragma once
// The character classes of KPP text and of the Fortran in it, shared by the
// reader and the skeletal writer. ASCII only: a name is letters, digits and
// underscores, and compares without regard to case.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace tv::kpp {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
inline bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_name_char(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string to_upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = upper(c);
    return r;
}

inline bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A species or definition name: a letter or underscore, then name characters.
inline bool valid_name(std::string_view s)
{
    if (s.empty() || !(is_alpha(s[0]) || s[0] == '_')) return false;
    for (char c : s)
        if (!is_name_char(c)) return false;
    return true;
}

// Where the exponent (`E+1`, `D-3`) that may follow a number's digits ending
// at s[k] ends: k when none follows.
inline std::size_t exponent_end(std::string_view s, std::size_t k)
{
    if (k + 1 >= s.size() || (upper(s[k]) != 'E' && upper(s[k]) != 'D')) return k;
    std::size_t z = k + 1;
    if (s[z] == '+' || s[z] == '-') ++z;
    if (z >= s.size() || !is_digit(s[z])) return k;
    while (z < s.size() && is_digit(s[z])) ++z;
    return z;
}

// A Fortran number as parse_real reads it: the exponent letter D as E.
inline std::string fortran_number(std::string_view s)
{
    std::string num(s);
    for (char& ch : num)
        if (ch == 'd' || ch == 'D') ch = 'E';
    return num;
}

} // namespace tv::kpp
