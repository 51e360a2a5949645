#pragma once
// What simulate and sample say of their cases: in run.json, on standard
// error as they fail, and in the one result line on standard output.
#include <string>

#include "boxmodel/box_model.hpp"
#include "simulation/simulation.hpp"
#include "storage/output_folder.hpp"

namespace tv::workflow {

// The names of the cases, a line each: part of what a resumed run must
// share with the one it continues.
std::string case_list(const LoadedProject& lp);

// Records a case's result in run.json's record and says on standard error
// when it failed; whether it did.
bool record_case(RunRecord& rec, const std::string& name, const box::CaseResult& r);

// The result line on standard output: where it went and how many cases
// made it.
void print_result(const OutputFolder& f, const LoadedProject& lp, const RunRecord& rec, const char* done,
                  const std::string& more);

} // namespace tv::workflow
