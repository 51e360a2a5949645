// The tune's section of the page: the sweep of the tolerance (the
// mechanism's size and the worst error at each point tried) and the
// sensitivity stage's trials.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "report/page.hpp"
#include "report/plot.hpp"
#include "util/clock_time.hpp"
#include "util/csv.hpp"

namespace tv::report {

namespace {

// The sweep as every figure of it needs it: its points, its methods in the
// order met, the error limit and the CSV all its figures share.
struct Sweep {
    // A reference, not a copy: the vector given to make_sweep must outlive the Sweep and must not
    // grow meanwhile, since sorted_of also hands out pointers into it.
    const std::vector<TunePoint>& pts;
    double limit = 0;
    std::vector<std::string> methods;
    bool many = false; // more than one method: the series name theirs
    bool log_x = false;
    std::string csv;
};

// One method's points, the smallest tolerance factor first.
std::vector<const TunePoint*> sorted_of(const Sweep& sw, const std::string& m)
{
    std::vector<const TunePoint*> v;
    for (const TunePoint& p : sw.pts)
        if (p.method == m) v.push_back(&p);
    // The sort is not stable, so two points of one method with the same factor may come out in
    // either order.
    std::sort(v.begin(), v.end(), [](auto a, auto b) { return a->tolerance_factor < b->tolerance_factor; });
    return v;
}

// Builds the paragraph above the figures. If several rows are marked chosen, the last one is
// described here, while the figures circle each of them. Text taken from the CSV goes through
// html() because this string is put into the page as markup.
std::string sweep_intro(const std::vector<TunePoint>& pts, double limit, const std::string& source)
{
    const TunePoint* chosen = nullptr;
    for (const TunePoint& p : pts)
        if (p.chosen) chosen = &p;
    return "<p>Read from <code>" + html(source) + "</code>. " +
           (chosen ? "Chosen: " + html(chosen->method) + " at tolerance factor " + fmt(chosen->tolerance_factor) +
                         ", " + std::to_string(chosen->species) + " species, " + std::to_string(chosen->reactions) +
                         " reactions, worst error " + percent_beside(chosen->worst_error, limit) + " (" +
                         html(chosen->worst_species) + ", " + html(chosen->worst_case) + ")."
                   : std::string("No point was chosen.")) +
           "</p>";
}

Sweep make_sweep(const std::vector<TunePoint>& pts, double limit)
{
    // The initialisers follow the order of Sweep's fields; those after limit are placeholders
    // filled in below.
    Sweep sw{pts, limit, {}, false, false, {}};
    // A method is added where it is first met, so the order of rows in tune.csv, not the alphabet,
    // fixes the order of the series and their styles.
    for (const TunePoint& p : pts)
        if (std::find(sw.methods.begin(), sw.methods.end(), p.method) == sw.methods.end())
            sw.methods.push_back(p.method);
    sw.many = sw.methods.size() > 1;
    std::vector<double> factors;
    for (const TunePoint& p : pts) factors.push_back(p.tolerance_factor);
    // The factor axis is logarithmic when wants_log asks for it, or else when no factor had to be
    // skipped and the largest is at least ten times the smallest: 0.1 to 2 is a ratio of 20 and
    // qualifies by itself, 0.5 to 2 is only 4 and rests on wants_log. The test for an empty range
    // comes first, so the ratio is formed only when there are values.
    sw.log_x = wants_log(factors) || [&] {
        const plot::Range rg = plot::value_range(factors, true);
        return !rg.empty && rg.skipped == 0 && rg.hi / rg.lo >= 10;
    }();
    // The cells below must keep the order of this header. The limit is the same on every row, so
    // that each row can be judged without the page.
    sw.csv = "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen,limit\n";
    for (const TunePoint& p : pts)
        sw.csv += csv_field(p.method) + "," + num_cell(p.tolerance_factor) + "," + std::to_string(p.species) + "," +
                  std::to_string(p.reactions) + "," + num_cell(p.worst_error) + "," + csv_field(p.worst_species) + "," +
                  csv_field(p.worst_case) + "," + (p.pass ? "1" : "0") + "," + (p.chosen ? "1" : "0") + "," +
                  num_cell(limit) + "\n";
    return sw;
}

Figure size_figure(const Sweep& sw)
{
    plot::Chart ch;
    Figure f;
    f.id = "tune_size";
    f.title = "Skeletal mechanism size against the tolerance";
    ch.title = f.title;
    ch.x.label = "tolerance factor (dimensionless)";
    ch.x.log = sw.log_x;
    ch.y.label = "species, reactions kept (count)";
    ch.width = 760;
    ch.height = 400;
    // Each method takes two styles, species then reactions: the first method 0 and 1, the second 2
    // and 3. error_figure steps by two to match, so a method's errors there have the style of its
    // species here.
    int style = 0;
    for (const std::string& m : sw.methods) {
        plot::Series s, rx;
        s.name = sw.many ? m + ": species" : "species";
        rx.name = sw.many ? m + ": reactions" : "reactions";
        s.style = style++;
        rx.style = style++;
        for (const TunePoint* p : sorted_of(sw, m)) {
            s.x.push_back(p->tolerance_factor);
            s.y.push_back(p->species);
            rx.x.push_back(p->tolerance_factor);
            rx.y.push_back(p->reactions);
            // One factor gives two points, so the choice is circled on both curves.
            if (p->chosen) {
                ch.notes.push_back({p->tolerance_factor, static_cast<double>(p->species),
                                    "chosen: " + std::to_string(p->species) + " species", true});
                ch.notes.push_back({p->tolerance_factor, static_cast<double>(p->reactions),
                                    std::to_string(p->reactions) + " reactions", true});
            }
        }
        ch.series.push_back(std::move(s));
        ch.series.push_back(std::move(rx));
    }
    // The count axis runs from 0 to the largest count of any method. Starting hi at 1 keeps the
    // axis from having no height when there are no points or all counts are 0; with at most 30
    // species and 200 reactions it ends at 200.
    ch.y.fixed = true;
    ch.y.lo = 0;
    ch.y.hi = 1;
    for (const TunePoint& p : sw.pts)
        ch.y.hi = std::max(ch.y.hi, static_cast<double>(std::max(p.species, p.reactions)));
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = "Species and reactions of the skeletal mechanism at each tolerance factor tried (the targets' "
                "tolerances times the factor); circled: the chosen point.";
    f.csv = sw.csv;
    return f;
}

// A figure of the worst error against a measure of each point (the
// tolerance factor, the species kept): what it is drawn against and how
// its points are named.
struct ErrorFigure {
    const char* id;
    const char* title;
    const char* x_label;
    bool log_x, line;
    // These functions may capture the Sweep by reference, as the callers below do; that holds
    // because error_figure calls them before it returns and keeps none of them.
    std::function<double(const TunePoint&)> x_of;
    std::function<std::string(const TunePoint&)> point_name, chosen_note;
    std::string caption;
};

// One series per method, the limit dashed.
Figure error_figure(const Sweep& sw, const ErrorFigure& e)
{
    plot::Chart ch;
    Figure f;
    f.id = e.id;
    f.title = e.title;
    ch.title = f.title;
    ch.x.label = e.x_label;
    ch.x.log = e.log_x;
    ch.y.label = "worst error (%)";
    std::vector<double> errs;
    // Errors are stored as fractions and drawn in percent, so the points, the notes and the
    // threshold must all be scaled by 100: a limit of 0.05 is drawn at 5. The limit joins the
    // errors here so that the choice of scale takes its line into account too.
    for (const TunePoint& p : sw.pts) errs.push_back(100 * p.worst_error);
    errs.push_back(100 * sw.limit);
    ch.y.log = wants_log(errs);
    ch.width = 760;
    ch.height = 400;
    int style = 0;
    for (const std::string& m : sw.methods) {
        plot::Series s;
        s.name = sw.many ? m : "worst error";
        s.style = style;
        style += 2;
        s.line = e.line;
        for (const TunePoint* p : sorted_of(sw, m)) {
            // x, y, open and point_names are parallel: each point adds one entry to each of them.
            s.x.push_back(e.x_of(*p));
            s.y.push_back(100 * p->worst_error);
            s.open.push_back(!p->pass);
            s.point_names.push_back(e.point_name(*p));
            if (p->chosen) ch.notes.push_back({e.x_of(*p), 100 * p->worst_error, e.chosen_note(*p), true});
        }
        ch.series.push_back(std::move(s));
    }
    ch.thresholds.push_back({100 * sw.limit, "error limit " + percent_limit(sw.limit)});
    ch.legend_extra = {"filled: passes", "open: fails"};
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = e.caption;
    f.csv = sw.csv;
    return f;
}

// The points are joined, which works because sorted_of gives them in rising order of the factor,
// the x of this figure.
Figure error_against_tolerance(const Sweep& sw)
{
    return error_figure(
        sw, {"tune_error", "Worst validation error against the tolerance", "tolerance factor (dimensionless)", sw.log_x,
             true, [](const TunePoint& p) { return p.tolerance_factor; },
             [&](const TunePoint& p) {
                 return std::to_string(p.species) + " species: " + percent_beside(p.worst_error, sw.limit) + " (" +
                        p.worst_species + ", " + p.worst_case + ")";
             },
             [&](const TunePoint& p) {
                 return "chosen: " + percent_beside(p.worst_error, sw.limit) + " (" + p.worst_species + ")";
             },
             "The largest error of any validated species and case at each tolerance factor, against the error "
             "limit (dashed, " +
                 percent_limit(sw.limit) + "); open markers fail; circled: the chosen point."});
}

// What each size costs in accuracy: the same points against the species kept.
Figure error_against_size(const Sweep& sw)
{
    // The points are not joined: they arrive in order of the factor, not of size, and several
    // factors can keep the same number of species, so a line could double back or run straight up.
    return error_figure(
        sw, {"tune_error_size", "Worst validation error against the skeletal mechanism's size", "species kept (count)",
             false, false, [](const TunePoint& p) { return static_cast<double>(p.species); },
             [&](const TunePoint& p) {
                 return std::to_string(p.species) + " species, tolerance factor " + fmt(p.tolerance_factor) + ": " +
                        percent_beside(p.worst_error, sw.limit);
             },
             [](const TunePoint& p) { return "chosen: " + std::to_string(p.species) + " species"; },
             "The largest error of any validated species and case against the number of species kept, for "
             "every tolerance tried; open markers fail the limit (dashed, " +
                 percent_limit(sw.limit) + "); circled: the chosen point."});
}

// Writes every trial, including those that could not be simulated, which stage_figure leaves out
// of the drawing; the failure column tells them apart.
std::string stage_csv(const std::vector<StagePoint>& pts, double limit)
{
    std::string csv =
        "step,species,reactions,worst_error,worst_species,worst_case,pass,accepted,chosen,failure,limit\n";
    for (const StagePoint& p : pts)
        csv += std::to_string(p.step) + "," + std::to_string(p.species) + "," + std::to_string(p.reactions) + "," +
               num_cell(p.worst_error) + "," + csv_field(p.worst_species) + "," + csv_field(p.worst_case) + "," +
               (p.pass ? "1" : "0") + "," + (p.accepted ? "1" : "0") + "," + (p.chosen ? "1" : "0") + "," +
               csv_field(p.failure) + "," + num_cell(limit) + "\n";
    return csv;
}

} // namespace

// Appends exactly one section, as the last of out. add_tune relies on this: right after the call
// it adds the stage figure to the figures of sections.back().
void tune_section(const std::vector<TunePoint>& pts, double limit, const std::string& source, std::vector<Section>& out)
{
    Section sec;
    sec.heading = "Tuning the tolerance";
    sec.intro_html = sweep_intro(pts, limit, source);
    const Sweep sw = make_sweep(pts, limit);
    sec.figures.push_back(size_figure(sw));
    sec.figures.push_back(error_against_tolerance(sw));
    sec.figures.push_back(error_against_size(sw));
    out.push_back(std::move(sec));
}

// Draws errors as plain fractions, unlike error_figure, so a limit of 0.05 sits at 0.05 here and
// nothing is scaled by 100.
Figure stage_figure(const std::vector<StagePoint>& pts, double limit)
{
    plot::Chart ch;
    Figure f;
    f.id = "tune_stage";
    f.title = "Sensitivity stage: worst validation error against the species kept";
    ch.title = f.title;
    ch.x.label = "species kept";
    ch.y.label = "worst error";
    std::vector<double> errs;
    // A failed trial has no error to plot, so it must not influence the scale either.
    for (const StagePoint& p : pts)
        if (p.failure.empty()) errs.push_back(p.worst_error);
    errs.push_back(limit);
    ch.y.log = wants_log(errs);
    ch.width = 760;
    ch.height = 400;
    plot::Series trials, path;
    trials.name = "trials";
    trials.line = false;
    trials.style = 1;
    path.name = "accepted, in order";
    path.style = 0;
    int failed = 0;
    for (const StagePoint& p : pts) {
        // Skipping comes before everything else, so a failed trial gets no marker, no place on the
        // accepted path and no note; it is only counted for the caption.
        if (!p.failure.empty()) {
            ++failed;
            continue;
        }
        trials.x.push_back(p.species);
        trials.y.push_back(p.worst_error);
        trials.open.push_back(!p.pass);
        // An accepted trial goes into both series, as a marker among the trials and as a corner of
        // the path. The path keeps the order of the rows and is not sorted by size, since it shows
        // the sequence of accepted steps.
        if (p.accepted) {
            path.x.push_back(p.species);
            path.y.push_back(p.worst_error);
            path.open.push_back(!p.pass);
        }
        if (p.chosen)
            ch.notes.push_back({static_cast<double>(p.species), p.worst_error,
                                "chosen: " + std::to_string(p.species) + " species, " +
                                    value_beside(p.worst_error, limit, 2) + " (" + p.worst_species + ")",
                                true});
    }
    ch.series.push_back(std::move(path));
    ch.series.push_back(std::move(trials));
    ch.thresholds.push_back({limit, "error limit " + value_limit(limit)});
    ch.legend_extra = {"filled: passes", "open: fails"};
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    // The last sentence depends on the count: nothing for 0, the singular for 1, and for 3 it
    // reads "3 trials that could not be simulated are left out."
    f.caption = "Each trial of the stage after the sweep (step 0: the graph mechanism it starts from): species kept "
                "against the largest error of any validated species and case, the error limit dashed (" +
                value_limit(limit) + "), the accepted trials joined; open markers fail; circled: the chosen point." +
                (failed == 1  ? std::string(" 1 trial that could not be simulated is left out.")
                 : failed > 1 ? " " + std::to_string(failed) + " trials that could not be simulated are left out."
                              : std::string());
    f.csv = stage_csv(pts, limit);
    return f;
}

} // namespace tv::report
