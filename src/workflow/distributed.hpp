#pragma once
// A project's cases simulated on every rank of an MPI job: what a case's job
// says (the project, the mechanism and the case), what comes back (the
// case's whole result, bit for bit), and what the other ranks do with it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "boxmodel/box_model.hpp"
#include "workflow/simulation.hpp"

namespace tv::workflow {

// An ensemble's members fit the same way: a member is a case made from the
// project's by its conditions, so its job is the model and the member's
// settings instead of a case index, and its result comes back as a case's
// does. For --resume, the consumer writes each member as it arrives (done()
// is called in order, as results come in), and the members already on disk
// are left out of the jobs before they are handed out.

// Every case of lp, on `threads` threads here and on every other rank;
// local(i) simulates case i here; done(i, result) is called in case order
// on the calling thread. With one rank, the cases run as ordered_parallel
// runs them.
// from: the cases before it are left out (those a resumed run has).
void simulate_everywhere(const LoadedProject& lp, int threads, const std::function<box::CaseResult(std::size_t)>& local,
                         const std::function<void(std::size_t, box::CaseResult&&)>& done, std::size_t from = 0);

// The jobs' bytes and the results' bytes.
std::string case_job(const std::string& model, std::size_t case_index);
std::string model_of(const LoadedProject& lp);
std::string result_bytes(const box::CaseResult& r);
box::CaseResult result_of_bytes(const std::string& bytes);

// A rank's projects read for its jobs, the last few kept: in tune, jobs of
// several candidate mechanisms arrive interleaved.
class ModelCache {
public:
    ModelCache();
    ~ModelCache();
    // The result of a case's job, as bytes.
    std::string simulate(const std::string& job);

private:
    struct Models;
    std::unique_ptr<Models> models_;
};

} // namespace tv::workflow
