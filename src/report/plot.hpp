#pragma once
// A small SVG chart writer for the report: lines and points on linear or
// log axes, horizontal threshold lines, text marks at points, and a
// categorical x axis for counts per dataset. Every chart is drawn in
// black plus the Okabe-Ito colours, and each series also has its own
// marker and dash pattern, so that they stay apart in grey-scale print and
// for colour-blind readers; series and points name themselves on hover
// through SVG <title> (no script).
#include <string>
#include <vector>

namespace tv::plot {

// The ticks of one axis over [lo, hi] (the drawn range, which the ticks may
// widen to round values). `labels[i]` is empty for a tick whose label was
// left out so that its neighbours do not overlap.
struct Ticks {
    double lo = 0, hi = 1;
    std::vector<double> major;
    std::vector<std::string> labels;
    std::vector<double> minor; // log axes: 2..9 of each decade, when few decades are shown
};

// The finite values of v, and on a log axis the positive ones only.
struct Range {
    double lo = 0, hi = 0;
    bool empty = true;
    int skipped = 0; // values left out (zero or negative on a log axis, NaN, infinite)
};
Range value_range(const std::vector<double>& v, bool log);

// Round ticks for a linear axis over [lo, hi]: about `target` of them, steps
// of 1, 2 or 5 times a power of ten; the range is widened to the outer ticks.
// A single value gets a range around it.
Ticks linear_ticks(double lo, double hi, int target = 6);

// Ticks at powers of ten over [lo, hi] (both > 0), the range widened to
// whole decades; every second or fifth decade when there are many; with
// fewer than two decades, ticks at 1, 2 and 5 of each decade instead.
Ticks log_ticks(double lo, double hi, int target = 8);

// The width in pixels of text set in the chart's sans-serif font, an
// estimate good enough to keep labels apart.
double text_width(const std::string& text, double font_size);

// Which of the labels centred at `centres` (pixels, increasing) with the
// given widths can be shown without any two being closer than `gap`: the
// first is always kept, then each that clears the last kept one.
std::vector<bool> thin_labels(const std::vector<double>& centres, const std::vector<double>& widths, double gap);

// Blanks the labels of `t` that would overlap, the axis `length` pixels long
// (horizontal: the labels' widths count; vertical: their height).
void thin_ticks(Ticks& t, bool log, double length, bool horizontal, double font_size);

struct Axis {
    std::string label; // with the unit, e.g. "time (h)"
    bool log = false;
    // The drawn range; when not set, that of the data (and thresholds).
    bool fixed = false;
    double lo = 0, hi = 1;
    bool clock = false; // values are hours after 00:00 UTC, labelled hh:mm
};

struct Series {
    std::string name;
    std::vector<double> x, y; // x is a category index on a categorical axis
    int style = 0;            // colour, marker and dash: 0 .. style_count()-1, then again
    bool line = true, markers = true;
    // Per point: an open marker instead of a filled one (e.g. a removed species).
    std::vector<char> open;
    // A line with open points: the segments touching them thin and pale, the
    // others thick, for curves of too many points to mark each one.
    bool faint_open = false;
    // Per point, its name on hover (an SVG <title>), drawn or not.
    std::vector<std::string> point_names;
};

// A stretch of the x axis shaded across the plot, with its label.
struct Shade {
    double x0 = 0, x1 = 0;
    std::string label;
};

// A horizontal line at y across the plot, with its label at the right end.
struct Threshold {
    double y = 0;
    std::string label;
};

// A label beside a point, with a short leader line; labels that would cover
// one another are left out (the first given win).
struct Note {
    double x = 0, y = 0;
    std::string text;
    bool ring = false; // also circle the point (the chosen point of a curve)
};

struct Chart {
    std::string id; // unique within the page: names the chart's clip region
    std::string title;
    Axis x, y;
    std::vector<std::string> categories; // when not empty, x is categorical
    std::vector<Series> series;
    std::vector<Threshold> thresholds;
    std::vector<Note> notes;
    std::vector<Shade> shades;
    std::vector<std::string> legend_extra; // lines added to the legend, e.g. what an open marker means
    double width = 640, height = 400;
};

int style_count();
const char* style_colour(int style);

// The chart as an <svg> element with inline styles only (no script, no
// external resource); values that a log axis cannot show are left out and
// said so under the plot.
std::string render_svg(const Chart& c);

// Text made safe inside XML/HTML elements and attribute values.
std::string escape_xml(const std::string& s);

} // namespace tv::plot
