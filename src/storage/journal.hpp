#pragma once
// The journal of a run whose results come case by case (simulate, sample):
// its first line the run's key, then a line per finished case, a JSON
// object with the case's outcome and the files written for it. These are
// the lines; output_folder.cpp keeps the file.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/output_folder.hpp"

namespace tv::workflow {

struct JournalEntry {
    CaseOutcome outcome;
    std::vector<std::string> files; // relative to the staging folder
};

// A case's retries as run.json and the journal hold them, and back.
nlohmann::json retries_json(const std::vector<RetryOutcome>& retries);
RetryOutcome retry_of_json(const nlohmann::json& x);

// A case's line, its newline included.
std::string journal_line(const CaseOutcome& c, const std::vector<std::string>& files);

// One line (without its newline) read back; false, with why it cannot be
// taken, when it is not a case's line as journal_line writes it: not JSON, a
// field missing or of another type, a count (steps, rhs, jacobians,
// factorizations) that is not a whole number from 0 to the largest long, a
// file that is not a plain path below the folder.
bool read_journal_line(const std::string& line, JournalEntry& e, std::string& why);

} // namespace tv::workflow
