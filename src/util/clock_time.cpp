#include "util/clock_time.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/number_format.hpp"

namespace tv {

std::string clock_time(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) return shortest(seconds) + " s";
    const long long minutes = std::llround(seconds / 60.0);
    const long long day = minutes / 1440, in_day = minutes % 1440;
    char b[48];
    if (day == 0)
        std::snprintf(b, sizeof b, "%02lld:%02lld", in_day / 60, in_day % 60);
    else
        std::snprintf(b, sizeof b, "%02lld:%02lld +%lldd", in_day / 60, in_day % 60, day);
    return b;
}

std::string duration_hm(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) return shortest(seconds) + " s";
    const long long minutes = std::llround(seconds / 60.0);
    char b[48];
    std::snprintf(b, sizeof b, "%lld:%02lld", minutes / 60, minutes % 60);
    return b;
}

std::string percent(double fraction)
{
    char b[48];
    const double p = 100 * fraction;
    if (!std::isfinite(p)) return "n/a %";
    // Three significant digits; whole numbers from 1000 %.
    std::snprintf(b, sizeof b, std::fabs(p) >= 1000 ? "%.0f %%" : "%.3g %%", p);
    return b;
}

} // namespace tv

namespace tv {

namespace {

// v with d significant digits.
std::string g_digits(long double v, int d)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*Lg", d, v);
    return b;
}

long double value_of(const std::string& s) { return std::strtold(s.c_str(), nullptr); }

// A limit's digits: `digits` of them, or as many as it takes to show it as
// given (15 at most, as many as a typed decimal keeps in a double).
std::string limit_digits(double v, int digits)
{
    const long double all = value_of(g_digits(v, 15));
    for (int d = digits; d < 15; ++d)
        if (const std::string s = g_digits(v, d); value_of(s) == all) return s;
    return g_digits(v, 15);
}

// `first`, or v with more digits until it lies on the side of the limit
// (as limit_digits shows it) that the value it stands for does.
std::string beside(std::string first, long double v, int side, double shown_limit, int digits)
{
    const long double lim = value_of(limit_digits(shown_limit, 3));
    auto on_its_side = [&](const std::string& s) {
        const long double x = value_of(s);
        return side < 0 ? x < lim : side > 0 ? x > lim : true;
    };
    for (int d = digits + 1; d <= 21 && !on_its_side(first); ++d) first = g_digits(v, d);
    return first;
}

int side_of(double v, double limit) { return v < limit ? -1 : v > limit ? 1 : 0; }

} // namespace

std::string percent_limit(double limit)
{
    if (!std::isfinite(limit) || std::fabs(100 * limit) >= 1000) return percent(limit);
    return limit_digits(100 * limit, 3) + " %";
}

std::string percent_beside(double fraction, double limit, int digits)
{
    if (!std::isfinite(fraction) || !std::isfinite(limit)) return percent(fraction);
    // 100 x a double is exact in a long double, so the side is never lost
    // to the scaling.
    const long double p = 100.0L * fraction;
    const std::string first = digits == 3 ? percent(fraction) : g_digits(p, digits) + " %";
    const std::string s = beside(first, p, side_of(fraction, limit), 100 * limit, digits);
    return s.ends_with(" %") ? s : s + " %";
}

std::string value_limit(double limit) { return std::isfinite(limit) ? limit_digits(limit, 3) : g_digits(limit, 3); }

std::string value_beside(double v, double limit, int digits)
{
    if (!std::isfinite(v) || !std::isfinite(limit)) return g_digits(v, digits);
    return beside(g_digits(v, digits), v, side_of(v, limit), limit, digits);
}

} // namespace tv
