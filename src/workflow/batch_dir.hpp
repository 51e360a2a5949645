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
    std::vector<int> mech_index; // batch species j (0-based) -> mechanism species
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
// target) go to diags against the project file.
std::string target_file_text(const kpp::KppMechanism& m, const BatchSpecies& b, const project::Project& p,
                             int nsets, Diagnostics& diags);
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
