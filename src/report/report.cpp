// The report command: what DIR holds decides the sections (a workflow's
// folders, else a batch run's log); the page and every figure's CSV are
// written beside them.
#include "report/report.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "report/csv_reader.hpp"
#include "report/own_files.hpp"
#include "report/page.hpp"
#include "report/run_facts.hpp"
#include "util/stop.hpp"

namespace tv::report {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) { return regular_file(p.string()); }

bool has_reduction(const fs::path& d) { return is_file(d / "coefficients.csv") || is_file(d / "decisions.csv"); }

// The sections found so far, and whether any came from a workflow's folders.
struct Found {
    std::vector<Section> sections;
    bool workflow = false;
    std::string log_note; // what the page says of the batch log it read
};

void add_reduction(Found& found, const fs::path& d, const std::string& prefix, const std::string& heading)
{
    reduction_section(read_reduction_folder(d.string()), prefix, heading, found.sections);
    found.workflow = true;
}

// The error limit the errors of a folder are shown against: given, else the
// one its run.json records, else the one the tune above it records, else
// the default.
double limit_for(const fs::path& d, const ReportOptions& o, double above = 0)
{
    if (o.limit) return *o.limit;
    const RunFacts facts = run_facts((d / "run.json").string());
    return facts.error_limit > 0 ? facts.error_limit : above > 0 ? above : 0.05;
}

void add_validation(Found& found, const fs::path& d, const std::string& prefix, const std::string& heading,
                    double limit)
{
    Validation v = read_validation_folder(d.string());
    v.limit = limit;
    validation_section(v, prefix, heading, found.sections);
    found.workflow = true;
}

// A tune folder: its curve, and the chosen mechanism's reduction and
// validation when the tune found one.
void add_tune(Found& found, const fs::path& d, const ReportOptions& o)
{
    const double limit = limit_for(d, o);
    tune_section(read_tune_csv((d / "tune.csv").string()), limit, (d / "tune.csv").string(), found.sections);
    if (is_file(d / "stage.csv"))
        found.sections.back().figures.push_back(stage_figure(read_stage_csv((d / "stage.csv").string()), limit));
    found.workflow = true;
    if (has_reduction(d)) add_reduction(found, d, "tune_reduce_", "Reduction at the chosen tolerance");
    if (is_file(d / "validate" / "validation.csv"))
        add_validation(found, d / "validate", "tune_validate_", "Validation at the chosen tolerance",
                       limit_for(d / "validate", o, limit));
}

// DIR is one command's folder, or the output folder that holds them.
void find_workflow(Found& found, const fs::path& dir, const ReportOptions& o)
{
    if (is_file(dir / "tune.csv")) {
        add_tune(found, dir, o);
    } else if (is_file(dir / "validation.csv")) {
        add_validation(found, dir, "validate_", "Validation: detailed against skeletal", limit_for(dir, o));
    } else if (has_reduction(dir)) {
        add_reduction(found, dir, "reduce_", "Reduction");
    } else {
        if (has_reduction(dir / "reduce")) add_reduction(found, dir / "reduce", "reduce_", "Reduction");
        if (is_file(dir / "validate" / "validation.csv"))
            add_validation(found, dir / "validate", "validate_", "Validation: detailed against skeletal",
                           limit_for(dir / "validate", o));
        if (is_file(dir / "tune" / "tune.csv")) add_tune(found, dir / "tune", o);
    }
}

bool has_skeletal(const fs::path& d) { return is_file(d / "REACTIONS.eqn") || is_file(d / "SPECIES.spc"); }

// The log read, or why it was not.
struct LogTry {
    std::string path, why;
    Reduction r;
};

LogTry try_log(const fs::path& p, const std::string& results)
{
    LogTry t{p.string(), {}, {}};
    if (!results.empty() && !batch_log_complete(t.path)) {
        t.why = "does not end as the log of a completed run does (cut short?)";
        return t;
    }
    try {
        t.r = read_batch_log(t.path);
    } catch (const FileError& e) {
        t.why = e.reason;
        return t;
    }
    if (!results.empty()) t.why = batch_log_mismatch(t.r, results);
    return t;
}

// A batch run's log: where the run's results are there (output/, or DIR
// itself when it is that folder), only a log that is the complete log of
// that run, the copy in output/ first; else the working directory's log as
// far as it goes. A copy in output/ beside no results belongs to results
// that are gone. What is found and not read is said, or refuses the report.
void find_batch_log(Found& found, const fs::path& dir)
{
    const fs::path results = has_skeletal(dir / "output") ? dir / "output" : has_skeletal(dir) ? dir : fs::path();
    const fs::path copy = dir / "output" / "log_tamvoro.txt", own = dir / "log_tamvoro.txt";
    std::vector<LogTry> refused;
    auto use = [&](LogTry&& t) {
        for (const LogTry& r : refused)
            std::fprintf(stderr, "tamvoro: %s: not read: it %s; the report reads %s\n", r.path.c_str(), r.why.c_str(),
                         t.path.c_str());
        reduction_section(t.r, "", "Reduction", found.sections);
    };
    if (!results.empty()) {
        for (const fs::path& l : {copy, own}) {
            if (!is_file(l)) continue;
            LogTry t = try_log(l, results.string());
            if (t.why.empty()) return use(std::move(t));
            refused.push_back(std::move(t));
        }
    } else {
        if (is_file(copy) && !is_file(own))
            fail_file(copy.string(), "is a copy of a batch run's log beside none of its results (output/REACTIONS.eqn, "
                                     "output/SPECIES.spc): it belongs to results that are gone, so it is not reported "
                                     "on");
        if (!is_file(own)) return;
        LogTry t = try_log(own, "");
        if (!t.why.empty()) fail_file(t.path, t.why);
        if (!batch_log_complete(t.path))
            found.log_note = " The log does not end as a completed run's does: the run stopped early, or has not "
                             "finished.";
        return use(std::move(t));
    }
    if (refused.empty()) return;
    std::string why;
    for (const LogTry& r : refused) why += "; " + r.path + " " + r.why;
    fail_file(results.string(), "holds a batch run's results, and no log found is that run's complete log" + why);
}

// A figure drawn twice (a target or a validated species and case listed
// twice) is shown once.
void drop_repeated_figures(std::vector<Section>& sections)
{
    std::set<std::string> ids;
    for (Section& s : sections) std::erase_if(s.figures, [&](const Figure& f) { return !ids.insert(f.id).second; });
}

} // namespace

std::string write_report(const ReportOptions& o)
{
    const fs::path dir = o.dir.empty() ? fs::path(".") : fs::path(o.dir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) fail_file(dir.string(), "is not a directory");
    const ReportFolderLock lock(dir);
    Found found;
    find_workflow(found, dir, o);
    if (!found.workflow) find_batch_log(found, dir);
    if (found.sections.empty())
        fail_file(dir.string(), "nothing to report on: found none of output/log_tamvoro.txt, log_tamvoro.txt, "
                                "tune.csv, validation.csv, coefficients.csv, decisions.csv, nor reduce/, "
                                "validate/ or tune/ holding them");
    const std::string intro = "<p>Made by <code>tamvoro report</code> from <code>" +
                              html(fs::weakly_canonical(dir, ec).string()) + "</code>. " +
                              (found.workflow ? "A workflow's results." : "A batch run's log." + found.log_note) +
                              " Every figure's data is in the CSV file named under it, beside this page.</p>";
    drop_repeated_figures(found.sections);
    std::vector<std::pair<std::string, std::string>> files;
    for (const Section& s : found.sections)
        for (const Figure& f : s.figures) files.emplace_back("report_" + f.id + ".csv", f.csv);
    files.emplace_back("report.html", page("Reduction report", intro, found.sections));
    write_own_files(dir, files);
    return (dir / "report.html").string();
}

int report_command(const ReportOptions& o)
{
    const std::string path = write_report(o);
    std::printf("%s\n", path.c_str());
    return 0;
}

} // namespace tv::report
