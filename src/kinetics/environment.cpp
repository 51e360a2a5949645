/*
 * Turns a case's conditions and a time into the values the rate constants read: air, water and the
 * sun's position. environment_at gathers them, and its steps depend on each other: temperature and
 * pressure come first, M follows from them, and water from relative humidity needs M. The sun's
 * position goes from seconds to whole days, to a calendar date, to the day of the year, and from
 * there to the declination and hour angle. Nothing is stored between calls, so each result depends
 * on the arguments alone.
 */
#include "kinetics/environment.hpp"

#include <algorithm>
#include <cmath>

namespace tv::kin {

namespace {

constexpr double pi = 3.14159265358979323846;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long days_from_civil(long long y, int m, int d)
{
    // Years start in March here, which puts a leap day at the very end: 1 March is day 0 and 1
    // January day 306.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, long long& y, int& m, int& d)
{
    // The inverse of days_from_civil: the same shift to a March-based count, then era, year, day
    // and month are peeled off in turn.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y += m <= 2;
}

bool is_leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

double number_density(double pressure_hpa, double temperature)
{
    // The factor 100 turns hPa into Pa and 1e-6 turns m-3 into cm-3; 1013.25 hPa and 298 K give
    // about 2.46e19.
    return 1e-6 * (avogadro / gas_constant) * (pressure_hpa * 100.0) / temperature;
}

double water_from_rh(double rh, double temperature, double pressure_hpa, double m)
{
    const double tc = temperature - 273.15;
    // Partial pressure of water in hPa: at 50 % and 298 K about 15.7, or 1.5 % of the molecules at
    // 1013.25 hPa.
    const double e = rh / 100.0 * 6.116441 * std::pow(10.0, 7.591386 * tc / (tc + 240.7263));
    return e / pressure_hpa * m;
}

void day_of_year(int year, int month, int day, long long days, int& doy, bool& leap)
{
    long long y;
    int m, d;
    // Going through a day count carries the offset over month and year ends: 2013-06-21 plus 10
    // days is 1 July, day 181.
    civil_from_days(days_from_civil(year, month, day) + days, y, m, d);
    doy = static_cast<int>(days_from_civil(y, m, d) - days_from_civil(y, 1, 1));
    leap = is_leap(y);
}

namespace {

// The year's angle of t's day and the sun's declination on it.
void sun_of_day(const Conditions& c, double days, double& theta, double& decl)
{
    int doy;
    bool leap;
    day_of_year(c.year, c.month, c.day, static_cast<long long>(days), doy, leap);
    theta = 2.0 * pi * doy / (leap ? 366.0 : 365.0);
    // A given declination replaces the series, but theta is still needed by cos_zenith.
    decl = c.declination
               ? *c.declination
               : 0.006918 - 0.399912 * std::cos(theta) + 0.070257 * std::sin(theta) - 0.006758 * std::cos(2 * theta) +
                     0.000907 * std::sin(2 * theta) - 0.002697 * std::cos(3 * theta) + 0.001480 * std::sin(3 * theta);
}

} // namespace

double series_at(const Series& s, double t)
{
    const std::size_t n = s.time.size();
    if (n == 0) return 0;
    if (t <= s.time.front()) return s.value.front();
    if (t >= s.time.back()) return s.value.back();
    // The returns above leave t strictly inside, so i is at least 1 and t0 <= t < t1: the division
    // never meets a zero interval, even with repeated times.
    const std::size_t i = static_cast<std::size_t>(std::upper_bound(s.time.begin(), s.time.end(), t) - s.time.begin());
    const double t0 = s.time[i - 1], t1 = s.time[i];
    const double w = (t - t0) / (t1 - t0);
    return s.value[i - 1] + w * (s.value[i] - s.value[i - 1]);
}

bool air_varies(const Conditions& c)
{
    return !c.temperature_series.time.empty() || !c.pressure_series.time.empty() ||
           !c.relative_humidity_series.time.empty() || !c.h2o_series.time.empty();
}

double noon_cos_zenith(const Conditions& c, double t)
{
    double theta, decl;
    sun_of_day(c, std::floor(t / 86400.0), theta, decl);
    // At solar noon the hour angle is 0, and cos_zenith's formula reduces to this.
    return std::cos(c.latitude * pi / 180.0 - decl);
}

double cos_zenith(const Conditions& c, double t)
{
    // Rounding down keeps the hours within the day for a negative t as well.
    const double days = std::floor(t / 86400.0);
    double theta, decl;
    sun_of_day(c, days, theta, decl);
    const double eqt = 0.000075 + 0.001868 * std::cos(theta) - 0.032077 * std::sin(theta) -
                       0.014615 * std::cos(2 * theta) - 0.040849 * std::sin(2 * theta);
    const double hours = (t - days * 86400.0) / 3600.0;
    // The hour angle, in radians: 12:00 UTC at longitude 0 gives 0 apart from eqt, and 15 degrees
    // east adds one hour's worth.
    const double h = pi * (hours / 12.0 - 1.0) + c.longitude * pi / 180.0 + eqt;
    const double phi = c.latitude * pi / 180.0;
    return std::sin(phi) * std::sin(decl) + std::cos(phi) * std::cos(decl) * std::cos(h);
}

double number_density_at(const Conditions& c, double t)
{
    auto given = [t](const Series& s, double constant) { return s.time.empty() ? constant : series_at(s, t); };
    return number_density(given(c.pressure_series, c.pressure), given(c.temperature_series, c.temperature));
}

Environment environment_at(const Conditions& c, double t)
{
    Environment e;
    e.time = t;
    auto given = [t](const Series& s, double constant) { return s.time.empty() ? constant : series_at(s, t); };
    e.temperature = given(c.temperature_series, c.temperature);
    e.pressure = given(c.pressure_series, c.pressure);
    e.m = number_density(e.pressure, e.temperature);
    e.o2 = 0.2095 * e.m;
    e.n2 = 0.7809 * e.m;
    if (!c.h2o_series.time.empty())
        e.h2o = series_at(c.h2o_series, t);
    else if (!c.relative_humidity_series.time.empty())
        e.h2o = water_from_rh(series_at(c.relative_humidity_series, t), e.temperature, e.pressure, e.m);
    else
        e.h2o = c.h2o ? *c.h2o : water_from_rh(c.relative_humidity, e.temperature, e.pressure, e.m);
    e.j_factor = given(c.j_factor_series, c.j_factor);
    e.cos_zenith = cos_zenith(c, t);
    // Rounding can push the cosine just past 1, where acos would give NaN.
    e.zenith = std::acos(std::clamp(e.cos_zenith, -1.0, 1.0));
    e.night = e.cos_zenith <= night_cos_zenith;
    return e;
}

} // namespace tv::kin
