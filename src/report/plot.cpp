// The chart writer's drawing: the styles and markers of the series, and the
// chart laid out and drawn as SVG, one layer at a time.
#include "report/plot.hpp"

#include "util/clock_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/plot_scale.hpp"

namespace tv::plot {

namespace {

constexpr double tick_font = 12, label_font = 13, legend_font = 12, note_font = 11;

struct Style {
    const char* colour;
    const char* dash; // stroke-dasharray, empty for solid
    int marker;       // 0 circle, 1 square, 2 triangle, 3 diamond, 4 down triangle, 5 plus
};

// Black and the Okabe-Ito colours (yellow left out: too pale on white paper),
// six markers and seven dash patterns. Style k takes colour k mod 7; the
// k/7-th round shifts the marker by one and the dash by two, so that the
// first 42 styles all differ in marker or colour and none repeats.
constexpr const char* colours[] = {"#000000", "#E69F00", "#0072B2", "#009E73", "#D55E00", "#56B4E9", "#CC79A7"};
constexpr const char* dashes[] = {"", "7 3", "2 2", "9 3 2 3", "4 2 1 2", "12 3", "1 3"};
constexpr int ncolours = 7, nmarkers = 6, ndashes = 7;

Style style_of(int s)
{
    const int n = ncolours * nmarkers;
    s = ((s % n) + n) % n;
    const int c = s % ncolours, round = s / ncolours;
    return {colours[c], dashes[(c + 2 * round) % ndashes], (c + round) % nmarkers};
}

std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// A tick label; "10^n" is set with a superscript.
std::string label_svg(const std::string& text)
{
    if (text.rfind("10^", 0) == 0)
        return "10<tspan dy=\"-0.45em\" font-size=\"75%\">" + escape_xml(text.substr(3)) + "</tspan>";
    return escape_xml(text);
}

std::string marker_svg(int marker, double x, double y, const std::string& colour, bool open)
{
    const std::string paint =
        "fill=\"" + (open ? std::string("#ffffff") : colour) + "\" stroke=\"" + colour + "\" stroke-width=\"1.3\"";
    const double r = 3.6;
    auto poly = [&](std::initializer_list<std::pair<double, double>> pts) {
        std::string s = "<polygon points=\"";
        for (auto [dx, dy] : pts) s += num(x + dx) + "," + num(y + dy) + " ";
        return s + "\" " + paint + "/>";
    };
    switch (marker) {
    case 1:
        return "<rect x=\"" + num(x - r * 0.9) + "\" y=\"" + num(y - r * 0.9) + "\" width=\"" + num(r * 1.8) +
               "\" height=\"" + num(r * 1.8) + "\" " + paint + "/>";
    case 2: return poly({{0, -r * 1.15}, {r * 1.05, r * 0.75}, {-r * 1.05, r * 0.75}});
    case 3: return poly({{0, -r * 1.25}, {r * 1.05, 0}, {0, r * 1.25}, {-r * 1.05, 0}});
    case 4: return poly({{0, r * 1.15}, {r * 1.05, -r * 0.75}, {-r * 1.05, -r * 0.75}});
    case 5: {
        const double a = r * 1.1, b = r * 0.38;
        return poly({{-b, -a},
                     {b, -a},
                     {b, -b},
                     {a, -b},
                     {a, b},
                     {b, b},
                     {b, a},
                     {-b, a},
                     {-b, b},
                     {-a, b},
                     {-a, -b},
                     {-b, -b}});
    }
    default: return "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\" " + paint + "/>";
    }
}

struct Box {
    double x0, y0, x1, y1;
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The range drawn on one axis: fixed, or that of the values (and extra
// values such as thresholds), widened to ticks.
Ticks axis_ticks(const Axis& a, std::vector<double> values, int target)
{
    if (a.fixed) return a.log ? log_ticks(a.lo, a.hi, target) : linear_ticks(a.lo, a.hi, target);
    const Range r = value_range(values, a.log);
    if (r.empty) return a.log ? log_ticks(1, 10, target) : linear_ticks(0, 1, target);
    return a.log ? log_ticks(r.lo, r.hi, target) : linear_ticks(r.lo, r.hi, target);
}

std::vector<std::string> split_lines(const std::string& s)
{
    std::vector<std::string> v;
    std::size_t b = 0;
    for (;;) {
        const std::size_t e = s.find('\n', b);
        v.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) return v;
        b = e + 1;
    }
}

// Where everything goes: the axes' ticks, the plot's edges in pixels and
// the mapping of values onto them, and the legend's width.
struct Layout {
    bool categorical = false;
    Ticks xt, yt;
    double legend_w = 0;
    double left = 0, right = 0, top = 0, bottom = 0;
    Scale sx, sy;
};

// The ticks of both axes, from the data (and the thresholds) unless fixed;
// a categorical x axis has a tick for each category.
void chart_ticks(const Chart& c, Layout& l)
{
    std::vector<double> xs, ys;
    for (const Series& s : c.series) {
        xs.insert(xs.end(), s.x.begin(), s.x.end());
        ys.insert(ys.end(), s.y.begin(), s.y.end());
    }
    for (const Threshold& t : c.thresholds) ys.push_back(t.y);
    l.yt = axis_ticks(c.y, ys, 7);
    if (l.categorical) {
        l.xt.lo = -0.5;
        l.xt.hi = static_cast<double>(c.categories.size()) - 0.5;
        for (std::size_t i = 0; i < c.categories.size(); ++i) {
            l.xt.major.push_back(static_cast<double>(i));
            l.xt.labels.push_back(c.categories[i]);
        }
    } else {
        l.xt = axis_ticks(c.x, xs, 7);
        if (c.x.clock)
            for (std::size_t i = 0; i < l.xt.major.size(); ++i) l.xt.labels[i] = clock_time(l.xt.major[i] * 3600);
    }
}

// Legend at the right, as wide as its longest line.
double legend_width(const Chart& c)
{
    double legend_w = 0;
    // The estimate of a name's width runs short in wide faces (DejaVu Sans,
    // the usual default): an eighth more room.
    for (const Series& s : c.series) legend_w = std::max(legend_w, 1.125 * text_width(s.name, legend_font) + 40);
    for (const std::string& l : c.legend_extra) legend_w = std::max(legend_w, text_width(l, legend_font) + 10);
    return std::min(legend_w, c.width * 0.4);
}

// Category labels (of one or more lines) that would overlap are left out.
void thin_categories(Layout& l)
{
    std::vector<double> centres, widths;
    for (std::size_t i = 0; i < l.xt.major.size(); ++i) {
        centres.push_back(l.sx(l.xt.major[i]));
        double w = 0;
        for (const auto& line : split_lines(l.xt.labels[i])) w = std::max(w, text_width(line, tick_font));
        widths.push_back(w);
    }
    const std::vector<bool> keep = thin_labels(centres, widths, 4);
    for (std::size_t i = 0; i < keep.size(); ++i)
        if (!keep[i]) l.xt.labels[i].clear();
}

Layout layout_of(const Chart& c)
{
    Layout l;
    l.categorical = !c.categories.empty();
    chart_ticks(c, l);
    l.legend_w = legend_width(c);
    double ylabel_w = 0;
    for (const std::string& s : l.yt.labels) ylabel_w = std::max(ylabel_w, label_width(s, tick_font));
    int xlabel_lines = 1;
    for (const std::string& s : l.xt.labels)
        xlabel_lines = std::max(xlabel_lines, static_cast<int>(split_lines(s).size()));

    l.left = 28 + ylabel_w + 10;
    l.top = 14;
    l.right = c.width - (l.legend_w > 0 ? l.legend_w + 16 : 16);
    l.bottom = c.height - (30 + 15.0 * xlabel_lines);
    l.sx = {l.xt.lo, l.xt.hi, l.left, l.right, !l.categorical && c.x.log};
    l.sy = {l.yt.lo, l.yt.hi, l.bottom, l.top, c.y.log};

    if (!l.categorical)
        thin_ticks(l.xt, l.sx.log, l.right - l.left, true, tick_font);
    else
        thin_categories(l);
    thin_ticks(l.yt, l.sy.log, l.bottom - l.top, false, tick_font);
    return l;
}

std::string hline(const Layout& l, double y, const char* stroke, const char* extra)
{
    return "<line x1=\"" + num(l.left) + "\" x2=\"" + num(l.right) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
           "\" stroke=\"" + stroke + "\" " + extra + "/>";
}

// The y axis' grid lines, ticks and labels.
std::string y_grid_svg(const Layout& l)
{
    std::string o;
    for (double v : l.yt.minor)
        if (v > l.yt.lo && v < l.yt.hi) o += hline(l, l.sy(v), "#eeeeee", "stroke-width=\"0.6\"");
    for (std::size_t i = 0; i < l.yt.major.size(); ++i) {
        const double y = l.sy(l.yt.major[i]);
        o += hline(l, y, "#d9d9d9", "stroke-width=\"0.8\"");
        o += "<line x1=\"" + num(l.left - 5) + "\" x2=\"" + num(l.left) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
             "\" stroke=\"#000\"/>";
        if (!l.yt.labels[i].empty())
            o += "<text x=\"" + num(l.left - 8) + "\" y=\"" + num(y + 4) + "\" font-size=\"" + num(tick_font) +
                 "\" text-anchor=\"end\">" + label_svg(l.yt.labels[i]) + "</text>";
    }
    return o;
}

// The x axis' grid lines (none for categories), ticks and labels.
std::string x_grid_svg(const Layout& l)
{
    std::string o;
    const double top = l.top, bottom = l.bottom;
    for (double v : l.xt.minor)
        if (v > l.xt.lo && v < l.xt.hi)
            o += "<line x1=\"" + num(l.sx(v)) + "\" x2=\"" + num(l.sx(v)) + "\" y1=\"" + num(top) + "\" y2=\"" +
                 num(bottom) + "\" stroke=\"#eeeeee\" stroke-width=\"0.6\"/>";
    for (std::size_t i = 0; i < l.xt.major.size(); ++i) {
        const double x = l.sx(l.xt.major[i]);
        if (!l.categorical)
            o += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(top) + "\" y2=\"" + num(bottom) +
                 "\" stroke=\"#d9d9d9\" stroke-width=\"0.8\"/>";
        o += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(bottom) + "\" y2=\"" + num(bottom + 5) +
             "\" stroke=\"#000\"/>";
        if (l.xt.labels[i].empty()) continue;
        const auto lines = split_lines(l.xt.labels[i]);
        for (std::size_t k = 0; k < lines.size(); ++k)
            o += "<text x=\"" + num(x) + "\" y=\"" + num(bottom + 19 + 14.0 * static_cast<double>(k)) +
                 "\" font-size=\"" + num(tick_font) + "\" text-anchor=\"middle\">" + label_svg(lines[k]) + "</text>";
    }
    return o;
}

// The plot's frame and the axes' labels.
std::string frame_svg(const Chart& c, const Layout& l)
{
    const double left = l.left, right = l.right, top = l.top, bottom = l.bottom;
    std::string o = "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(right - left) +
                    "\" height=\"" + num(bottom - top) + "\" fill=\"none\" stroke=\"#000\"/>";
    o += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(c.height - 8) + "\" font-size=\"" + num(label_font) +
         "\" text-anchor=\"middle\">" + escape_xml(c.x.label) + "</text>";
    o += "<text transform=\"translate(" + num(16) + "," + num((top + bottom) / 2) + ") rotate(-90)\" font-size=\"" +
         num(label_font) + "\" text-anchor=\"middle\">" + escape_xml(c.y.label) + "</text>";
    return o;
}

std::string shades_svg(const Chart& c, const Layout& l)
{
    std::string o;
    for (const Shade& sh : c.shades) {
        const double x0 = std::max(l.left, std::min(l.right, l.sx(std::max(sh.x0, l.xt.lo))));
        const double x1 = std::max(l.left, std::min(l.right, l.sx(std::min(sh.x1, l.xt.hi))));
        if (!(x1 > x0)) continue;
        o += "<rect x=\"" + num(x0) + "\" y=\"" + num(l.top) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
             num(l.bottom - l.top) + "\" fill=\"#000000\" fill-opacity=\"0.09\"><title>" + escape_xml(sh.label) +
             "</title></rect>";
        if (!sh.label.empty() && text_width(sh.label, note_font) + 8 < x1 - x0)
            o += "<text x=\"" + num(x0 + 4) + "\" y=\"" + num(l.bottom - 6) + "\" font-size=\"" + num(note_font) +
                 "\" fill=\"#333333\">" + escape_xml(sh.label) + "</text>";
    }
    return o;
}

// The thresholds in range, their labels' places into `taken`.
std::string thresholds_svg(const Chart& c, const Layout& l, std::vector<Box>& taken)
{
    std::string o;
    for (const Threshold& t : c.thresholds) {
        if (!l.sy.shows(t.y) || t.y < l.yt.lo || t.y > l.yt.hi) continue;
        const double y = l.sy(t.y);
        taken.push_back({l.right - 6 - text_width(t.label, note_font), y - 5 - note_font, l.right, y - 2});
        o += "<line x1=\"" + num(l.left) + "\" x2=\"" + num(l.right) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
             "\" stroke=\"#444444\" stroke-width=\"1.6\" stroke-dasharray=\"8 4\"/>";
        o += "<text x=\"" + num(l.right - 4) + "\" y=\"" + num(y - 5) + "\" font-size=\"" + num(note_font) +
             "\" text-anchor=\"end\" fill=\"#222222\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">" +
             escape_xml(t.label) + "</text>";
    }
    return o;
}

bool is_open(const Series& s, std::size_t i) { return i < s.open.size() && s.open[i]; }

std::string dash_attribute(const Style& st)
{
    return st.dash[0] ? std::string(" stroke-dasharray=\"") + st.dash + "\"" : std::string();
}

// The line through a series' points, broken where a point cannot be shown.
// With faint_open, the segments that touch an open point make a second,
// thin and pale path: where a curve turns faint is where its kept part ends.
std::string series_line_svg(const Series& s, const Style& st, const Layout& l)
{
    const Scale &sx = l.sx, &sy = l.sy;
    const std::size_t n = std::min(s.x.size(), s.y.size());
    std::string d, faint;
    bool pen = false, faint_pen = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!sx.shows(s.x[i]) || !sy.shows(s.y[i])) {
            pen = faint_pen = false;
            continue;
        }
        const std::string at = num(sx(s.x[i])) + "," + num(sy(s.y[i]));
        const bool prev_ok = i > 0 && sx.shows(s.x[i - 1]) && sy.shows(s.y[i - 1]);
        const bool faint_seg = s.faint_open && prev_ok && (is_open(s, i) || is_open(s, i - 1));
        if (s.faint_open && prev_ok) {
            const std::string from = num(sx(s.x[i - 1])) + "," + num(sy(s.y[i - 1]));
            if (faint_seg) {
                faint += (faint_pen ? "L" : "M" + from + "L") + at;
                faint_pen = true;
                pen = false;
                continue;
            }
            faint_pen = false;
            d += (pen ? "L" : "M" + from + "L") + at;
            pen = true;
            continue;
        }
        if (s.faint_open) {
            pen = faint_pen = false;
            continue;
        }
        d += (pen ? "L" : "M") + at;
        pen = true;
    }
    std::string o;
    const std::string dash = dash_attribute(st);
    if (!d.empty())
        o += "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + st.colour + "\" stroke-width=\"" +
             (s.faint_open ? "2.6" : "1.6") + "\"" + dash + " stroke-linejoin=\"round\"/>";
    if (!faint.empty())
        o += "<path d=\"" + faint + "\" fill=\"none\" stroke=\"" + st.colour +
             "\" stroke-width=\"0.8\" stroke-opacity=\"0.45\"" + dash + " stroke-linejoin=\"round\"/>";
    return o;
}

// A series' markers, each with its name on hover; the points that cannot be
// shown are counted in `hidden`.
std::string series_markers_svg(const Series& s, const Style& st, const Layout& l, int& hidden)
{
    const Scale &sx = l.sx, &sy = l.sy;
    const std::size_t n = std::min(s.x.size(), s.y.size());
    std::string o;
    for (std::size_t i = 0; i < n; ++i) {
        if (!sx.shows(s.x[i]) || !sy.shows(s.y[i])) {
            ++hidden;
            continue;
        }
        const bool named = i < s.point_names.size() && !s.point_names[i].empty();
        const std::string title = named ? "<title>" + escape_xml(s.point_names[i]) + "</title>" : std::string();
        if (s.markers) {
            const std::string m = marker_svg(st.marker, sx(s.x[i]), sy(s.y[i]), st.colour, is_open(s, i));
            o += named ? "<g>" + title + m + "</g>" : m;
        } else if (named) {
            // Nothing drawn, but the point still names itself on hover.
            o += "<circle cx=\"" + num(sx(s.x[i])) + "\" cy=\"" + num(sy(s.y[i])) + "\" r=\"3\" fill=\"transparent\">" +
                 title + "</circle>";
        }
    }
    return o;
}

// Notes: the first that fit win; each tries a few places around its point.
std::string notes_svg(const Chart& c, const Layout& l, std::vector<Box>& taken)
{
    std::string o;
    for (const Note& nt : c.notes) {
        if (!l.sx.shows(nt.x) || !l.sy.shows(nt.y)) continue;
        const double px = l.sx(nt.x), py = l.sy(nt.y);
        if (nt.ring)
            o += "<circle cx=\"" + num(px) + "\" cy=\"" + num(py) +
                 "\" r=\"8\" fill=\"none\" stroke=\"#000\" "
                 "stroke-width=\"1.8\"/>";
        const double w = text_width(nt.text, note_font), h = note_font * 1.15;
        const std::pair<double, double> offsets[] = {{12, -12}, {12, 14}, {-12 - w, -12}, {-12 - w, 14},
                                                     {12, -28}, {12, 30}, {-12 - w, -28}, {-12 - w, 30}};
        for (auto [dx, dy] : offsets) {
            const Box b{px + dx - 2, py + dy - h + 2, px + dx + w + 2, py + dy + 4};
            if (b.x0 < l.left || b.x1 > l.right || b.y0 < l.top || b.y1 > l.bottom) continue;
            if (std::any_of(taken.begin(), taken.end(), [&](const Box& t) { return t.overlaps(b); })) continue;
            taken.push_back(b);
            const double ax = dx > 0 ? b.x0 : b.x1, ay = dy > 0 ? b.y0 : b.y1;
            o += "<line x1=\"" + num(px) + "\" y1=\"" + num(py) + "\" x2=\"" + num(ax) + "\" y2=\"" + num(ay) +
                 "\" stroke=\"#555555\" stroke-width=\"0.8\"/>";
            o += "<text x=\"" + num(px + dx) + "\" y=\"" + num(py + dy) + "\" font-size=\"" + num(note_font) +
                 "\" fill=\"#000\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">" +
                 escape_xml(nt.text) + "</text>";
            break;
        }
    }
    return o;
}

// What is drawn inside the plot, clipped to it (a marker may stick out by
// its size); the points that cannot be shown are counted in `hidden`.
std::string plot_area_svg(const Chart& c, const Layout& l, int& hidden)
{
    const std::string clip = "clip-" + (c.id.empty() ? std::string("plot") : c.id);
    std::string o = "<defs><clipPath id=\"" + escape_xml(clip) + "\"><rect x=\"" + num(l.left - 6) + "\" y=\"" +
                    num(l.top - 6) + "\" width=\"" + num(l.right - l.left + 12) + "\" height=\"" +
                    num(l.bottom - l.top + 12) + "\"/></clipPath></defs>";
    o += "<g clip-path=\"url(#" + escape_xml(clip) + ")\">";
    // Notes keep clear of the threshold labels.
    std::vector<Box> taken;
    o += shades_svg(c, l);
    o += thresholds_svg(c, l, taken);
    for (const Series& s : c.series) {
        const Style st = style_of(s.style);
        // The series' name on hover over its line.
        o += "<g><title>" + escape_xml(s.name) + "</title>";
        if (s.line) o += series_line_svg(s, st, l);
        o += series_markers_svg(s, st, l, hidden);
        o += "</g>";
    }
    o += notes_svg(c, l, taken);
    return o + "</g>";
}

std::string legend_svg(const Chart& c, const Layout& l)
{
    std::string o;
    double y = l.top + 8;
    const double x = l.right + 14;
    for (const Series& s : c.series) {
        const Style st = style_of(s.style);
        if (s.line)
            o += "<line x1=\"" + num(x) + "\" x2=\"" + num(x + 28) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
                 "\" stroke=\"" + st.colour + "\" stroke-width=\"1.6\"" + dash_attribute(st) + "/>";
        if (s.markers) o += marker_svg(st.marker, x + 14, y, st.colour, false);
        // A name longer than the legend's room is narrowed to fit rather
        // than cut off at the edge of the figure.
        const double room = c.width - 4 - (x + 34);
        const std::string fit = 1.125 * text_width(s.name, legend_font) > room
                                    ? " textLength=\"" + num(room) + "\" lengthAdjust=\"spacingAndGlyphs\""
                                    : std::string();
        o += "<text x=\"" + num(x + 34) + "\" y=\"" + num(y + 4) + "\" font-size=\"" + num(legend_font) + "\"" + fit +
             ">" + escape_xml(s.name) + "</text>";
        y += 18;
    }
    for (const std::string& e : c.legend_extra) {
        o += "<text x=\"" + num(x) + "\" y=\"" + num(y + 4) + "\" font-size=\"" + num(legend_font - 1) +
             "\" fill=\"#333333\">" + escape_xml(e) + "</text>";
        y += 16;
    }
    return o;
}

} // namespace

int style_count() { return ncolours * nmarkers; }
const char* style_colour(int style) { return style_of(style).colour; }

std::string escape_xml(const std::string& s)
{
    std::string o;
    o.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        default: o += c;
        }
    }
    return o;
}

std::string render_svg(const Chart& c)
{
    const Layout l = layout_of(c);
    std::string o;
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(c.width) + " " + num(c.height) +
         "\" width=\"" + num(c.width) + "\" height=\"" + num(c.height) +
         "\" role=\"img\" font-family=\"Helvetica, Arial, sans-serif\">";
    o += "<title>" + escape_xml(c.title) + "</title>";
    o += "<rect x=\"0\" y=\"0\" width=\"" + num(c.width) + "\" height=\"" + num(c.height) + "\" fill=\"#ffffff\"/>";
    o += y_grid_svg(l);
    o += x_grid_svg(l);
    o += frame_svg(c, l);
    int hidden = 0;
    o += plot_area_svg(c, l, hidden);
    if (l.legend_w > 0) o += legend_svg(c, l);
    if (hidden > 0 && c.y.log) {
        o += "<text x=\"" + num(c.width - 4) + "\" y=\"" + num(c.height - 8) + "\" font-size=\"" + num(note_font) +
             "\" text-anchor=\"end\" fill=\"#333333\">" + std::to_string(hidden) +
             (hidden == 1 ? " value" : " values") + " \u2264 0 not shown</text>";
    }
    o += "</svg>";
    return o;
}

} // namespace tv::plot
