// The report of the shipped example, made by the real executable after a
// real batch run, opened in headless Chromium: every figure is in the page
// the browser builds, and the screenshot shows a drawing, not a blank page.
#include <cstdio>
#include <set>
#include <cstdlib>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "tvt/support.hpp"

using namespace tvt;

namespace {

// The browser on PATH, or "" when there is none.
std::string find_chromium()
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string p = path;
    std::size_t b = 0;
    // The bound is <= so that an empty last entry is visited too. An empty entry leaves the bare
    // name, which is looked up in the current directory. The first directory with a match wins,
    // and within one directory chromium goes before chromium-browser.
    while (b <= p.size()) {
        std::size_t e = p.find(':', b);
        if (e == std::string::npos) e = p.size();
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path f = fs::path(p.substr(b, e - b)) / name;
            if (::access(f.c_str(), X_OK) == 0) return f.string();
        }
        b = e + 1;
    }
    return "";
}

// Runs the browser headless on the page with the given extra flags; its
// standard output.
std::string browse(const std::string& chromium, const fs::path& profile, const std::string& flags, const fs::path& page)
{
    // The timeout ends a browser that hangs, so the caller sees short or empty output instead of
    // waiting for ever. The profile folder keeps the run apart from the user's own browser data.
    // Paths stand in single quotes and so must not contain one.
    std::string cmd = "timeout 120 '" + chromium +
                      "' --headless --disable-gpu --no-first-run "
                      "--disable-background-networking --disable-component-update --disable-sync --user-data-dir='" +
                      profile.string() + "' ";
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) cmd += "--no-sandbox ";
    // The flags go in unquoted because a caller may pass several in one string. The exit status is
    // not looked at: callers judge a run by its output or by the file it writes, and a failed
    // popen gives an empty string.
    cmd += flags + " 'file://" + page.string() + "' 2>/dev/null";
    std::string out;
    if (std::FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

// Rows run from top to bottom without padding, so a decoded image has width * height * 3 bytes;
// alpha is dropped.
struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<unsigned char> rgb; // 3 bytes a pixel
};

// Reads a big-endian number, the byte order of PNG: bytes 00 00 04 B0 give 1200. Each char goes
// through unsigned char first, since a signed one of 0x80 or more would extend its sign over the
// higher bytes. The caller makes sure that four bytes are there.
std::uint32_t be32(const std::string& s, std::size_t at)
{
    return (std::uint32_t(static_cast<unsigned char>(s[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

// Decodes an 8-bit RGB or RGBA, non-interlaced PNG (what Chromium writes);
// false for anything else.
bool decode_png(const std::string& png, Pixels& px)
{
    // 33 bytes are the 8-byte signature and the complete header chunk: 4 for the length, 4 for the
    // type, 13 of data and 4 for the checksum.
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat;
    int channels = 0;
    // A chunk is length, type, data and checksum, so it takes 12 bytes more than its data. The
    // data starts at at + 8.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        // A chunk that claims more bytes than the file has left is refused before its data is
        // used.
        if (at + 12 + len > png.size()) return false;
        if (type == "IHDR") {
            px.width = be32(png, at + 8);
            px.height = be32(png, at + 12);
            const int depth = png[at + 16], colour = png[at + 17], interlace = png[at + 20];
            if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return false;
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // The image may be split over several IDAT chunks, but they form one zlib stream, so
            // they are joined before unpacking.
            idat.append(png, at + 8, len);
        }
        at += 12 + len;
    }
    if (channels == 0) return false;
    const std::size_t stride = std::size_t(px.width) * std::size_t(channels);
    // Each row has one filter byte before its pixels. An RGBA image of 1200 by 2000 unpacks to
    // 4801 * 2000 = 9602000 bytes.
    std::vector<unsigned char> raw((stride + 1) * px.height);
    uLongf raw_len = static_cast<uLongf>(raw.size());
    // uncompress sets raw_len to the number of bytes it wrote, so a stream that ends early is
    // refused as well as a damaged one.
    if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()),
                   static_cast<uLong>(idat.size())) != Z_OK ||
        raw_len != raw.size())
        return false;
    // The row above the first one counts as zeros in PNG.
    std::vector<unsigned char> prev(stride, 0), cur(stride);
    px.rgb.reserve(std::size_t(px.width) * px.height * 3);
    for (std::uint32_t y = 0; y < px.height; ++y) {
        const unsigned char* row = &raw[y * (stride + 1)];
        const int filter = row[0];
        for (std::size_t i = 0; i < stride; ++i) {
            // a is the byte to the left, b the one above and c the one above left, each from the
            // same channel of the neighbouring pixel and already decoded. Left of the first pixel
            // they are 0.
            const int a = i >= std::size_t(channels) ? cur[i - std::size_t(channels)] : 0, b = prev[i],
                      c = i >= std::size_t(channels) ? prev[i - std::size_t(channels)] : 0;
            int pred = 0;
            switch (filter) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            // The Paeth filter takes the neighbour nearest to a + b - c, with ties going to a,
            // then b. For a = 10, b = 20, c = 12 the sum is 18 and the distances are 8, 2 and 6,
            // so b is used.
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            // The sum wraps at 256, as the format requires: 250 + 10 gives 4.
            cur[i] = static_cast<unsigned char>(row[1 + i] + pred);
        }
        for (std::uint32_t x = 0; x < px.width; ++x)
            for (int k = 0; k < 3; ++k) px.rgb.push_back(cur[std::size_t(x) * std::size_t(channels) + std::size_t(k)]);
        // The finished row becomes the row above. What is left in cur does no harm, because a byte
        // is read there only after this row has written it.
        prev.swap(cur);
    }
    return true;
}

// The search goes on one character after each match, so overlapping matches count too. Closing
// tags do not match "<figure", as they begin with "</".
std::size_t count(const std::string& s, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

} // namespace

// The files are checked before the browser is looked for, so a machine without Chromium still
// tests the batch run and the report command, and skips only the rest.
TEST(ReportInBrowser, ShippedExample)
{
    TempDir w("report-example");
    fs::copy(TAMVORO_EXAMPLE, w.d, fs::copy_options::recursive);
    fs::remove(w.d / "output/.gitkeep");
    const RunResult run = run_tool(w.d, 0);
    ASSERT_EQ(run.status, 0) << run.err;
    const RunResult rep = run_args(w.d, "report .");
    ASSERT_EQ(rep.status, 0) << rep.err;
    EXPECT_EQ(rep.log, "./report.html\n");
    // canonical gives the absolute path that a file URL needs. It throws when the file is missing,
    // so it comes after the check that the report succeeded.
    const fs::path page = fs::canonical(w.d / "report.html");
    for (const char* t : {"O3", "OH", "NO", "C2H4"})
        EXPECT_TRUE(fs::exists(w.d / (std::string("report_coefficients_") + t + ".csv"))) << t;
    EXPECT_TRUE(fs::exists(w.d / "report_kept_per_dataset.csv"));

    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (scripts/test.sh installs Debian's chromium)";

    // The page the browser builds holds every figure with its drawing and title.
    const std::string dom = browse(chromium, w.d / "profile", "--dump-dom", page);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << "no page from " << chromium;
    // Four targets with a chart each, and one chart of the species kept per dataset.
    EXPECT_EQ(count(dom, "<figure"), 5u);
    EXPECT_EQ(count(dom, "<figcaption"), 5u);
    EXPECT_EQ(count(dom, "<svg"), 5u);
    for (const char* title : {"Coefficients for target O3", "Coefficients for target OH", "Coefficients for target NO",
                              "Coefficients for target C2H4", "Species kept in each dataset"}) {
        const std::size_t at = dom.find(std::string("<span class=\"title\">") + title + "</span>");
        EXPECT_NE(at, std::string::npos) << title;
        // The title is the caption of a figure that has its drawing.
        const std::size_t fig = dom.rfind("<figure", at);
        ASSERT_NE(fig, std::string::npos);
        // The drawing comes before the caption. In a figure without one, find would run on to a
        // later figure or return npos, and both lie beyond the title.
        EXPECT_LT(dom.find("<svg", fig), at) << title;
    }
    EXPECT_NE(dom.find("41 of 56 species, 113 of 159 reactions"), std::string::npos);
    EXPECT_NE(dom.find("HO2NO2"), std::string::npos);

    // The screenshot, kept for a person to look at.
    const fs::path shots = fs::path(TAMVORO_ARTEFACTS);
    fs::create_directories(shots);
    const fs::path png = shots / "report.png";
    // An image left by an earlier run must not pass for this one if the browser writes nothing.
    fs::remove(png);
    browse(chromium, w.d / "profile", "--screenshot='" + png.string() + "' --window-size=1200,2000 --hide-scrollbars",
           page);
    std::printf("screenshot of the example's report: %s\n", png.c_str());
    Pixels px;
    ASSERT_TRUE(decode_png(read_file(png), px)) << png;
    EXPECT_EQ(px.width, 1200u);
    EXPECT_EQ(px.height, 2000u);
    // Drawn, not blank: a few percent of the pixels are dark (text, axes,
    // curves) and some are in colour (the curves).
    std::size_t dark = 0, coloured = 0;
    for (std::size_t i = 0; i + 2 < px.rgb.size(); i += 3) {
        const int r = px.rgb[i], g = px.rgb[i + 1], b = px.rgb[i + 2];
        // The smallest channel decides, so strong colours count as dark too: pure red has a
        // minimum of 0 and is counted on both lines. Greys have no spread between channels and
        // never count as coloured.
        if (std::min({r, g, b}) < 128) ++dark;
        if (std::max({r, g, b}) - std::min({r, g, b}) > 80) ++coloured;
    }
    const double n = static_cast<double>(px.width) * px.height;
    // Of 2400000 pixels, more than 24000 must be dark and more than 2400 coloured.
    EXPECT_GT(static_cast<double>(dark) / n, 0.01);
    EXPECT_GT(static_cast<double>(coloured) / n, 0.001);
}

// The isoprene project (611 species, 3 cases, 9 datasets) through reduce,
// validate and tune, reported and opened in the browser: the page holds
// every figure, and the screenshot is kept for a person to look at.
TEST(ReportInBrowser, SixHundredSpecies)
{
    TempDir w("report-isoprene");
    const fs::path ex = fs::path(TAMVORO_EXAMPLE).parent_path() / "mcm331_isoprene";
    std::string p = read_file(ex / "project.toml");
    const std::string limit = "error_limit = 0.05\n";
    ASSERT_NE(p.find(limit), std::string::npos);
    // The new key goes right after error_limit so that it falls in the same TOML table. The check
    // above is needed because replace throws when the position is npos.
    p.replace(p.find(limit), limit.size(), limit + "skip = 3600\n");
    write_file(w.d / "project.toml", p);
    fs::copy_file(ex / "mcm_isoprene.kpp", w.d / "mcm_isoprene.kpp");
    ASSERT_EQ(run_args(w.d, "reduce project.toml --sample").status, 0);
    // validate reads the mechanism that reduce has just written, so the order of these commands
    // matters.
    const RunResult v = run_args(w.d, "validate project.toml --skeletal work/reduce/skeletal.kpp");
    // Unlike the other commands, validate may also end with status 1 here; the report is made all
    // the same.
    ASSERT_LE(v.status, 1) << v.err;
    ASSERT_EQ(run_args(w.d, "tune project.toml").status, 0);
    const RunResult rep = run_args(w.d, "report work");
    ASSERT_EQ(rep.status, 0) << rep.err;
    const std::string html = read_file(w.d / "work/report.html");
    // Nine datasets, nine styles: no two curves of a chart alike.
    const std::size_t fig = html.find("<figure id=\"reduce_coefficients_O3\">");
    ASSERT_NE(fig, std::string::npos);
    // Only this figure is searched, so that curves of other charts cannot add to the styles
    // counted.
    const std::string svg = html.substr(fig, html.find("</figure>", fig) - fig);
    std::set<std::string> strokes;
    // Curves are recognised by their stroke width. The text from the stroke colour up to the line
    // join is the style, and the set drops repeats, so two datasets drawn alike would leave fewer
    // than nine. This relies on the order in which the attributes are written.
    for (std::size_t at = svg.find("stroke-width=\"2.6\""); at != std::string::npos;
         at = svg.find("stroke-width=\"2.6\"", at + 1)) {
        const std::size_t b = svg.rfind("stroke=\"", at);
        const std::size_t e = svg.find(" stroke-linejoin", at);
        strokes.insert(svg.substr(b, at - b) + svg.substr(at, e - at));
    }
    EXPECT_EQ(strokes.size(), 9u);
    EXPECT_NE(svg.find("<title>C5H8: "), std::string::npos);
    EXPECT_EQ(svg.find("filled: kept"), std::string::npos); // lines, not a marker per species
    EXPECT_NE(html.find("<details class=\"species\"><summary>Every species with its decision and reason (611: "),
              std::string::npos);
    EXPECT_NE(html.find(">O3 (ppb)</text>"), std::string::npos);
    EXPECT_NE(html.find("Speed-up"), std::string::npos);

    const std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (scripts/test.sh installs Debian's chromium)";
    const fs::path page = fs::canonical(w.d / "work/report.html");
    const std::string dom = browse(chromium, w.d / "profile", "--dump-dom", page);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << "no page from " << chromium;
    // The number of figures is compared with the file itself, not with a fixed count, to show that
    // the browser lost none of them.
    EXPECT_EQ(count(dom, "<figure"), count(html, "<figure"));
    const fs::path shots = fs::path(TAMVORO_ARTEFACTS);
    fs::create_directories(shots);
    const fs::path png = shots / "report_600_species.png";
    fs::remove(png);
    browse(chromium, w.d / "profile", "--screenshot='" + png.string() + "' --window-size=1200,16000 --hide-scrollbars",
           page);
    std::printf("screenshot of the isoprene report: %s\n", png.c_str());
    Pixels px;
    ASSERT_TRUE(decode_png(read_file(png), px)) << png;
    EXPECT_EQ(px.width, 1200u);
}

// An empty folder and a missing argument both end with status 2, told apart by their messages. In
// the first case no report.html may be left behind.
TEST(ReportCommand, NothingToReportOnAndUsage)
{
    TempDir w("report-empty");
    RunResult r = run_args(w.d, "report .");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("nothing to report on"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("log_tamvoro.txt"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(w.d / "report.html"));
    r = run_args(w.d, "report");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("DIR"), std::string::npos) << r.err;
}

// report takes the output folder or any one command's folder in it: a tune
// that found nothing (tune.csv alone), a tune that chose a mechanism (its
// reduction and validate/ beside), a reduce and a validate.
TEST(ReportCommand, AnyFolderTheWorkflowWrites)
{
    TempDir w("report-folders");
    fs::copy(std::string(TAMVORO_FIXTURES) + "/report/workflow", w.d / "work", fs::copy_options::recursive);
    // Builds the folder of a tune that chose a mechanism from the parts of the fixture. The parent
    // must exist first, because a recursive copy creates only the last folder of its target path.
    fs::create_directories(w.d / "chosen");
    fs::copy(w.d / "work/tune", w.d / "chosen/tune", fs::copy_options::recursive);
    for (const char* f : {"decisions.csv", "coefficients.csv"})
        fs::copy(w.d / "work/reduce" / f, w.d / "chosen/tune" / f);
    fs::copy(w.d / "work/validate", w.d / "chosen/tune/validate", fs::copy_options::recursive);
    // The lists name some of the expected figures, not the full set. Those of a reduction or
    // validation inside a tune folder carry the prefix tune_, which keeps them apart from figures
    // of a separate reduce or validate.
    const struct {
        const char* dir;
        std::vector<std::string> figures;
    } cases[] = {
        {"work", {"reduce_coefficients_A", "validate_concentration_A+urban", "tune_error"}},
        {"work/tune", {"tune_size", "tune_error"}},
        {"work/reduce", {"reduce_coefficients_A", "reduce_kept_per_dataset"}},
        {"work/validate", {"validate_concentration_A+urban", "validate_concentration_B+urban"}},
        {"chosen/tune", {"tune_error", "tune_reduce_coefficients_A", "tune_validate_concentration_B+urban"}},
        {"chosen", {"tune_error", "tune_reduce_coefficients_A", "tune_validate_concentration_B+urban"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const RunResult r = run_args(w.d, std::string("report ") + c.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // The path is printed as it was given, relative to the folder the command runs in.
        EXPECT_EQ(r.log, std::string(c.dir) + "/report.html\n");
        const std::string page = read_file(w.d / c.dir / "report.html");
        for (const std::string& id : c.figures)
            EXPECT_NE(page.find("<figure id=\"" + id + "\">"), std::string::npos) << id;
    }
    // Only the tune's own figures from a tune folder.
    EXPECT_EQ(read_file(w.d / "work/tune/report.html").find("<figure id=\"reduce_"), std::string::npos);
}
