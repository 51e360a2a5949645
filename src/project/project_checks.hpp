#pragma once
// The checks of a merged case and of [validation] that need more than one
// key: a run that ends after it starts and is not too long, samples within
// it, a species held in one way only, the water given once, air that can
// be. A value of [defaults] that is wrong for several cases is named once
// (the findings are tidied); one wrong for a case's own keys names the case.
#include "project/case_series.hpp"
#include "project/findings.hpp"
#include "project/project.hpp"
#include "project/project_toml.hpp"

namespace tv::project {

// The run of case cs (settings c over the defaults d): an end, after the
// start, at most max_run_days long, the samples within it. `column` is
// that of its [[case]] header.
void check_run(const Settings& d, const Settings& c, const CaseSpec& cs, int column, Findings& out);
// A species in both [initial] and [constant], an H2O value where the table
// gives the water already, a background that dilution never mixes in.
void check_species_values(const Settings& d, const Settings& c, const CaseSpec& cs, Findings& out);
// Values that are valid numbers but most likely a slip of unit, as
// warnings; and air that cannot be, as an error. The same of the series
// of the air (read into cs, their rows in `series`), at their rows.
void check_air(const Settings& d, const Settings& c, const CaseSpec& cs, const AirSeries& series, Findings& out);
// A skip that leaves no output of a case, an error limit that any
// mechanism passes, a limit for a species not validated.
void check_validation(const ValidationTable& v, const Project& p, Findings& out);

} // namespace tv::project
