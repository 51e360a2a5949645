#pragma once
// Skeletal mechanism assembly: the union of the species sets, the choice and
// check of the skeletal reactions, and the writer of the two KPP files.
#include <string>

#include "batch/parsechem.hpp"
#include "model/run_model.hpp"
#include "util/log.hpp"

namespace tv::batch {

inline constexpr const char* out_dir = "output/";
inline constexpr const char* out_spc = "output//SPECIES.spc";
inline constexpr const char* out_eqn = "output//REACTIONS.eqn";

// The skeletal mechanism as flag sets: kept species (KPP order) and kept
// reactions.
struct SkeletalSets {
    Vec1<int> spset_union; // nspec
    Vec1<int> reset_union; // nreac
};

// Fails at once, before any work, when the results could not be written:
// output/ missing, or either result file already present.
void check_output_dir();

// Merge of one dataset's sets into the run-wide per-target sets.
void merge_sets(int nspec, int ntrg, const Table<int>& set_trg, Table<int>& spset_trgup);

// The report of the per-target sets and their union with the targets.
void report_union(Log& log, const RunModel& rm, const Table<int>& spset_trgup, SkeletalSets& sk);

// The reactions whose species are all kept, each listed with its decision.
void choose_reactions(Log& log, const RunModel& rm, SkeletalSets& sk);
// Drops the kept species that no kept reaction involves; the number dropped.
int drop_unused_species(Log& log, const RunModel& rm, SkeletalSets& sk);
// Lists the eliminated species and both kept sets.
void list_sets(Log& log, const RunModel& rm, const SkeletalSets& sk);

// Chooses the reactions, checks the species and lists both sets. Stops the
// run, after its message, when either set is empty.
void extract_reactions(Log& log, const RunModel& rm, SkeletalSets& sk);

// The species-file line of every kept species, in KPP order: found by the
// word rule on the text up to its first "=", else by the name before the "="
// with its blanks removed. Stops the run when a kept species has none.
Vec1<int> find_species_lines(Log& log, const RunModel& rm, const Mechanism& m, const Vec1<int>& setsp);

// Writes the equation file, then the species file, each created new.
void output(Log& log, const RunModel& rm, const Mechanism& m, const SkeletalSets& sk, const std::string& spc_path,
            const std::string& eqn_path);

// The size report and the end of a successful run: the log flushed, then the
// log file and the target file copied into output/, each written whole
// through a temporary file or not at all (a file-layer failure naming it);
// no log_tamvoro.txt in the working directory gives no copy.
void finish_run(Log& log, const SkeletalSets& sk);

} // namespace tv::batch
