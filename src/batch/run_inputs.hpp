#pragma once
// The run's two small text inputs: the KPP species list and the target file.
#include <string>

#include "model/run_model.hpp"
#include "util/log.hpp"

namespace tv::batch {

// Reads the KPP species list from dir + name into cspec_kpp (names without
// leading or trailing blanks, cut at 500 characters); stops the run on a
// count that differs from nspec.
void parse_spec_kpp(Log& log, int nspec, const std::string& dir, const std::string& name, Vec1<std::string>& cspec_kpp);

// Reads the target file, writing one line per target. A target index outside
// 1..nspec, more than 99 cases or more than 9999 datasets stop the run.
void read_targets(Log& log, const std::string& path, const Vec1<std::string>& cspec_kpp, TargetList& t, RunCounts& rc);

} // namespace tv::batch
