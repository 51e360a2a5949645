/*
 * Numeric steps for tuning a tolerance: build a logarithmic sweep, bracket where passing stops,
 * then bisect that bracket. A separate selection picks the smallest passing candidate. The
 * functions share no state; callers carry results between them.
 */
#include "workflow/tune_search.hpp"

#include <algorithm>
#include <cmath>

namespace tv::workflow {

std::vector<double> tolerance_sweep(double top)
{
    std::vector<double> sweep;
    // Four points per decade, from 1e-6 * top up to 10^-0.25, about 0.56 * top; top itself is not
    // reached.
    for (int i = 0; i < 24; ++i) sweep.push_back(std::pow(10.0, -6.0 + i / 4.0) * top);
    return sweep;
}

double sweep_top(const std::vector<double>& tolerances)
{
    double largest = 0;
    for (double t : tolerances) largest = std::max(largest, t);
    return largest > 0 ? 1.0 / largest : 1.0;
}

std::optional<std::pair<double, double>> refinement_interval(const std::vector<double>& sweep,
                                                              const std::vector<char>& passed)
{
    std::optional<std::pair<double, double>> interval;
    for (std::size_t i = 0; i < sweep.size() && i < passed.size(); ++i)
        if (passed[i]) {
            // Later passes overwrite earlier ones, so the last pass decides; if it is the final
            // point, no upper bound exists and the result is empty, just as when nothing passed.
            if (i + 1 < sweep.size()) interval = std::make_pair(sweep[i], sweep[i + 1]);
            else interval.reset();
        }
    return interval;
}

std::vector<double> refine(double lo, double hi, int steps, const std::function<bool(double)>& passes)
{
    std::vector<double> tried;
    for (int step = 0; step < steps; ++step) {
        // Geometric midpoint, halving the interval in log scale: 1e-4 and 1e-2 give 1e-3. Both
        // bounds must be positive.
        const double mid = std::sqrt(lo * hi);
        tried.push_back(mid);
        if (passes(mid)) lo = mid;
        else hi = mid;
    }
    return tried;
}

std::size_t choose_smallest(const std::vector<CandidateSize>& candidates)
{
    std::size_t chosen = candidates.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const CandidateSize& c = candidates[i];
        if (!c.pass) continue;
        // Fewest species wins, then fewest reactions; full ties keep the earlier index. A result
        // equal to candidates.size() means none passed.
        if (chosen == candidates.size() || c.species < candidates[chosen].species ||
            (c.species == candidates[chosen].species && c.reactions < candidates[chosen].reactions))
            chosen = i;
    }
    return chosen;
}

} // namespace tv::workflow
