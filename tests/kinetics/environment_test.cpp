// The environment: M and H2O against hand-computed
// values, the solar zenith angle against published solar positions.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "kinetics/environment.hpp"

namespace {

using namespace tv::kin;

constexpr double pi = 3.14159265358979323846;
double deg(double rad) { return rad * 180.0 / pi; }

TEST(Environment, NumberDensities)
{
    // 1e-6 * (6.02214129e23 / 8.3144621) * 101325 / 298, by hand (Python).
    Conditions c;
    Environment e = environment_at(c, 43200);
    EXPECT_NEAR(e.m, 2.462731872022237e+19, 1e5);
    EXPECT_DOUBLE_EQ(e.o2, 0.2095 * e.m);
    EXPECT_DOUBLE_EQ(e.n2, 0.7809 * e.m);
    // e = 0.5 * 6.116441 * 10^(7.591386*24.85/(24.85+240.7263)) hPa; H2O = e/1013.25 * M
    EXPECT_NEAR(e.h2o / 3.8150131014411526e+17, 1.0, 1e-14);
    c.temperature = 280;
    c.pressure = 900;
    c.relative_humidity = 80;
    e = environment_at(c, 0);
    EXPECT_NEAR(e.m / 2.328098015848451e+19, 1.0, 1e-14);
    EXPECT_NEAR(e.h2o / 2.052994585333825e+17, 1.0, 1e-14);
    c.h2o = 4.0e17; // given directly
    EXPECT_EQ(environment_at(c, 0).h2o, 4.0e17);
}

TEST(Environment, DayOfYear)
{
    int d;
    bool leap;
    day_of_year(2013, 1, 1, 0, d, leap);
    EXPECT_EQ(d, 0);
    EXPECT_FALSE(leap);
    day_of_year(2013, 6, 21, 0, d, leap);
    EXPECT_EQ(d, 171);
    day_of_year(2012, 12, 31, 0, d, leap);
    EXPECT_EQ(d, 365);
    EXPECT_TRUE(leap);
    day_of_year(2012, 12, 31, 1, d, leap); // the day advances at midnight
    EXPECT_EQ(d, 0);
    EXPECT_FALSE(leap);
}

// Solar positions of NOAA's solar calculator (its published equations, after
// Meeus), against the section-5 formula: within 0.3 degrees.
double zenith_deg(double lat, double lon, int y, int m, int d, double t)
{
    Conditions c;
    c.latitude = lat;
    c.longitude = lon;
    c.year = y;
    c.month = m;
    c.day = d;
    return deg(std::acos(cos_zenith(c, t)));
}

TEST(Environment, ZenithAgainstPublishedPositions)
{
    // Noon UTC at the equator, longitude 0, on the equinoxes of 2013: the sun
    // is nearly overhead (NOAA: zenith 1.850 and 1.836; the rest is the
    // equation of time).
    EXPECT_NEAR(zenith_deg(0, 0, 2013, 3, 20, 12 * 3600), 1.850, 0.3);
    EXPECT_NEAR(zenith_deg(0, 0, 2013, 9, 22, 12 * 3600), 1.836, 0.3);
    // June solstice 2013 at 45N and 51.5N, noon UTC: NOAA 21.568 and 28.067.
    EXPECT_NEAR(zenith_deg(45, 0, 2013, 6, 21, 12 * 3600), 21.568, 0.3);
    EXPECT_NEAR(zenith_deg(51.5, 0, 2013, 6, 21, 12 * 3600), 28.067, 0.3);
    // At 90W noon comes six hours later: NOAA 21.565 at 18:01:42 UTC.
    EXPECT_NEAR(zenith_deg(45, -90, 2013, 6, 21, 18 * 3600 + 102), 21.565, 0.3);
}

TEST(Environment, PolarNight)
{
    // 80N at the December solstice: at noon the sun is 13.4 degrees below
    // the horizon (NOAA: zenith 103.435); every J is cut all day.
    Conditions c;
    c.latitude = 80;
    c.longitude = 0;
    c.year = 2013;
    c.month = 12;
    c.day = 21;
    Environment e = environment_at(c, 12 * 3600);
    EXPECT_NEAR(deg(e.zenith), 103.435, 0.3);
    EXPECT_TRUE(e.night);
    for (double t = 0; t < 86400; t += 3600) EXPECT_TRUE(environment_at(c, t).night);
}

// cos(zenith) on the days of a run: the day of year (so the declination and
// the equation of time) advances at each midnight UTC, into the next year
// too, and a fixed declination holds on every day while the equation of
// time still follows the date. Values by hand (Python, section-5 formula,
// the day of year counted from the date by hand).
TEST(Environment, EachDayOfARunHasItsOwnSun)
{
    struct Row {
        const char* what;
        double latitude;
        int year, month, day;
        std::optional<double> declination;
        double t;
        double cos_zenith;
    };
    const Row rows[] = {
        {"first day, noon (day 78)", 45, 2013, 3, 20, {}, 12 * 3600.0, 0.7009455860383398},
        {"second day, noon (day 79)", 45, 2013, 3, 20, {}, 86400 + 12 * 3600.0, 0.7058771054687806},
        {"third day, 09:00 (day 80)", 45, 2013, 3, 20, {}, 2 * 86400 + 9 * 3600.0, 0.48731352370778314},
        {"31 December of a leap year (day 365 of 366)", 45, 2012, 12, 30, {}, 86400 + 12 * 3600.0, 0.3724634716953722},
        {"1 January after it (day 0 of 365)", 45, 2012, 12, 30, {}, 2 * 86400 + 12 * 3600.0, 0.37360539932700865},
        {"fixed declination, midnight", 60, 2013, 6, 21, -0.3, 0.0, -0.7335882286768001},
        {"fixed declination, noon", 60, 2013, 6, 21, -0.3, 12 * 3600.0, 0.22173221607610538},
        {"fixed declination, fourth day's noon (day 174)", 60, 2013, 6, 21, -0.3, 3 * 86400 + 12 * 3600.0,
         0.2217223298984765},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Conditions c;
        c.latitude = row.latitude;
        c.longitude = 0;
        c.year = row.year;
        c.month = row.month;
        c.day = row.day;
        c.declination = row.declination;
        const Environment e = environment_at(c, row.t);
        EXPECT_NEAR(e.cos_zenith, row.cos_zenith, 1e-12);
        EXPECT_EQ(e.night, row.cos_zenith <= 0.01);
    }
}

} // namespace
