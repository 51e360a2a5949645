// `tamvoro tune`: the smallest skeletal mechanism within the error limits,
// found by the phases of src/search/tune_phases.hpp.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "search/reduce_files.hpp"
#include "search/tune_phases.hpp"
#include "search/tune_validation.hpp"
#include "commands/project_options.hpp"
#include "commands/workflow_commands.hpp"

namespace tv::workflow {

// Everything that can be refused is checked first, each refusal printing its reason and returning
// 2 before an output folder is begun. What passes is gathered into a setup, which holds the
// choices of this run, and a state, which starts with the reduction input. Both go through the
// phases in order, and what run_phases returns is the exit code.
int tune_command(const TuneOptions& o)
{
    const int threads = o.threads;
    LoadedProject lp;
    if (!load_reporting(o.project, {}, lp)) return 2;
    std::vector<ReductionMethod> methods;
    // Without --methods the project's own method is the only one searched, and the loop below adds
    // nothing.
    if (o.methods.empty()) methods.push_back(lp.project.reduction.method);
    for (const auto& m : o.methods) {
        const auto method = method_of_key(m);
        if (!method) {
            std::fprintf(stderr, "tamvoro: --methods %s: expected drg, drgep or jac-drgep\n", m.c_str());
            return 2;
        }
        methods.push_back(*method);
    }
    TuneState state;
    // Filled before the settings are worked out, since reduction_settings takes this input.
    state.in = reduction_input(lp.mechanism, lp.chemistry);
    ReduceSettings base;
    if (!reduction_settings(lp, state.in, std::nullopt, "", base)) return 2;
    if (lp.project.validation.species.empty()) {
        std::fprintf(stderr, "tamvoro: %s: validation.species: tune needs species to validate\n", o.project.c_str());
        return 2;
    }
    if (o.stage == "graph" && o.max_species > 0) {
        std::fprintf(stderr, "tamvoro: tune: --species needs the sensitivity stage, not --stage graph\n");
        return 2;
    }
    const auto& cases = lp.project.cases;
    // One case with sample times is enough to go on; only a project where no case has them is
    // refused.
    if (std::all_of(cases.begin(), cases.end(), [](const auto& c) { return c.samples.empty(); })) {
        std::fprintf(stderr, "tamvoro: %s: tune needs sample times in the cases\n", o.project.c_str());
        return 2;
    }
    // Comes after the checks, so a refused command leaves these folders as they were.
    remove_stale_tune_folders();
    OutputFolder f = begin_output(output_root(o, lp.project.output), "tune", o.force);
    OutputGuard guard{f};
    // The stage becomes two flags: graph sets neither, sensitivity sets staged alone, and
    // reactions sets both, as the reaction stage follows the sensitivity one. base is moved from
    // here and must not be read afterwards.
    const TuneSetup setup{.command_line = o.command_line,
                          .project = o.project,
                          .lp = lp,
                          .base = std::move(base),
                          .own_tolerances = lp.project.reduction.own_tolerances,
                          .methods = methods,
                          .staged = o.stage != "graph",
                          .reaction_stage = o.stage == "reactions",
                          .max_species = o.max_species,
                          .threads = threads,
                          .tty = ::isatty(2) == 1,
                          .folder = f};
    // In order; a new phase joins here.
    const std::vector<TunePhase> phases = {{"sampling", sampling_phase},
                                           {"reducing", method_reduction_phase},
                                           {"graph search", graph_search_phase},
                                           {"graph confirmation", graph_confirmation_phase},
                                           {"graph choice", graph_choice_phase},
                                           {"stage", sensitivity_phase},
                                           {"stage confirmation", stage_confirmation_phase},
                                           {"reactions", reaction_phase},
                                           {"reactions confirmation", reaction_confirmation_phase},
                                           {"writing", writing_phase}};
    return run_phases(setup, state, phases);
}

} // namespace tv::workflow

namespace tv::commands {

CommandRun define_tune(CLI::App& sub, const std::vector<std::string>& argv)
{
    // Shared ownership, because CLI11 writes the parsed values through references after this
    // function has returned.
    auto threads = std::make_shared<int>(0);
    auto o = project_options<workflow::TuneOptions>(sub, argv, *threads);
    // The comma splits one argument into several entries: drg,drgep gives two. The names
    // themselves are checked in tune_command, not by the parser.
    sub.add_option("--methods", o->methods,
                   "search with each of these methods and keep the smallest: drg,drgep,jac-drgep")
        ->delimiter(',')
        ->type_name("M,...");
    // tune_command treats whatever is not graph as staged, so it relies on this check to keep out
    // a misspelt stage.
    sub.add_option("--stage", o->stage,
                   "where the search stops: graph (after the tolerance sweep), sensitivity (species taken away "
                   "one by one after it) or reactions (default: then reactions taken away one by one)")
        ->check(CLI::IsMember({"graph", "sensitivity", "reactions"}))
        ->type_name("S");
    // Zero and negative numbers are refused here, so the test for a value above 0 in tune_command
    // holds for every N given.
    sub.add_option("--species", o->max_species,
                   "the most accurate mechanism the stages find with at most N species, within the limits "
                   "or not")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    return project_run(o, threads, workflow::tune_command);
}

} // namespace tv::commands
