#include <cmath>

#include <gtest/gtest.h>

#include "report/plot.hpp"

using namespace tv::plot;

namespace {

// Whether the step between ticks is 1, 2 or 5 times a power of ten.
bool round_step(double step)
{
    const double p = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / p;
    return std::fabs(m - 1) < 1e-6 || std::fabs(m - 2) < 1e-6 || std::fabs(m - 5) < 1e-6;
}

} // namespace

TEST(LinearTicks, RoundStepsCoveringTheValues)
{
    struct Case {
        double lo, hi;
        double want_lo, want_hi;
    };
    const Case cases[] = {
        {0, 1, 0, 1},  {0.13, 0.87, 0, 1},           {-3, 7, -4, 8}, {1234, 5678, 1000, 6000}, {5, 5, 4.4, 5.6},
        {0, 0, -1, 1}, {-2e-7, -1e-7, -2e-7, -1e-7}, {7, 2, 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
        const Ticks t = linear_ticks(c.lo, c.hi, 6);
        ASSERT_GE(t.major.size(), 3u);
        EXPECT_LE(t.major.size(), 13u);
        EXPECT_NEAR(t.lo, c.want_lo, 1e-9 * std::max(1.0, std::fabs(c.want_lo)));
        EXPECT_NEAR(t.hi, c.want_hi, 1e-9 * std::max(1.0, std::fabs(c.want_hi)));
        EXPECT_TRUE(round_step(t.major[1] - t.major[0]));
        EXPECT_EQ(t.major.front(), t.lo);
        ASSERT_EQ(t.labels.size(), t.major.size());
        // Labels are short: no floating-point tails such as 0.30000000000000004.
        for (const auto& l : t.labels) EXPECT_LE(l.size(), 8u) << l;
    }
    // Every label of an axis with the same decimals; no negative zero.
    const Ticks t = linear_ticks(0, 1, 6);
    EXPECT_EQ(t.labels, (std::vector<std::string>{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}));
    EXPECT_EQ(linear_ticks(-0.3, 0.3, 6).labels[3], "0.0");
}

TEST(LogTicks, DecadesThinnedAndFewDecadesSubdivided)
{
    // Fourteen decades: every second one, 10^0 among them.
    Ticks t = log_ticks(1e-14, 1, 8);
    EXPECT_DOUBLE_EQ(t.lo, 1e-14);
    EXPECT_DOUBLE_EQ(t.hi, 1);
    EXPECT_LE(t.major.size(), 9u);
    EXPECT_EQ(t.labels.back(), "10^0");
    EXPECT_EQ(t.labels.front(), "10^-14");
    EXPECT_TRUE(t.minor.empty());
    // An odd number of decades with every second labelled: the ends widen
    // outwards to the stride, so that no value falls off the axis.
    struct Odd {
        double lo, hi, want_lo, want_hi;
        const char* first;
    };
    for (const Odd& o : {Odd{1e-15, 1, 1e-16, 1, "10^-16"}, Odd{1, 1e15, 1, 1e16, "10^0"},
                         Odd{3e-10, 2e2, 1e-10, 1e4, "10^-10"}, Odd{1e-11, 1e2, 1e-12, 1e2, "10^-12"}}) {
        SCOPED_TRACE(std::to_string(o.lo) + " .. " + std::to_string(o.hi));
        const Ticks k = log_ticks(o.lo, o.hi, 8);
        EXPECT_DOUBLE_EQ(k.lo, o.want_lo);
        EXPECT_DOUBLE_EQ(k.hi, o.want_hi);
        ASSERT_FALSE(k.labels.empty());
        EXPECT_EQ(k.labels.front(), o.first);
        EXPECT_DOUBLE_EQ(k.major[1] / k.major[0], 100);
    }
    // A range off the decades widens to whole ones; minor ticks in each.
    t = log_ticks(0.003, 0.5, 8);
    EXPECT_DOUBLE_EQ(t.lo, 1e-3);
    EXPECT_DOUBLE_EQ(t.hi, 1);
    EXPECT_EQ(t.labels, (std::vector<std::string>{"10^-3", "10^-2", "10^-1", "10^0"}));
    EXPECT_EQ(t.minor.size(), 3u * 8u);
    // Within one decade: 1, 2, 5 labelled plainly.
    t = log_ticks(2, 7, 8);
    EXPECT_EQ(t.labels, (std::vector<std::string>{"1", "2", "5", "10"}));
    // A single value and a value range with non-positive ends still give a decade.
    for (auto [lo, hi] : {std::pair{1e-3, 1e-3}, std::pair{0.0, 5.0}, std::pair{-1.0, -1.0}}) {
        t = log_ticks(lo, hi, 8);
        EXPECT_GT(t.lo, 0);
        EXPECT_GT(t.hi, t.lo);
        EXPECT_GE(t.major.size(), 2u);
    }
}

TEST(ValueRange, LogAxesLeaveOutWhatTheyCannotShow)
{
    const std::vector<double> v = {0, -1, 1e-3, 10, std::nan(""), INFINITY};
    Range r = value_range(v, true);
    EXPECT_FALSE(r.empty);
    EXPECT_DOUBLE_EQ(r.lo, 1e-3);
    EXPECT_DOUBLE_EQ(r.hi, 10);
    EXPECT_EQ(r.skipped, 4);
    r = value_range(v, false);
    EXPECT_DOUBLE_EQ(r.lo, -1);
    EXPECT_EQ(r.skipped, 2);
    EXPECT_TRUE(value_range({0, -2}, true).empty);
    r = value_range({3}, false);
    EXPECT_EQ(r.lo, 3);
    EXPECT_EQ(r.hi, 3);
}

TEST(ThinLabels, OverlappingLabelsLeftOut)
{
    // Widths 15 at spacing 10: every other one fits.
    EXPECT_EQ(thin_labels({0, 10, 20, 30, 40}, {15, 15, 15, 15, 15}, 2),
              (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(thin_labels({0, 100}, {15, 15}, 2), (std::vector<bool>{true, true}));

    // Twenty-one decades on a short axis: the shown labels are evenly
    // spaced and none overlaps the next.
    Ticks t = log_ticks(1e-20, 1, 30);
    ASSERT_EQ(t.major.size(), 21u);
    thin_ticks(t, true, 200, true, 12);
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < t.labels.size(); ++i)
        if (!t.labels[i].empty()) shown.push_back(i);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_LT(shown.size(), 21u);
    const double px_per_tick = 200.0 / 20.0;
    for (std::size_t k = 1; k < shown.size(); ++k) {
        EXPECT_EQ(shown[k] - shown[k - 1], shown[1] - shown[0]);
        const double gap = static_cast<double>(shown[k] - shown[k - 1]) * px_per_tick;
        EXPECT_GT(gap, text_width("10^-20", 12) * 0.75);
    }
    // A long axis keeps them all.
    t = log_ticks(1e-3, 1, 8);
    thin_ticks(t, true, 600, true, 12);
    for (const auto& l : t.labels) EXPECT_FALSE(l.empty());
}

TEST(RenderSvg, ThresholdLegendNotesAndHiddenValues)
{
    Chart c;
    c.id = "t";
    c.title = "a <title>";
    c.x.label = "rank";
    c.y.label = "coefficient";
    c.y.log = true;
    Series s;
    s.name = "case 1 & 2";
    s.x = {1, 2, 3, 4};
    s.y = {1, 0.1, 0, 1e-4};
    s.open = {0, 0, 1, 1};
    c.series.push_back(s);
    c.thresholds.push_back({1e-3, "tolerance 0.001"});
    c.notes.push_back({4, 1e-4, "X (0.1)"});
    const std::string svg = render_svg(c);
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("<title>a &lt;title&gt;</title>"), std::string::npos);
    EXPECT_NE(svg.find("case 1 &amp; 2"), std::string::npos);
    EXPECT_NE(svg.find("tolerance 0.001"), std::string::npos);
    EXPECT_NE(svg.find("X (0.1)"), std::string::npos);
    EXPECT_NE(svg.find("1 value \u2264 0 not shown"), std::string::npos);
    EXPECT_NE(svg.find("clip-path=\"url(#clip-t)\""), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);

    // Nothing drawable at all still gives a well-formed chart.
    Chart empty;
    empty.y.log = true;
    Series z;
    z.name = "zeros";
    z.x = {1, 2};
    z.y = {0, -1};
    empty.series.push_back(z);
    const std::string e = render_svg(empty);
    EXPECT_NE(e.find("</svg>"), std::string::npos);
    EXPECT_EQ(e.find("nan"), std::string::npos);
}
