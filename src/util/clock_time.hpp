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

// An error limit as a percentage: three significant digits, or as many as
// it needs to be shown as given ("5 %", "2.5 %", "5.125 %").
std::string percent_limit(double limit);

// An error shown beside its limit: `digits` significant digits, more where
// fewer would round it onto the limit or across it, so that an error within
// its limit never reads as equal to or above the limit as percent_limit
// shows it, nor one above as equal or below ("4.998 %" beside "5 %").
std::string percent_beside(double fraction, double limit, int digits = 3);

// The same for an error written as a fraction ("0.0499" beside "0.05").
std::string value_limit(double limit);
std::string value_beside(double v, double limit, int digits = 3);

} // namespace tv
