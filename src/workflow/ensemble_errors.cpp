/*
 * Splits validation errors by whether their case is held out, keeps the worst of each side and
 * words both as text lines. membership_summary takes the two from worst_by_membership and gives
 * nothing for a project without held-out cases.
 */
#include "workflow/ensemble_errors.hpp"

#include <map>

#include "project/ensemble.hpp"
#include "util/clock_time.hpp"

namespace tv::workflow {

std::pair<WorstError, WorstError> worst_by_membership(const std::vector<SpeciesError>& errors,
                                                      const project::Project& p)
{
    std::map<std::string, bool> held;
    for (const project::CaseSpec& c : p.cases) held[c.name] = c.holdout;
    std::pair<WorstError, WorstError> w;
    for (const SpeciesError& e : errors) {
        // A case name the project lacks is added to the map as false, and so counts as training.
        WorstError& x = held[e.case_name] ? w.second : w.first;
        // The first error is taken whatever its size, so an error of 0 still names its species and
        // case; a tie keeps the earlier one.
        if (!x.any || e.error > x.error) {
            x.error = e.error;
            x.species = e.species;
            x.case_name = e.case_name;
        }
        x.any = true;
        x.pass = x.pass && e.pass();
    }
    return w;
}

std::string membership_summary(const std::vector<SpeciesError>& errors, const project::Project& p)
{
    if (!project::has_holdout(p)) return "";
    const auto [training, held] = worst_by_membership(errors, p);
    std::string s;
    for (const auto& [what, w] : {std::pair<const char*, const WorstError&>{"training", training}, {"held-out", held}}) {
        if (!w.any) continue;
        s += std::string(what) + " members: worst error " + percent(w.error) + " (" + w.species + " in " + w.case_name +
             "), " + (w.pass ? "within the limits" : "above a limit") + "\n";
    }
    return s;
}

} // namespace tv::workflow
