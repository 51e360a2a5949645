#include "util/number_format.hpp"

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
    std::snprintf(t, sizeof t, "%.4e", std::fabs(v));
    int e = std::atoi(t + 7); // decimal exponent of the rounded value
    if (e >= -1 && e <= 4) {
        int decimals = 4 - e;
        std::snprintf(t, sizeof t, "%#.*f", decimals, v);
        right(b, t, 8);
        b.append(4, ' ');
        return;
    }
    // 0.ddddd x 10^(e+1)
    char out[24];
    int x = e + 1;
    int ax = x < 0 ? -x : x;
    char d[6] = {t[0], t[2], t[3], t[4], t[5], 0};
    if (ax < 100) std::snprintf(out, sizeof out, "%s0.%sE%c%02d", v < 0 ? "-" : "", d, x < 0 ? '-' : '+', ax);
    else std::snprintf(out, sizeof out, "%s0.%s%c%03d", v < 0 ? "-" : "", d, x < 0 ? '-' : '+', ax);
    right(b, out, 12);
}

std::string g12_5(double v)
{
    std::string s;
    put_g12_5(s, v);
    return s;
}

} // namespace tv
