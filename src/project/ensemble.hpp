#pragma once
// A project's [ensemble]: members drawn by a Latin hypercube over ranges of
// a base case's conditions and initial values, some held out of the
// datasets to show how the skeletal mechanism does on conditions it was
// not reduced on.
#include <cstdint>
#include <string>
#include <vector>

#include "project/project.hpp"
#include "util/diagnostic.hpp"

namespace tv::project {

constexpr long max_ensemble_members = 100000;

// One range of the ensemble: a condition (`temperature`) or a species' scale
// factor of its initial value (`initial.NO2`) or of its emission
// (`emissions.C5H8`), species set.
struct EnsembleRange {
    std::string key;     // "temperature", "relative_humidity", "latitude", "day_of_year", "j_factor", "initial",
                         // "emissions"
    std::string species; // for "initial" and "emissions"
    double low = 0, high = 0;
    bool log = false;
    KeyPlace place; // path "ensemble.initial.NO2"
};

struct EnsembleSpec {
    int line = 0; // of the [ensemble] header
    long members = 0;
    std::uint64_t seed = 0;
    double holdout = 0;
    std::string base; // a case's name; empty: [defaults]
    KeyPlace base_key;
    std::vector<EnsembleRange> ranges; // conditions in a fixed order, then species by name
};

// The members of the ensemble made from `base`: member_0001 on, each with
// the base's settings and the drawn values; round(holdout * members) of
// them (never all) marked as held out. A range of a species that has no
// initial value (or emission) in the base is an error in diags.
std::vector<CaseSpec> ensemble_members(const EnsembleSpec& e, const CaseSpec& base, const std::string& file,
                                       Diagnostics& diags);

// Whether any case is a held-out member.
bool has_holdout(const Project& p);
// The project with its held-out members taken out: what the datasets are
// sampled from.
void keep_training_cases(Project& p);

} // namespace tv::project
