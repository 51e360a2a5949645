// The executable: the batch run without arguments, a command with them, and
// on the other ranks of an MPI job the simulations rank 0 hands out. Every
// way a command ends early is caught here, once, with its exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <new>

#include "batch/driver.hpp"
#include "cluster/cluster.hpp"
#include "commands/command_line.hpp"
#include "simulation/distributed.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/thread_count.hpp"

namespace {

int run(int argc, char** argv)
{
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

} // namespace

int main(int argc, char** argv)
{
    // A closed pipe on standard output is a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // So is a file past the size limit (ulimit -f): the write fails, and
    // the command ends as on a full disk, with what it keeps kept.
    std::signal(SIGXFSZ, SIG_IGN);
    // Every dataset needs tables of the same sizes again: keep freed memory
    // for reuse instead of returning it to the system and faulting it back in.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    // The exception has unwound the command by the time it is caught here,
    // so that its staging folders are gone before the message.
    try {
        return run(argc, argv);
    } catch (const tv::UsageError& e) {
        std::fprintf(stderr, "tamvoro: %s\n%s%s", e.message.c_str(), e.usage.empty() ? "" : "\n", e.usage.c_str());
    } catch (const tv::FileError& e) {
        std::fprintf(stderr, "tamvoro: %s: %s\n", e.file.c_str(), e.reason.c_str());
    } catch (const tv::Stop& e) {
        std::fprintf(stderr, "tamvoro: stopped: %s\n", e.message.c_str());
        return tv::exit_stopped;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tamvoro: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamvoro: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tamvoro: internal error: an exception of unknown type\n");
    }
    return tv::exit_failure;
}
