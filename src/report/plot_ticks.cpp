// The chart writer's axes: the range of the values, round ticks on linear
// and log axes, and which of their labels fit without overlapping.
#include "report/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "report/plot_scale.hpp"

namespace tv::plot {

namespace {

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

} // namespace

double label_width(const std::string& text, double size)
{
    if (text.rfind("10^", 0) == 0) return text_width("10", size) + text_width(text.substr(3), size * 0.75);
    return text_width(text, size);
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
        if (c >= 'A' && c <= 'Z')
            w += 0.68;
        else if (c == ' ' || c == '.' || c == ',' || c == ':' || c == 'i' || c == 'l' || c == '1')
            w += 0.32;
        else
            w += 0.56;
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

} // namespace tv::plot
