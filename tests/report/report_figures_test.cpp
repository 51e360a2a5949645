// What the report's coefficient figures mark as kept: the species of the
// skeletal mechanism when the log got as far as the union, else those above
// the tolerance; drawn filled, the others open.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "report/plot.hpp"
#include "report/report.hpp"
#include "tvt/support.hpp"

using namespace tvt;
using namespace tv::report;

namespace {

// A batch log with two targets, X at 0.01 and Y at 0.1, on one dataset. For
// X, W is above the tolerance and Y exactly at it.
const std::string log_head = " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n"
                             "  1 1 X 0.01\n"
                             "  2 2 Y 0.1\n"
                             "NSPEC=      5\n"
                             "NREAC=      6\n"
                             " REDUCTION USING DRGEP WITH DIJIKSTRAS ALGORITHM\n"
                             " CASE 1\n DATASET 1\n"
                             " TARGET=X,NO OF CONNECTIONS= 4\n\n SORTED OICs\n"
                             "X  1.0000    \nZ 0.50000E-01\nW 0.20000E-01\nY 0.10000E-01\nV 0.10000E-02\n"
                             " TARGET=Y,NO OF CONNECTIONS= 4\n\n SORTED OICs\n"
                             "Y  1.0000    \nX 0.50000    \nZ 0.50000E-01\nW  0.0000    \nV  0.0000    \n";

// W dropped at the end: no kept reaction involves it.
const std::string log_union = " FINAL TARGET SPECIES SETS:\n  1 X 4\n  2 Y 2\n -------------------\n"
                              " SPECIES UNION SET:\n X\n Y\n Z\n -------------------\n"
                              " NUNION SPEC= 3\n NUNION REAC= 4\n";

// species:kept of the figure's CSV for target X, in rank order.
std::string kept_column(const fs::path& csv)
{
    std::string out;
    const auto lines = lines_of(read_file(csv));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f;
        std::stringstream row(lines[i]);
        for (std::string v; std::getline(row, v, ',');) f.push_back(v);
        if (f.size() > 6) out += f[4] + ":" + f[6] + " ";
    }
    return out;
}

std::size_t count(const std::string& s, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST(ReportFigures, KeptSpeciesOfTheCoefficientFigure)
{
    struct Case {
        const char* what;
        std::string log;
        std::string kept; // species:kept for target X
    };
    const std::vector<Case> cases = {
        // The union decides: W is above X's tolerance but not in the
        // mechanism; Y is at it, kept as a target.
        {"the union", log_head + log_union, "X:1 Z:1 W:0 Y:1 V:0 "},
        // Cut short before the union: above the tolerance, strictly.
        {"no union", log_head, "X:1 Z:1 W:1 Y:0 V:0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t("report-kept");
        t.put("log_tamvoro.txt", c.log);
        ReportOptions o;
        o.dir = t.d.string();
        const std::string page = read_file(write_report(o));
        EXPECT_EQ(kept_column(t.d / "report_coefficients_X.csv"), c.kept);
        // Drawn open: the removed ones, one marker each (one dataset).
        const std::string fig = page.substr(page.find("<figure id=\"coefficients_X\">"));
        const std::string svg = fig.substr(0, fig.find("</svg>"));
        const std::string open = "fill=\"#ffffff\" stroke=\"" + std::string(tv::plot::style_colour(0)) + "\"";
        const std::string filled = "fill=\"" + std::string(tv::plot::style_colour(0)) + "\" stroke=\"" +
                                   std::string(tv::plot::style_colour(0)) + "\"";
        EXPECT_EQ(count(svg, open), count(c.kept, ":0"));
        EXPECT_EQ(count(svg, filled), count(c.kept, ":1") + 1); // and the legend's
    }
}

// An ensemble range drawn on a log scale (run.json says so) gets a log axis
// in its figure, over decades; a linear range, or a result from before the
// scales were recorded, a linear one.
TEST(ReportFigures, EnsembleRangeAxisFollowsItsScale)
{
    struct Case {
        const char* what;
        std::string run_json; // empty: none
        bool log;
    };
    const std::vector<Case> cases = {
        {"log", R"({"ensemble": {"ranges": [{"name": "initial.NO2", "scale": "log"}]}})", true},
        {"linear", R"({"ensemble": {"ranges": [{"name": "initial.NO2", "scale": "linear"}]}})", false},
        {"not recorded", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t("report-ensemble-scale");
        t.put("validate/validation.csv", "species,case,error,time_s,pass\n"
                                         "O3,member_0001,0.02,0,1\nO3,member_0002,0.03,0,1\nO3,member_0003,0.04,0,1\n");
        t.put("validate/members.csv", "member,set,initial.NO2,worst_error,worst_species,pass\n"
                                      "member_0001,training,0.1,0.02,O3,1\n"
                                      "member_0002,training,1.3,0.03,O3,1\n"
                                      "member_0003,held-out,10,0.04,O3,1\n");
        if (!c.run_json.empty()) t.put("validate/run.json", c.run_json);
        ReportOptions o;
        o.dir = t.d.string();
        const std::string page = read_file(write_report(o));
        const std::size_t at = page.find("<figure id=\"validate_ensemble_initial.NO2\"");
        ASSERT_NE(at, std::string::npos);
        const std::string fig = page.substr(at, page.find("</figure>", at) - at);
        // The x axis's tick labels (centred under their ticks).
        std::vector<std::string> x;
        const std::string mark = "text-anchor=\"middle\">";
        for (std::size_t p = fig.find(mark); p != std::string::npos; p = fig.find(mark, p + 1))
            x.push_back(fig.substr(p + mark.size(), fig.find('<', p) - p - mark.size()));
        const auto has = [&](const char* l) { return std::find(x.begin(), x.end(), l) != x.end(); };
        EXPECT_EQ(has("0.1") && has("1") && has("10"), c.log) << fig;
        EXPECT_EQ(has("4") || has("6"), !c.log) << fig; // steps of 2 on a linear axis
    }
}
