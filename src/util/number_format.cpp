#include "util/number_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tv {

namespace {

void right(std::string& b, const char* s, std::size_t w)
{
    std::size_t n = std::strlen(s);
    if (n < w) b.append(w - n, ' ');
    b.append(s, n);
}

} // namespace

void put_g12_5(std::string& b, double v)
{
    if (std::isnan(v)) return right(b, "NaN", 12);
    if (std::isinf(v)) return right(b, v < 0 ? "-Infinity" : "Infinity", 12);
    char t[64];
    if (v == 0.0) {
        right(b, std::signbit(v) ? "-0.0000" : "0.0000", 8);
        b.append(4, ' ');
        return;
    }
    // Five significant digits, correctly rounded: d.dddde[+-]x
    auto r = std::to_chars(t, t + sizeof t - 1, std::fabs(v), std::chars_format::scientific, 4);
    *r.ptr = '\0';
    const int e = std::atoi(t + 7); // decimal exponent of the rounded value
    if (e >= -1 && e <= 4) {
        // Fixed notation with as many decimals as leave five digits.
        auto f = std::to_chars(t, t + sizeof t - 2, v, std::chars_format::fixed, 4 - e);
        if (e == 4) *f.ptr++ = '.'; // no decimals: the point stays
        *f.ptr = '\0';
        right(b, t, 8);
        b.append(4, ' ');
        return;
    }
    // 0.ddddd x 10^(e+1); a three-digit exponent drops the letter.
    char out[24];
    char* o = out;
    if (v < 0) *o++ = '-';
    *o++ = '0';
    *o++ = '.';
    *o++ = t[0];
    for (int i = 2; i <= 5; ++i) *o++ = t[i];
    const int x = e + 1, ax = x < 0 ? -x : x;
    if (ax < 100) *o++ = 'E';
    *o++ = x < 0 ? '-' : '+';
    if (ax >= 100) *o++ = static_cast<char>('0' + ax / 100);
    *o++ = static_cast<char>('0' + ax / 10 % 10);
    *o++ = static_cast<char>('0' + ax % 10);
    *o = '\0';
    right(b, out, 12);
}

std::string g12_5(double v)
{
    std::string s;
    put_g12_5(s, v);
    return s;
}

} // namespace tv

namespace tv {

std::string shortest(double v)
{
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

} // namespace tv

namespace tv {

std::string rounded(double v)
{
    if (v == 0) return "0";
    if (!std::isfinite(v)) return shortest(v);
    char b[64];
    const double a = std::abs(v);
    if (a < 1e-4 || a >= 1e15) {
        std::snprintf(b, sizeof b, "%.3g", v);
        return b;
    }
    // Fixed notation to the third significant digit; a whole number of
    // four or more digits is written whole.
    const int decimals = std::max(0, 2 - static_cast<int>(std::floor(std::log10(a))));
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

} // namespace tv
