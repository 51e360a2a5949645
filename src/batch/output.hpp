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

// The run's own log, as the run can read it back to copy it: the file its
// descriptor writes, opened for reading, and where the run's log starts in
// it. None (fd -1) when the log goes to anything but a regular file (a pipe,
// a terminal, /dev/null): then there is nothing of the run's to copy.
struct LogOrigin {
    int fd = -1;
    off_t start = 0;
    mode_t mode = 0644; // of a new copy: the log's, as the umask lets it
    LogOrigin() = default;
    LogOrigin(const LogOrigin&) = delete;
    LogOrigin& operator=(const LogOrigin&) = delete;
    ~LogOrigin();
};

// Taken before the run writes anything.
void find_log_origin(const Log& log, LogOrigin& origin);

// The size report and the end of a successful run: the log flushed, then the
// run's own log and the target file copied into output/, each written whole
// through a temporary file or not at all (a file-layer failure naming it).
void finish_run(Log& log, const SkeletalSets& sk, const LogOrigin& origin);

} // namespace tv::batch
