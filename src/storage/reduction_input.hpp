#pragma once
// What the in-process reduction works on: the batch species (the variable
// species, in the order that numbers every dataset), which species each
// reaction involves, the net coefficients, and every dataset held as its
// non-zeros, so that memory follows the non-zeros and not nspec x nreac.
#include <string>
#include <vector>

#include "boxmodel/box_model.hpp"
#include "kpp/kpp_mechanism.hpp"
#include "reduction/sparse_kernels.hpp"
#include "util/vec1.hpp"

namespace tv::workflow {

struct SparseDataset {
    int case_no = 0, set_no = 0; // 1-based, as the batch run numbers them
    Vec1<SparseRow> wki;         // per species a: (k, wki(k, a)), the non-zeros as read
    Vec1<double> rate;           // per reaction
    Vec1<SparseRow> jac;         // per species a: (b, jijw(a, b)), non-zeros
};

struct ReductionInput {
    int nspec = 0, nreac = 0;
    Vec1<std::string> names;               // batch species, 1..nspec
    Vec1<int> mech_index;                  // batch species -> mechanism species (0-based)
    Vec1<std::vector<int>> species_of;     // reaction k: the batch species it involves (both sides)
    Vec1<SparseRow> reactions_of;          // species a: (k, deltanu(a, k)) where not exactly 0
    Vec1<std::vector<int>> net_species_of; // reaction k: the species of those entries
    std::vector<SparseDataset> datasets;   // case by case, dataset by dataset
};

// The mechanism's part: names, the species of each reaction, and the net
// coefficients from the mechanism itself.
ReductionInput reduction_input(const kpp::KppMechanism& m, const box::Chemistry& ch);

// Replaces the net coefficients by those of a DELTANU.dat (one record of
// nspec x nreac reals), as the batch run uses them. A file that does not fit
// is a file-layer failure naming it.
void read_net_coefficients(const std::string& path, ReductionInput& in);

// Sets net_species_of from reactions_of.
void set_net_species(ReductionInput& in);

// Reads RATESWIJ file `path` as dataset (c, d), block by block, keeping the
// non-zeros. Counts that differ from the mechanism's, or a record cut short,
// are file-layer failures naming the file.
void read_sparse_dataset(const std::string& path, int c, int d, ReductionInput& in);

// The dataset of a sampled state, as a rate file would give it (rates and
// wki in ppb s-1, the Jacobian with every chemical row).
SparseDataset dataset_of_state(const box::Chemistry& ch, const ReductionInput& in, const box::State& st, int c, int d);

} // namespace tv::workflow
