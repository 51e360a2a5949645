#pragma once
// What sample, reduce, validate and tune refuse about a project, found
// before any work: what the batch format cannot hold, and what check
// reports of a project meant for them.
#include <cstdio>

#include "project/project.hpp"
#include "simulation/simulation.hpp"
#include "util/diagnostic.hpp"

namespace tv::workflow {

// What the batch format cannot hold.
void sampling_findings(const project::Project& p, Diagnostics& ds);
// The same, printed on err; false with an error.
bool check_sampling(const project::Project& p, std::FILE* err);
// What sample, reduce, validate and tune would refuse about the project,
// for check: once it samples or names targets, the project is meant for
// them, and a slip there should show before the first long run.
void workflow_findings(const LoadedProject& lp, Diagnostics& ds);

} // namespace tv::workflow
