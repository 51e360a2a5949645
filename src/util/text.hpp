#pragma once
// The one toolkit for stripping text, each name saying what it strips:
// spaces, the blank of fixed-width texts (the space alone), or whitespace
// (space, tab, carriage return, line feed, form feed, vertical tab), for
// free-form text such as KPP files and CSV cells.
#include <string_view>

namespace tv {

inline bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

inline std::string_view rtrim_spaces(std::string_view s)
{
    const std::size_t e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

inline std::string_view ltrim_spaces(std::string_view s)
{
    const std::size_t b = s.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

inline std::string_view trim_spaces(std::string_view s) { return ltrim_spaces(rtrim_spaces(s)); }

inline std::string_view rtrim_whitespace(std::string_view s)
{
    while (!s.empty() && is_whitespace(s.back())) s.remove_suffix(1);
    return s;
}

inline std::string_view ltrim_whitespace(std::string_view s)
{
    while (!s.empty() && is_whitespace(s.front())) s.remove_prefix(1);
    return s;
}

inline std::string_view trim_whitespace(std::string_view s) { return ltrim_whitespace(rtrim_whitespace(s)); }

} // namespace tv
