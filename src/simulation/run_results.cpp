#include "simulation/run_results.hpp"

#include <algorithm>
#include <cstdio>

namespace tv::workflow {

std::string case_list(const LoadedProject& lp)
{
    std::string s;
    for (const auto& c : lp.project.cases) s += c.name + "\n";
    return s;
}

// Records a case's result in run.json's record and says on standard error
// when it was retried or failed; whether it failed.
bool record_case(RunRecord& rec, const std::string& name, const box::CaseResult& r)
{
    rec.cases.push_back(outcome_of(name, r));
    report_case(name, r);
    return r.failed;
}

void print_result(const OutputFolder& f, const LoadedProject& lp, const RunRecord& rec, const char* done,
                  const std::string& more)
{
    const std::size_t n = lp.project.cases.size();
    const auto ok = static_cast<std::size_t>(
        std::count_if(rec.cases.begin(), rec.cases.end(), [](const CaseOutcome& c) { return !c.failed; }));
    const std::string count = ok == n ? std::to_string(n) : std::to_string(ok) + " of " + std::to_string(n);
    std::printf("%s: %s %s %s%s\n", f.final_dir.c_str(), count.c_str(), n == 1 ? "case" : "cases", done, more.c_str());
}

} // namespace tv::workflow
