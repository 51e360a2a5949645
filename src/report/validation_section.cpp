// The validation's section of the page: each species and case's worst
// error and the speed-up, an ensemble's members, and the concentrations of
// each species and case, detailed against skeletal.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "report/csv_reader.hpp"
#include "report/page.hpp"
#include "report/plot.hpp"
#include "util/clock_time.hpp"

namespace tv::report {

namespace {

// The members' worst errors against x(k, member), k counting within each
// set: training and held-out members as two series.
void member_series(const std::vector<Validation::Member>& members, double limit, bool line,
                   const std::function<double(std::size_t, const Validation::Member&)>& x, plot::Chart& ch)
{
    // Two passes over the same list, one per set, so each series keeps the order in which the
    // caller passed the members.
    for (const bool held : {false, true}) {
        plot::Series s;
        s.name = held ? "held-out members" : "training members";
        s.style = held ? 1 : 0;
        s.line = line;
        std::size_t k = 0;
        for (const Validation::Member& m : members) {
            if (m.held_out != held) continue;
            // The counter moves on only for members of the current set, so x gets a 0-based rank
            // within the series even when the sets are interleaved: for training, held-out,
            // training the ranks are 0 and 1 in the first series and 0 in the second.
            s.x.push_back(x(k++, m));
            // Errors are stored as fractions and plotted in percent: 0.025 becomes 2.5. The
            // point's label is given the fraction itself, with the limit beside it.
            s.y.push_back(100 * m.worst);
            s.point_names.push_back(m.name + ": " + percent_beside(m.worst, limit));
        }
        // A set without members adds no series at all, so an ensemble with no held-out members
        // shows only its training series.
        if (!s.x.empty()) ch.series.push_back(std::move(s));
    }
}

// Each set's members from the smallest worst error to the largest.
Figure member_errors_figure(const Validation& v, const std::string& prefix, bool log_y)
{
    // Sorting works on a copy because the CSV below lists the members in their original order. The
    // sort is stable, so members with equal errors keep that order in the figure too.
    std::vector<Validation::Member> sorted = v.members;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.worst < b.worst; });
    plot::Chart ch;
    Figure f;
    f.id = prefix + "ensemble_errors";
    f.title = "Worst error of each ensemble member";
    ch.title = f.title;
    ch.x.label = "members of the set, by worst error";
    ch.y.label = "worst error (%)";
    ch.y.log = log_y;
    // The list is sorted as a whole and then split by set, which leaves each series ascending by
    // itself. Ranks start at 1 on the axis, hence k + 1.
    member_series(
        sorted, v.limit, true, [](std::size_t k, const Validation::Member&) { return static_cast<double>(k + 1); }, ch);
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = "The worst error over the validation species of each of the " + std::to_string(v.members.size()) +
                " members, training (the datasets' own) and held-out (validated only) apart, each set from its "
                "smallest to its largest.";
    // The CSV keeps the error as a fraction, unlike the figure: 0.025 here is the 2.5 of the y
    // axis.
    f.csv = "member,set,worst_error\n";
    for (const auto& m : v.members)
        f.csv += m.name + (m.held_out ? ",held-out," : ",training,") + num_cell(m.worst) + "\n";
    return f;
}

// The members' worst errors against the values drawn for range r.
Figure member_range_figure(const Validation& v, std::size_t r, const std::string& prefix, bool log_y)
{
    // A member may carry fewer values than there are ranges. Its missing value becomes nan instead
    // of a read past the end, and the member still gets its row in the CSV.
    auto value = [r](const Validation::Member& m) { return r < m.values.size() ? m.values[r] : nan; };
    plot::Chart ch;
    Figure f;
    f.small = true;
    f.id = prefix + "ensemble_" + file_piece(v.ranges[r]);
    f.title = "Worst error against " + v.ranges[r];
    ch.title = f.title;
    ch.x.label = v.ranges[r];
    // A range drawn on a log scale spreads its members evenly over decades.
    ch.x.log = std::find(v.log_ranges.begin(), v.log_ranges.end(), v.ranges[r]) != v.log_ranges.end();
    ch.y.label = "worst error (%)";
    // The scale comes from the caller, so the figures of one ensemble have the same kind of error
    // axis and can be compared.
    ch.y.log = log_y;
    ch.width = 470;
    ch.height = 310;
    // Members go in unsorted and without a connecting line, since x is the drawn value here and
    // the rank k is ignored.
    member_series(
        v.members, v.limit, false, [&](std::size_t, const Validation::Member& m) { return value(m); }, ch);
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = "Each member's worst error against the " + v.ranges[r] + " drawn for it.";
    f.csv = "member,set," + v.ranges[r] + ",worst_error\n";
    for (const auto& m : v.members)
        f.csv +=
            m.name + (m.held_out ? ",held-out," : ",training,") + num_cell(value(m)) + "," + num_cell(m.worst) + "\n";
    return f;
}

// An ensemble's members: the distribution of their worst errors, training
// and held-out apart, and the worst error against each range drawn (where
// in the ranges the worst members lie).
void ensemble_figures(const Validation& v, const std::string& prefix, Section& sec)
{
    if (v.members.empty()) return;
    // Gathered in percent, as plotted, so that the log or linear choice is made once on the
    // numbers the axes will show and then passed to every figure of the ensemble.
    std::vector<double> worst;
    for (const auto& m : v.members) worst.push_back(100 * m.worst);
    const bool log_y = wants_log(worst);
    sec.figures.push_back(member_errors_figure(v, prefix, log_y));
    for (std::size_t r = 0; r < v.ranges.size(); ++r) sec.figures.push_back(member_range_figure(v, r, prefix, log_y));
}

// One table line per validation row, in the order of the rows. The verdict is the row's own pass
// flag; it is not worked out again from the error and the limit. Texts that come from the data go
// through html() before they enter the markup.
std::string results_table(const Validation& v)
{
    std::string t =
        "<table class=\"calls\"><caption>Read from <code>" + html(v.source) +
        "</code></caption><thead><tr><th>species</th><th>case</th><th>worst error</th><th>at (hh:mm UTC)</th>"
        "<th>result</th></tr></thead><tbody>";
    for (const ValidationRow& r : v.rows)
        t += "<tr><td>" + html(r.species) + "</td><td>" + html(r.case_name) + "</td><td>" +
             percent_beside(r.error, v.limit) + "</td><td>" + clock_time(r.time_s) + "</td><td>" +
             (r.pass ? "pass" : "<strong>FAIL</strong>") + "</td></tr>";
    return t + "</tbody></table>";
}

// How much faster the skeletal mechanism runs each case; nothing when
// run.json records no times.
std::string speed_table(const Validation& v)
{
    std::string speed;
    for (const CaseFacts& c : v.facts) {
        // Written as a negated condition so that nan times are skipped as well, since every
        // comparison with nan is false. The skeletal time must be above zero because it is the
        // divisor below; a detailed time of zero is accepted.
        if (!(c.detailed_seconds >= 0 && c.skeletal_seconds > 0)) continue;
        // The speed-up is detailed over skeletal: 12 s against 3 s gives 4.
        speed += "<tr><td>" + html(c.case_name) + "</td><td>" + fmt(c.detailed_seconds) + "</td><td>" +
                 fmt(c.skeletal_seconds) + "</td><td>" + fmt(c.detailed_seconds / c.skeletal_seconds, 2) +
                 " ×</td></tr>";
    }
    // Without a usable row the result is an empty string, which the caller can append without
    // leaving an empty table on the page.
    if (speed.empty()) return {};
    return "<table class=\"calls\"><caption>Speed-up: the simulation of each case, detailed against skeletal "
           "(solver time as run.json records it)</caption><thead><tr><th>case</th><th>detailed (s)</th>"
           "<th>skeletal (s)</th><th>speed-up</th></tr></thead><tbody>" +
           speed + "</tbody></table>";
}

// The result points into ts.columns, so it holds only while the time series lives unchanged. Names
// and columns are matched by position, and the first column with the name wins; a missing species
// gives a null pointer.
const std::vector<double>* column_of(const TimeSeries& ts, const std::string& name)
{
    for (std::size_t i = 0; i < ts.names.size(); ++i)
        if (ts.names[i] == name) return &ts.columns[i];
    return nullptr;
}

// One species' concentrations in one case, from the detailed mechanism or
// the skeletal one (either may be missing).
struct Concentrations {
    // Everything here is borrowed from the case's run, nothing is copied. The functions that take
    // this struct count on at least one of the two columns being there, which validation_section
    // checks before it passes one on.
    const CaseRun& run;
    const std::vector<double>* detailed;
    const std::vector<double>* skeletal;
};

void add_concentration_series(const TimeSeries& ts, const std::vector<double>* col, const char* name, int style,
                              plot::Chart& ch, std::vector<double>& all)
{
    // A mechanism without this species leaves the chart and the collected values as they are, so
    // the other curve is drawn alone.
    if (col == nullptr) return;
    plot::Series s;
    s.name = name;
    s.style = style;
    s.markers = false;
    // Stops at the shorter of the times and the column, so a column of another length is never
    // read past its end.
    for (std::size_t i = 0; i < ts.time_s.size() && i < col->size(); ++i) {
        // Seconds become hours, 5400 s giving 1.5. The circled point and the shaded band are
        // placed in the same unit and must change together with this.
        s.x.push_back(ts.time_s[i] / 3600);
        s.y.push_back((*col)[i]);
    }
    // The values are copied out before the series is moved into the chart; after the move s.y can
    // no longer be relied on.
    all.insert(all.end(), s.y.begin(), s.y.end());
    ch.series.push_back(std::move(s));
}

// The worst point circled on the skeletal curve (else the detailed one).
void mark_worst_point(const ValidationRow& r, const Concentrations& c, double limit, plot::Chart& ch)
{
    // Times and values are taken from the same run, so that the index found in one fits the other.
    const TimeSeries& ts = c.skeletal ? c.run.skeletal : c.run.detailed;
    const std::vector<double>& col = c.skeletal ? *c.skeletal : *c.detailed;
    std::size_t best = 0;
    // Finds the sample nearest to the row's time. The strict comparison keeps the earlier one on a
    // tie: for samples at 0, 600 and 1200 s and an error at 900 s, both later ones are 300 s away
    // and 600 stays. With no samples the loop body never runs, so element 0 is not touched.
    for (std::size_t i = 0; i < ts.time_s.size(); ++i)
        if (std::fabs(ts.time_s[i] - r.time_s) < std::fabs(ts.time_s[best] - r.time_s)) best = i;
    // No circle is drawn when there are no times or when the column ends before the sample found.
    if (!ts.time_s.empty() && best < col.size())
        ch.notes.push_back({ts.time_s[best] / 3600, col[best], "worst error " + percent_beside(r.error, limit), true});
}

std::string concentration_csv(const Concentrations& c)
{
    const std::vector<double>* det = c.detailed;
    const std::vector<double>* skel = c.skeletal;
    std::string csv = "time_s,detailed,skeletal\n";
    // The longer column sets the number of rows; where the shorter one has ended, its cell stays
    // blank.
    const std::size_t n = std::max(det ? det->size() : 0, skel ? skel->size() : 0);
    for (std::size_t i = 0; i < n; ++i) {
        // The detailed run's times are used as far as they go, then the skeletal run's. With 3
        // detailed and 5 skeletal times, rows 0 to 2 take the detailed time and rows 3 and 4 the
        // skeletal one.
        const double tt = i < c.run.detailed.time_s.size()   ? c.run.detailed.time_s[i]
                          : i < c.run.skeletal.time_s.size() ? c.run.skeletal.time_s[i]
                                                             : nan;
        csv += num_cell(tt) + "," + (det && i < det->size() ? num_cell((*det)[i]) : std::string()) + "," +
               (skel && i < skel->size() ? num_cell((*skel)[i]) : std::string()) + "\n";
    }
    return csv;
}

Figure concentration_figure(const Validation& v, const ValidationRow& r, const Concentrations& c,
                            const std::string& prefix)
{
    plot::Chart ch;
    Figure f;
    f.small = true;
    f.id = prefix + "concentration_" + file_piece(r.species) + "+" + file_piece(r.case_name);
    f.title = r.species + " in case " + r.case_name;
    ch.title = f.title;
    ch.x.label = "time (hh:mm UTC)";
    ch.x.clock = true;
    // The general wording stays only if no facts of this case name a unit. If several do, the last
    // one wins.
    std::string units = "the case's units";
    for (const CaseFacts& cf : v.facts)
        if (cf.case_name == r.case_name && !cf.units.empty()) units = cf.units;
    ch.y.label = r.species + " (" + units + ")";
    ch.width = 470;
    ch.height = 310;
    std::vector<double> all;
    add_concentration_series(c.run.detailed, c.detailed, "detailed", 0, ch, all);
    add_concentration_series(c.run.skeletal, c.skeletal, "skeletal", 1, ch, all);
    // The scale depends on the values of both curves, so this has to follow both calls that fill
    // the list.
    ch.y.log = wants_log(all);
    mark_worst_point(r, c, v.limit, ch);
    if (v.skip > 0 && !c.run.detailed.time_s.empty()) {
        // The band starts at the run's first time, not at zero: a run that begins at 21600 s with
        // a skip of 3600 s is shaded from 6 to 7 hours.
        const double t0 = c.run.detailed.time_s.front();
        ch.shades.push_back({t0 / 3600, (t0 + v.skip) / 3600, "left out"});
    }
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = r.species + ", case " + r.case_name + ": the detailed (solid) and the skeletal (dashed) mechanism; " +
                "circled: the worst error, " + percent_beside(r.error, v.limit) + " at " + clock_time(r.time_s) +
                " UTC (" + (r.pass ? "within the limit" : "beyond the limit") + ")." +
                (v.skip > 0 ? " Shaded: the first " + duration_hm(v.skip) + " (h:mm), which the error leaves out."
                            : std::string());
    f.csv = concentration_csv(c);
    return f;
}

} // namespace

// Fills one section and appends it to out at the end: the count of passed rows, the results and
// speed-up tables, the ensemble's figures, then a concentration figure for each row that has data.
// The section is added even when there are no rows.
void validation_section(const Validation& v, const std::string& prefix, const std::string& heading,
                        std::vector<Section>& out)
{
    Section sec;
    sec.heading = heading;
    const auto passed = std::count_if(v.rows.begin(), v.rows.end(), [](const ValidationRow& r) { return r.pass; });
    sec.intro_html = "<p>" + std::to_string(passed) + " of " + std::to_string(v.rows.size()) +
                     " species and cases within the error limit" +
                     (v.skip > 0 ? ", the error leaving out the first " + duration_hm(v.skip) +
                                       " (h:mm) of each case (validation.skip, shaded in the figures)"
                                 : std::string()) +
                     ".</p>" + results_table(v) + speed_table(v);
    ensemble_figures(v, prefix, sec);
    for (const ValidationRow& r : v.rows) {
        // Points into v.cases; if two cases share the name, the last one is used.
        const CaseRun* run = nullptr;
        for (const CaseRun& c : v.cases)
            if (c.case_name == r.case_name) run = &c;
        // A row whose case has no run keeps its line in the results table and only goes without a
        // figure. The same holds below when neither run has the species.
        if (run == nullptr) continue;
        const Concentrations c{*run, column_of(run->detailed, r.species), column_of(run->skeletal, r.species)};
        if (c.detailed == nullptr && c.skeletal == nullptr) continue;
        sec.figures.push_back(concentration_figure(v, r, c, prefix));
    }
    out.push_back(std::move(sec));
}

} // namespace tv::report
