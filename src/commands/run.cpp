// `tamvoro run DIR`: the batch run in a working directory, exactly as
// `cd DIR && tamvoro`.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "batch/driver.hpp"
#include "commands/commands.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/thread_count.hpp"

namespace tv::commands {

namespace {

// The batch run in the working directory dir, its log on standard output.
int batch_run_in(const std::string& dir)
{
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "tamvoro: %s: cannot enter: %s\n", dir.c_str(), errno_text().c_str());
        return 2;
    }
    Log log;
    log.fd = 1;
    return batch::main_tamvoro(log, tv::thread_count());
}

} // namespace

CommandRun define_run(CLI::App& sub, const std::vector<std::string>&)
{
    auto dir = std::make_shared<std::string>(".");
    sub.add_option("DIR", *dir, "the working directory (input/ and output/); default: the current one");
    return [dir] { return batch_run_in(*dir); };
}

} // namespace tv::commands
