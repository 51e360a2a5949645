#pragma once
// How many threads a parallel loop uses.

namespace tv {

// TAMVORO_THREADS when it is a positive number (at most 256), else the
// number of CPUs in the process's CPU set (what taskset or a batch system
// gives it), else the hardware's count.
int thread_count();

} // namespace tv
