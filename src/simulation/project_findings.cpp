/*
 * Tests a project against the limits of the batch format and gathers what it finds as diagnostics,
 * so that several faults can show in one go. The sampling test is shared: one caller prints its
 * findings and turns them into a yes or no, the other adds the findings on the target file and on
 * validation to the same list. The first case's sample count is the measure for the others, so a
 * project must have at least one case when it gets here.
 */
#include "simulation/project_findings.hpp"

#include <algorithm>
#include <string>

#include "model/run_model.hpp"
#include "storage/batch_dir.hpp"

namespace tv::workflow {

void sampling_findings(const project::Project& p, Diagnostics& ds)
{
    const std::size_t n = p.cases.front().samples.size();
    if (n == 0)
        ds.push_back({Severity::error, p.path, p.cases.front().line, 0,
                      "case " + p.cases.front().name + ": samples: sample needs at least one sample time"});
    // With no samples in the first case n is 0, and each case that does have some is reported here
    // as well.
    for (const auto& c : p.cases)
        if (c.samples.size() != n)
            ds.push_back({Severity::error, p.path, c.line, 0,
                          "case " + c.name + ": samples: " + std::to_string(c.samples.size()) +
                              (c.samples.size() == 1 ? " sample time" : " sample times") + ", but case " +
                              p.cases.front().name + " has " + std::to_string(n) +
                              ": the batch format has one dataset count for every case"});
    // Past this return n is at most max_sets, which the cast of n to int below relies on.
    if (n > static_cast<std::size_t>(max_sets)) {
        ds.push_back(
            {Severity::error, p.path, 0, 0,
             std::to_string(n) + " samples per case: the batch format holds at most " + std::to_string(max_sets)});
        return;
    }
    // An ensemble's held-out members are not sampled; above max_case cases
    // they are packed several to a case folder.
    const auto sampled = static_cast<int>(
        std::count_if(p.cases.begin(), p.cases.end(), [](const project::CaseSpec& c) { return !c.holdout; }));
    const DatasetPacking k = dataset_packing(sampled, static_cast<int>(n));
    // The count per case can pass the test above and still fail here, because cases packed into
    // one folder add up their datasets.
    if (k.sets > max_sets)
        ds.push_back({Severity::error, p.path, 0, 0,
                      std::to_string(sampled) +
                          (static_cast<std::size_t>(sampled) == p.cases.size() ? " cases" : " training members") +
                          " at " + std::to_string(n) + " sample times: " + std::to_string(k.per_folder) +
                          " of them to each of the batch format's at most " + std::to_string(max_case) +
                          " case folders make " + std::to_string(k.sets) + " datasets a folder, above its " +
                          std::to_string(max_sets) + "; 'tamvoro tune' and 'tamvoro reduce --sample' take any number"});
}

bool check_sampling(const project::Project& p, std::FILE* err)
{
    Diagnostics ds;
    sampling_findings(p, ds);
    print_diagnostics(err, ds);
    // The sampling test adds errors and no warnings, so true means that it found nothing.
    return !has_error(ds);
}

void workflow_findings(const LoadedProject& lp, Diagnostics& ds)
{
    const project::Project& p = lp.project;
    const bool samples = std::any_of(p.cases.begin(), p.cases.end(), [](const auto& c) { return !c.samples.empty(); });
    if (!samples && p.reduction.targets.empty()) return;
    sampling_findings(p, ds);
    // Called for the findings it adds to ds; its result is dropped.
    target_file_text(lp.mechanism, batch_species(lp.mechanism), p, static_cast<int>(p.cases.front().samples.size()),
                     ds);
    if (!p.reduction.targets.empty() && p.validation.species.empty())
        ds.push_back({Severity::error, p.path, 0, 0,
                      "validation.species: validate and tune need species to validate: name them (or "
                      "reduction.targets)"});
}

} // namespace tv::workflow
