#pragma once
// The character classes of KPP text and of the Fortran in it, shared by the
// reader and the skeletal writer. ASCII only: a name is letters, digits and
// underscores, and compares without regard to case.
#include <string>
#include <string_view>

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

} // namespace tv::kpp
