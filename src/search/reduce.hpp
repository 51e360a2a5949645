#pragma once
// The in-process reduction: the batch run's kernels on every sparse dataset,
// the union of the sets, the reactions whose species are all kept, and the
// record of why each species and reaction was kept or removed.
#include <string>
#include <vector>

#include "model/run_model.hpp"
#include "storage/reduction_input.hpp"

namespace tv::workflow {

struct ReduceTarget {
    int species = 0; // batch species, 1-based
    double tolerance = 0;
    bool keep = false; // a species of `keep`: a target of its own with tolerance 1.0
};

struct ReduceSettings {
    ReductionMethod method = ReductionMethod::drgep;
    std::vector<ReduceTarget> targets;
};

// Where a species came closest to its targets' tolerances: the largest
// margin (coefficient over tolerance) of any target, case and dataset; with
// one tolerance for all targets, the largest coefficient.
struct BestCoefficient {
    double coefficient = -1; // -1: no target reaches it anywhere
    double margin = -1;
    int target = 0; // index into the settings' targets
    int case_no = 0, set_no = 0;
};

struct ReduceResult {
    Vec1<int> kept_species;   // nspec, 0/1
    Vec1<int> kept_reactions; // nreac, 0/1
    Vec1<char> selected;      // chosen by some target in some dataset (or a target), before the drop
    Vec1<BestCoefficient> best;
    // The coefficient of every species for every target in every dataset:
    // coefficients[(d * ntargets + t) * nspec + (s - 1)].
    std::vector<double> coefficients;
    std::string error; // a dataset whose coefficients fail their checks
};

// Reduces every dataset, on `threads` threads. For DRG the coefficient of a
// species is the largest, over paths from the target, of the smallest DRG
// coefficient along the path; for DRGEP and JAC-DRGEP its path coefficient.
ReduceResult reduce_datasets(const ReductionInput& in, const ReduceSettings& s, int threads);

// The kept sets at other tolerances from coefficients already computed (the
// settings' targets in the same order): a species enters a target's set
// where its coefficient is above the tolerance, which is what the search
// selects. The result carries no coefficients.
ReduceResult select_at(const ReductionInput& in, const ReduceSettings& s, const ReduceResult& computed);

} // namespace tv::workflow
