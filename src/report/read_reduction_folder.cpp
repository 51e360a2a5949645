// A workflow's reduce-like folder: decisions.csv (every species' and
// reaction's decision, and the close calls) and coefficients.csv (the
// curves), either of which may be missing.
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "util/text.hpp"
#include "report/csv_reader.hpp"
#include "report/reduction_common.hpp"
#include "report/report.hpp"
#include "report/run_facts.hpp"

namespace tv::report {

namespace fs = std::filesystem;

namespace {

// decisions.csv: the counts, each species' decision, the targets and their
// tolerances, and the close calls; the kept species into `kept`.
void read_decisions(const std::string& path, Reduction& r, std::set<std::string>& kept)
{
    CsvReader csv(path);
    const std::size_t kind = csv.column("kind"), name = csv.column("name"), decision = csv.column("decision"),
                      reason = csv.column("reason"), coef = csv.column("coefficient"), tgt = csv.column("target"),
                      cs = csv.column("case"), ds = csv.column("dataset"), tol = csv.column("tolerance"),
                      margin = csv.column("margin");
    int species = 0, reactions = 0, ks = 0, kr = 0;
    std::vector<std::string> row;
    std::vector<std::pair<CloseCall, bool>> calls;
    while (csv.next(row)) {
        const bool is_kept = trim_whitespace(row[decision]) == "kept";
        if (row[kind] == "reaction") {
            ++reactions;
            kr += is_kept;
            continue;
        }
        if (row[kind] != "species") continue;
        ++species;
        ks += is_kept;
        if (is_kept) kept.insert(row[name]);
        r.decisions.push_back({row[name], std::string(trim_whitespace(row[decision])), row[reason],
                               csv.number(row, coef), csv.number(row, margin)});
        const std::string_view why = trim_whitespace(row[reason]);
        if (why == "target" || why == "kept by keep") {
            add_target(r, row[name]);
            continue;
        }
        const double t = csv.number(row, tol);
        if (!row[tgt].empty() && std::isfinite(t)) {
            const std::size_t i = add_target(r, row[tgt]);
            r.tolerances[i] = t;
        }
        const double m = csv.number(row, margin);
        // A species only declared (a kept rate reads it) was no close call.
        if (std::isfinite(m) && why.substr(0, 9) != "declared:")
            calls.push_back(
                {{row[name], csv.number(row, coef), t, m, row[tgt], row[cs], csv.integer(row, ds)}, is_kept});
    }
    for (auto& [cc, k] : calls) (k ? r.closest_kept : r.closest_removed).push_back(cc);
    r.species_total = species;
    r.reactions_total = reactions;
    r.kept_species_count = ks;
    r.kept_reactions_count = kr;
}

// coefficients.csv: one curve per target, case and dataset. Without
// decisions.csv it also says which species are kept and how many there are.
void read_coefficients(const std::string& path, bool has_decisions, Reduction& r, std::set<std::string>& kept)
{
    CsvReader csv(path);
    const std::size_t tgt = csv.column("target"), cs = csv.column("case"), ds = csv.column("dataset"),
                      sp = csv.column("species"), coef = csv.column("coefficient"), k = csv.column("kept");
    std::map<std::tuple<std::string, std::string, int>, std::size_t> at;
    std::vector<std::string> row;
    while (csv.next(row)) {
        const int d = csv.integer(row, ds);
        auto [it, added] = at.try_emplace({row[tgt], row[cs], d}, r.curves.size());
        if (added) r.curves.push_back({row[tgt], row[cs], d, {}});
        const bool is_kept = truthy(row[k]);
        r.curves[it->second].values.push_back({row[sp], csv.number(row, coef), is_kept});
        if (!has_decisions && is_kept) kept.insert(row[sp]);
        add_target(r, row[tgt]);
    }
    for (CoefficientCurve& c : r.curves) sort_largest_first(c);
    if (!has_decisions) {
        r.kept_species_count = static_cast<int>(kept.size());
        if (!r.curves.empty()) r.species_total = static_cast<int>(r.curves.front().values.size());
    }
}

// A target whose tolerance no row names: that of the others, when they agree.
void fill_unnamed_tolerances(Reduction& r)
{
    std::set<double> known;
    for (double t : r.tolerances)
        if (std::isfinite(t)) known.insert(t);
    if (known.size() == 1)
        for (double& t : r.tolerances)
            if (!std::isfinite(t)) t = *known.begin();
}

} // namespace

Reduction read_reduction_folder(const std::string& dir)
{
    Reduction r;
    r.method = run_facts((fs::path(dir) / "run.json").string()).method;
    const std::string coef_path = (fs::path(dir) / "coefficients.csv").string();
    const std::string dec_path = (fs::path(dir) / "decisions.csv").string();
    const bool has_coef = present(coef_path), has_dec = present(dec_path);
    r.source = has_coef && has_dec ? coef_path + ", " + dec_path : has_coef ? coef_path : dec_path;
    std::set<std::string> kept;
    if (has_dec) read_decisions(dec_path, r, kept);
    if (has_coef) read_coefficients(coef_path, has_dec, r, kept);
    fill_unnamed_tolerances(r);
    r.kept_species.assign(kept.begin(), kept.end());
    count_per_dataset(r);
    if (!has_dec) close_calls_from_curves(r);
    sort_close_calls(r);
    return r;
}

} // namespace tv::report
