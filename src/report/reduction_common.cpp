/*
 * Looks up a reduction's targets and tolerances, held as two parallel vectors, and derives counts
 * and close calls from its coefficient curves. Lookups go through target_index, so the first entry
 * of a name is the one used. Targets and tolerances must be complete before the curves are
 * evaluated, and the kept flags before the close calls are gathered; sorting those calls comes
 * last.
 */
#include "report/reduction_common.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "report/csv_reader.hpp"

namespace tv::report {

std::size_t target_index(const Reduction& r, const std::string& name)
{
    for (std::size_t i = 0; i < r.targets.size(); ++i)
        if (r.targets[i] == name) return i;
    return r.targets.size();
}

std::size_t add_target(Reduction& r, const std::string& name)
{
    const std::size_t i = target_index(r, name);
    if (i == r.targets.size()) {
        r.targets.push_back(name);
        // Both vectors grow together, so an index into one fits the other; NaN marks a tolerance
        // not yet known.
        r.tolerances.push_back(nan);
    }
    return i;
}

double tolerance_of(const Reduction& r, const std::string& target)
{
    const std::size_t i = target_index(r, target);
    return i < r.tolerances.size() ? r.tolerances[i] : nan;
}

void count_per_dataset(Reduction& r)
{
    // The map gives each case and dataset its index in per_dataset, and any is read with the same
    // index, so per_dataset must be empty on entry.
    std::map<std::pair<std::string, int>, std::size_t> at;
    std::vector<std::set<std::string>> any;
    for (const CoefficientCurve& c : r.curves) {
        const double tol = tolerance_of(r, c.target);
        if (!std::isfinite(tol)) continue;
        auto [it, added] = at.try_emplace({c.case_name, c.dataset}, r.per_dataset.size());
        if (added) {
            r.per_dataset.push_back({c.case_name, c.dataset, std::vector<int>(r.targets.size(), 0), 0});
            any.emplace_back();
        }
        DatasetCount& d = r.per_dataset[it->second];
        const std::size_t t = target_index(r, c.target);
        for (const SpeciesCoefficient& v : c.values)
            if (v.coefficient > tol) {
                if (t < d.per_target.size()) ++d.per_target[t];
                // A set, so that a species above the tolerance for two targets counts once in
                // any_target.
                any[it->second].insert(v.species);
            }
    }
    for (std::size_t i = 0; i < r.per_dataset.size(); ++i)
        r.per_dataset[i].any_target = static_cast<int>(any[i].size());
}

void sort_largest_first(CoefficientCurve& c)
{
    std::stable_sort(c.values.begin(), c.values.end(), [](const SpeciesCoefficient& a, const SpeciesCoefficient& b) {
        return a.coefficient > b.coefficient;
    });
}

void close_calls_from_curves(Reduction& r)
{
    std::map<std::string, CloseCall> best;
    const std::set<std::string> targets(r.targets.begin(), r.targets.end());
    std::set<std::string> kept;
    for (const CoefficientCurve& c : r.curves) {
        const double tol = tolerance_of(r, c.target);
        // Written this way round, the test turns away NaN as well as zero, which could not divide
        // the coefficient below.
        if (!(tol > 0)) continue;
        for (const SpeciesCoefficient& v : c.values) {
            if (targets.count(v.species)) continue;
            // One curve that marks a species as kept is enough to list it among the kept.
            if (v.kept) kept.insert(v.species);
            const double m = v.coefficient / tol;
            auto it = best.find(v.species);
            if (it == best.end() || m > it->second.margin)
                best[v.species] = {v.species, v.coefficient, tol, m, c.target, c.case_name, c.dataset};
        }
    }
    for (auto& [name, cc] : best) (kept.count(name) ? r.closest_kept : r.closest_removed).push_back(cc);
}

void sort_close_calls(Reduction& r)
{
    // Removed species run from the largest margin down and kept ones from the smallest up, so the
    // closest calls lead both lists.
    std::sort(r.closest_removed.begin(), r.closest_removed.end(),
              [](const CloseCall& a, const CloseCall& b) { return a.margin > b.margin; });
    std::sort(r.closest_kept.begin(), r.closest_kept.end(),
              [](const CloseCall& a, const CloseCall& b) { return a.margin < b.margin; });
}

} // namespace tv::report
