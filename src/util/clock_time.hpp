#pragma once
// Times and errors as a modeller reads them: the time of day as hh:mm (a
// later day marked, as a run that passes midnight has them) and a fraction
// as a percentage.
#include <string>

namespace tv {

// Seconds after 00:00 UTC of the run's date as "hh:mm", rounded to the
// minute; "hh:mm +1d" on the next day and so on. Negative or non-finite
// times are written in seconds ("-60 s").
std::string clock_time(double seconds);

// A length of time in seconds as "h:mm" ("1:00" for 3600 s, "0:10" for 600 s).
std::string duration_hm(double seconds);

// A fraction as a percentage with three significant digits: "6.11 %",
// "0.0945 %", "5 %", "100 %"; whole numbers from 1000 %.
std::string percent(double fraction);

} // namespace tv
