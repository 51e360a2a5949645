#pragma once
// What the chart writer's axes and its drawing share: the pixel mapping of
// an axis, and the width of a tick label.
#include <cmath>
#include <string>

namespace tv::plot {

// Pixel mapping of one axis.
struct Scale {
    double lo = 0, hi = 1, p0 = 0, p1 = 1; // value range onto pixels p0 .. p1
    bool log = false;
    double operator()(double v) const
    {
        const double t =
            log ? (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) : (v - lo) / (hi - lo);
        return p0 + t * (p1 - p0);
    }
    bool shows(double v) const { return std::isfinite(v) && (!log || v > 0); }
};

// The width of a tick label, "10^n" set with a superscript.
double label_width(const std::string& text, double size);

} // namespace tv::plot
