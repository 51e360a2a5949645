#pragma once
// Skeletal mechanism assembly: the union of the species sets, the choice and
// check of the skeletal reactions, and the writer of the two KPP files.
#include <string>
#include <vector>

#include "util/table.hpp"

namespace tv {

struct Log;
struct TargetList;

inline constexpr const char* out_dir = "output/";
inline constexpr const char* out_spc = "output//SPECIES.spc";
inline constexpr const char* out_eqn = "output//REACTIONS.eqn";

// Fails at once, before any work, when the results could not be written:
// output/ missing, or either result file already present.
void check_output_dir();

// Merge of one dataset's sets into the run-wide per-target sets.
void merge_sets(int nspec, int ntrg, const Table<int>& set_trg, Table<int>& spset_trgup);

// The report of the per-target sets and their union with the targets.
void report_union(Log& log, int nspec, const TargetList& trg, const Table<int>& spset_trgup,
                  const std::vector<std::string>& cspec, std::vector<int>& spset_union);

// Chooses the reactions whose species are all kept, drops kept species that
// no kept reaction involves, and lists both sets. Stops the run, after its
// message, when either set is empty.
void extract_reactions(Log& log, int nspec, int nreac, const Table<int>& rspec, const std::vector<std::string>& cspec,
                       const std::vector<std::string>& creac, std::vector<int>& spset_union,
                       std::vector<int>& reset_union);

// Writes the equation file, then the species file, each created new.
void output(Log& log, int nspec, int nreac, const std::vector<int>& setsp, const std::vector<int>& setre,
            const std::vector<std::string>& cspnm, const std::vector<std::string>& cspnmf,
            const std::vector<std::string>& ceqn, const std::string& spc_path, const std::string& eqn_path);

// The size report and the end of a successful run: the log flushed, then the
// log file and the target file copied into output/ (a failed copy is ignored).
void finish_run(Log& log, const std::vector<int>& spset_union, const std::vector<int>& reset_union);

} // namespace tv
