#include <csignal>
#include <malloc.h>

#include "driver/commands.hpp"
#include "driver/driver.hpp"
#include "util/log.hpp"

int main(int argc, char** argv)
{
    // A closed pipe on standard output is a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Every dataset needs tables of the same sizes again: keep freed memory
    // for reuse instead of returning it to the system and faulting it back in.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    if (argc > 1) return tv::run_command_line(argc, argv);
    tv::Log log;
    log.fd = 1;
    return tv::main_tamvoro(log);
}
