#pragma once
#include <string>

namespace tv::batch {

// The local date (yyyymmdd), time (hhmmss.sss) and zone offset from UTC
// (+hhmm); a field the platform cannot supply is left blank.
void datetime(std::string& date, std::string& time, std::string& zone);

} // namespace tv::batch
