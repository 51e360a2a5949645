#pragma once
// The search of tune, apart from the reductions and simulations it drives:
// the sweep of tolerance factors, the interval the refinement narrows, and
// the choice among the mechanisms found. Plain values in and out, so that a
// stage can be added to the search without touching these.
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tv::workflow {

// The geometric sweep: four values a decade, 24 of them, from 1e-6 * top to
// below top.
std::vector<double> tolerance_sweep(double top);

// The top of the sweep for targets with their own tolerances, scaled
// together by the factor: where the largest of them would reach 1, so that
// it sweeps the range a single tolerance sweeps (1 without tolerances).
double sweep_top(const std::vector<double>& tolerances);

// Where the refinement starts: the largest value of the sweep whose
// mechanism passes and the sweep's next value, which fails. None when no
// value passes or the last one does. passed[i] belongs to sweep[i].
std::optional<std::pair<double, double>> refinement_interval(const std::vector<double>& sweep,
                                                              const std::vector<char>& passed);

// Halves [lo, hi] in log space `steps` times: a passing midpoint moves the
// lower end up to it, a failing one the upper end down. passes(value) tries
// a value; the values tried, in order.
std::vector<double> refine(double lo, double hi, int steps, const std::function<bool(double)>& passes);

// What the choice needs to know of one distinct skeletal mechanism.
struct CandidateSize {
    int species = 0, reactions = 0;
    bool pass = false;
};

// The smallest passing mechanism: fewest species, then fewest reactions; of
// equal ones the first. candidates.size() when none passes.
std::size_t choose_smallest(const std::vector<CandidateSize>& candidates);

} // namespace tv::workflow
