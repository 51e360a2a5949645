#pragma once
// A command's results folder below the project's output folder: written in
// a staging folder beside it and put in place only when complete, so that an
// earlier result is never mixed with a new one nor left half replaced.
#include <string>
#include <utility>
#include <vector>

namespace tv::workflow {

struct OutputFolder {
    std::string root;                 // <output>
    std::string command;              // the folder's name below it
    std::string final_dir;            // <output>/<command>
    std::string staging_dir;          // <output>/.<command>.partial-XXXXXX, where the command writes
    std::vector<std::string> written; // files written, relative to the folder, in order
    int lock_fd = -1;                 // <output>/.<command>.lock, held with flock while the command runs
    bool force = false;
    bool committed = false;
    // --resume: a run that fails leaves its staging folder, journal and
    // all, to the next --resume, as a stopped one does.
    bool keep_on_failure = false;
    // A command whose results come case by case (simulate, sample) keeps a
    // journal in the staging folder: per finished case its outcome and the
    // files written for it, so that --resume can go on after a run killed
    // midway.
    int journal_fd = -1;
    std::size_t journaled = 0; // written[0, journaled) are in the journal
    std::size_t cases_journaled = 0;
    std::vector<std::string> recovered; // sorted: the files an interrupted run finished, kept
};

struct Resume;
struct CaseOutcome;

// Takes the folder's lock (a second run into the same folder at once is
// refused), clears what runs that were killed left behind, and creates the
// staging folder. A final folder that holds anything is refused (a
// file-layer failure naming it) unless it is an earlier result of tamvoro's
// own and force is set, in which case it is replaced at commit; a folder
// holding files tamvoro did not write is refused even then.
//
// With `resume`, the run keeps a journal. With resume->wanted as well, a
// staging folder that a killed run of the same key left behind is continued
// (its finished cases in resume->done, their files kept; what it had not
// finished is removed), one of another key is refused (a file-layer failure
// that says why), and SIGINT, SIGTERM or a failure leave the staging folder
// for a later --resume instead of removing it.
OutputFolder begin_output(const std::string& output_root, const std::string& command, bool force,
                          Resume* resume = nullptr);

// After a case's files are written: its outcome and those files (every file
// written since the last call) recorded in the journal, when there is one.
void journal_case(OutputFolder& f, const CaseOutcome& c);

// Why `dir` is not an earlier result that tamvoro may replace whole (its
// run.json missing or not tamvoro's, or files it does not list), or empty
// when it is one. `extra_prefixes`: paths below the folder that other
// tamvoro runs write into it (the batch run's output/ in sample/).
std::string foreign_content(const std::string& dir, const std::vector<std::string>& extra_prefixes);

// Removes the staging folder of a command that did not finish.
void abandon_output(OutputFolder& f);

// The staging folder removed when a command leaves early (under --resume,
// kept with what the run finished, and said so); the lock released either
// way.
struct OutputGuard {
    OutputFolder& f;
    ~OutputGuard();
};

// A results folder held against being replaced while a command reads it
// (or writes its report into it): readers share a lock (flock) on the folder
// itself, and the rename that puts a new result in its place holds it alone,
// waiting for them. A reader that meets a replacement under way says so and
// waits for it, then holds the new result. No lock where the folder is not
// there or cannot be locked.
struct ReadLock {
    int fd = -1;
    ReadLock() = default;
    ReadLock(ReadLock&& o) noexcept : fd(o.fd) { o.fd = -1; }
    ReadLock& operator=(ReadLock&&) = delete;
    ~ReadLock();
};
ReadLock lock_for_reading(const std::string& dir);

// The folders of these files, each once, locked for reading.
std::vector<ReadLock> lock_folders_of(const std::vector<std::string>& files);

// A whole file written new into a folder (parents created); a failure is a
// file-layer failure naming it by its final path. A file that a resumed run
// kept is left as it is, once its bytes are found to be these.
void write_output_file(OutputFolder& f, const std::string& rel, const std::string& bytes);

// An interval the integrator failed on, run again at tighter tolerances.
struct RetryOutcome {
    double from = 0, to = 0, failed_at = 0; // s
    std::string why;                        // the integrator's flag
    double rtol = 0, atol = 0;
    bool recovered = false;
};

// What run.json records of a case.
struct CaseOutcome {
    std::string name;
    bool failed = false;
    double fail_time = 0;
    std::string message;
    long steps = 0, rhs = 0, jacobians = 0, factorizations = 0;
    double seconds = 0;
    // validate and tune: the skeletal mechanism's run of the case, for the
    // speed-up the report shows; below 0 when there is none.
    double skeletal_seconds = -1;
    std::string units; // of the concentrations written, when the command writes any
    std::vector<RetryOutcome> retries;
};

// What a command that can be resumed gives begin_output.
struct Resume {
    std::string key;     // resume_key of the run: an interrupted run is continued only when its key is the same
    bool wanted = false; // --resume
    std::vector<CaseOutcome> done; // set by begin_output: the cases the interrupted run finished, in case order
};

// run.json: the tool's version, the command line, the date (SOURCE_DATE_EPOCH
// when set), the SHA-256 of every input file, and each case's outcome.
struct RunRecord {
    std::vector<std::string> command_line;
    std::string project;                  // path
    std::vector<std::string> mechanism;   // every file read
    std::vector<std::string> definitions; // files, or builtin:... (no hash)
    std::vector<CaseOutcome> cases;
    // reduce and tune: the method, and the error limit when every validation
    // species shares one (0: none recorded), for the report.
    std::string method;
    double error_limit = 0;
    // tune: the simulations it made (the detailed ones, the graph
    // mechanisms', the stage's trials) and where the time went, in order;
    // nothing recorded without simulations.
    // stage_trials: of both stages; reaction_trials: the reaction stage's.
    long simulations = 0, trial_simulations = 0, stage_trials = 0, reaction_trials = 0;
    std::vector<std::pair<std::string, double>> seconds;
    // In an MPI job of several ranks: the simulations each rank ran.
    std::vector<long> simulations_per_rank;
    long messages = 0;   // rank 0's, sent and received
    long long bytes = 0; // their bytes
    double skip = 0;     // validation.skip, when above 0
    // An ensemble's ranges and whether each is drawn on a log scale, for
    // the report's axes (members.csv has only the values).
    std::vector<std::pair<std::string, bool>> ensemble_ranges;
    // sample: the form of the datasets it wrote, "dense" (the batch run's
    // files) or "sparse" (above the batch run's limits).
    std::string dataset_form;
    // sample, above the batch format's 99 case folders: the cases a folder,
    // the folders and the datasets a folder (see datasets.csv); 0: a folder
    // per case.
    int cases_per_folder = 0, folders = 0, sets_per_folder = 0;
    // The files of the folder, run.json included: what a later --force may
    // replace. Filled by commit_output.
    std::vector<std::string> files;
};
std::string run_json(const RunRecord& r);

// The key of a resumable run: the SHA-256 of its inputs (the project, the
// mechanism and the definitions, by their hashes) and of `settings` (what
// else decides its files: the command, its options, the case names).
std::string resume_key(const RunRecord& r, const std::string& settings);

// Writes run.json (listing every file written) and puts the staging folder
// in place of the final one in one step: a kill at any moment leaves either
// the earlier result or the new one, each complete.
void commit_output(OutputFolder& f, RunRecord rec);

// Why results recorded in run.json text cannot be used with the inputs of
// `now`: a failed case, or a project, mechanism or definitions file that
// has changed since (compared by hash). Empty when they can.
std::string stale_reason(const std::string& recorded, const RunRecord& now);

// The form of the datasets that run.json text records: "sparse", or "dense"
// when it says so or says nothing (folders written before the sparse form).
std::string recorded_dataset_form(const std::string& recorded);

// The date of a result: SOURCE_DATE_EPOCH when set, else now, as
// YYYY-MM-DDTHH:MM:SSZ.
std::string result_date();

} // namespace tv::workflow
