#pragma once
// A project's cases simulated on every rank of an MPI job: what a job says
// (the project, the mechanism, the cases and the parts of their results the
// command reads), what comes back (those parts, bit for bit), and what the
// other ranks do with it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boxmodel/box_model.hpp"
#include "solver/solver_settings.hpp"
#include "simulation/simulation.hpp"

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
// prepare(i, result), when given, runs on the thread that made or received
// the result, several at once, before done: for the work on a result that
// need not wait its turn (formatting the files done writes).
void simulate_everywhere(const LoadedProject& lp, int threads, const std::function<box::CaseResult(std::size_t)>& local,
                         const std::function<void(std::size_t, box::CaseResult&&)>& done, std::size_t from = 0,
                         const ResultParts& parts = {},
                         const std::function<void(std::size_t, box::CaseResult&)>& prepare = {});

// A mechanism that this rank wrote and has not read (one of tune's
// candidates): the files load_project is given, and every file's name and
// text.
struct MechanismFiles {
    std::vector<std::string> given;
    std::vector<std::pair<std::string, std::string>> files;
};

// The cases of the project of `project` with mechanism m, one after the
// other, each at the solver settings of project's case (which need not be
// the project file's: tune's confirmation at tighter tolerances), as one
// job on the first free slot of the whole job, here or on another rank: for a caller that runs many such mechanisms at
// once (the candidates of tune). m is read only where the job runs, so that it is read once, as one thread does. The
// results in case order, as simulate_everywhere on one thread gives them. False when m cannot be read, with what the
// reader said in ds as load_project says it here (under the names rank 0 gave, wherever it was read). lp: loaded here,
// or, when another rank ran the job, only what the errors against the
// detailed results need of it: its species' names. reading: the seconds
// spent reading m here added to it. each(c, result),
// when given, sees each result once lp is loaded, as soon as it is made
// here, and may shrink it (a caller that needs of many cases only what it
// takes from each as it comes).
bool simulate_files_on_one_slot(const LoadedProject& project, const MechanismFiles& m, const ResultParts& parts,
                                LoadedProject& lp, Diagnostics& ds, std::vector<box::CaseResult>& results,
                                double* reading = nullptr,
                                const std::function<void(std::size_t, box::CaseResult&)>& each = {});

// A case of a job, with the solver settings rank 0 runs it at: a rank that
// reads the project from its file would otherwise take the file's.
struct JobCase {
    std::size_t index = 0;
    solver::Settings solver;
};
// Cases of lp, each at its settings in lp.
std::vector<JobCase> job_cases(const LoadedProject& lp, const std::vector<std::size_t>& cases);

// The jobs' bytes and the results' bytes: a reply is the results of its
// job's cases, one after the other. unread: the model is one that rank 0
// has not read; the reply then starts with whether it could be read, and
// holds the mechanism's species and the results when it could, what the
// reader said when not (unread_reply).
struct CasesJob {
    std::string model;
    ResultParts parts;
    bool unread = false;
    std::vector<JobCase> cases;
};
std::string cases_job(const std::string& model, const ResultParts& parts, const std::vector<JobCase>& cases,
                      bool unread = false);
CasesJob job_of_bytes(const std::string& bytes);
std::string model_of(const LoadedProject& lp);
std::string model_of_files(const LoadedProject& project, const MechanismFiles& m);
struct UnreadReply {
    bool loaded = false;
    Diagnostics ds;
    std::vector<std::string> species;
    std::vector<box::CaseResult> results;
};
UnreadReply unread_reply(const std::string& bytes);
std::string result_bytes(const box::CaseResult& r, const ResultParts& parts);
std::vector<box::CaseResult> results_of_bytes(const std::string& bytes);

// A rank's projects read for its jobs, the last few kept: a model whose
// cases come in many jobs (the project's own, a skeletal mechanism given to
// validate, an ensemble's members) is read once. A mechanism rank 0 has not
// read (tune's candidates) comes in one job with all its cases and is read
// for that job alone.
class ModelCache {
public:
    ModelCache();
    ~ModelCache();
    // The results of a job's cases, as bytes.
    std::string simulate(const std::string& job);

private:
    struct Models;
    std::unique_ptr<Models> models_;
};

} // namespace tv::workflow
