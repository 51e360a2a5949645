#pragma once
// The environment of a case: number densities, water, the
// solar zenith angle, from a case's conditions at a time.
#include <optional>
#include <utility>
#include <vector>

namespace tv::kin {

// A quantity given at ascending times, linear between them and held at the
// first and last value outside (the project reader makes sure a series
// covers its run).
struct Series {
    std::vector<double> time, value;
};
double series_at(const Series& s, double t);

// A case's conditions (the project's [defaults] and [[case]] keys). The
// defaults are `tamvoro check`'s standard condition.
struct Conditions {
    double temperature = 298.0;           // K
    double pressure = 1013.25;            // hPa
    double relative_humidity = 50.0;      // %, used when h2o is not given
    std::optional<double> h2o;            // molecule cm-3
    double latitude = 45.0;               // degrees north
    double longitude = 0.0;               // degrees east
    int year = 2013, month = 6, day = 21; // the date of t = 0 (UTC)
    std::optional<double> declination;    // radians; computed when absent
    // Fixed photolysis rates (index in the definitions in use, value s-1):
    // when set, every other J is 0 and no night cut applies.
    bool fixed_j = false;
    std::vector<std::pair<int, double>> j_values;
    double j_factor = 1.0;
    // Observed series that replace the values above over the run (empty:
    // not constrained). Water: h2o_series, else relative_humidity_series,
    // else h2o or relative_humidity.
    Series temperature_series, pressure_series, relative_humidity_series, h2o_series, j_factor_series;
};

// Whether the temperature, pressure or water follow a series: then the rate
// constants that read them vary within the case.
bool air_varies(const Conditions& c);

struct Environment {
    double time = 0;                       // s after 00:00 UTC of the date
    double temperature = 0;                // K
    double pressure = 0;                   // hPa
    double m = 0, o2 = 0, n2 = 0, h2o = 0; // molecule cm-3
    double cos_zenith = 0;
    double zenith = 0;   // radians
    bool night = false;  // cos_zenith <= 0.01: every J is 0
    double j_factor = 1; // what every J is multiplied by
};

constexpr double avogadro = 6.02214129e23;
constexpr double gas_constant = 8.3144621;
constexpr double night_cos_zenith = 0.01;

// M in molecule cm-3 from p (hPa) and T (K).
double number_density(double pressure_hpa, double temperature);
// Water from relative humidity (%), as water's share of all molecules times M.
double water_from_rh(double rh, double temperature, double pressure_hpa, double m);
// Day of the year (1 January = 0) and whether the year is a leap year, for the
// date `days` days after year-month-day.
void day_of_year(int year, int month, int day, long long days, int& doy, bool& leap);
// cos of the solar zenith angle at t seconds after 00:00 UTC of the date.
double cos_zenith(const Conditions& c, double t);
// cos of the solar zenith angle at the solar noon of t's day (UTC).
double noon_cos_zenith(const Conditions& c, double t);

Environment environment_at(const Conditions& c, double t);
// M at t, as environment_at gives it.
double number_density_at(const Conditions& c, double t);

} // namespace tv::kin
