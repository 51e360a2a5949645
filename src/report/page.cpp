/*
 * Builds the report's HTML page as one string, with style and SVG inline, and supplies the
 * formatting its sections share. page escapes titles, headings, ids and captions through html, but
 * inserts intro, intro_html and svg unchanged, so those must arrive as finished markup. A figure's
 * CSV is only linked, not written here, so it has to be saved beside the page under the name the
 * link uses.
 */
#include "report/page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "report/plot.hpp"
#include "util/number_format.hpp"

namespace tv::report {

std::string fmt(double v, int digits)
{
    // Three digits turn 0.012345 into 0.0123 and 123456 into 1.23e+05.
    if (!std::isfinite(v)) return "–";
    char b[40];
    std::snprintf(b, sizeof b, "%.*g", digits, v);
    return b;
}

std::string html(const std::string& s) { return plot::escape_xml(s); }

// CsvReader::number reads such an empty cell back as NaN.
std::string num_cell(double v) { return std::isfinite(v) ? shortest(v) : std::string(); }

std::string file_piece(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string o;
    for (char ch : s) {
        // A plain char may be negative, which would break the shift and the index into hex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            o += ch;
        } else {
            // The tilde is not among the kept characters and becomes ~7E itself, so an escape
            // cannot be confused with a literal name. "a,b" becomes a~2Cb.
            o += '~';
            o += hex[c >> 4];
            o += hex[c & 15];
        }
    }
    return o;
}

std::string dataset_label(const std::string& case_name, int dataset)
{
    return case_name + ", dataset " + std::to_string(dataset);
}

// Non-finite values are skipped, but a single zero or negative one rules the log axis out. Values
// from 0.01 to 2 span a factor of 200 and stay linear; from 0.01 to 5 the factor is 500 and the
// answer is true.
bool wants_log(const std::vector<double>& v)
{
    double lo = std::numeric_limits<double>::infinity(), hi = 0;
    for (double x : v) {
        if (!std::isfinite(x)) continue;
        if (x <= 0) return false;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    // hi is still 0 when there was no finite value, so an empty list gives false.
    return hi > 0 && hi / lo > 300;
}

namespace {

// The calls table aligns its second to fourth columns by position, so reordering its columns means
// changing these selectors too.
const char* const page_style = R"(
body { font-family: Helvetica, Arial, sans-serif; color: #000; background: #fff; margin: 1.5em auto; max-width: 1000px; padding: 0 1em; line-height: 1.4; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.25em; border-bottom: 1px solid #888; padding-bottom: 0.15em; margin-top: 1.8em; }
table { border-collapse: collapse; margin: 0.8em 0; font-size: 0.92em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.55em; text-align: left; vertical-align: top; }
table.summary th { background: #f2f2f2; font-weight: 600; width: 16em; }
table.calls caption { text-align: left; font-weight: 600; padding-bottom: 0.2em; }
table.calls td:nth-child(2), table.calls td:nth-child(3), table.calls td:nth-child(4) { text-align: right; font-variant-numeric: tabular-nums; }
figure { margin: 1.2em 0; break-inside: avoid; page-break-inside: avoid; }
figure svg { max-width: 100%; height: auto; display: block; }
figcaption { font-size: 0.9em; margin-top: 0.3em; }
figcaption .title { font-weight: 700; display: block; }
.grid { display: flex; flex-wrap: wrap; gap: 0 1.5em; }
.grid figure { width: 470px; max-width: 100%; }
code { font-size: 0.9em; }
a { color: #0050a0; }
@media print {
  body { max-width: none; margin: 0; font-size: 10pt; }
  h2 { break-after: avoid; page-break-after: avoid; }
  a { color: #000; text-decoration: none; }
  .grid figure { width: 48%; }
}
)";

} // namespace

std::string page(const std::string& title, const std::string& intro, const std::vector<Section>& sections)
{
    std::string o = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"generator\" content=\"tamvoro report\"><title>" +
                    html(title) + "</title><style>" + page_style + "</style></head><body>\n<h1>" + html(title) +
                    "</h1>\n" + intro + "\n";
    for (const Section& s : sections) {
        o += "<section><h2>" + html(s.heading) + "</h2>\n" + s.intro_html + "\n";
        bool in_grid = false;
        for (const Figure& f : s.figures) {
            // Each run of small figures shares one grid, opened by its first and closed by the
            // next large figure. The order small, small, large, small therefore gives two grids.
            if (f.small && !in_grid) o += "<div class=\"grid\">";
            if (!f.small && in_grid) o += "</div>";
            in_grid = f.small;
            // The id serves as the anchor and as part of the CSV's name. html escapes markup, not
            // URL characters, so an id should hold only characters that are plain in a link, as
            // file_piece produces.
            o += "<figure id=\"" + html(f.id) + "\">" + f.svg + "<figcaption><span class=\"title\">" + html(f.title) +
                 "</span>" + html(f.caption) + " Data: <a href=\"report_" + html(f.id) + ".csv\">report_" + html(f.id) +
                 ".csv</a></figcaption></figure>\n";
        }
        // A section that ends on a small figure still has its grid open.
        if (in_grid) o += "</div>";
        o += "</section>\n";
    }
    return o + "</body></html>\n";
}

} // namespace tv::report
