#pragma once
// The commands on a project file, each in its file of this folder, and
// what check takes from a project.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/options.hpp"
#include "kinetics/check_kpp.hpp"

namespace tv::workflow {

// Each returns the exit status: 0 done, 1 a case failed (the others are
// written), 2 a bad project or mechanism (findings on standard error). A
// file that cannot be read or written is a file-layer failure (thrown).
int simulate_command(const SimulateOptions& o);
int sample_command(const SampleOptions& o);
// reduce: 0 done, 1 the reduction failed (a dataset's coefficients fail
// their checks, or nothing is kept), 2 as above, and for samples missing,
// failed or made from other inputs.
int reduce_command(const ReduceOptions& o);
// validate: `skeletal` holds the skeletal files; 0 when every error is
// within its limit, 1 when one is not (or a detailed case fails). Each
// case's results are written as they arrive and dropped, so that memory
// does not grow with the members.
int validate_command(const ValidateOptions& o);
// tune: 0 with the chosen mechanism written (with --species N also when it
// is over the limits), 1 when no tolerance passes.
int tune_command(const TuneOptions& o);

// The conditions of case `case_name` of a project (the only case when the
// name is empty) at `time` (default: the case's start) for the check of a
// mechanism, with the project's definitions. False, with the findings on
// standard error, when the project or the case is unusable.
bool case_conditions(const std::string& project, const std::string& case_name, std::optional<double> time,
                     kin::KppCheckOptions& opt);

// `check PROJECT.toml`: the project, its mechanism and definitions read and
// checked together; findings and the summary on out; 0, or 1 with an error.
int check_project(const std::string& path, std::FILE* out);

} // namespace tv::workflow
