#include <csignal>
#include <malloc.h>

#include "cluster/cluster.hpp"
#include "commands/command_line.hpp"
#include "batch/driver.hpp"
#include "util/log.hpp"
#include "simulation/distributed.hpp"
#include "util/thread_count.hpp"

int main(int argc, char** argv)
{
    // A closed pipe on standard output is a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Every dataset needs tables of the same sizes again: keep freed memory
    // for reuse instead of returning it to the system and faulting it back in.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // In an MPI job, every rank but 0 only simulates what rank 0 hands it.
    tv::cluster::Session session(argc, argv);
    if (tv::cluster::rank() > 0) {
        tv::workflow::ModelCache models;
        return tv::cluster::serve([&](const std::string& job) { return models.simulate(job); });
    }
    if (argc > 1) return tv::run_command_line(argc, argv);
    tv::Log log;
    log.fd = 1;
    return tv::batch::main_tamvoro(log, tv::thread_count());
}
