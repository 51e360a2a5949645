#pragma once
// What reduce and tune write about a reduction: the settings from the
// project, the skeletal mechanism, decisions.csv and coefficients.csv.
#include <optional>
#include <string>
#include <vector>

#include "skeletal/skeletal_kpp.hpp"
#include "search/reduce.hpp"
#include "simulation/simulation.hpp"

namespace tv::workflow {

// The project's targets (and `keep`, as targets of tolerance 1.0) on the
// batch species, with a tolerance and a method ("drg", "drgep",
// "jac-drgep") given on the command line in place of the project's. False,
// with the message on standard error, when they cannot be used.
bool reduction_settings(const LoadedProject& lp, const ReductionInput& in, std::optional<double> tolerance,
                        const std::string& method, ReduceSettings& s);

// The skeletal mechanism of kept sets, in the form of the input; `then`
// says in its header what followed the reduction.
skeletal::SkeletalResult skeletal_of(const LoadedProject& lp, const ReductionInput& in, const ReduceSettings& s,
                                     const ReduceResult& r, const std::string& then = "");

// Per batch species, 1 where the skeletal mechanism of these sets declares
// it: the kept species and those its kept rates read as variables. What
// every count of a skeletal mechanism's species counts.
Vec1<int> declared_batch_species(const LoadedProject& lp, const ReductionInput& in, const ReduceResult& r);

// decisions.csv: every species and reaction, kept or removed and why; the
// warnings that matter to a modeller are added to `warnings`. reasons: per
// species (0-based), a reason that replaces the reduction's where not empty;
// reaction_reasons: the same per reaction.
std::string decisions_csv(const LoadedProject& lp, const ReductionInput& in, const ReduceSettings& s,
                          const ReduceResult& r, const skeletal::SkeletalResult& sk, std::vector<std::string>& warnings,
                          const std::vector<std::string>& reasons = {},
                          const std::vector<std::string>& reaction_reasons = {});
// coefficients.csv: every target, case, dataset and species.
std::string coefficients_csv(const LoadedProject& lp, const ReductionInput& in, const ReduceSettings& s,
                             const ReduceResult& r);

} // namespace tv::workflow
