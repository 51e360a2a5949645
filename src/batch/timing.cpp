/*
 * Formats the current local time as three fixed-width texts, blank-filled first so that a failed
 * clock or zone call leaves all three blank.
 */
#include "batch/timing.hpp"

#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace tv::batch {

void datetime(std::string& date, std::string& time, std::string& zone)
{
    date.assign(8, ' ');
    time.assign(10, ' ');
    zone.assign(5, ' ');
    struct timespec ts {};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return;
    std::time_t secs = ts.tv_sec;
    std::tm lt{};
    if (::localtime_r(&secs, &lt) == nullptr) return;
    char b[32];
    std::snprintf(b, sizeof b, "%04d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    date = b;
    std::snprintf(b, sizeof b, "%02d%02d%02d.%03d", lt.tm_hour, lt.tm_min, lt.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    time = b;
    // The sign is split off before dividing, so that -12600 seconds, or -210 minutes, gives
    // "-0330".
    long off = lt.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(b, sizeof b, "%c%02ld%02ld", sign, off / 60, off % 60);
    zone = b;
}

} // namespace tv::batch
