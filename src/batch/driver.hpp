#pragma once
// The run driver: sequences a whole run and owns every run-wide table.
#include <string>

#include "model/run_model.hpp"
#include "batch/read_rates.hpp"
#include "util/thread_count.hpp"
#include "util/log.hpp"

namespace tv::batch {

struct CheckTables;

// Reduces dataset d of case c: its "DATASET" lines, the rate file and the
// reduction, all written to `out`; fills set_trg. Throws the run's stops.
// Returns whether the input check finds an error in the dataset's arrays.
bool reduce_dataset(const RunModel& rm, const CheckTables& ct, int c, int d, Log& out, Table<int>& set_trg);

// Reduces every dataset of every case and merges the sets into spset_trgup,
// with the log in case and dataset order whatever the thread count. Returns
// whether the input check finds an error in any dataset.
bool dataset_loop(Log& log, const RunModel& rm, const CheckTables& ct, int threads, Table<int>& spset_trgup);

// A whole run in the current working directory, its datasets `threads` at
// once. Returns whether the input check, made on the tables the run read,
// finds an error in them.
bool run_tamvoro(Log& log, int threads);

// The program: runs, then ends with 0, 1 for the program's own stop (after
// "tamvoro: stopped: " and its first message line on standard error), or 2
// for a file-layer failure (after its message on standard error). A run that
// ends with 0 on inputs with errors says so in one line on standard error.
int main_tamvoro(Log& log, int threads);

} // namespace tv::batch
