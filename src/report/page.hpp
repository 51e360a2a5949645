#pragma once
// The page of the report: its sections of tables and figures, each figure
// with the CSV of its data, and what the sections' writers share.
#include <string>
#include <vector>

#include "report/report.hpp"

namespace tv::report {

struct Figure {
    std::string id, title, caption, svg, csv;
    bool small = false; // one of a grid of small multiples
};

struct Section {
    std::string heading, intro_html;
    std::vector<Figure> figures;
};

// A number for a table cell or a caption: `digits` significant, "–" when not finite.
std::string fmt(double v, int digits = 3);

std::string html(const std::string& s);

// A number for a CSV cell: the shortest that reads back the same, empty when not finite.
std::string num_cell(double v);

// A piece of a figure's file name from any name, one to one: ASCII letters,
// digits, '-', '_' and '.' kept, every other byte as '~' and two hex digits.
// So "day.1", "day_1" and "a,b" never share a file, and '+', never in a
// piece, joins two pieces without doubt.
std::string file_piece(const std::string& s);

std::string dataset_label(const std::string& case_name, int dataset);

// Whether values that are all positive span enough decades to want a log axis.
bool wants_log(const std::vector<double>& v);

// The summary of a reduction, its close calls, and its figures: each
// target's coefficients and the species kept per dataset (or per target).
void reduction_section(const Reduction& r, const std::string& prefix, const std::string& heading,
                       std::vector<Section>& out);

// The validation's results, the speed-up, an ensemble's members, and each
// species and case's concentrations, detailed against skeletal.
void validation_section(const Validation& v, const std::string& prefix, const std::string& heading,
                        std::vector<Section>& out);

// The tolerance sweep: the mechanism's size and the worst error at each point.
void tune_section(const std::vector<TunePoint>& pts, double limit, const std::string& source,
                  std::vector<Section>& out);

// The sensitivity stage's curve, beside the sweep's: every trial's species
// against its worst error, the accepted ones joined in the order made, the
// limit and the chosen point. Its own figure, added to the tune's section.
Figure stage_figure(const std::vector<StagePoint>& pts, double limit);

// The whole page: its title, the introduction and the sections.
std::string page(const std::string& title, const std::string& intro, const std::vector<Section>& sections);

} // namespace tv::report
