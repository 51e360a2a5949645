#pragma once
// The ranks of an MPI job. Rank 0 runs the command; every other rank serves
// the jobs rank 0 hands out (one simulation each) until rank 0 is done.
// Without MPI, or started without mpirun / srun, there is one rank and
// nothing here does anything.
#include <functional>
#include <string>
#include <vector>

#include "util/ordered_parallel.hpp"

namespace tv::cluster {

// Joins the MPI job when the process was started as one of its ranks (MPI is
// process-wide, so the job is too: one Session in main). The other ranks take
// rank 0's working directory.
class Session {
public:
    Session(int& argc, char**& argv);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// Starts the job's dispatch once the command line is read: rank 0 gives
// the --threads it was given (0: none), which every rank then runs; without
// it each rank runs TAMVORO_THREADS, else its cores. Every rank must start:
// the others wait in it for rank 0 (serve and ~Session start when the
// command did not).
void start(int threads_given);

// Number of ranks (1 outside an MPI job) and this process's rank.
int ranks();
int rank();
// The job slots of the whole job: `threads` here and each other rank's
// threads. `threads` alone with one rank.
int slots(int threads);
// How many jobs a command that makes each job before it runs (tune's
// candidates, written by rank 0) keeps under way: `threads` with one rank;
// with several, twice the slots (at most 64 more than the slots), so that
// a slot that frees finds a job made while it was busy.
int jobs_in_flight(int threads);

// Rank 0 of a job of several ranks: how many simulations each rank has run
// so far (empty otherwise).
std::vector<long> simulations_per_rank();
// Rank 0's messages to and from the other ranks so far, and their bytes.
struct Traffic {
    long messages_sent = 0, messages_received = 0;
    long long bytes_sent = 0, bytes_received = 0;
};
Traffic traffic();

// What a rank > 0 does with a job's bytes: the reply's bytes. An exception
// is sent back as the job's failure.
using Handler = std::function<std::string(const std::string& job)>;
// Serves jobs on the rank's threads (see start) until rank 0 ends the job; the exit
// status. A rank that dies of a signal says so first, naming what it ran.
int serve(const Handler& handler);

// Runs a job on another rank that has a free slot, waiting for one, and
// returns the reply; `what` names the job in messages ("case C of P"), and
// it counts as `simulations` in simulations_per_rank. A job that failed
// there stops the command on the file layer, naming the rank. Thread-safe;
// rank 0 only.
std::string run_elsewhere(const std::string& job, const std::string& what, int simulations = 1);

// Takes a slot of the job: true for one of this rank's own (give it back
// with release_here, with the simulations run on it), false for another
// rank's (used by run_elsewhere).
bool take_slot();
void release_here(int simulations = 1);

// ordered_parallel over the whole job: job j runs here as local(j) or on
// another rank as decode(j, run_elsewhere(describe(j), name(j))), whichever
// slot frees first; consume(j, result) in job order on the calling thread.
// With one rank, exactly ordered_parallel(n, threads, local, consume).
template <class Local, class Describe, class Name, class Decode, class Consume>
void ordered_everywhere(int n, int threads, Local local, Describe describe, Name name, Decode decode, Consume consume)
{
    if (ranks() == 1) {
        ordered_parallel(n, threads, local, consume);
        return;
    }
    auto compute = [&](int j) {
        if (take_slot()) {
            struct Give {
                ~Give() { release_here(); }
            } give;
            return local(j);
        }
        return decode(j, run_elsewhere(describe(j), name(j)));
    };
    ordered_parallel(n, slots(threads), compute, consume);
}

} // namespace tv::cluster
