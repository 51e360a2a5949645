#include <csignal>

#include "driver/driver.hpp"
#include "util/log.hpp"

int main()
{
    // A closed pipe on standard output is a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    tv::Log log;
    log.fd = 1;
    return tv::main_tamvoro(log);
}
