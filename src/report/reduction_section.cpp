// The reduction's section of the page: the summary and the close calls,
// every species' decision, each target's coefficient curves, and the
// species kept per dataset (or, from a log without coefficients, per target).
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "report/page.hpp"
#include "report/plot.hpp"
#include "report/reduction_common.hpp"
#include "util/csv.hpp"

namespace tv::report {

namespace {

// Builds the rows that the data can fill; the ones for target sets and datasets appear only when
// those lists hold something. The row helper inserts its texts as they stand, so names from the
// input go through html first.
std::string summary_table(const Reduction& r)
{
    std::string tab = "<table class=\"summary\"><tbody>";
    auto row = [&](const std::string& k, const std::string& v) {
        tab += "<tr><th>" + k + "</th><td>" + v + "</td></tr>";
    };
    row("Read from", "<code>" + html(r.source) + "</code>");
    row("Method", r.method.empty() ? "not recorded" : html(r.method));
    std::string tg;
    // The tolerance is taken by the target's index, which relies on targets and tolerances being
    // equally long, as add_target keeps them.
    for (std::size_t i = 0; i < r.targets.size(); ++i)
        tg += (i ? ", " : "") + html(r.targets[i]) + " (tolerance " + fmt(r.tolerances[i]) + ")";
    row("Targets", tg.empty() ? "–" : tg);
    // A negative count stands for one that is not known. With 40 and 200 this gives "40 of 200",
    // with 40 and -1 just "40", and with -1 first a dash whatever the total.
    auto of = [](int a, int b) {
        if (a < 0) return std::string("–");
        return std::to_string(a) + (b >= 0 ? " of " + std::to_string(b) : std::string());
    };
    row("Skeletal mechanism", of(r.kept_species_count, r.species_total) + " species, " +
                                  of(r.kept_reactions_count, r.reactions_total) + " reactions");
    if (!r.target_sets.empty()) {
        std::string s;
        for (std::size_t i = 0; i < r.target_sets.size(); ++i)
            s += (i ? ", " : "") + html(r.target_sets[i].target) + ": " + std::to_string(r.target_sets[i].species);
        row("Species kept per target (all datasets)", s);
    }
    if (!r.per_dataset.empty()) {
        // The smallest and largest any_target over the datasets. Counts of 12, 15 and 13 are shown
        // as "12–15 over 3 datasets"; when all are equal, the single number stands alone.
        int lo = r.per_dataset[0].any_target, hi = lo;
        for (const DatasetCount& d : r.per_dataset) {
            lo = std::min(lo, d.any_target);
            hi = std::max(hi, d.any_target);
        }
        row("Species kept per dataset", std::to_string(lo) + (hi != lo ? "–" + std::to_string(hi) : std::string()) +
                                            " over " + std::to_string(r.per_dataset.size()) + " datasets");
    }
    return tab + "</tbody></table>";
}

// The first five close calls; nothing when there are none.
std::string calls_table(const std::vector<CloseCall>& calls, const std::string& what)
{
    // An empty string lets reduction_section join the tables without asking which of them exist.
    // The caption text is inserted as it stands, so it must already be valid HTML.
    if (calls.empty()) return {};
    std::string tab = "<table class=\"calls\"><caption>" + what +
                      "</caption><thead><tr><th>species</th><th>coefficient</th>"
                      "<th>tolerance</th><th>margin</th><th>target</th><th>case, dataset</th></tr></thead><tbody>";
    // Taking the first entries gives the closest calls only because sort_close_calls has ordered
    // the list beforehand.
    for (std::size_t i = 0; i < calls.size() && i < 5; ++i) {
        const CloseCall& c = calls[i];
        tab += "<tr><td>" + html(c.species) + "</td><td>" + fmt(c.coefficient) + "</td><td>" + fmt(c.tolerance) +
               "</td><td>" + fmt(c.margin) + "</td><td>" + html(c.target) + "</td><td>" +
               html(dataset_label(c.case_name, c.dataset)) + "</td></tr>";
    }
    return tab + "</tbody></table>";
}

// Every species, folded away until asked for: hundreds of rows.
std::string decisions_table(const std::vector<SpeciesDecision>& decisions)
{
    if (decisions.empty()) return {};
    int kept_n = 0;
    // The comparison adds 1 for each exact "kept", which read_decisions has stripped of
    // surrounding blanks. Whatever else a decision says is counted as removed in the heading.
    for (const SpeciesDecision& d : decisions) kept_n += d.decision == "kept";
    std::string tab = "<details class=\"species\"><summary>Every species with its decision and reason (" +
                      std::to_string(decisions.size()) + ": " + std::to_string(kept_n) + " kept, " +
                      std::to_string(static_cast<int>(decisions.size()) - kept_n) +
                      " removed)</summary><table class=\"calls\"><thead><tr><th>species</th><th>decision</th>"
                      "<th>reason</th><th>largest coefficient</th><th>margin</th></tr></thead><tbody>";
    for (const SpeciesDecision& d : decisions)
        tab += "<tr><td>" + html(d.species) + "</td><td>" + html(d.decision) + "</td><td>" + html(d.reason) +
               "</td><td>" + fmt(d.coefficient) + "</td><td>" + fmt(d.margin) + "</td></tr>";
    return tab + "</tbody></table></details>";
}

// One target's figure while it is being drawn: the chart, its CSV, the
// removed species that may be named (with their margins), and the smallest
// positive coefficient.
struct TargetFigure {
    plot::Chart ch;
    Figure f;
    std::vector<std::pair<double, plot::Note>> notes;
    // Starts at infinity so that a target without any positive coefficient fails the comparison in
    // limit_to_eight_decades and its axis is left alone.
    double floor_v = std::numeric_limits<double>::infinity();
};

// One dataset's curve for the target, its style that of the dataset.
void add_coefficient_curve(const CoefficientCurve& c, double tol, bool lines, const std::vector<std::string>& datasets,
                           TargetFigure& tf)
{
    // The x, y, open and point_names vectors get one entry per species in the same pass; they must
    // stay equally long, since a position in one describes the same point in the others.
    plot::Series s;
    s.markers = !lines;
    s.faint_open = lines;
    s.name = dataset_label(c.case_name, c.dataset);
    // The position in the shared list of labels is the style, so a dataset looks the same in each
    // target's figure. The list is built from the same curves with the same label function, so the
    // search finds its label.
    s.style = static_cast<int>(std::find(datasets.begin(), datasets.end(), s.name) - datasets.begin());
    // The rank is simply the position in the curve, so it is right only because the readers have
    // already run sort_largest_first.
    int rank = 0;
    for (const SpeciesCoefficient& v : c.values) {
        ++rank;
        s.x.push_back(rank);
        s.y.push_back(v.coefficient);
        s.open.push_back(!v.kept);
        s.point_names.push_back(v.species + ": " + fmt(v.coefficient) + (v.kept ? ", kept" : ", removed"));
        // Zero is passed over because the axis is logarithmic and has no place for it; the
        // smallest positive value decides whether the axis must be cut.
        if (v.coefficient > 0) tf.floor_v = std::min(tf.floor_v, v.coefficient);
        // Without a recorded tolerance the margin is NaN, and the finite test below then keeps the
        // species from being named. A coefficient of 0.05 against a tolerance of 0.1 gives 0.5.
        const double m = v.coefficient / tol;
        // The fields must stay in the order of the header line that coefficient_figure writes. The
        // row is written for each species, including those too small to be drawn.
        tf.f.csv += csv_field(c.target) + "," + csv_field(c.case_name) + "," + std::to_string(c.dataset) + "," +
                    std::to_string(rank) + "," + csv_field(v.species) + "," + num_cell(v.coefficient) + "," +
                    (v.kept ? "1" : "0") + "," + num_cell(tol) + "," + num_cell(m) + "\n";
        // The removed species nearest the line, each named once.
        if (!v.kept && std::isfinite(m) && v.coefficient > 0)
            tf.notes.push_back({m, {static_cast<double>(rank), v.coefficient, v.species + " (" + fmt(m, 2) + ")"}});
    }
    tf.ch.series.push_back(std::move(s));
}

// The four removed species nearest the tolerance, each named once.
void name_closest_removed(TargetFigure& tf)
{
    // The notes come from all datasets, so a species can occur several times. Sorting by falling
    // margin first means that the note kept for it is the one nearest the tolerance.
    std::set<std::string> noted;
    std::sort(tf.notes.begin(), tf.notes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [m, n] : tf.notes) {
        // The name is taken back out of the label, up to its first blank, so this depends on the
        // label's form in add_coefficient_curve and on species names without blanks.
        const std::string name = n.text.substr(0, n.text.find(' '));
        if (noted.count(name) || noted.size() >= 4) continue;
        noted.insert(name);
        tf.ch.notes.push_back(n);
    }
}

// Coefficients far below the tolerance say nothing: show down to eight
// decades under it at most.
void limit_to_eight_decades(TargetFigure& tf, double tol)
{
    // With a tolerance of 0.1 the limit is 1e-9: a smallest coefficient of 1e-12 fixes the axis
    // there, while one of 1e-6 leaves the range to the plot. An unknown or zero tolerance gives no
    // limit either.
    if (!(std::isfinite(tol) && tol > 0 && tf.floor_v < tol * 1e-8)) return;
    plot::Chart& ch = tf.ch;
    // This flag also tells coefficient_figure to add the caption's sentence about coefficients
    // that are not drawn.
    ch.y.fixed = true;
    ch.y.lo = tol * 1e-8;
    ch.y.hi = 1;
    // The top is 1 unless a coefficient is larger; fixing the range without this step would cut
    // such a point off.
    for (const plot::Series& s : ch.series)
        for (double y : s.y) ch.y.hi = std::max(ch.y.hi, y);
}

// Every dataset's sorted coefficients for one target; false when no curve
// is the target's.
bool coefficient_figure(const Reduction& r, const std::string& target, const std::string& prefix,
                        const std::vector<std::string>& datasets, Figure& out)
{
    // The chart is filled step by step and rendered only when complete: the curves first, because
    // they supply the notes and the smallest value, then the labels, the tolerance line and the
    // axis limit.
    TargetFigure tf;
    plot::Chart& ch = tf.ch;
    Figure& f = tf.f;
    f.id = prefix + "coefficients_" + file_piece(target);
    f.title = "Coefficients for target " + target;
    ch.title = f.title;
    ch.x.label = "species rank (1 = largest coefficient; count)";
    ch.y.label = "coefficient (dimensionless)";
    ch.y.log = true;
    ch.width = 760;
    ch.height = 430;
    f.csv = "target,case,dataset,rank,species,coefficient,kept,tolerance,margin\n";
    const double tol = tolerance_of(r, target);
    // Beyond about 60 species one marker per species is a smear: lines,
    // thick where the species are kept and thin where they are removed.
    std::size_t most = 0;
    // The longest curve decides for the whole figure, so its datasets are not drawn in mixed
    // styles: 60 species still give markers, 61 give lines.
    for (const CoefficientCurve& c : r.curves)
        if (c.target == target) most = std::max(most, c.values.size());
    const bool lines = most > 60;
    for (const CoefficientCurve& c : r.curves)
        if (c.target == target) add_coefficient_curve(c, tol, lines, datasets, tf);
    // Left before out is touched; the caller then adds no figure for this target.
    if (ch.series.empty()) return false;
    name_closest_removed(tf);
    // A NaN tolerance has no position on the axis, so the line is drawn only for a finite one.
    if (std::isfinite(tol)) ch.thresholds.push_back({tol, "tolerance " + fmt(tol)});
    limit_to_eight_decades(tf, tol);
    ch.legend_extra =
        lines ? std::vector<std::string>{"thick: kept", "thin, pale: removed", "(label: coefficient/tolerance)"}
              : std::vector<std::string>{"filled: kept", "open: removed", "(label: coefficient/tolerance)"};
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = "Every species' coefficient for target " + target +
                ", largest first, one curve per dataset, against the tolerance (dashed). " +
                (lines ? std::string("Each curve is thick where its species are in the skeletal mechanism and thin "
                                     "and pale where they were removed")
                       : std::string("Filled markers are species of the skeletal mechanism, open ones were removed")) +
                "; the removed species nearest the tolerance are named with their margin, coefficient / "
                "tolerance. Point at a curve for its species' names.";
    if (ch.y.fixed) f.caption += " Coefficients more than eight decades below the tolerance are not drawn.";
    out = std::move(f);
    return true;
}

// The line of the skeletal mechanism's size, and the count axis up to the
// larger of it and the detailed mechanism's.
void size_line_and_axis(const Reduction& r, plot::Chart& ch)
{
    // An unknown kept count gives no line. The axis starts at zero and ends at the larger size, so
    // 40 kept of 200 gives 0 to 200; the floor of 1 keeps the range from being empty or reversed
    // when both sizes are unknown.
    if (r.kept_species_count >= 0)
        ch.thresholds.push_back(
            {static_cast<double>(r.kept_species_count), "skeletal mechanism: " + std::to_string(r.kept_species_count)});
    ch.y.fixed = true;
    ch.y.lo = 0;
    ch.y.hi = std::max(1.0, static_cast<double>(std::max(r.kept_species_count, r.species_total)));
}

// Draws the counts made by count_per_dataset, one category per dataset and one series per target,
// plus one for all targets together. The same counts go into the CSV.
Figure kept_per_dataset_figure(const Reduction& r, const std::string& prefix)
{
    plot::Chart ch;
    Figure f;
    f.id = prefix + "kept_per_dataset";
    f.title = "Species kept in each dataset";
    ch.title = f.title;
    ch.x.label = "dataset (case, number)";
    ch.y.label = "species kept (count)";
    ch.width = 760;
    ch.height = 380;
    for (const DatasetCount& d : r.per_dataset)
        ch.categories.push_back(d.case_name + "\ndataset " + std::to_string(d.dataset));
    // Series side by side within each dataset, so that equal counts stay visible.
    const double nseries = static_cast<double>(r.targets.size() + 1);
    // Shifts a series sideways, centred on the category's whole number. Two targets make three
    // series, at -0.07, 0 and 0.07; the combined series has index 0 and so stands leftmost.
    auto dodge = [&](std::size_t k) { return (static_cast<double>(k) - (nseries - 1) / 2) * 0.07; };
    plot::Series any;
    any.name = "any target";
    any.line = false;
    f.csv = "case,dataset,target,species_kept\n";
    for (std::size_t i = 0; i < r.per_dataset.size(); ++i) {
        any.x.push_back(static_cast<double>(i) + dodge(0));
        // A species kept for several targets counts once here: two targets keeping 5 and 7 species
        // with 3 in common give 9, not 12.
        any.y.push_back(r.per_dataset[i].any_target);
    }
    ch.series.push_back(any);
    for (std::size_t t = 0; t < r.targets.size(); ++t) {
        plot::Series s;
        s.name = r.targets[t];
        s.style = static_cast<int>(t) + 1;
        s.line = false;
        for (std::size_t i = 0; i < r.per_dataset.size(); ++i) {
            s.x.push_back(static_cast<double>(i) + dodge(t + 1));
            // The per_target vector was sized when the datasets were counted, so no target may be
            // added to the reduction between that count and this figure.
            s.y.push_back(r.per_dataset[i].per_target[t]);
        }
        ch.series.push_back(std::move(s));
    }
    // One row for "any" and one per target in each dataset: three datasets and two targets give
    // nine rows below the header.
    for (const DatasetCount& d : r.per_dataset) {
        f.csv +=
            csv_field(d.case_name) + "," + std::to_string(d.dataset) + ",any," + std::to_string(d.any_target) + "\n";
        for (std::size_t t = 0; t < r.targets.size(); ++t)
            f.csv += csv_field(d.case_name) + "," + std::to_string(d.dataset) + "," + csv_field(r.targets[t]) + "," +
                     std::to_string(d.per_target[t]) + "\n";
    }
    size_line_and_axis(r, ch);
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = "The species whose coefficient is above the tolerance in each dataset, for each target and for any "
                "of them; the dashed line is the size of the skeletal mechanism (the union of all datasets, less "
                "species that no kept reaction involves).";
    return f;
}

// Stands in for the dataset figure when there are no counts per dataset, and takes its numbers
// from target_sets, which the batch log's final sets fill.
Figure kept_per_target_figure(const Reduction& r, const std::string& prefix)
{
    plot::Chart ch;
    Figure f;
    f.id = prefix + "kept_per_target";
    f.title = "Species kept for each target";
    ch.title = f.title;
    ch.x.label = "target";
    ch.y.label = "species kept, all datasets (count)";
    ch.width = 760;
    ch.height = 360;
    plot::Series s;
    s.name = "species kept";
    s.line = false;
    f.csv = "target,species_kept\n";
    for (std::size_t i = 0; i < r.target_sets.size(); ++i) {
        // The category and the point are added in the same pass, so the point at x = i stands over
        // the i-th target's name.
        ch.categories.push_back(r.target_sets[i].target);
        s.x.push_back(static_cast<double>(i));
        s.y.push_back(r.target_sets[i].species);
        f.csv += csv_field(r.target_sets[i].target) + "," + std::to_string(r.target_sets[i].species) + "\n";
    }
    ch.series.push_back(std::move(s));
    // The union has its own row because it cannot be summed from the others: targets may share
    // species. It is left out when its size is unknown.
    if (r.kept_species_count >= 0) f.csv += "union," + std::to_string(r.kept_species_count) + "\n";
    size_line_and_axis(r, ch);
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = "The species each target keeps over all datasets (the log of this method records no "
                "coefficients); the dashed line is the size of the skeletal mechanism.";
    return f;
}

} // namespace

// Turns a finished reduction into one section appended to out. The readers must have sorted the
// curves and close calls and counted the datasets already, since nothing is reordered here; the
// prefix leads the id of each figure.
void reduction_section(const Reduction& r, const std::string& prefix, const std::string& heading,
                       std::vector<Section>& out)
{
    Section sec;
    sec.heading = heading;
    sec.intro_html = summary_table(r) +
                     calls_table(r.closest_removed, "Closest calls: the removed species with the largest coefficients "
                                                    "(margin = coefficient / tolerance, below 1)") +
                     calls_table(r.closest_kept, "Closest calls: the kept species whose largest coefficient is the "
                                                 "smallest (margin above 1)") +
                     decisions_table(r.decisions);

    // One figure per target: every dataset's sorted coefficients.
    std::vector<std::string> datasets;
    // Labels are collected over the curves of all targets before any figure is drawn, each once
    // and in order of first appearance, because their positions serve as the styles.
    for (const CoefficientCurve& c : r.curves) {
        const std::string l = dataset_label(c.case_name, c.dataset);
        if (std::find(datasets.begin(), datasets.end(), l) == datasets.end()) datasets.push_back(l);
    }
    // Figures follow the order of the targets. A target known only by name, without a curve, gets
    // none but is still listed in the summary.
    for (const std::string& target : r.targets) {
        Figure f;
        if (coefficient_figure(r, target, prefix, datasets, f)) sec.figures.push_back(std::move(f));
    }

    // Species kept per dataset, or per target when the log gives no more.
    if (!r.per_dataset.empty())
        sec.figures.push_back(kept_per_dataset_figure(r, prefix));
    else if (!r.target_sets.empty())
        sec.figures.push_back(kept_per_target_figure(r, prefix));
    // The section is added even when it has no figure, so the summary table still reaches the
    // page.
    out.push_back(std::move(sec));
}

} // namespace tv::report
