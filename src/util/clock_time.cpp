#include "util/clock_time.hpp"

#include <cmath>
#include <cstdio>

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
