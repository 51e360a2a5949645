#include "util/thread_count.hpp"

#include <cstdlib>
#include <sched.h>
#include <thread>

namespace tv {

int thread_count()
{
    if (const char* e = std::getenv("TAMVORO_THREADS")) {
        char* end = nullptr;
        long v = std::strtol(e, &end, 10);
        if (end != e && *end == '\0' && v > 0) return v > 256 ? 256 : static_cast<int>(v);
    }
    // The CPUs this process may run on (taskset, a batch system's CPU set),
    // not every CPU of the machine.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n > 256 ? 256 : n;
    }
    unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : static_cast<int>(h);
}

} // namespace tv
