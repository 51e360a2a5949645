#include "commands/workflow_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "model/run_model.hpp"
#include "batch/read_rates.hpp"
#include "util/file.hpp"
#include "util/number_format.hpp"
#include "storage/batch_dir.hpp"
#include "simulation/netcdf_output.hpp"
#include "storage/output_folder.hpp"
#include "simulation/simulation.hpp"
#include "storage/sparse_form.hpp"

namespace tv::workflow {

namespace {

std::string output_root(const WorkflowOptions& o, const LoadedProject& lp)
{
    return o.output.empty() ? lp.project.output : o.output;
}

// The names of the cases, a line each: part of what a resumed run must
// share with the one it continues.
std::string case_list(const LoadedProject& lp)
{
    std::string s;
    for (const auto& c : lp.project.cases) s += c.name + "\n";
    return s;
}

// Records a case's result in run.json's record and says on standard error
// when it failed; whether it did.
bool record_case(RunRecord& rec, const std::string& name, const box::CaseResult& r)
{
    rec.cases.push_back(outcome_of(name, r));
    if (r.failed) report_failure(name, r);
    return r.failed;
}

// What the batch format cannot hold, found before any work.
void sampling_findings(const project::Project& p, Diagnostics& ds)
{
    const std::size_t n = p.cases.front().samples.size();
    if (n == 0)
        ds.push_back({Severity::error, p.path, p.cases.front().line, 0,
                      "case " + p.cases.front().name + ": samples: sample needs at least one sample time"});
    for (const auto& c : p.cases)
        if (c.samples.size() != n)
            ds.push_back({Severity::error, p.path, c.line, 0,
                          "case " + c.name + ": samples: " + std::to_string(c.samples.size()) +
                              (c.samples.size() == 1 ? " sample time" : " sample times") + ", but case " +
                              p.cases.front().name + " has " + std::to_string(n) +
                              ": the batch format has one dataset count for every case"});
    if (n > static_cast<std::size_t>(max_sets)) {
        ds.push_back({Severity::error, p.path, 0, 0,
                      std::to_string(n) + " samples per case: the batch format holds at most " + std::to_string(max_sets)});
        return;
    }
    // An ensemble's held-out members are not sampled; above max_case cases
    // they are packed several to a case folder.
    const auto sampled = static_cast<int>(
        std::count_if(p.cases.begin(), p.cases.end(), [](const project::CaseSpec& c) { return !c.holdout; }));
    const DatasetPacking k = dataset_packing(sampled, static_cast<int>(n));
    if (k.sets > max_sets)
        ds.push_back({Severity::error, p.path, 0, 0,
                      std::to_string(sampled) + (static_cast<std::size_t>(sampled) == p.cases.size() ? " cases" : " training members") +
                          " at " + std::to_string(n) + " sample times: " + std::to_string(k.per_folder) +
                          " of them to each of the batch format's at most " + std::to_string(max_case) + " case folders make " +
                          std::to_string(k.sets) + " datasets a folder, above its " + std::to_string(max_sets) +
                          "; 'tamvoro tune' and 'tamvoro reduce --sample' take any number"});
}

bool check_sampling(const project::Project& p, std::FILE* err)
{
    Diagnostics ds;
    sampling_findings(p, ds);
    print_diagnostics(err, ds);
    return !has_error(ds);
}

// What sample, reduce, validate and tune would refuse about the project,
// for check: once it samples or names targets, the project is meant for
// them, and a slip there should show before the first long run.
void workflow_findings(const LoadedProject& lp, Diagnostics& ds)
{
    const project::Project& p = lp.project;
    const bool samples = std::any_of(p.cases.begin(), p.cases.end(), [](const auto& c) { return !c.samples.empty(); });
    if (!samples && p.reduction.targets.empty()) return;
    sampling_findings(p, ds);
    target_file_text(lp.mechanism, batch_species(lp.mechanism), p, static_cast<int>(p.cases.front().samples.size()),
                     ds);
    if (!p.reduction.targets.empty() && p.validation.species.empty())
        ds.push_back({Severity::error, p.path, 0, 0,
                      "validation.species: validate and tune need species to validate: name them (or "
                      "reduction.targets)"});
}

// The result line on standard output: where it went and how many cases
// made it.
void print_result(const OutputFolder& f, const LoadedProject& lp, const RunRecord& rec, const char* done,
                  const std::string& more)
{
    const std::size_t n = lp.project.cases.size();
    const auto ok = static_cast<std::size_t>(
        std::count_if(rec.cases.begin(), rec.cases.end(), [](const CaseOutcome& c) { return !c.failed; }));
    const std::string count = ok == n ? std::to_string(n) : std::to_string(ok) + " of " + std::to_string(n);
    std::printf("%s: %s %s %s%s\n", f.final_dir.c_str(), count.c_str(), n == 1 ? "case" : "cases", done, more.c_str());
}

} // namespace

int simulate_command(const WorkflowOptions& o)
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
    OutputFolder f = begin_output(output_root(o, lp), "simulate", o.force, netcdf ? nullptr : &resume);
    OutputGuard guard{f};
    bool failed = false;
    for (const CaseOutcome& c : resume.done) {
        rec.cases.push_back(c);
        failed = failed || c.failed;
    }
    NetcdfFile nc;
    if (netcdf) {
        nc = netcdf_create((std::filesystem::path(f.staging_dir) / "simulation.nc").string(),
                           (std::filesystem::path(f.final_dir) / "simulation.nc").string(), lp);
        f.written.push_back("simulation.nc");
    }
    // A case's CSV files are formatted by the thread that has its result,
    // several at once; only the writing goes in case order.
    std::vector<std::string> concentrations(netcdf ? 0 : lp.project.cases.size());
    std::vector<std::string> environment(concentrations.size());
    simulate_cases(lp, [&](std::size_t i, box::CaseResult&& r) {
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
    }, resume.done.size(), ResultParts{.samples = false}, [&](std::size_t i, box::CaseResult& r) {
        if (netcdf) return;
        concentrations[i] = concentrations_csv(lp, lp.project.cases[i], r);
        environment[i] = environment_csv(lp, r);
    });
    netcdf_close(nc);
    commit_output(f, rec);
    print_result(f, lp, rec, "simulated", "");
    return failed ? 1 : 0;
}

int sample_command(const WorkflowOptions& o)
{
    LoadedProject lp;
    if (!load_reporting(o.project, o.mechanism, lp)) return 2;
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
    OutputFolder f = begin_output(output_root(o, lp), "sample", o.force, &resume);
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
    simulate_cases(lp, [&](std::size_t i, box::CaseResult&& r) {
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
    }, resume.done.size(), ResultParts{}); // the outputs too, for the early-loss warnings
    commit_output(f, rec);
    const std::size_t n = p.cases.front().samples.size();
    print_result(f, lp, rec, "sampled", " at " + std::to_string(n) + (n == 1 ? " time each" : " times each"));
    return failed ? 1 : 0;
}

bool case_conditions(const std::string& project, const std::string& case_name, std::optional<double> time,
                     kin::KppCheckOptions& opt)
{
    Diagnostics ds;
    const project::Project p = project::read_project(project, ds);
    print_diagnostics(stderr, ds);
    if (has_error(ds)) return false;
    const project::CaseSpec* c = nullptr;
    std::string names;
    for (const auto& cs : p.cases) {
        names += (names.empty() ? "" : ", ") + cs.name;
        if (cs.name == case_name || (case_name.empty() && p.cases.size() == 1)) c = &cs;
    }
    if (c == nullptr) {
        std::fprintf(stderr, "tamvoro: %s: %s; its cases: %s\n", project.c_str(),
                     case_name.empty() ? "it has more than one case: give --case" : ("no case named " + case_name).c_str(),
                     names.c_str());
        return false;
    }
    opt.conditions = c->conditions;
    opt.fixed_j.clear();
    for (const auto& j : c->j_values) opt.fixed_j.emplace_back(j.key, j.value);
    opt.fixed_j_source = project;
    opt.time = time ? *time : c->start;
    opt.definitions = p.definitions;
    return true;
}

int check_project(const std::string& path, std::FILE* out)
{
    LoadedProject lp;
    Diagnostics ds;
    if (load_project(path, {}, lp, ds)) {
        check_loaded(lp, ds);
        workflow_findings(lp, ds);
    }
    print_diagnostics(out, ds);
    std::fprintf(out, "%s\n", diagnostic_summary(ds).c_str());
    return has_error(ds) ? 1 : 0;
}

} // namespace tv::workflow
