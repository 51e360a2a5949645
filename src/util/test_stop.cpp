/*
 * Compares one environment variable with the caller's point name and, on an exact match, raises a
 * signal or blocks.
 */
#include "util/test_stop.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace tv {

void test_stop_point(const std::string& where)
{
    const char* e = std::getenv("TAMVORO_TEST_STOP");
    if (e == nullptr) return;
    if (e == "kill-" + where) std::raise(SIGKILL);
    if (e == "term-" + where) std::raise(SIGTERM);
    if (e != "pause-" + where) return;
    if (const char* mark = std::getenv("TAMVORO_TEST_PAUSED"))
        if (std::FILE* f = std::fopen(mark, "w")) std::fclose(f);
    // pause() returns after a handled signal, hence the loop.
    for (;;) ::pause();
}

} // namespace tv
