// `tamvoro reduce`: the sampled datasets reduced in process, for any size,
// and the skeletal mechanism written in the form of the input.
#include <cstdio>
#include <filesystem>

#include "skeletal/skeletal_fac.hpp"
#include "batch/read_rates.hpp"
#include "util/csv.hpp"
#include "util/file.hpp"
#include "util/number_format.hpp"
#include "util/stop.hpp"
#include "util/thread_count.hpp"
#include "storage/batch_dir.hpp"
#include "storage/output_folder.hpp"
#include "search/reduce.hpp"
#include "search/reduce_files.hpp"
#include "storage/reduction_input.hpp"
#include "simulation/simulation.hpp"
#include "storage/sparse_form.hpp"
#include "commands/project_options.hpp"
#include "commands/workflow_commands.hpp"

#ifndef TAMVORO_VERSION
#define TAMVORO_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace tv::workflow {

namespace {

// The datasets as `sample` wrote them below `dir`, after checking that they
// come from these inputs; all of one result, which a `sample --force` does
// not replace meanwhile.
bool read_samples(const ReduceOptions& o, const LoadedProject& lp, const std::string& dir, const RunRecord& now,
                  ReductionInput& in)
{
    // Held in a named local so that the lock spans the whole function: the checks of run.json and
    // the species list, and then each dataset read, see the same result.
    const ReadLock held = lock_for_reading(dir);
    const std::string shown = dir;
    // An absent run.json is an expected state, answered with a hint and false, which the caller
    // turns into status 2; a run.json that exists but cannot be read ends the command through
    // fail_file instead.
    if (!fs::exists(fs::path(dir) / "run.json")) {
        std::fprintf(stderr, "tamvoro: %s: no sampled datasets: run 'tamvoro sample %s' first, or give --sample\n",
                     shown.c_str(), o.project.c_str());
        return false;
    }
    std::string recorded, why;
    if (!read_whole((fs::path(dir) / "run.json").string(), recorded, why))
        fail_file((fs::path(dir) / "run.json").string(), why);
    if (const std::string r = stale_reason(recorded, now); !r.empty()) {
        std::fprintf(stderr, "tamvoro: %s: the samples cannot be used: %s; give --resample to make them anew\n",
                     shown.c_str(), r.c_str());
        return false;
    }
    const std::string spec = (fs::path(dir) / batch::case_dir(1) / "SPEC_KPP.txt").string();
    std::string names;
    if (!read_whole(spec, names, why)) fail_file(spec, why);
    // The whole file is rebuilt and compared as text, so the count, the names and their order must
    // all agree. For species A and B the expected text is the heading, then 2, A and B on lines of
    // their own.
    std::string expected = "SPECIES IN BOX-MODEL (KPP) ORDER\n" + std::to_string(in.nspec) + "\n";
    for (const auto& n : in.names) expected += n + "\n";
    if (names != expected) {
        std::fprintf(stderr, "tamvoro: %s: its species are not the mechanism's; give --resample\n", spec.c_str());
        return false;
    }
    // The form run.json records: the batch run's dense files, or the sparse
    // ones written above its limits.
    const bool sparse = recorded_dataset_form(recorded) == "sparse";
    // The file names below are appended with no separator between, so case_dir must end in one.
    const std::string first = (fs::path(dir) / batch::case_dir(1)).string();
    if (sparse)
        read_net_coefficients_sparse_form(first + sparse_net_file, in);
    else
        read_net_coefficients(first + "DELTANU.dat", in);
    // Each case's datasets where sample put them (several cases to a folder
    // above 99), numbered by case and sample as in memory; the repeats that
    // fill a packed sample's last folder are not read.
    const auto& cases = lp.project.cases;
    // The layout is computed from the first case's sample count, so there must be at least one
    // case, and the numbers must be those sample used when it packed the folders.
    const DatasetPacking pack =
        dataset_packing(static_cast<int>(cases.size()), static_cast<int>(cases.front().samples.size()));
    for (std::size_t c = 0; c < cases.size(); ++c)
        for (std::size_t d = 0; d < cases[c].samples.size(); ++d) {
            // cn and dn count from 1 and identify the dataset in memory, while folder_of and
            // set_of take indices from 0 and say where it lies on disk. For c = 2 and d = 0, the
            // dataset is case 3, sample 1, found through folder_of(2) and set_of(2, 0).
            const int cn = static_cast<int>(c) + 1, dn = static_cast<int>(d) + 1;
            const std::string cd = (fs::path(dir) / batch::case_dir(pack.folder_of(cn - 1))).string();
            const int at = pack.set_of(cn - 1, dn - 1);
            if (sparse)
                read_dataset_sparse_form(sparse_rates_file_name(at, cd), cn, dn, in);
            else
                read_sparse_dataset(batch::rates_file_name(at, cd, "RATESWIJ"), cn, dn, in);
        }
    return true;
}

// The datasets sampled now, in memory.
bool sample_in_memory(const LoadedProject& lp, int threads, ReductionInput& in)
{
    // The callback changes this flag and in.datasets without a lock, so its calls must not
    // overlap.
    bool failed = false;
    simulate_cases(
        lp, threads,
        [&](std::size_t c, box::CaseResult&& r) {
            report_case(lp.project.cases[c].name, r);
            if (r.failed) {
                // A failed case adds no datasets but does not end the callback's work: later cases
                // are still reported, and the false returned at the end makes the caller give up
                // with status 1.
                failed = true;
                return;
            }
            for (std::size_t d = 0; d < r.samples.size(); ++d)
                in.datasets.push_back(
                    dataset_of_state(lp.chemistry, in, r.samples[d], static_cast<int>(c) + 1, static_cast<int>(d) + 1));
        },
        0, ResultParts{.samples = true, .outputs = false});
    return !failed;
}

} // namespace

// Returns 2 when the project, the settings or the stored samples cannot be used, and 1 when a
// simulation or the reduction fails or gives no usable mechanism. The reduce folder is opened only
// after those checks, so these early returns leave an earlier result in place.
int reduce_command(const ReduceOptions& o)
{
    if (o.resample) {
        SampleOptions so;
        // Copies just the shared part, such as the project, output folder and threads; resume
        // keeps its default of false, so sampling starts afresh.
        static_cast<ProjectOptions&>(so) = o;
        so.force = true;
        if (const int st = sample_command(so); st != 0) return st;
    }
    LoadedProject lp;
    if (!load_reporting(o.project, {}, lp)) return 2;
    keep_training_members(lp); // the datasets are the ensemble's training members'
    ReductionInput in = reduction_input(lp.mechanism, lp.chemistry);
    ReduceSettings settings;
    if (!reduction_settings(lp, in, o.tolerance, o.method, settings)) return 2;
    const std::string root = output_root(o, lp.project.output);
    // Serves twice: read_samples compares the stored record against it, and commit_output takes it
    // at the end, once the method is filled in.
    RunRecord rec = run_record(o.command_line, o.project, lp);
    if (o.sample) {
        if (!sample_in_memory(lp, o.threads, in)) return 1;
    } else if (!read_samples(o, lp, (fs::path(root) / "sample").string(), rec, in)) {
        return 2;
    }

    const ReduceResult r = reduce_datasets(in, settings, o.threads);
    if (!r.error.empty()) {
        std::fprintf(stderr, "tamvoro: reduce: %s\n", r.error.c_str());
        return 1;
    }
    int nkept = 0, rkept = 0;
    const Vec1<int> declared = declared_batch_species(lp, in, r);
    // Species and reactions are numbered from 1, and the flags are summed as counts: 1, 0, 1 gives
    // 2 kept.
    for (int a = 1; a <= in.nspec; ++a) nkept += declared(a);
    for (int k = 1; k <= in.nreac; ++k) rkept += r.kept_reactions(k);
    if (nkept == 0 || rkept == 0) {
        std::fprintf(stderr, "tamvoro: reduce: no skeletal mechanism: %d species and %d reactions kept\n", nkept,
                     rkept);
        return 1;
    }

    const skeletal::SkeletalResult sk = skeletal_of(lp, in, settings, r);
    print_diagnostics(stderr, sk.warnings);
    // Tested after printing, because the list can hold errors as well as warnings and the user
    // needs to see which one stopped the command.
    if (has_error(sk.warnings)) return 1;

    std::vector<std::string> warnings;
    const std::string decisions = decisions_csv(lp, in, settings, r, sk, warnings);
    for (const auto& w : warnings) std::fprintf(stderr, "tamvoro: warning: %s\n", w.c_str());

    OutputFolder f = begin_output(root, "reduce", o.force);
    // Must exist before the first write: if one throws, unwinding passes through the guard before
    // main prints the message.
    OutputGuard guard{f};
    for (const auto& file : sk.files) write_output_file(f, file.name, file.text);
    write_output_file(f, "decisions.csv", decisions);
    write_output_file(f, "coefficients.csv", coefficients_csv(lp, in, settings, r));
    rec.method = method_title(settings.method);
    // Comes last, when every file is written and the record is complete.
    commit_output(f, rec);
    std::printf("%s: %d of %d species and %d of %d reactions kept\n", f.final_dir.c_str(), nkept, in.nspec, rkept,
                in.nreac);
    return 0;
}

} // namespace tv::workflow

namespace tv::commands {

CommandRun define_reduce(CLI::App& sub, const std::vector<std::string>& argv)
{
    // Shared because the parser fills it after this function has returned; the run keeps it alive.
    // Zero means --threads was not given, and project_run then asks thread_count().
    auto threads = std::make_shared<int>(0);
    auto o = project_options<workflow::ReduceOptions>(sub, argv, *threads);
    sub.add_option("--tolerance", o->tolerance, "every target's tolerance, instead of the project's")->type_name("X");
    sub.add_option("--method", o->method, "drg, drgep or jac-drgep, instead of the project's")->type_name("M");
    sub.add_flag("--sample", o->sample, "sample in memory instead of reading <output>/sample/");
    sub.add_flag("--resample", o->resample, "write <output>/sample/ anew first");
    return project_run(o, threads, workflow::reduce_command);
}

} // namespace tv::commands
