/*
 * Counts, replaces and strips text in fixed-width fields, and reads numbers from them. The
 * functions share no state; cut limits a view to its field, and where the width matters, positions
 * past the held characters are treated as blanks. The two replacers differ: rpltxte builds a new
 * text in a workspace of n characters, while rpltxt overwrites its argument without changing its
 * length. Both stop the run through the log when their size check fails.
 */
#include "util/char_util.hpp"

#include <cstdlib>

#include "util/log.hpp"
#include "util/stop.hpp"

namespace tv {

int nostr(std::string_view s, std::size_t width, std::string_view text)
{
    s = cut(s, width);
    const std::string_view name = rtrim_spaces(text);
    const std::size_t L = name.size();
    // Without this the unsigned subtraction below would wrap around.
    if (width < L + 1) return 0;
    // Leaves room for the blank that must follow: width 10 and a name of 3 give 6, so the name
    // fills 6..8 and the blank is at 9.
    const std::size_t last = width - L - 1; // last 0-based start allowed
    auto blank_at = [&](std::size_t q) { return q >= s.size() || s[q] == ' '; };
    int count = 0;
    if (L == 0) {
        // An all-blank name counts blanks: the first column, then blank pairs.
        for (std::size_t q = 0; q <= last; ++q)
            if (blank_at(q) && (q == 0 || blank_at(q - 1))) ++count;
        return count;
    }
    for (std::size_t q = s.find(name); q != std::string_view::npos && q <= last; q = s.find(name, q + 1)) {
        if (blank_at(q + L) && (q == 0 || s[q - 1] == ' ')) ++count;
    }
    return count;
}

std::string rpltxte(Log& log, std::string_view s, std::size_t width, std::string_view old, std::string_view repl,
                    std::size_t n)
{
    s = cut(s, width);
    std::string w(n, ' ');
    auto at = [&](std::size_t q) { return q < s.size() ? s[q] : ' '; };
    // Append characters at 0-based position u, dropping what passes n.
    auto put = [&](long long u, char c) {
        // Writes past n are dropped, which lets the copy run before the size check below.
        if (u >= 0 && static_cast<std::size_t>(u) < n) w[static_cast<std::size_t>(u)] = c;
    };
    long long u = 0;    // used length
    std::size_t st = 0; // 0-based copy start
    long long m = 0;    // occurrences
    const std::size_t lo = old.size();
    if (lo > 0 && width >= lo) {
        for (std::size_t k = 0; k + lo <= width; ++k) {
            bool eq = true;
            for (std::size_t i = 0; i < lo && eq; ++i) eq = at(k + i) == old[i];
            if (!eq) continue;
            ++m;
            long long pos = u;
            for (std::size_t q = st; q < k; ++q) put(pos++, at(q));
            for (char c : repl) put(pos++, c);
            u = u + (static_cast<long long>(k) - static_cast<long long>(st)) + static_cast<long long>(repl.size());
            st = k + lo;
        }
    }
    // The check counts every character up to the last non-blank, leading
    // blanks included, so a result that does not fit is refused, never cut.
    long long need = static_cast<long long>(rtrim_spaces(s).size()) +
                     m * (static_cast<long long>(repl.size()) - static_cast<long long>(lo));
    // With 10 characters held and two occurrences of 3 characters replaced by 5, need is 10 + 2 *
    // 2 = 14, so n = 13 stops the run.
    if (need > static_cast<long long>(n)) stop_run(log, [](Log& l) { ff(l, "RPLTXTE: NOT ENOUGH WORSPACE PROVIDED"); });
    long long pos = u;
    for (std::size_t q = st; q < width && q < s.size(); ++q) put(pos++, at(q));
    w.resize(rtrim_spaces(w).size());
    return w;
}

std::string flshl(std::size_t n, std::string_view s, int& count)
{
    std::string r;
    for (char c : cut(s, n))
        if (c != ' ') r.push_back(c);
    count = static_cast<int>(r.size());
    return r;
}

int indx_txt(std::string_view s, std::string_view text)
{
    s = rtrim_spaces(s);
    text = rtrim_spaces(text);
    const std::size_t T = s.size(), L = text.size();
    if (L > T) return 0;
    // An empty text counts once at each of the T + 1 positions: "abc" gives 4.
    if (L == 0) return static_cast<int>(T + 1);
    int c = 0;
    for (std::size_t p = 0; p + L <= T; ++p)
        if (s.compare(p, L, text) == 0) ++c;
    return c;
}

int notxt(std::string_view s, std::string_view text) { return indx_txt(s, text); }

// Gathers mantissa and exponent as text and lets strtof round once, straight to float. A blank
// field is 0; i = npos marks a malformed one.
float str2num(std::string_view s)
{
    std::string t;
    for (char c : cut(s, 12))
        if (c != ' ') t.push_back(c);
    if (t.empty()) return 0.0f;
    // [sign] digits [. digits] [exponent], the exponent as E/D with an
    // optional sign, or a bare sign, followed by digits.
    std::size_t i = 0;
    std::string mant;
    if (t[i] == '+' || t[i] == '-') mant.push_back(t[i++]);
    bool point = false, digits = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            mant.push_back(c);
            digits = true;
        } else if (c == '.' && !point) {
            mant.push_back(c);
            point = true;
        } else {
            break;
        }
    }
    long exp = 0;
    if (i < t.size()) {
        // A sign may open the exponent without a letter: 1.5-3 is 0.0015.
        char c = t[i];
        if (c == 'E' || c == 'e' || c == 'D' || c == 'd')
            ++i;
        else if (c != '+' && c != '-')
            i = std::string::npos;
        if (i != std::string::npos) {
            std::string e;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) e.push_back(t[i++]);
            bool ed = false;
            for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
                e.push_back(t[i]);
                ed = true;
            }
            // An exponent without digits, or anything after it, makes the field malformed.
            if (!ed || i != t.size())
                i = std::string::npos;
            else
                exp = std::strtol(e.c_str(), nullptr, 10);
        }
    }
    if (!digits || i == std::string::npos)
        fail_file("number field", "not a number: \"" + std::string(cut(s, 12)) + "\"");
    // The five implied decimals apply with an exponent as well: 12345678 is 123.45678, and 12E3 is
    // 12e-2 = 0.12.
    if (!point) exp -= 5;
    std::string full = mant + "e" + std::to_string(exp);
    return std::strtof(full.c_str(), nullptr);
}

void rpltxt(Log& log, std::string& s, std::string_view old, std::string_view repl)
{
    // The sizes are compared with blanks included, before the trimming below.
    if (old.size() < repl.size()) stop_run(log, [](Log& l) { ff(l, "FUNCTION RPLTXT: ERROR"); });
    const std::string_view o = trim_spaces(old), r = trim_spaces(repl);
    const std::size_t T = trim_spaces(s).size(), Lo = o.size(), Ln = r.size();
    if (T < Lo || Lo == 0) return;
    for (std::size_t k = 0; k + Lo <= T; ++k) {
        if (s.compare(k, Lo, o) != 0) continue;
        // Blanking the old text first leaves no remains of it: abc replaced by x gives x and two
        // blanks.
        for (std::size_t q = 0; q < Lo; ++q) s[k + q] = ' ';
        for (std::size_t q = 0; q < Ln && k + q < s.size(); ++q) s[k + q] = r[q];
    }
}

} // namespace tv
