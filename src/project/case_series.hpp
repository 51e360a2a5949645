#pragma once
// The series a case's keys name in CSV files (emission factors, observed
// temperature, pressure, water, j_factor and species), read once the case
// is merged: each must cover the case's run.
#include "project/findings.hpp"
#include "project/project.hpp"
#include "project/project_toml.hpp"

namespace tv::project {

// Reads the emission factors and the [constrain] series of the merged case
// cs (of settings c over the defaults d) into it; findings in a CSV file
// name that file and its line. A file that cannot be read is a
// tv::FileError.
void read_case_series(const Settings& d, const Settings& c, CaseSpec& cs, Findings& out);

} // namespace tv::project
