// `tamvoro report`: the page of pictures of a batch run's log or of a
// workflow's results.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "report/report.hpp"
#include "storage/output_folder.hpp"

namespace tv::commands {

CommandRun define_report(CLI::App& sub, const std::vector<std::string>&)
{
    auto o = std::make_shared<report::ReportOptions>();
    sub.add_option("DIR", o->dir, "a batch working directory after its run, or a workflow's output folder")->required();
    sub.add_option("--limit", o->limit,
                   "the validation's error limit, drawn on the tune curve (default: the tune's own, else 0.05)")
        ->type_name("X");
    return [o] {
        // The results the report reads below DIR, held so that no command
        // puts a new result in their place meanwhile (DIR itself the report
        // locks for all of its work).
        const std::string dir = o->dir.empty() ? "." : o->dir;
        std::vector<workflow::ReadLock> held;
        for (const char* folder : {"reduce", "validate", "tune"})
            held.push_back(workflow::lock_for_reading(dir + "/" + folder));
        return report::report_command(*o);
    };
}

} // namespace tv::commands
