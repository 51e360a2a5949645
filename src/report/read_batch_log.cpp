// The batch log: read line by line, each block of interest (the targets,
// the sorted coefficients, the final sets, the union) taken in until a line
// that is not one of its own ends it.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "util/text.hpp"
#include "report/csv_reader.hpp"
#include "report/reduction_common.hpp"
#include "report/report.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"

namespace tv::report {

namespace {

enum class Block { none, target_header, driver_targets, sorted, final_sets, union_set };

// Where the reading is: the block being read, and the case, dataset and
// target that the coefficients which follow belong to.
struct LogState {
    Block block = Block::none;
    std::string case_name, target;
    int dataset = 0;
    bool header_targets = false, driver_seen = false, saw_reduction = false;
};

bool sorted_line(std::string_view raw, std::string_view t, Reduction& r)
{
    const auto w = words(t);
    double v = 0;
    if (!raw.empty() && raw.front() != ' ' && w.size() == 2 && parse_number(w[1], v)) {
        r.curves.back().values.push_back({std::string(w[0]), v, false});
        return true;
    }
    return false;
}

bool target_header_line(std::string_view t, Reduction& r)
{
    const auto w = words(t);
    int a = 0, b = 0;
    double tol = 0;
    if (w.size() == 4 && parse_int(w[0], a) && parse_int(w[1], b) && parse_number(w[3], tol)) {
        r.targets.emplace_back(w[2]);
        r.tolerances.push_back(tol);
        return true;
    }
    return false;
}

// The driver's list of targets counts only when the header gave none, and
// only the first time it is listed.
bool driver_target_line(std::string_view t, LogState& s, Reduction& r)
{
    const auto w = words(t);
    int a = 0, b = 0;
    if (w.size() == 3 && parse_int(w[0], a) && parse_int(w[1], b)) {
        if (!s.header_targets && !s.driver_seen) {
            r.targets.emplace_back(w[2]);
            r.tolerances.push_back(nan);
        }
        return true;
    }
    s.driver_seen = true;
    return false;
}

bool final_set_line(std::string_view t, Reduction& r)
{
    const auto w = words(t);
    int a = 0, n = 0;
    if (w.size() == 3 && parse_int(w[0], a) && parse_int(w[2], n)) {
        r.target_sets.push_back({std::string(w[1]), n});
        return true;
    }
    return false;
}

bool union_line(std::string_view t, Reduction& r)
{
    if (!t.empty() && !starts_with(t, "---")) {
        r.kept_species.emplace_back(t);
        return true;
    }
    return false;
}

// Whether the line belongs to the block being read (and is taken in);
// anything else ends the block.
bool block_line(std::string_view raw, std::string_view t, LogState& s, Reduction& r)
{
    bool taken = false;
    switch (s.block) {
    case Block::none: return false;
    case Block::sorted: taken = sorted_line(raw, t, r); break;
    case Block::target_header: taken = target_header_line(t, r); break;
    case Block::driver_targets: taken = driver_target_line(t, s, r); break;
    case Block::final_sets: taken = final_set_line(t, r); break;
    case Block::union_set: taken = union_line(t, r); break;
    }
    if (!taken) s.block = Block::none;
    return taken;
}

// "NAME=<count>" and the like: the count, when it is one.
void count_after(std::string_view t, std::size_t prefix, int& out)
{
    int n = 0;
    if (parse_int(trim_whitespace(t.substr(prefix)), n)) out = n;
}

// The mechanism's and the union's sizes; whether the line gave one.
bool size_line(std::string_view t, Reduction& r)
{
    if (starts_with(t, "NSPEC="))
        count_after(t, 6, r.species_total);
    else if (starts_with(t, "NREAC="))
        count_after(t, 6, r.reactions_total);
    else if (starts_with(t, "NUNION SPEC="))
        count_after(t, 12, r.kept_species_count);
    else if (starts_with(t, "NUNION REAC="))
        count_after(t, 12, r.kept_reactions_count);
    else
        return false;
    return true;
}

// A line outside any block: a block's heading, or a fact of the run.
void heading_line(std::string_view t, LogState& s, Reduction& r)
{
    if (size_line(t, r)) return;
    if (t == "TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:") {
        s.block = Block::target_header;
        s.header_targets = true;
        r.targets.clear();
        r.tolerances.clear();
    } else if (t == "TARGET SPECIES (NO, KPP SPEC INDEX, NAME):") {
        s.block = Block::driver_targets;
    } else if (starts_with(t, "REDUCTION USING ")) {
        std::string_view m = t.substr(16);
        m = m.substr(0, m.find(' '));
        r.method = std::string(m);
    } else if (starts_with(t, "CASE ")) {
        int n = 0;
        if (parse_int(trim_whitespace(t.substr(5)), n)) s.case_name = "case " + std::to_string(n);
    } else if (starts_with(t, "DATASET ")) {
        count_after(t, 8, s.dataset);
    } else if (starts_with(t, "TARGET=")) {
        // The name ends where the count begins: a comma in the name is its own.
        std::size_t end = t.rfind(",NO OF CONNECTIONS=");
        if (end == std::string_view::npos) end = t.find(',');
        s.target = std::string(t.substr(7, end == std::string_view::npos ? std::string_view::npos : end - 7));
    } else if (t == "SORTED OICs") {
        r.curves.push_back({s.target, s.case_name, s.dataset, {}});
        s.block = Block::sorted;
    } else if (t == "FINAL TARGET SPECIES SETS:") {
        s.saw_reduction = true;
        s.block = Block::final_sets;
    } else if (t == "SPECIES UNION SET:") {
        s.block = Block::union_set;
    }
}

// What the lines give once all are read: the kept flags, the curves in
// order, the counts and the close calls.
void finish_log(Reduction& r)
{
    if (r.kept_species_count < 0 && !r.kept_species.empty())
        r.kept_species_count = static_cast<int>(r.kept_species.size());

    // Kept: in the union when the log got that far, else above the tolerance.
    const std::set<std::string> kept(r.kept_species.begin(), r.kept_species.end());
    for (CoefficientCurve& c : r.curves) {
        const double tol = tolerance_of(r, c.target);
        for (SpeciesCoefficient& v : c.values) v.kept = kept.empty() ? v.coefficient > tol : kept.count(v.species) > 0;
        sort_largest_first(c);
    }
    count_per_dataset(r);
    close_calls_from_curves(r);
    sort_close_calls(r);
}

} // namespace

Reduction read_batch_log(const std::string& path)
{
    Reduction r;
    r.source = path;
    LineReader in(path);
    LogState s;
    std::string_view raw;
    while (in.next(raw)) {
        const std::string_view t = trim_whitespace(raw);
        if (block_line(raw, t, s, r)) continue;
        if (t.empty() || t.front() == '-') continue;
        heading_line(t, s, r);
    }
    if (std::ferror(in.f)) fail_file(path, "cannot read: " + errno_text());
    if (!s.saw_reduction && r.curves.empty())
        fail_file(path, "holds no reduction: neither coefficients nor \"FINAL TARGET SPECIES SETS:\" (did the run "
                        "end early?)");
    finish_log(r);
    return r;
}

} // namespace tv::report

namespace tv::report {

namespace {

// The words of a file's lines, the file read whole (the skeletal files and
// target.txt are small); false when it cannot be read.
bool file_lines(const std::string& path, std::vector<std::string>& lines)
{
    std::string text, why;
    if (!read_whole(path, text, why)) return false;
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        lines.emplace_back(text, b, e - b);
        b = e + 1;
    }
    return true;
}

std::string without_blanks(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r') out.push_back(c);
    return out;
}

// The species of the skeletal species file, in its order: the name before
// each line's "=" between #DEFVAR and the closing "//".
std::vector<std::string> skeletal_species(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    bool in = false;
    for (const std::string& l : lines) {
        if (l == "#DEFVAR") {
            in = true;
        } else if (in && starts_with(l, "//")) {
            break;
        } else if (in) {
            names.push_back(without_blanks(std::string_view(l).substr(0, l.find('='))));
        }
    }
    return names;
}

std::size_t skeletal_reactions(const std::vector<std::string>& lines)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return starts_with(l, "{"); }));
}

// The targets' tolerances of target.txt: from its fourth line, one target a line.
bool target_tolerances(const std::string& path, std::vector<double>& tols)
{
    std::vector<std::string> lines;
    if (!file_lines(path, lines) || lines.size() < 2) return false;
    const auto counts = words(lines[1]);
    int n = 0;
    if (counts.empty() || !parse_int(counts[0], n)) return false;
    for (std::size_t i = 3; i < lines.size() && tols.size() < static_cast<std::size_t>(n); ++i) {
        std::string line = lines[i];
        std::replace(line.begin(), line.end(), ',', ' ');
        const auto w = words(line);
        if (w.size() < 2) return false;
        std::string num(w[1]);
        std::replace_if(
            num.begin(), num.end(), [](char c) { return c == 'D' || c == 'd'; }, 'E');
        double v = 0;
        if (!parse_number(num, v)) return false;
        tols.push_back(v);
    }
    return tols.size() == static_cast<std::size_t>(n);
}

} // namespace

bool batch_log_complete(const std::string& path)
{
    std::vector<std::string> tail;
    LineReader in(path);
    std::string_view raw;
    // Only the last lines count; messages that standard error added after
    // the run's end (a log taken with 2>&1) are not the log's.
    while (in.next(raw)) {
        if (starts_with(raw, "tamvoro: ")) continue;
        tail.emplace_back(raw);
        if (tail.size() > 2) tail.erase(tail.begin());
    }
    return tail.size() == 2 && tail[0] == " RUN COMPLETED SUCCESSFULLY!" && tail[1] == " -------------------";
}

std::string batch_log_mismatch(const Reduction& r, const std::string& results)
{
    const std::string spc = results + "/SPECIES.spc", eqn = results + "/REACTIONS.eqn";
    std::vector<std::string> spc_lines, eqn_lines;
    if (!file_lines(spc, spc_lines)) return "cannot be checked against " + spc + ", which cannot be read";
    if (!file_lines(eqn, eqn_lines)) return "cannot be checked against " + eqn + ", which cannot be read";
    std::vector<std::string> kept;
    for (const std::string& s : r.kept_species) kept.push_back(without_blanks(s));
    if (kept != skeletal_species(spc_lines)) return "keeps other species than " + spc;
    if (r.kept_reactions_count < 0 || static_cast<std::size_t>(r.kept_reactions_count) != skeletal_reactions(eqn_lines))
        return "keeps another number of reactions than " + eqn;
    std::vector<double> tols;
    if (target_tolerances(results + "/target.txt", tols) &&
        !std::equal(tols.begin(), tols.end(), r.tolerances.begin(), r.tolerances.end()))
        return "has other targets or tolerances than " + results + "/target.txt";
    return {};
}

} // namespace tv::report
