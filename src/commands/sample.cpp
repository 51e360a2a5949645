// `tamvoro sample`: every case simulated and its rate datasets written as a
// batch working directory (dense) or in the sparse form above the batch
// run's limits.
#include <cstdio>
#include <filesystem>
#include <string>

#include "batch/read_rates.hpp"
#include "commands/project_options.hpp"
#include "commands/workflow_commands.hpp"
#include "model/run_model.hpp"
#include "simulation/project_findings.hpp"
#include "simulation/run_results.hpp"
#include "simulation/simulation.hpp"
#include "storage/batch_dir.hpp"
#include "storage/output_folder.hpp"
#include "storage/sparse_form.hpp"
#include "util/file.hpp"

namespace tv::workflow {

int sample_command(const SampleOptions& o)
{
    LoadedProject lp;
    if (!load_reporting(o.project, {}, lp)) return 2;
    keep_training_members(lp); // an ensemble's held-out members are for validation only
    const project::Project& p = lp.project;
    if (!check_sampling(p, stderr)) return 2;
    const kpp::KppMechanism& m = lp.mechanism;
    const BatchSpecies b = batch_species(m);
    Diagnostics ds;
    const DatasetPacking pack =
        dataset_packing(static_cast<int>(p.cases.size()), static_cast<int>(p.cases.front().samples.size()));
    const std::string targets = target_file_text(m, b, p, pack.sets, ds, pack.folders);
    print_diagnostics(stderr, ds);
    if (has_error(ds)) return 2;
    const int nspec = static_cast<int>(b.mech_index.size()), nreac = static_cast<int>(m.reactions.size());
    // Above the batch run's limits no batch run takes the datasets: they are
    // written sparse, for reduce.
    const bool sparse = nspec > max_spec || nreac > max_reac;
    if (sparse)
        std::fprintf(stderr,
                     "tamvoro: the mechanism has %d species and %d reactions: the batch run refuses more than %d of "
                     "either; the datasets are written in sparse form, which 'tamvoro reduce' reads at any size\n",
                     nspec, nreac, max_spec);

    RunRecord rec = run_record(o.command_line, o.project, lp);
    Resume resume{resume_key(rec, "sample\n" + case_list(lp)), o.resume, {}};
    OutputFolder f = begin_output(output_root(o, lp.project.output), "sample", o.force, &resume);
    OutputGuard guard{f};
    write_output_file(f, "input/SPECIES.spc", species_file_text(m, b));
    write_output_file(f, "input/REACTIONS.eqn", equations_file_text(m));
    write_output_file(f, "input/target.txt", targets);
    write_output_file(f, "output/.keep", "");
    if (pack.packed()) write_output_file(f, "datasets.csv", datasets_csv(pack, p));
    const ReductionInput sparse_in = sparse ? reduction_input(m, lp.chemistry) : ReductionInput{};
    const std::string spec_kpp = spec_kpp_text(m, b),
                      deltanu = sparse ? net_coefficients_sparse_form(sparse_in) : deltanu_record(lp.chemistry, b);
    rec.dataset_form = sparse ? "sparse" : "dense";
    if (pack.packed()) {
        rec.cases_per_folder = pack.per_folder;
        rec.folders = pack.folders;
        rec.sets_per_folder = pack.sets;
    }
    bool failed = false;
    for (const CaseOutcome& c : resume.done) {
        rec.cases.push_back(c);
        failed = failed || c.failed;
    }
    auto dataset_file = [&](const std::string& dir, int d) {
        return sparse ? sparse_rates_file_name(d, dir) : batch::rates_file_name(d, dir, "RATESWIJ");
    };
    simulate_cases(
        lp, o.threads,
        [&](std::size_t i, box::CaseResult&& r) {
            const project::CaseSpec& c = p.cases[i];
            const int ci = static_cast<int>(i), folder = pack.folder_of(ci);
            const std::string dir = batch::case_dir(folder);
            // A failed case has no state at the samples after its failure:
            // nothing of it is written, and run.json says why.
            if (record_case(rec, c.name, r)) {
                failed = true;
            } else {
                for (const std::string& w : early_loss_warnings(lp, i, r))
                    std::fprintf(stderr, "tamvoro: warning: %s\n", w.c_str());
                // A folder's shared files come with the first of its cases written.
                if (!std::filesystem::exists(std::filesystem::path(f.staging_dir) / dir / "SPEC_KPP.txt")) {
                    write_output_file(f, dir + "SPEC_KPP.txt", spec_kpp);
                    write_output_file(f, dir + (sparse ? sparse_net_file : "DELTANU.dat"), deltanu);
                }
                for (std::size_t d = 0; d < r.samples.size(); ++d)
                    write_output_file(f, dataset_file(dir, pack.set_of(ci, static_cast<int>(d))),
                                      sparse ? sampled_state_sparse_form(lp.chemistry, sparse_in, r.samples[d])
                                             : rates_record(lp.chemistry, b, r.samples[d]));
            }
            // The last folder, short of cases: filled up with repeats of its
            // first dataset (datasets.csv says which).
            if (pack.packed() && ci + 1 == pack.end_of(folder) && ci + 1 < folder * pack.per_folder) {
                std::string first, why;
                const std::string from = (std::filesystem::path(f.staging_dir) / dataset_file(dir, 1)).string();
                if (read_whole(from, first, why)) // else its first case failed: the sample is unusable anyway
                    for (int d = pack.set_of(ci, pack.samples - 1) + 1; d <= pack.sets; ++d)
                        write_output_file(f, dataset_file(dir, d), first);
            }
            journal_case(f, rec.cases.back());
        },
        resume.done.size(), ResultParts{}); // the outputs too, for the early-loss warnings
    commit_output(f, rec);
    const std::size_t n = p.cases.front().samples.size();
    print_result(f, lp, rec, "sampled", " at " + std::to_string(n) + (n == 1 ? " time each" : " times each"));
    return failed ? 1 : 0;
}

} // namespace tv::workflow

namespace tv::commands {

CommandRun define_sample(CLI::App& sub, const std::vector<std::string>& argv)
{
    auto threads = std::make_shared<int>(0);
    auto o = project_options<workflow::SampleOptions>(sub, argv, *threads);
    sub.add_flag("--resume", o->resume,
                 "go on from the cases that a run stopped midway finished; a run given it leaves them for the next "
                 "--resume when stopped");
    return project_run(o, threads, workflow::sample_command);
}

} // namespace tv::commands
