#pragma once
// Each command's options, as its command line gives them: one struct per
// command, filled once by the parser and read only by that command.
#include <optional>
#include <string>
#include <vector>

namespace tv::workflow {

// What every command on a project file takes.
struct ProjectOptions {
    std::string project;
    std::string output;                    // --output: instead of the project's folder
    bool force = false;                    // --force: replace an earlier result
    int threads = 1;                       // --threads, else TAMVORO_THREADS, else the cores
    std::vector<std::string> command_line; // as given, for run.json
};

struct SimulateOptions : ProjectOptions {
    std::vector<std::string> mechanism; // --mechanism: another mechanism under the same cases
    std::string format = "csv";         // --format: csv (a file per case) or netcdf (one file)
    bool resume = false;                // --resume: go on after a run stopped midway
};

struct SampleOptions : ProjectOptions {
    bool resume = false; // --resume: go on after a run stopped midway
};

struct ReduceOptions : ProjectOptions {
    std::optional<double> tolerance; // --tolerance: every target's tolerance
    std::string method;              // --method: drg, drgep or jac-drgep
    bool sample = false;             // --sample: sample in memory instead of reading sample/
    bool resample = false;           // --resample: write sample/ anew first
};

struct ValidateOptions : ProjectOptions {
    std::vector<std::string> skeletal; // --skeletal: the skeletal files, read in order
};

struct TuneOptions : ProjectOptions {
    std::vector<std::string> methods; // --methods: the search for each
    std::string stage = "reactions";  // --stage: graph stops after the sweep
    int max_species = 0;              // --species N: at most N species, within the limits or not
};

// The folder the command writes below: --output, else the project's.
inline const std::string& output_root(const ProjectOptions& o, const std::string& project_output)
{
    return o.output.empty() ? project_output : o.output;
}

} // namespace tv::workflow
