#pragma once
// One dataset's rate arrays, read from its binary rate file.
#include <string>

#include "model/run_model.hpp"
#include "util/log.hpp"

namespace tv::batch {

// The file name of dataset d: dir + stem + "_" + d in four digits + ".dat".
std::string rates_file_name(int d, const std::string& dir, const std::string& stem);

// The folder of case c: "input/rates/output_" + two digits + "/".
std::string case_dir(int c);

// Reads dataset d; the file's counts must equal nspec and nreac, otherwise
// the mismatch line is written and the run stops, before any array is touched.
void read_rates(Log& log, int d, const std::string& dir, const std::string& stem, int nspec, int nreac, Rates& r);

} // namespace tv::batch
