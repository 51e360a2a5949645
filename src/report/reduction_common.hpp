#pragma once
// What both reduction readers (the batch log's and a workflow folder's)
// share: looking up a target, and the counts and close calls the curves give.
#include <cstddef>
#include <string>

#include "report/report.hpp"

namespace tv::report {

// The index of a target in r.targets; r.targets.size() when it is none.
std::size_t target_index(const Reduction& r, const std::string& name);

// The index of a target, added with no tolerance when it is not yet one.
std::size_t add_target(Reduction& r, const std::string& name);

// A target's tolerance; NaN when not recorded.
double tolerance_of(const Reduction& r, const std::string& target);

// Species kept per dataset, from the coefficients above each target's tolerance.
void count_per_dataset(Reduction& r);

// The curve's species, the largest coefficient first (ties in the order read).
void sort_largest_first(CoefficientCurve& c);

// The closest calls from the curves: each species' largest margin over
// every target and dataset (targets themselves left out).
void close_calls_from_curves(Reduction& r);

void sort_close_calls(Reduction& r);

} // namespace tv::report
