#pragma once
// The run driver: sequences a whole run and owns every run-wide table.
#include <string>

#include "model/run_model.hpp"

namespace tv {

struct Log;

// The case directory: "input/rates/output_" + two digits + "/".
std::string case_dir(int c);

// Reduces dataset d of case c: its "DATASET" lines, the rate file and the
// reduction, all written to `out`; fills set_trg. Throws the run's stops.
void reduce_dataset(const RunModel& rm, int c, int d, Log& out, Table<int>& set_trg);

// The number of threads for the dataset loop: TAMVORO_THREADS when it is a
// positive number, else the hardware's count.
int thread_count();

// Reduces every dataset of every case and merges the sets into spset_trgup,
// with the log in case and dataset order whatever the thread count.
void dataset_loop(Log& log, const RunModel& rm, int threads, Table<int>& spset_trgup);

// A whole run in the current working directory.
void run_tamvoro(Log& log);

// The program: runs, then ends with 0, 1 for the program's own stop (after
// "tamvoro: stopped: " and its first message line on standard error), or 2
// for a file-layer failure (after its message on standard error).
int main_tamvoro(Log& log);

} // namespace tv
