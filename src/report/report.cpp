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

void find_batch_log(Found& found, const fs::path& dir)
{
    const fs::path logs[] = {dir / "output" / "log_tamvoro.txt", dir / "log_tamvoro.txt"};
    for (const fs::path& l : logs)
        if (is_file(l)) {
            reduction_section(read_batch_log(l.string()), "", "Reduction", found.sections);
            break;
        }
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
    Found found;
    find_workflow(found, dir, o);
    if (!found.workflow) find_batch_log(found, dir);
    if (found.sections.empty())
        fail_file(dir.string(), "nothing to report on: found none of output/log_tamvoro.txt, log_tamvoro.txt, "
                                "tune.csv, validation.csv, coefficients.csv, decisions.csv, nor reduce/, "
                                "validate/ or tune/ holding them");
    const std::string intro = "<p>Made by <code>tamvoro report</code> from <code>" +
                              html(fs::weakly_canonical(dir, ec).string()) + "</code>. " +
                              (found.workflow ? "A workflow's results." : "A batch run's log.") +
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
