// The Fortran of a KPP file's inline blocks as the reader needs it: its
// statements, the RO2 sum assigned in them, and the RCONST references of a
// rate text.
#include <charconv>

#include "kpp/kpp_reader.hpp"
#include "kpp/kpp_text.hpp"

namespace tv::kpp {

// Builds a statement character by character in `cur`, where `pos` gets one (line, column) pair for
// each character put into `text`, so the two stay equally long. Lines and columns count from 1
// within `source`. A statement ends at a `;` or at the end of a line that does not continue; empty
// ones are dropped by `flush`.
std::vector<FortranStatement> fortran_statements(const std::string& source)
{
    std::vector<FortranStatement> out;
    FortranStatement cur;
    bool continuing = false;
    int line = 0;
    std::size_t i = 0;
    const std::size_t n = source.size();
    auto flush = [&] {
        std::string_view s = cur.text;
        std::size_t lead = 0;
        while (lead < s.size() && is_space(s[lead])) ++lead;
        std::size_t tail = s.size();
        while (tail > lead && is_space(s[tail - 1])) --tail;
        if (tail > lead) {
            FortranStatement st;
            st.text = cur.text.substr(lead, tail - lead);
            // The positions are cut by the same range as the text, so `st.pos[k]` still belongs to
            // `st.text[k]`; callers turn an index into the text into a place in the source that
            // way.
            st.pos.assign(cur.pos.begin() + static_cast<long>(lead), cur.pos.begin() + static_cast<long>(tail));
            st.line = st.pos[0].first;
            st.column = st.pos[0].second;
            out.push_back(std::move(st));
        }
        cur = FortranStatement{};
    };
    while (i < n) {
        ++line;
        std::size_t e = source.find('\n', i);
        if (e == std::string::npos) e = n;
        std::size_t le = e;
        // Comment: `!` to the end of the line.
        std::size_t bang = source.find('!', i);
        if (bang != std::string::npos && bang < le) le = bang;
        std::size_t b = i;
        // On a continuation line the blanks before the text and one leading `&` are not part of
        // the statement.
        if (continuing) {
            while (b < le && is_space(source[b])) ++b;
            if (b < le && source[b] == '&') ++b;
        }
        std::size_t te = le;
        while (te > b && is_space(source[te - 1])) --te;
        // The `&` is looked for after the comment and the trailing blanks are cut off, so `A + & !
        // note` continues too.
        bool cont = te > b && source[te - 1] == '&';
        if (cont) --te;
        for (std::size_t k = b; k < te; ++k) {
            char c = source[k];
            if (c == ';') {
                flush();
                continue;
            }
            // Tabs and carriage returns are replaced one for one, not removed, which keeps a
            // character per position.
            cur.text.push_back(c == '\t' || c == '\r' ? ' ' : c);
            cur.pos.push_back({line, static_cast<int>(k - i + 1)});
        }
        if (cont) {
            // A blank stands in for the `&`, so that words on either side of the line break are
            // not joined; it gets the column of the `&` itself.
            cur.text.push_back(' ');
            cur.pos.push_back({line, static_cast<int>(te - i + 1)});
            continuing = true;
        } else {
            // A blank or comment line inside a continuation does not end it.
            bool blank_line = true;
            for (std::size_t k = i; k < le; ++k)
                if (!is_space(source[k])) blank_line = false;
            if (!(continuing && blank_line)) {
                continuing = false;
                flush();
            }
        }
        i = e + 1;
    }
    // Text whose last line still asks for a continuation is given out as a statement here.
    flush();
    return out;
}

// True means that the statement assigns RO2, well formed or not: a malformed sum also returns
// true, with `error` filled and `names` holding what came before the fault. `column` is then an
// index from 0 into `s.text`, not a source column.
bool parse_ro2_sum(const FortranStatement& s, std::vector<std::string>& names, std::string& error, int& column)
{
    names.clear();
    error.clear();
    column = 0;
    std::string_view t = s.text;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos || !iequal(trim_whitespace(t.substr(0, eq)), "RO2")) return false;
    std::size_t p = eq + 1;
    auto skip = [&] {
        while (p < t.size() && is_space(t[p])) ++p;
    };
    skip();
    // `RO2 = 0`, `RO2 = 0.0`, `RO2 = 0.0_dp`, `RO2 = 0.D0`: an empty list.
    {
        std::size_t q = p;
        while (q < t.size() && (is_digit(t[q]) || t[q] == '.')) ++q;
        std::string_view num = t.substr(p, q - p);
        std::string_view rest = trim_whitespace(t.substr(q));
        // For `0.0_dp` the digits give `0.0` and the rest `_dp`, which is an empty list. `0.5` is
        // not zero and falls through to the loop, which refuses it because no `C` begins it.
        bool zero = !num.empty() && num.find_first_not_of("0.") == std::string_view::npos && num != ".";
        if (zero && (rest.empty() || iequal(rest, "_dp") || iequal(rest, "D0") || iequal(rest, "E0"))) return true;
    }
    for (;;) {
        skip();
        std::size_t start = p;
        auto bad = [&] {
            error = "the RO2 sum is not of the form C(ind_X) + C(ind_Y) + ...";
            column = static_cast<int>(start);
            return true;
        };
        if (p >= t.size() || upper(t[p]) != 'C') return bad();
        ++p;
        skip();
        if (p >= t.size() || t[p] != '(') return bad();
        ++p;
        skip();
        if (p + 4 > t.size() || !iequal(t.substr(p, 4), "IND_")) return bad();
        p += 4;
        std::size_t nb = p;
        while (p < t.size() && is_name_char(t[p])) ++p;
        if (p == nb) return bad();
        std::string nm(t.substr(nb, p - nb));
        skip();
        if (p >= t.size() || t[p] != ')') return bad();
        ++p;
        names.push_back(nm);
        skip();
        // Success needs the text to end right after a `)`. After a trailing `+` the loop runs once
        // more and fails with `start` equal to `t.size()`, one past the last character.
        if (p == t.size()) return true;
        if (t[p] != '+') {
            // `bad` sees `start` by reference, so moving it makes the error point at the
            // unexpected character instead of the beginning of the term.
            start = p;
            return bad();
        }
        ++p;
    }
}

// Gives begin, end (one past the `)`) and number of each reference: `2*RCONST( 12 )+X` yields 2,
// 14 and 12.
std::vector<RconstReference> rconst_references(std::string_view t)
{
    std::vector<RconstReference> out;
    for (std::size_t i = 0; i < t.size();) {
        if (is_digit(t[i]) || t[i] == '.') { // a number, its exponent letter and kind too (1.0D-3, 2.0_dp)
            while (i < t.size() && (is_name_char(t[i]) || t[i] == '.')) ++i;
            continue;
        }
        if (!(is_alpha(t[i]) || t[i] == '_')) {
            ++i;
            continue;
        }
        const std::size_t b = i;
        while (i < t.size() && is_name_char(t[i])) ++i;
        // The whole word is taken before it is compared, so a longer name that ends in RCONST does
        // not match.
        if (!iequal(t.substr(b, i - b), "RCONST")) continue;
        std::size_t q = i;
        while (q < t.size() && is_space(t[q])) ++q;
        if (q >= t.size() || t[q] != '(') continue;
        ++q;
        while (q < t.size() && is_space(t[q])) ++q;
        const std::size_t nb = q;
        while (q < t.size() && is_digit(t[q])) ++q;
        const std::size_t ne = q;
        while (q < t.size() && is_space(t[q])) ++q;
        // An index that is not plain digits, as in `RCONST(i)`, is no reference; `i` still stands
        // just after the word, so the scan goes on inside the parentheses.
        if (ne == nb || q >= t.size() || t[q] != ')') continue;
        long long n = 0;
        auto [ptr, ec] = std::from_chars(t.data() + nb, t.data() + ne, n);
        if (ec != std::errc()) continue;
        out.push_back({b, q + 1, n});
        i = q + 1;
    }
    return out;
}

} // namespace tv::kpp
