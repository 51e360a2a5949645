#include "util/thread_count.hpp"

#include <cstdlib>
#include <thread>

namespace tv {

int thread_count()
{
    if (const char* e = std::getenv("TAMVORO_THREADS")) {
        char* end = nullptr;
        long v = std::strtol(e, &end, 10);
        if (end != e && *end == '\0' && v > 0) return v > 256 ? 256 : static_cast<int>(v);
    }
    unsigned h = std::thread::hardware_concurrency();
    return h == 0 ? 1 : static_cast<int>(h);
}

} // namespace tv
