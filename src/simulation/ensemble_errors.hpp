#pragma once
// The errors of an ensemble's members, over the training members (whose
// datasets the reduction saw) and over the held-out ones apart.
#include <string>
#include <vector>

#include "project/project.hpp"
#include "simulation/validate.hpp"

namespace tv::workflow {

struct WorstError {
    bool any = false;            // members of the kind
    double error = 0, limit = 0; // the worst error and its own limit
    std::string species, case_name;
    bool pass = true; // every error of the kind within its limit
};

// The worst over training members (first) and held-out members (second).
std::pair<WorstError, WorstError> worst_by_membership(const std::vector<SpeciesError>& errors,
                                                      const project::Project& p);

// The lines validate and tune print for a project with held-out members:
// "training members: worst error 1.2 % (O3 in member_0003), within the limits"
// and the same for "held-out members"; empty without held-out members.
std::string membership_summary(const std::vector<SpeciesError>& errors, const project::Project& p);

// Whether the project's cases are an ensemble's drawn members.
bool drawn_members(const project::Project& p);

// members.csv of validate and tune for a project with an ensemble: each
// member, whether it is held out, the values drawn for it and its worst
// error: where in the ranges the worst members lie.
// member,set,<range>...,worst_error,worst_species,pass
// Empty when the cases are no ensemble's drawn members.
std::string members_csv(const std::vector<SpeciesError>& errors, const project::Project& p);

} // namespace tv::workflow
