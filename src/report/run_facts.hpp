#pragma once
// What a workflow command's run.json says, as far as the report needs it.
#include <string>
#include <vector>

#include "report/report.hpp"

namespace tv::report {

// What a workflow command's run.json says of the reduction; nothing when it
// is missing or unreadable (an older result, or a hand-made folder).
struct RunFacts {
    std::string method;
    double error_limit = 0, skip = 0;
    std::vector<CaseFacts> cases;
    std::vector<std::string> log_ranges; // an ensemble's ranges drawn on a log scale
};

RunFacts run_facts(const std::string& path);

} // namespace tv::report
