#pragma once
// The graph reduction of one dataset: direct coefficients, the graph search
// from every target, and the species sets that the tolerances select.
#include <string>
#include <vector>

#include "reduction/graph_search_mod.hpp"
#include "util/table.hpp"

namespace tv {

struct Log;

// The DRG threshold on a species' summed rate magnitudes: 1e-20 as a
// single-precision constant.
inline constexpr double rij_den_min = static_cast<double>(1e-20f);

// rij(A, B): the share of A's summed |wki(k, A)| coming from reactions in
// which B occurs (idb(k, B) = 1); identity rows where that sum is too small.
void get_rij(int nspec, int nreac, const Table<double>& wki, const Table<int>& idb, Table<double>& rij);

// DRGEP coefficients dic(A, B) and the species graph (B is a neighbour of A
// when both have nonzero net coefficients in a common reaction). Stops the
// run, with its messages, on the first failing check in pair order.
void get_dicep(Log& log, int nspec, int nreac, const std::vector<double>& rate, const Table<double>& deltanu,
               const std::vector<std::string>& cspecnm, Table<double>& dic, Neighbours& nb);

// The DRG search from target `trg`: result[i - 1] = 1 for every species
// reached through coefficients above tol.
void get_seta(int trg, int nspec, double tol, const Table<double>& rab, std::vector<int>& result);

// Adds isp_set to isp_set_upd, then flags every reaction whose species all
// lie in isp_set_upd. (Kept with the search routines; the run does not use it.)
void get_sets(int nspec, int nreac, const Table<int>& idb, const std::vector<int>& isp_set,
              std::vector<int>& isp_set_upd, std::vector<int>& reac_flags);

// JAC-DRGEP weights: |jijw(A, B)| over the largest |jijw(A, .)| of row A.
void jac_weights(int nspec, const Table<double>& jijw, Table<double>& dic);

struct TargetList;

// Reduces one dataset: fills set_trg (ntrg x nspec) and writes its log.
void driver_drg(Log& log, int method, int nspec, int nreac, const TargetList& trg, const Table<double>& deltanu,
                const Table<int>& rspec, const Table<double>& wki, const std::vector<double>& rate,
                const Table<double>& jijw, const std::vector<std::string>& cspecnm, Table<int>& set_trg);

} // namespace tv
