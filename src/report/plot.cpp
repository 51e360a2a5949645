#include "report/plot.hpp"

#include "util/clock_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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

// A tick value as a short label; `step` sets how many decimals matter.
std::string tick_text(double v, double step)
{
    if (std::fabs(v) < step * 1e-9) v = 0;
    char b[32];
    const double a = std::fabs(v);
    if (a != 0 && (a >= 1e6 || a < 1e-4)) {
        std::snprintf(b, sizeof b, "%.3g", v);
    } else {
        const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
        std::snprintf(b, sizeof b, "%.*f", std::min(decimals, 10), v);
    }
    return b;
}

// Pixel mapping of one axis.
struct Scale {
    double lo, hi, p0, p1; // value range onto pixels p0 .. p1
    bool log;
    double operator()(double v) const
    {
        const double t = log ? (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) : (v - lo) / (hi - lo);
        return p0 + t * (p1 - p0);
    }
    bool shows(double v) const { return std::isfinite(v) && (!log || v > 0); }
};

// A tick label; "10^n" is set with a superscript.
std::string label_svg(const std::string& text)
{
    if (text.rfind("10^", 0) == 0)
        return "10<tspan dy=\"-0.45em\" font-size=\"75%\">" + escape_xml(text.substr(3)) + "</tspan>";
    return escape_xml(text);
}

double label_width(const std::string& text, double size)
{
    if (text.rfind("10^", 0) == 0) return text_width("10", size) + text_width(text.substr(3), size * 0.75);
    return text_width(text, size);
}

std::string marker_svg(int marker, double x, double y, const std::string& colour, bool open)
{
    const std::string paint = "fill=\"" + (open ? std::string("#ffffff") : colour) + "\" stroke=\"" + colour +
                              "\" stroke-width=\"1.3\"";
    const double r = 3.6;
    auto poly = [&](std::initializer_list<std::pair<double, double>> pts) {
        std::string s = "<polygon points=\"";
        for (auto [dx, dy] : pts) s += num(x + dx) + "," + num(y + dy) + " ";
        return s + "\" " + paint + "/>";
    };
    switch (marker) {
    case 1: return "<rect x=\"" + num(x - r * 0.9) + "\" y=\"" + num(y - r * 0.9) + "\" width=\"" + num(r * 1.8) +
                   "\" height=\"" + num(r * 1.8) + "\" " + paint + "/>";
    case 2: return poly({{0, -r * 1.15}, {r * 1.05, r * 0.75}, {-r * 1.05, r * 0.75}});
    case 3: return poly({{0, -r * 1.25}, {r * 1.05, 0}, {0, r * 1.25}, {-r * 1.05, 0}});
    case 4: return poly({{0, r * 1.15}, {r * 1.05, -r * 0.75}, {-r * 1.05, -r * 0.75}});
    case 5: {
        const double a = r * 1.1, b = r * 0.38;
        return poly({{-b, -a}, {b, -a}, {b, -b}, {a, -b}, {a, b}, {b, b}, {b, a}, {-b, a}, {-b, b}, {-a, b}, {-a, -b}, {-b, -b}});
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

Range value_range(const std::vector<double>& v, bool log)
{
    Range r;
    for (double x : v) {
        if (!std::isfinite(x) || (log && x <= 0)) {
            ++r.skipped;
            continue;
        }
        if (r.empty) r.lo = r.hi = x;
        r.lo = std::min(r.lo, x);
        r.hi = std::max(r.hi, x);
        r.empty = false;
    }
    return r;
}

Ticks linear_ticks(double lo, double hi, int target)
{
    if (lo > hi) std::swap(lo, hi);
    if (hi - lo <= std::fabs(hi) * 1e-12) {
        // One value: a range of about a tenth of it either side (or ±1 around 0).
        const double d = hi == 0 ? 1 : std::fabs(hi) * 0.1;
        lo -= d;
        hi += d;
    }
    target = std::max(target, 2);
    const double raw = (hi - lo) / target;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = p;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw * 0.999) {
            step = m * p;
            break;
        }
    Ticks t;
    const double first = std::floor(lo / step + 1e-9), last = std::ceil(hi / step - 1e-9);
    t.lo = first * step;
    t.hi = last * step;
    for (double k = first; k <= last + 0.5; k += 1) {
        const double v = k * step;
        t.major.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
        t.labels.push_back(tick_text(v, step));
    }
    return t;
}

Ticks log_ticks(double lo, double hi, int target)
{
    if (lo > hi) std::swap(lo, hi);
    if (!(lo > 0)) lo = hi > 0 ? hi / 10 : 1;
    if (!(hi > 0)) hi = lo * 10;
    int e0 = static_cast<int>(std::floor(std::log10(lo) + 1e-9));
    int e1 = static_cast<int>(std::ceil(std::log10(hi) - 1e-9));
    if (e1 <= e0) e1 = e0 + 1;
    Ticks t;
    if (e1 - e0 <= 2) {
        // Few decades: 1, 2, 5 of each, the range held to the values' own.
        t.lo = std::pow(10.0, e0);
        t.hi = std::pow(10.0, e1);
        for (int e = e0; e <= e1; ++e)
            for (double m : {1.0, 2.0, 5.0}) {
                const double v = m * std::pow(10.0, e);
                if (v > t.hi * (1 + 1e-9)) break;
                t.major.push_back(v);
                char b[32];
                std::snprintf(b, sizeof b, "%g", v);
                t.labels.emplace_back(b);
            }
        for (int e = e0; e < e1; ++e)
            for (int m : {3, 4, 6, 7, 8, 9}) t.minor.push_back(m * std::pow(10.0, e));
        return t;
    }
    int every = 1;
    for (int s : {1, 2, 3, 5, 10, 20, 50})
        if ((e1 - e0) / s <= target) {
            every = s;
            break;
        }
    // Whole multiples of the stride, so that 10^0 is among them.
    e0 = static_cast<int>(std::floor(static_cast<double>(e0) / every)) * every;
    e1 = static_cast<int>(std::ceil(static_cast<double>(e1) / every)) * every;
    t.lo = std::pow(10.0, e0);
    t.hi = std::pow(10.0, e1);
    for (int e = e0; e <= e1; e += every) {
        t.major.push_back(std::pow(10.0, e));
        t.labels.push_back("10^" + std::to_string(e));
    }
    if (every == 1 && e1 - e0 <= 6)
        for (int e = e0; e < e1; ++e)
            for (int m = 2; m <= 9; ++m) t.minor.push_back(m * std::pow(10.0, e));
    return t;
}

double text_width(const std::string& text, double font_size)
{
    // Average advance of a sans-serif face: narrow for digits and lower case
    // (a bit over half the size), wider for capitals.
    double w = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue; // continuation byte of a UTF-8 character
        if (c >= 'A' && c <= 'Z') w += 0.68;
        else if (c == ' ' || c == '.' || c == ',' || c == ':' || c == 'i' || c == 'l' || c == '1') w += 0.32;
        else w += 0.56;
    }
    return w * font_size;
}

std::vector<bool> thin_labels(const std::vector<double>& centres, const std::vector<double>& widths, double gap)
{
    std::vector<bool> keep(centres.size(), false);
    double last_end = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const double half = i < widths.size() ? widths[i] / 2 : 0;
        if (centres[i] - half >= last_end + gap || i == 0) {
            keep[i] = true;
            last_end = centres[i] + half;
        }
    }
    return keep;
}

void thin_ticks(Ticks& t, bool log, double length, bool horizontal, double font_size)
{
    if (t.major.empty()) return;
    const Scale s{t.lo, t.hi, 0, length, log};
    // Every k-th label, the smallest k for which none overlap, so that the
    // shown labels stay evenly spaced.
    for (std::size_t k = 1; k <= t.major.size(); ++k) {
        std::vector<double> centres, widths;
        for (std::size_t i = 0; i < t.major.size(); i += k) {
            centres.push_back(s(t.major[i]));
            widths.push_back(horizontal ? label_width(t.labels[i], font_size) : font_size * 1.1);
        }
        const std::vector<bool> keep = thin_labels(centres, widths, font_size * 0.5);
        if (std::all_of(keep.begin(), keep.end(), [](bool b) { return b; }) || k == t.major.size()) {
            for (std::size_t i = 0; i < t.labels.size(); ++i)
                if (i % k != 0) t.labels[i].clear();
            return;
        }
    }
}

std::string render_svg(const Chart& c)
{
    const bool categorical = !c.categories.empty();
    // The x and y ranges from the data.
    std::vector<double> xs, ys;
    for (const Series& s : c.series) {
        xs.insert(xs.end(), s.x.begin(), s.x.end());
        ys.insert(ys.end(), s.y.begin(), s.y.end());
    }
    for (const Threshold& t : c.thresholds) ys.push_back(t.y);
    Ticks yt = axis_ticks(c.y, ys, 7);
    Ticks xt;
    if (categorical) {
        xt.lo = -0.5;
        xt.hi = static_cast<double>(c.categories.size()) - 0.5;
        for (std::size_t i = 0; i < c.categories.size(); ++i) {
            xt.major.push_back(static_cast<double>(i));
            xt.labels.push_back(c.categories[i]);
        }
    } else {
        xt = axis_ticks(c.x, xs, 7);
        if (c.x.clock)
            for (std::size_t i = 0; i < xt.major.size(); ++i) xt.labels[i] = clock_time(xt.major[i] * 3600);
    }

    // Legend at the right, as wide as its longest line.
    double legend_w = 0;
    for (const Series& s : c.series) legend_w = std::max(legend_w, text_width(s.name, legend_font) + 40);
    for (const std::string& l : c.legend_extra) legend_w = std::max(legend_w, text_width(l, legend_font) + 10);
    legend_w = std::min(legend_w, c.width * 0.4);

    double ylabel_w = 0;
    for (const std::string& l : yt.labels) ylabel_w = std::max(ylabel_w, label_width(l, tick_font));
    int xlabel_lines = 1;
    for (const std::string& l : xt.labels) xlabel_lines = std::max(xlabel_lines, static_cast<int>(split_lines(l).size()));

    const double left = 28 + ylabel_w + 10, top = 14;
    const double right = c.width - (legend_w > 0 ? legend_w + 16 : 16);
    const double bottom = c.height - (30 + 15.0 * xlabel_lines);
    const Scale sx{xt.lo, xt.hi, left, right, !categorical && c.x.log};
    const Scale sy{yt.lo, yt.hi, bottom, top, c.y.log};

    if (!categorical) thin_ticks(xt, sx.log, right - left, true, tick_font);
    else {
        std::vector<double> centres, widths;
        for (std::size_t i = 0; i < xt.major.size(); ++i) {
            centres.push_back(sx(xt.major[i]));
            double w = 0;
            for (const auto& line : split_lines(xt.labels[i])) w = std::max(w, text_width(line, tick_font));
            widths.push_back(w);
        }
        const std::vector<bool> keep = thin_labels(centres, widths, 4);
        for (std::size_t i = 0; i < keep.size(); ++i)
            if (!keep[i]) xt.labels[i].clear();
    }
    thin_ticks(yt, sy.log, bottom - top, false, tick_font);

    std::string o;
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(c.width) + " " + num(c.height) +
         "\" width=\"" + num(c.width) + "\" height=\"" + num(c.height) +
         "\" role=\"img\" font-family=\"Helvetica, Arial, sans-serif\">";
    o += "<title>" + escape_xml(c.title) + "</title>";
    o += "<rect x=\"0\" y=\"0\" width=\"" + num(c.width) + "\" height=\"" + num(c.height) + "\" fill=\"#ffffff\"/>";

    // Grid and ticks.
    auto hline = [&](double y, const char* stroke, const char* extra) {
        return "<line x1=\"" + num(left) + "\" x2=\"" + num(right) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
               "\" stroke=\"" + stroke + "\" " + extra + "/>";
    };
    for (double v : yt.minor)
        if (v > yt.lo && v < yt.hi) o += hline(sy(v), "#eeeeee", "stroke-width=\"0.6\"");
    for (std::size_t i = 0; i < yt.major.size(); ++i) {
        const double y = sy(yt.major[i]);
        o += hline(y, "#d9d9d9", "stroke-width=\"0.8\"");
        o += "<line x1=\"" + num(left - 5) + "\" x2=\"" + num(left) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
             "\" stroke=\"#000\"/>";
        if (!yt.labels[i].empty())
            o += "<text x=\"" + num(left - 8) + "\" y=\"" + num(y + 4) + "\" font-size=\"" + num(tick_font) +
                 "\" text-anchor=\"end\">" + label_svg(yt.labels[i]) + "</text>";
    }
    for (double v : xt.minor)
        if (v > xt.lo && v < xt.hi)
            o += "<line x1=\"" + num(sx(v)) + "\" x2=\"" + num(sx(v)) + "\" y1=\"" + num(top) + "\" y2=\"" +
                 num(bottom) + "\" stroke=\"#eeeeee\" stroke-width=\"0.6\"/>";
    for (std::size_t i = 0; i < xt.major.size(); ++i) {
        const double x = sx(xt.major[i]);
        if (!categorical)
            o += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(top) + "\" y2=\"" + num(bottom) +
                 "\" stroke=\"#d9d9d9\" stroke-width=\"0.8\"/>";
        o += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(bottom) + "\" y2=\"" + num(bottom + 5) +
             "\" stroke=\"#000\"/>";
        if (xt.labels[i].empty()) continue;
        const auto lines = split_lines(xt.labels[i]);
        for (std::size_t k = 0; k < lines.size(); ++k)
            o += "<text x=\"" + num(x) + "\" y=\"" + num(bottom + 19 + 14.0 * static_cast<double>(k)) +
                 "\" font-size=\"" + num(tick_font) + "\" text-anchor=\"middle\">" + label_svg(lines[k]) + "</text>";
    }
    o += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(right - left) + "\" height=\"" +
         num(bottom - top) + "\" fill=\"none\" stroke=\"#000\"/>";
    // Axis labels.
    o += "<text x=\"" + num((left + right) / 2) + "\" y=\"" + num(c.height - 8) + "\" font-size=\"" +
         num(label_font) + "\" text-anchor=\"middle\">" + escape_xml(c.x.label) + "</text>";
    o += "<text transform=\"translate(" + num(16) + "," + num((top + bottom) / 2) +
         ") rotate(-90)\" font-size=\"" + num(label_font) + "\" text-anchor=\"middle\">" + escape_xml(c.y.label) +
         "</text>";

    // Lines and markers are clipped to the plot (a marker may stick out by its size).
    const std::string clip = "clip-" + (c.id.empty() ? std::string("plot") : c.id);
    o += "<defs><clipPath id=\"" + escape_xml(clip) + "\"><rect x=\"" + num(left - 6) + "\" y=\"" + num(top - 6) +
         "\" width=\"" + num(right - left + 12) + "\" height=\"" + num(bottom - top + 12) + "\"/></clipPath></defs>";
    o += "<g clip-path=\"url(#" + escape_xml(clip) + ")\">";
    int hidden = 0;
    // Notes keep clear of the threshold labels.
    std::vector<Box> taken;
    for (const Shade& sh : c.shades) {
        const double x0 = std::max(left, std::min(right, sx(std::max(sh.x0, xt.lo))));
        const double x1 = std::max(left, std::min(right, sx(std::min(sh.x1, xt.hi))));
        if (!(x1 > x0)) continue;
        o += "<rect x=\"" + num(x0) + "\" y=\"" + num(top) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
             num(bottom - top) + "\" fill=\"#000000\" fill-opacity=\"0.09\"><title>" + escape_xml(sh.label) +
             "</title></rect>";
        if (!sh.label.empty() && text_width(sh.label, note_font) + 8 < x1 - x0)
            o += "<text x=\"" + num(x0 + 4) + "\" y=\"" + num(bottom - 6) + "\" font-size=\"" + num(note_font) +
                 "\" fill=\"#333333\">" + escape_xml(sh.label) + "</text>";
    }
    for (const Threshold& t : c.thresholds) {
        if (!sy.shows(t.y) || t.y < yt.lo || t.y > yt.hi) continue;
        const double y = sy(t.y);
        taken.push_back({right - 6 - text_width(t.label, note_font), y - 5 - note_font, right, y - 2});
        o += "<line x1=\"" + num(left) + "\" x2=\"" + num(right) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
             "\" stroke=\"#444444\" stroke-width=\"1.6\" stroke-dasharray=\"8 4\"/>";
        o += "<text x=\"" + num(right - 4) + "\" y=\"" + num(y - 5) + "\" font-size=\"" + num(note_font) +
             "\" text-anchor=\"end\" fill=\"#222222\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">" +
             escape_xml(t.label) + "</text>";
    }
    for (const Series& s : c.series) {
        const Style st = style_of(s.style);
        const std::size_t n = std::min(s.x.size(), s.y.size());
        auto is_open = [&](std::size_t i) { return i < s.open.size() && s.open[i]; };
        // The series' name on hover over its line.
        o += "<g><title>" + escape_xml(s.name) + "</title>";
        if (s.line) {
            // With faint_open, the segments that touch an open point make a
            // second, thin and pale path: where a curve turns faint is where
            // its kept part ends.
            std::string d, faint;
            bool pen = false, faint_pen = false;
            for (std::size_t i = 0; i < n; ++i) {
                if (!sx.shows(s.x[i]) || !sy.shows(s.y[i])) {
                    pen = faint_pen = false;
                    continue;
                }
                const std::string at = num(sx(s.x[i])) + "," + num(sy(s.y[i]));
                const bool prev_ok = i > 0 && sx.shows(s.x[i - 1]) && sy.shows(s.y[i - 1]);
                const bool faint_seg = s.faint_open && prev_ok && (is_open(i) || is_open(i - 1));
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
            const std::string dash = st.dash[0] ? std::string(" stroke-dasharray=\"") + st.dash + "\"" : std::string();
            if (!d.empty())
                o += "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + st.colour + "\" stroke-width=\"" +
                     (s.faint_open ? "2.6" : "1.6") + "\"" + dash + " stroke-linejoin=\"round\"/>";
            if (!faint.empty())
                o += "<path d=\"" + faint + "\" fill=\"none\" stroke=\"" + st.colour +
                     "\" stroke-width=\"0.8\" stroke-opacity=\"0.45\"" + dash + " stroke-linejoin=\"round\"/>";
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!sx.shows(s.x[i]) || !sy.shows(s.y[i])) {
                ++hidden;
                continue;
            }
            const bool named = i < s.point_names.size() && !s.point_names[i].empty();
            const std::string title = named ? "<title>" + escape_xml(s.point_names[i]) + "</title>" : std::string();
            if (s.markers) {
                const std::string m = marker_svg(st.marker, sx(s.x[i]), sy(s.y[i]), st.colour, is_open(i));
                o += named ? "<g>" + title + m + "</g>" : m;
            } else if (named) {
                // Nothing drawn, but the point still names itself on hover.
                o += "<circle cx=\"" + num(sx(s.x[i])) + "\" cy=\"" + num(sy(s.y[i])) +
                     "\" r=\"3\" fill=\"transparent\">" + title + "</circle>";
            }
        }
        o += "</g>";
    }
    // Notes: the first that fit win; each tries a few places around its point.
    for (const Note& nt : c.notes) {
        if (!sx.shows(nt.x) || !sy.shows(nt.y)) continue;
        const double px = sx(nt.x), py = sy(nt.y);
        if (nt.ring)
            o += "<circle cx=\"" + num(px) + "\" cy=\"" + num(py) + "\" r=\"8\" fill=\"none\" stroke=\"#000\" "
                 "stroke-width=\"1.8\"/>";
        const double w = text_width(nt.text, note_font), h = note_font * 1.15;
        const std::pair<double, double> offsets[] = {{12, -12}, {12, 14}, {-12 - w, -12}, {-12 - w, 14},
                                                     {12, -28}, {12, 30}, {-12 - w, -28}, {-12 - w, 30}};
        for (auto [dx, dy] : offsets) {
            const Box b{px + dx - 2, py + dy - h + 2, px + dx + w + 2, py + dy + 4};
            if (b.x0 < left || b.x1 > right || b.y0 < top || b.y1 > bottom) continue;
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
    o += "</g>";

    // Legend.
    if (legend_w > 0) {
        double y = top + 8;
        const double x = right + 14;
        for (const Series& s : c.series) {
            const Style st = style_of(s.style);
            if (s.line)
                o += "<line x1=\"" + num(x) + "\" x2=\"" + num(x + 28) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
                     "\" stroke=\"" + st.colour + "\" stroke-width=\"1.6\"" +
                     (st.dash[0] ? std::string(" stroke-dasharray=\"") + st.dash + "\"" : std::string()) + "/>";
            if (s.markers) o += marker_svg(st.marker, x + 14, y, st.colour, false);
            o += "<text x=\"" + num(x + 34) + "\" y=\"" + num(y + 4) + "\" font-size=\"" + num(legend_font) + "\">" +
                 escape_xml(s.name) + "</text>";
            y += 18;
        }
        for (const std::string& l : c.legend_extra) {
            o += "<text x=\"" + num(x) + "\" y=\"" + num(y + 4) + "\" font-size=\"" + num(legend_font - 1) +
                 "\" fill=\"#333333\">" + escape_xml(l) + "</text>";
            y += 16;
        }
    }
    if (hidden > 0 && c.y.log) {
        o += "<text x=\"" + num(c.width - 4) + "\" y=\"" + num(c.height - 8) + "\" font-size=\"" + num(note_font) +
             "\" text-anchor=\"end\" fill=\"#333333\">" + std::to_string(hidden) +
             (hidden == 1 ? " value" : " values") + " \u2264 0 not shown</text>";
    }
    o += "</svg>";
    return o;
}

} // namespace tv::plot
