// `tamvoro simulate`: every case's concentrations and environment over time,
// as CSV files or one NetCDF-4 file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/project_options.hpp"
#include "commands/workflow_commands.hpp"
#include "simulation/netcdf_output.hpp"
#include "simulation/run_results.hpp"
#include "simulation/simulation.hpp"
#include "storage/output_folder.hpp"
#include "util/signal_cleanup.hpp"

namespace tv::workflow {

int simulate_command(const SimulateOptions& o)
{
    LoadedProject lp;
    if (!load_reporting(o.project, o.mechanism, lp)) return 2;
    // --format netcdf: one file, each case written as it arrives.
    const bool netcdf = o.format == "netcdf";
    if (netcdf && o.resume) {
        std::fprintf(stderr, "tamvoro: simulate: --resume takes the CSV files, a file per case: a NetCDF-4 file that "
                             "a run stopped midway leaves behind may not be readable\n");
        return 2;
    }
    RunRecord rec = run_record(o.command_line, o.project, lp);
    // The CSV files can be resumed; the NetCDF file cannot.
    Resume resume{resume_key(rec, "simulate\n" + case_list(lp)), o.resume, {}};
    OutputFolder f = begin_output(output_root(o, lp.project.output), "simulate", o.force, netcdf ? nullptr : &resume);
    OutputGuard guard{f};
    bool failed = false;
    for (const CaseOutcome& c : resume.done) {
        rec.cases.push_back(c);
        failed = failed || c.failed;
    }
    NetcdfFile nc;
    if (netcdf) {
        // A file made in the staging folder, as write_output_file makes them.
        without_signal_cleanup([&] {
            nc = netcdf_create((std::filesystem::path(f.staging_dir) / "simulation.nc").string(),
                               (std::filesystem::path(f.final_dir) / "simulation.nc").string(), lp);
        });
        f.written.push_back("simulation.nc");
    }
    // A case's CSV files are formatted by the thread that has its result,
    // several at once; only the writing goes in case order.
    std::vector<std::string> concentrations(netcdf ? 0 : lp.project.cases.size());
    std::vector<std::string> environment(concentrations.size());
    simulate_cases(
        lp, o.threads,
        [&](std::size_t i, box::CaseResult&& r) {
            const project::CaseSpec& c = lp.project.cases[i];
            if (netcdf) {
                netcdf_write_case(nc, i, r);
            } else {
                // Moved out, so that the text goes once written (assigning an
                // empty string would keep its buffer).
                const std::string text = std::move(concentrations[i]), env_text = std::move(environment[i]);
                write_output_file(f, c.name + ".csv", text);
                write_output_file(f, c.name + "_environment.csv", env_text);
            }
            failed = record_case(rec, c.name, r) || failed;
            journal_case(f, rec.cases.back());
        },
        resume.done.size(), ResultParts{.samples = false},
        [&](std::size_t i, box::CaseResult& r) {
            if (netcdf) return;
            concentrations[i] = concentrations_csv(lp, lp.project.cases[i], r);
            environment[i] = environment_csv(lp, r);
        });
    netcdf_close(nc);
    commit_output(f, rec);
    print_result(f, lp, rec, "simulated", "");
    return failed ? 1 : 0;
}

} // namespace tv::workflow

namespace tv::commands {

CommandRun define_simulate(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto threads = std::make_shared<int>(0);
    auto o = project_options<workflow::SimulateOptions>(sub, argv, *threads);
    sub.add_option("--mechanism", o->mechanism,
                   "simulate another mechanism (such as a skeletal one) under the same cases; given again, the "
                   "files are read in order")
        ->type_name("FILE")
        ->allow_extra_args(false);
    sub.add_option("--format", o->format,
                   "csv: <case>.csv and <case>_environment.csv for every case (the default); netcdf: one "
                   "NetCDF-4 file, simulation.nc, with dimensions (case, time, species)")
        ->check(CLI::IsMember({"csv", "netcdf"}))
        ->type_name("FORMAT");
    sub.add_flag("--resume", o->resume,
                 "go on from the cases that a run stopped midway finished; a run given it leaves them for the next "
                 "--resume when stopped");
    return project_run(o, threads, workflow::simulate_command);
}

} // namespace tv::commands
