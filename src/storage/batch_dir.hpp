#pragma once
// The batch working directory that `sample` writes: the mechanism in the
// batch run's label form, the targets, and per case the species order, the
// net coefficients and one rate file per sample, so that the batch run takes
// the directory as it stands.
#include <string>
#include <vector>

#include "boxmodel/box_model.hpp"
#include "kpp/kpp_mechanism.hpp"
#include "project/project.hpp"
#include "util/diagnostic.hpp"

namespace tv::workflow {

// The batch run's species: the variable species of the mechanism, in its
// order (fixed species are not in its tables; they stay in the equations).
struct BatchSpecies {
    std::vector<int> mech_index;  // batch species j (0-based) -> mechanism species
    std::vector<int> batch_index; // mechanism species -> batch species, or -1
};
BatchSpecies batch_species(const kpp::KppMechanism& m);

// input/SPECIES.spc: a first line naming the fixed species, then one
// `NAME = IGNORE ;` line per batch species.
std::string species_file_text(const kpp::KppMechanism& m, const BatchSpecies& b);
// input/REACTIONS.eqn: every reaction on one line, `{tag} lhs = rhs : rate ;`,
// coefficients apart from their species.
std::string equations_file_text(const kpp::KppMechanism& m);
// The label of reaction i: `{12.}` for a numeric tag (or the reaction's
// number when it has none), `{tag}` otherwise.
std::string batch_label(const kpp::KppReaction& r, std::size_t i);
// input/target.txt from the reduction settings; a species to keep is one
// more target with tolerance 1.0. Problems (no targets, a fixed species as
// target) go to diags against the project file. ncase: the case folders
// (0: one per case of the project).
std::string target_file_text(const kpp::KppMechanism& m, const BatchSpecies& b, const project::Project& p, int nsets,
                             Diagnostics& diags, int ncase = 0);

// Where the datasets of the sampled cases go in the batch format, which
// holds at most max_case case folders of the same dataset count (at most
// max_sets each). Up to max_case cases, a folder per case; above, whole
// cases packed `per_folder` to a folder, in case order. The batch run
// unites the species sets of every dataset of every folder, so where a
// dataset lies changes nothing, and the last folder, short of cases, is
// filled up with repeats of its own first dataset, which change nothing
// either.
struct DatasetPacking {
    int cases = 0, samples = 0; // sampled cases, sample times each
    int per_folder = 1;         // cases a folder
    int folders = 0;
    int sets = 0; // datasets a folder: per_folder x samples
    bool packed() const { return per_folder > 1; }
    // 1-based folder and dataset of case c's sample s (both 0-based).
    int folder_of(int c) const { return c / per_folder + 1; }
    int set_of(int c, int s) const { return (c % per_folder) * samples + s + 1; }
    // The cases of folder k (1-based) end at this case (0-based, exclusive).
    int end_of(int k) const { return k * per_folder < cases ? k * per_folder : cases; }
};
DatasetPacking dataset_packing(int cases, int samples);

// datasets.csv of a packed sample: per folder and dataset, the case and
// sample time it holds, or the dataset it repeats.
// folder,dataset,case,sample,time_s,repeats
std::string datasets_csv(const DatasetPacking& k, const project::Project& p);
// SPEC_KPP.txt: a title, the count, the names.
std::string spec_kpp_text(const kpp::KppMechanism& m, const BatchSpecies& b);
// DELTANU.dat: one record of nspec x nreac net coefficients, species fastest.
std::string deltanu_record(const box::Chemistry& ch, const BatchSpecies& b);
// RATESWIJ_DDDD.dat at one sampled state: the counts, the time and the
// temperature, wki = nu x rate and the rates in ppb s-1, and the Jacobian of
// the batch species (s-1; held species keep their rows).
std::string rates_record(const box::Chemistry& ch, const BatchSpecies& b, const box::State& s);

// Frames a payload as one record of a sequential unformatted file: its
// length as a 4-byte little-endian integer before and after.
std::string fortran_record(const std::string& payload);

} // namespace tv::workflow
