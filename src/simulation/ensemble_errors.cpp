/*
 * Sorts species errors by whether their case is a training or a held-out one and reports them as
 * summary lines and as a CSV table. An error knows its case by name alone, so both reports join
 * errors to the project's cases through a map keyed by that name; two cases of one name would
 * share an entry. The summary keeps one worst error per kind, while the table makes its own pass,
 * as it needs one per case. Either report is an empty string when the project has nothing of its
 * sort to show.
 */
#include "simulation/ensemble_errors.hpp"

#include <algorithm>
#include <map>

#include "project/ensemble.hpp"
#include "util/clock_time.hpp"
#include "util/number_format.hpp"

namespace tv::workflow {

std::pair<WorstError, WorstError> worst_by_membership(const std::vector<SpeciesError>& errors,
                                                      const project::Project& p)
{
    std::map<std::string, bool> held;
    for (const project::CaseSpec& c : p.cases) held[c.name] = c.holdout;
    std::pair<WorstError, WorstError> w;
    for (const SpeciesError& e : errors) {
        // A name the project does not have is inserted here as false, so its errors count as
        // training.
        WorstError& x = held[e.case_name] ? w.second : w.first;
        // The first error enters whatever its value; after that only a larger one does, so of 0.5,
        // 0.8 and 0.8 the second is kept.
        if (!x.any || e.error > x.error) {
            x.error = e.error;
            x.limit = e.limit;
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
    for (const auto& [what, w] :
         {std::pair<const char*, const WorstError&>{"training", training}, {"held-out", held}}) {
        if (!w.any) continue;
        s += std::string(what) + " members: worst error " + percent_beside(w.error, w.limit) + " (" + w.species +
             " in " + w.case_name + "), " + (w.pass ? "within the limits" : "above a limit") + "\n";
    }
    return s;
}

bool drawn_members(const project::Project& p)
{
    return std::any_of(p.cases.begin(), p.cases.end(),
                       [](const project::CaseSpec& c) { return c.holdout || !c.ensemble_values.empty(); });
}

std::string members_csv(const std::vector<SpeciesError>& errors, const project::Project& p)
{
    if (!drawn_members(p)) return "";
    std::string s = "member,set";
    // The first case names the value columns, while each row prints its own case's values: they
    // line up only if the cases share keys and order.
    for (const auto& [key, v] : p.cases.front().ensemble_values) s += "," + key;
    s += ",worst_error,worst_species,pass\n";
    // Each member's worst error and whether all pass, in one pass over the
    // errors (there are members x species of them).
    struct Worst {
        const SpeciesError* worst = nullptr;
        bool pass = true;
    };
    std::map<std::string, Worst> of;
    for (const SpeciesError& e : errors) {
        Worst& w = of[e.case_name];
        if (w.worst == nullptr || e.error > w.worst->error) w.worst = &e;
        w.pass = w.pass && e.pass();
    }
    for (const project::CaseSpec& c : p.cases) {
        const Worst& w = of[c.name];
        const SpeciesError* worst = w.worst;
        const bool pass = w.pass;
        s += c.name + (c.holdout ? ",held-out" : ",training");
        for (const auto& [key, v] : c.ensemble_values) s += "," + shortest(v);
        // Without errors the two cells stay empty, which keeps the row's column count.
        s += worst ? "," + shortest(worst->error) + "," + worst->species : std::string(",,");
        s += pass ? ",1\n" : ",0\n";
    }
    return s;
}

} // namespace tv::workflow
