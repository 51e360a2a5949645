#pragma once
// How far a skeletal mechanism's concentrations stray from the detailed
// mechanism's under the same cases, species by species and case by case.
#include <string>
#include <vector>

#include "boxmodel/box_model.hpp"
#include "simulation/simulation.hpp"

namespace tv::workflow {

// The error of one time series against the detailed one: the largest over
// the outputs of |skel - det| / max(|det|, 0.01 max |det|). A detailed series
// that is 0 throughout gives 0 when the skeletal one is too, else 1.
// worst: the output at which the largest occurs.
double series_error(const std::vector<double>& detailed, const std::vector<double>& skeletal, std::size_t& worst);

struct SpeciesError {
    std::string species, case_name;
    double error = 0;
    double time = 0; // of the worst output
    double limit = 0;
    bool removed = false; // the skeletal mechanism does not have the species: error 1
    bool pass() const { return error <= limit; }
};

// What the errors of one case need of the detailed run, so that a case's
// result can go once it is written: the validation species' values (in
// validation.species order; empty for one the mechanism lacks) and the
// times, from the end of validation.skip on, and the count of outputs.
struct DetailedSeries {
    std::size_t outputs = 0, first = 0; // first: the first output after the skip
    std::vector<double> time;           // of outputs first...
    std::vector<std::vector<double>> species;
};
DetailedSeries detailed_series(const LoadedProject& detailed, std::size_t case_index, const box::CaseResult& r);

// The errors of one case, one per validation species in their order.
std::vector<SpeciesError> case_errors(const LoadedProject& detailed, std::size_t case_index, const DetailedSeries& det,
                                      const LoadedProject& skeletal, const box::CaseResult& skel);

// Every validation species in every case, species by species, each in case
// order. The results are the cases' results of each mechanism, in the
// project's case order.
std::vector<SpeciesError> validation_errors(const LoadedProject& detailed, const std::vector<box::CaseResult>& det,
                                            const LoadedProject& skeletal, const std::vector<box::CaseResult>& skel);
// The same from each case's errors (case_errors), in case order.
std::vector<SpeciesError> species_by_species(const std::vector<std::vector<SpeciesError>>& per_case);

// The table printed on standard output: species by case, errors in % at the
// time of day (hh:mm), the worst marked; a last line says when the errors
// leave out the first `skip` seconds of each case.
std::string validation_table(const std::vector<SpeciesError>& errors, const std::vector<std::string>& case_names,
                             double skip);
// The same table for an ensemble's members, turned: a row per member and a
// column per validation species, since members far outnumber the species.
// Above `shown` members, only the `shown` of the largest worst errors
// (largest first) and a line that points to members.csv for the rest.
std::string member_table(const std::vector<SpeciesError>& errors, const std::vector<std::string>& member_names,
                         double skip, std::size_t shown = 10);
// validation.csv: species,case,error,time_s,pass
std::string validation_csv(const std::vector<SpeciesError>& errors);

// Why the skeletal files given do not make the project's split mechanism
// (which files are missing, the order to give them in), or empty.
std::string missing_split_files(const project::Project& p, const std::vector<std::string>& given, bool unreadable);

// Every case of a project simulated on `threads` threads, in case order.
std::vector<box::CaseResult> simulate_all(const LoadedProject& lp, int threads);

} // namespace tv::workflow
