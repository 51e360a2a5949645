#pragma once
// The report: one HTML page with inline SVG figures, and beside it the CSV
// behind each figure, from either a batch run (its log) or a workflow's
// output folder (reduce/, validate/, tune/).
#include <optional>
#include <string>
#include <vector>

namespace tv::report {

struct SpeciesCoefficient {
    std::string species;
    double coefficient = 0;
    bool kept = false; // in the skeletal mechanism
};

// The coefficients of every species for one target in one dataset, largest first.
struct CoefficientCurve {
    std::string target, case_name;
    int dataset = 0;
    std::vector<SpeciesCoefficient> values;
};

struct TargetSetSize {
    std::string target;
    int species = 0;
};

// Species kept in one dataset: for each target, and for any of them.
struct DatasetCount {
    std::string case_name;
    int dataset = 0;
    std::vector<int> per_target; // in the order of Reduction::targets
    int any_target = 0;
};

// A species that came close to the other side of the tolerance: a removed
// species with its largest coefficient, or a kept one whose largest
// coefficient is only just above.
struct CloseCall {
    std::string species;
    double coefficient = 0, tolerance = 0, margin = 0; // margin = coefficient / tolerance
    std::string target, case_name;
    int dataset = 0;
};

// A species' line of decisions.csv.
struct SpeciesDecision {
    std::string species, decision, reason;
    double coefficient = 0, margin = 0; // NaN when not recorded
};

struct Reduction {
    std::string source; // the file(s) it was read from
    std::string method; // "DRGEP", ...; empty when not recorded
    std::vector<std::string> targets;
    std::vector<double> tolerances;         // per target; NaN when not recorded
    std::vector<CoefficientCurve> curves;   // none for DRG from a batch log
    std::vector<TargetSetSize> target_sets; // the batch run's final set of each target
    std::vector<std::string> kept_species;
    int species_total = -1, reactions_total = -1, kept_species_count = -1, kept_reactions_count = -1;
    std::vector<DatasetCount> per_dataset;
    std::vector<CloseCall> closest_removed, closest_kept; // the closest first
    std::vector<SpeciesDecision> decisions;               // every species, as decisions.csv lists them
};

// Reads a batch run's log line by line. A file that cannot be read is a
// file-layer failure; so is a log that holds no reduction.
Reduction read_batch_log(const std::string& path);

// Whether the batch log ends as a completed run's does ("RUN COMPLETED
// SUCCESSFULLY!" and its dashes).
bool batch_log_complete(const std::string& path);

// Why a complete batch log, read into r, is not the log of the run whose
// results are in the folder `results` (its skeletal files and target.txt),
// or "" when it is: it must keep the species of SPECIES.spc in their order
// and as many reactions as REACTIONS.eqn, and have the targets' tolerances
// of target.txt.
std::string batch_log_mismatch(const Reduction& r, const std::string& results);

// Reads a workflow's reduce-like folder: coefficients.csv and decisions.csv.
Reduction read_reduction_folder(const std::string& dir);

struct ValidationRow {
    std::string species, case_name;
    double error = 0, time_s = 0;
    bool pass = false;
};

// Concentrations against time: columns[k] belongs to names[k].
struct TimeSeries {
    std::vector<double> time_s;
    std::vector<std::string> names;
    std::vector<std::vector<double>> columns;
};

struct CaseRun {
    std::string case_name;
    TimeSeries detailed, skeletal;
};

// What the command's run.json says of a case: its unit, and how long each
// mechanism took (below 0 when not recorded).
struct CaseFacts {
    std::string case_name, units;
    double detailed_seconds = -1, skeletal_seconds = -1;
};

struct Validation {
    std::string source;
    std::vector<ValidationRow> rows;
    std::vector<CaseRun> cases; // those whose concentration files exist
    double skip = 0;            // validation.skip: s after each case's start left out of the error
    // The error limit the errors are shown against (validation.csv keeps
    // only whether each passed): set by the report from --limit or run.json.
    double limit = 0.05;
    std::vector<CaseFacts> facts;
    // An ensemble's members.csv, when the folder has one: the ranges drawn
    // and each member's set, values and worst error.
    struct Member {
        std::string name;
        bool held_out = false;
        std::vector<double> values; // one per range
        double worst = 0;
        bool pass = true;
    };
    std::vector<std::string> ranges;
    std::vector<std::string> log_ranges; // of run.json: the ranges drawn on a log scale
    std::vector<Member> members;
};

Validation read_validation_folder(const std::string& dir);

struct TunePoint {
    std::string method;
    double tolerance_factor = 0;
    int species = 0, reactions = 0;
    double worst_error = 0;
    std::string worst_species, worst_case;
    bool pass = false, chosen = false;
};

std::vector<TunePoint> read_tune_csv(const std::string& path);

// One row of tune/stage.csv: a trial of the sensitivity stage (step 0: the
// graph mechanism it starts from).
struct StagePoint {
    int step = 0;
    int species = 0, reactions = 0;
    double worst_error = 0;
    std::string worst_species, worst_case;
    bool pass = false, accepted = false, chosen = false;
    std::string failure; // why it could not be simulated
};

std::vector<StagePoint> read_stage_csv(const std::string& path);

struct ReportOptions {
    std::string dir;
    // The validation's error limit, drawn on the tune curve: given, else the
    // one the tune recorded in its run.json, else 0.05.
    std::optional<double> limit;
};

// Writes DIR/report.html and DIR/report_<figure>.csv; the path of the page.
// Nothing to report on, or a file that cannot be read or written, is a
// file-layer failure.
std::string write_report(const ReportOptions& o);

// The command: the report, its path on standard output; the exit status.
int report_command(const ReportOptions& o);

} // namespace tv::report
