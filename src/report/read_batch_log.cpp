// The batch log: read line by line, each block of interest (the targets,
// the sorted coefficients, the final sets, the union) taken in until a line
// that is not one of its own ends it.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "util/text.hpp"
#include "report/csv_reader.hpp"
#include "report/reduction_common.hpp"
#include "report/report.hpp"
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
