#pragma once
// The graph reduction of one dataset: direct coefficients, the graph search
// from every target, and the species sets that the tolerances select.
#include <string>

#include "model/run_model.hpp"
#include "reduction/graph_search_mod.hpp"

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
void get_dicep(Log& log, int nspec, int nreac, const Vec1<double>& rate, const Table<double>& deltanu,
               const Vec1<std::string>& cspecnm, Table<double>& dic, Neighbours& nb);

// The DRG search from target `trg`: result(i) = 1 for every species reached
// through coefficients above tol.
void get_seta(int trg, int nspec, double tol, const Table<double>& rab, Vec1<int>& result);

// Adds isp_set to isp_set_upd, then flags every reaction whose species all
// lie in isp_set_upd. (Kept with the search routines; the run does not use it.)
void get_sets(int nspec, int nreac, const Table<int>& idb, const Vec1<int>& isp_set, Vec1<int>& isp_set_upd,
              Vec1<int>& reac_flags);

// JAC-DRGEP weights: |jijw(A, B)| over the largest |jijw(A, .)| of row A.
void jac_weights(int nspec, const Table<double>& jijw, Table<double>& dic);

// The path rule: row k of set_trg holds every species whose path
// coefficient is above the tolerance (strictly), and the target itself
// whatever its own.
void select_by_path(int k, int target, double tol, const Vec1<double>& pic, Table<int>& set_trg);

// The reduction of one dataset by each method: its log lines and set_trg.
void reduce_drg(Log& log, const RunModel& rm, const Rates& r, Table<int>& set_trg);
void reduce_drgep(Log& log, ReductionMethod method, const RunModel& rm, const Rates& r, Table<int>& set_trg);

// Reduces one dataset by the run's method: fills set_trg (ntrg x nspec) and
// writes its log. A method code outside 1..3 selects nothing.
void driver_drg(Log& log, const RunModel& rm, const Rates& r, Table<int>& set_trg);

} // namespace tv
