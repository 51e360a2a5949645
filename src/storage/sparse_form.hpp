#pragma once
// The datasets in sparse form, which `sample` writes for a mechanism above
// the batch run's limits: only the non-zeros, so that a file's size follows
// them and not nspec x nreac. No batch run reads these files; `reduce` does.
//
// Each file, little-endian: the 8 bytes `TVSPARSE`, the version (int32, 1),
// the kind (int32: 1 a dataset, 2 the net coefficients), nspec and nreac
// (int32). A dataset then holds the time (s) and the temperature (K)
// (float64), per species a the non-zeros of wki(., a), the nreac rates
// (float64), and per species a the non-zeros of the Jacobian's row a; the
// net coefficients hold per species a its (reaction, coefficient) non-zeros.
// A list of non-zeros is its count (int32) and then count pairs of a 1-based
// index (int32, increasing) and a value (float64), written bit for bit.
#include <string>

#include "storage/reduction_input.hpp"

namespace tv::workflow {

inline constexpr char sparse_magic[] = "TVSPARSE";
inline constexpr int sparse_version = 1;

// Named apart from the batch files, so that nothing takes one for the other:
// `dir` + RATESWIJ_DDDD.sparse, and DELTANU.sparse.
std::string sparse_rates_file_name(int d, const std::string& dir);
inline constexpr char sparse_net_file[] = "DELTANU.sparse";

// The sparse form of a sampled state: the dataset `reduce --sample` would
// hold in memory for it, with its time and temperature.
std::string sampled_state_sparse_form(const box::Chemistry& ch, const ReductionInput& in, const box::State& st);
// RATESWIJ_DDDD.sparse for dataset ds of an nspec x nreac mechanism.
std::string dataset_sparse_form(const SparseDataset& ds, int nspec, int nreac, double time, double temperature);
// DELTANU.sparse from the net coefficients of `in`.
std::string net_coefficients_sparse_form(const ReductionInput& in);

// Reads a RATESWIJ_DDDD.sparse as dataset (c, d) of `in`. A file that is not
// of this form, has other counts than the mechanism, is cut short or holds
// an index out of order is a file-layer failure naming the file and what is
// wrong; every count is checked against the bytes left before anything is
// allocated for it.
void read_dataset_sparse_form(const std::string& path, int c, int d, ReductionInput& in);
// Reads a DELTANU.sparse into the net coefficients of `in`, with the same
// checks.
void read_net_coefficients_sparse_form(const std::string& path, ReductionInput& in);

} // namespace tv::workflow
