// A workflow's validate/ and tune/ folders: validation.csv with the cases'
// concentrations and an ensemble's members.csv, tune.csv and stage.csv.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "report/csv_reader.hpp"
#include "report/report.hpp"
#include "report/run_facts.hpp"

namespace tv::report {

namespace fs = std::filesystem;

namespace {

// Splits a table into its time column and one series for each other column. Names and columns are
// filled in the same header order, so names[k] belongs to columns[k].
TimeSeries read_time_series(const std::string& path)
{
    CsvReader csv(path);
    TimeSeries ts;
    const std::size_t tcol = csv.column("time_s");
    for (std::size_t i = 0; i < csv.header.size(); ++i)
        if (i != tcol) ts.names.push_back(csv.header[i]);
    ts.columns.assign(ts.names.size(), {});
    std::vector<std::string> row;
    while (csv.next(row)) {
        ts.time_s.push_back(csv.number(row, tcol));
        // k counts only the columns that are not time: with time_s second of three, header
        // positions 0 and 2 go to series 0 and 1. It restarts for each row, and each series gains
        // one value per row, so all stay as long as time_s.
        std::size_t k = 0;
        for (std::size_t i = 0; i < csv.header.size(); ++i)
            if (i != tcol) ts.columns[k++].push_back(csv.number(row, i));
    }
    return ts;
}

} // namespace

// Takes the facts of the run first, then the result rows, the optional ensemble members, and last
// the time series of the cases that the rows name.
Validation read_validation_folder(const std::string& dir)
{
    Validation v;
    v.source = (fs::path(dir) / "validation.csv").string();
    // validate's own run.json, or, for tune's validate/, the tune's.
    for (const fs::path& run : {fs::path(dir) / "run.json", fs::path(dir) / ".." / "run.json"})
        if (present(run.string())) {
            const RunFacts f = run_facts(run.string());
            v.skip = f.skip;
            v.facts = f.cases;
            v.log_ranges = f.log_ranges;
            // The first run.json found wins, so the parent's is read only when the folder has
            // none; with neither, skip, facts and log_ranges keep their initial values.
            break;
        }
    CsvReader csv(v.source);
    const std::size_t sp = csv.column("species"), cs = csv.column("case"), err = csv.column("error"),
                      t = csv.column("time_s"), pass = csv.column("pass");
    std::vector<std::string> row;
    std::vector<std::string> case_names;
    while (csv.next(row)) {
        v.rows.push_back({row[sp], row[cs], csv.number(row, err), csv.number(row, t), truthy(row[pass])});
        // Each case name is gathered once, in the order of first appearance, which is also the
        // order of v.cases.
        if (std::find(case_names.begin(), case_names.end(), row[cs]) == case_names.end()) case_names.push_back(row[cs]);
    }
    if (const fs::path mp = fs::path(dir) / "members.csv"; present(mp.string())) {
        CsvReader m(mp.string());
        const std::size_t name = m.column("member"), set = m.column("set"), worst = m.column("worst_error"),
                          species = m.column("worst_species"), ok = m.column("pass");
        // The columns between set and worst_error have no fixed names: their headers go to ranges
        // and their cells to each member's values. With the header member, set, a, b, worst_error,
        // worst_species, pass, ranges holds a and b.
        for (std::size_t i = set + 1; i < species && i < worst; ++i) v.ranges.push_back(m.header[i]);
        while (m.next(row)) {
            Validation::Member x;
            x.name = row[name];
            x.held_out = row[set] == "held-out";
            for (std::size_t i = set + 1; i < worst; ++i) x.values.push_back(m.number(row, i));
            x.worst = m.number(row, worst);
            x.pass = truthy(row[ok]);
            v.members.push_back(std::move(x));
        }
    }
    for (const std::string& c : case_names) {
        // Only a name that stays inside the folder names a case's file.
        if (c.find_first_of(std::string("/\0", 2)) != std::string::npos) continue;
        const fs::path d = fs::path(dir) / "detailed" / (c + ".csv"), s = fs::path(dir) / "skeletal" / (c + ".csv");
        // A case with neither file is left out. With only one of them the other series stays
        // empty, so users of v.cases must expect a side without points.
        if (!present(d.string()) && !present(s.string())) continue;
        CaseRun run;
        run.case_name = c;
        if (present(d.string())) run.detailed = read_time_series(d.string());
        if (present(s.string())) run.skeletal = read_time_series(s.string());
        v.cases.push_back(std::move(run));
    }
    return v;
}

// Columns are found by header name, so their order in the file is free, but the braces fill a
// TunePoint by position and must follow its order.
std::vector<TunePoint> read_tune_csv(const std::string& path)
{
    CsvReader csv(path);
    const std::size_t m = csv.column("method"), f = csv.column("tolerance_factor"), sp = csv.column("species"),
                      rx = csv.column("reactions"), we = csv.column("worst_error"), ws = csv.column("worst_species"),
                      wc = csv.column("worst_case"), pass = csv.column("pass"), chosen = csv.column("chosen");
    std::vector<TunePoint> pts;
    std::vector<std::string> row;
    while (csv.next(row))
        pts.push_back({row[m], csv.number(row, f), csv.integer(row, sp), csv.integer(row, rx), csv.number(row, we),
                       row[ws], row[wc], truthy(row[pass]), truthy(row[chosen])});
    return pts;
}

std::vector<StagePoint> read_stage_csv(const std::string& path)
{
    CsvReader csv(path);
    const std::size_t st = csv.column("step"), sp = csv.column("species"), rx = csv.column("reactions"),
                      we = csv.column("worst_error"), ws = csv.column("worst_species"), wc = csv.column("worst_case"),
                      pass = csv.column("pass"), acc = csv.column("accepted"), chosen = csv.column("chosen"),
                      fail = csv.column("failure");
    std::vector<StagePoint> pts;
    std::vector<std::string> row;
    // Filled by position as well: four numbers, two names, three flags, the failure text. Two
    // neighbours of one kind could be swapped without a compile error.
    while (csv.next(row))
        pts.push_back({csv.integer(row, st), csv.integer(row, sp), csv.integer(row, rx), csv.number(row, we), row[ws],
                       row[wc], truthy(row[pass]), truthy(row[acc]), truthy(row[chosen]), row[fail]});
    return pts;
}

} // namespace tv::report
