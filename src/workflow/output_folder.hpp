#pragma once
// A command's results folder below the project's output folder: written in
// a staging folder beside it and put in place only when complete, so that an
// earlier result is never mixed with a new one nor left half replaced.
#include <string>
#include <vector>

namespace tv::workflow {

struct OutputFolder {
    std::string final_dir;   // <output>/<command>
    std::string staging_dir; // <output>/.<command>.partial-XXXXXX, where the command writes
    bool force = false;
    bool committed = false;
};

// Creates the output folder if needed and the staging folder. A final folder
// that already holds anything is refused (a file-layer failure naming it)
// unless force is set, in which case it is replaced at commit.
OutputFolder begin_output(const std::string& output_root, const std::string& command, bool force);
// Puts the staging folder in place of the final one.
void commit_output(OutputFolder& f);
// Removes the staging folder of a command that did not finish.
void abandon_output(OutputFolder& f);

// The staging folder removed when a command leaves early.
struct OutputGuard {
    OutputFolder& f;
    ~OutputGuard()
    {
        if (!f.committed) abandon_output(f);
    }
};

// A whole file written new into a folder (parents created); a failure is a
// file-layer failure naming it by its final path.
void write_output_file(const OutputFolder& f, const std::string& rel, const std::string& bytes);

// What run.json records of a case.
struct CaseOutcome {
    std::string name;
    bool failed = false;
    double fail_time = 0;
    std::string message;
    long steps = 0, rhs = 0, jacobians = 0, factorizations = 0;
    double seconds = 0;
};

// run.json: the tool's version, the command line, the date (SOURCE_DATE_EPOCH
// when set), the SHA-256 of every input file, and each case's outcome.
struct RunRecord {
    std::vector<std::string> command_line;
    std::string project;                  // path
    std::vector<std::string> mechanism;   // every file read
    std::vector<std::string> definitions; // files, or builtin:... (no hash)
    std::vector<CaseOutcome> cases;
    // reduce and tune: the method, and the error limit when every validation
    // species shares one (0: none recorded), for the report.
    std::string method;
    double error_limit = 0;
};
std::string run_json(const RunRecord& r);

// Why results recorded in run.json text cannot be used with the inputs of
// `now`: a failed case, or a project, mechanism or definitions file that
// has changed since (compared by hash). Empty when they can.
std::string stale_reason(const std::string& recorded, const RunRecord& now);

// The date of a result: SOURCE_DATE_EPOCH when set, else now, as
// YYYY-MM-DDTHH:MM:SSZ.
std::string result_date();

} // namespace tv::workflow
