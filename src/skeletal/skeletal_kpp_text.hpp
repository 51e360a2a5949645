#pragma once
// What the files of the skeletal KPP writer share: small text helpers, the
// species as Fortran code names them, and the rewriting of inline blocks.
#include <algorithm>
#include <string>
#include <string_view>

#include "util/text.hpp"
#include <unordered_map>
#include <vector>

#include "kpp/kpp_mechanism.hpp"
#include "kpp/kpp_text.hpp"
#include "util/diagnostic.hpp"

namespace tv::skeletal::kpp_text {

using kpp::is_alpha;
using kpp::is_digit;
using kpp::is_name_char;
using kpp::is_space;
using kpp::to_upper;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline bool iequal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && to_upper(a) == to_upper(b);
}

inline bool starts_with_i(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && iequal(s.substr(0, prefix.size()), prefix);
}

inline std::string leading_blanks(std::string_view s)
{
    std::size_t k = 0;
    while (k < s.size() && is_blank(s[k])) ++k;
    return std::string(s.substr(0, k));
}

// Calls f(word, offset) for each identifier of s; numbers (with their
// exponent letters and kind suffix: 1.0D-31, 0.0_dp) are not identifiers.
template <class F>
void for_each_word(std::string_view s, F f)
{
    std::size_t i = 0;
    while (i < s.size()) {
        if (is_digit(s[i]) || (s[i] == '.' && i + 1 < s.size() && is_digit(s[i + 1]))) {
            while (i < s.size() && (is_name_char(s[i]) || s[i] == '.')) ++i;
        } else if (is_alpha(s[i]) || s[i] == '_') {
            std::size_t b = i;
            while (i < s.size() && is_name_char(s[i])) ++i;
            f(s.substr(b, i - b), b);
        } else {
            ++i;
        }
    }
}

// The species as Fortran sees their names (any case), and which of them the
// skeletal files declare.
struct SpeciesNames {
    std::unordered_map<std::string, std::vector<int>> by_upper;
    const std::vector<char>* written = nullptr;

    const std::vector<int>* find(std::string_view name) const
    {
        auto it = by_upper.find(to_upper(name));
        return it == by_upper.end() ? nullptr : &it->second;
    }
    bool is_written(std::string_view name) const
    {
        const std::vector<int>* v = find(name);
        return v &&
               std::any_of(v->begin(), v->end(), [&](int k) { return (*written)[static_cast<std::size_t>(k)] != 0; });
    }
    // A species of the mechanism that the files do not declare.
    bool is_removed(std::string_view name) const { return find(name) && !is_written(name); }
};

// Words wrapped into lines of at most `width` characters after `first` (for
// the first line) or `next` (the others).
std::vector<std::string> wrap(const std::vector<std::string>& words, const std::string& first, const std::string& next,
                              std::size_t width);

// The text of a Fortran inline block without the statements that name
// removed species and with the RO2 sum cut down; an assignment to RCONST(n)
// (KPP's array of rate constants) renumbered as the equations are
// (kept_number[n - 1], 0 for a removed equation, whose assignment goes);
// `text` itself when nothing changes. Another language's block is written
// as it is, with a warning when it names removed species.
std::string rewrite_inline(const kpp::KppInline& in, const SpeciesNames& names,
                           const std::vector<long long>& kept_number, Diagnostics& warnings);

} // namespace tv::skeletal::kpp_text
