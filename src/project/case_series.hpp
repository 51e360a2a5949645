#pragma once
// The series a case's keys name in CSV files (emission factors, observed
// temperature, pressure, water, j_factor and species), read once the case
// is merged: each must cover the case's run.
#include "project/findings.hpp"
#include "project/project.hpp"
#include "project/project_toml.hpp"

namespace tv::project {

// Where the rows of a series of the air stand, for findings at a row.
struct SeriesRows {
    std::string file, key_path; // file empty: no series
    std::vector<int> lines;     // of each row of the series, in its order
    bool own = false;           // written in the case: findings name it
};

// The series of the air that a case reads, those that gave no error.
struct AirSeries {
    SeriesRows temperature, pressure, relative_humidity, h2o;
    bool failed = false; // one had an error: the air is not checked further
};

// Reads the emission factors and the [constrain] series of the merged case
// cs (of settings c over the defaults d) into it; findings in a CSV file
// name that file and its line. A file that cannot be read is a
// tv::FileError.
AirSeries read_case_series(const Settings& d, const Settings& c, CaseSpec& cs, Findings& out);

} // namespace tv::project
