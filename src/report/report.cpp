#include "report/report.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "report/plot.hpp"
#include "util/clock_time.hpp"
#include "util/csv.hpp"
#include "util/file.hpp"
#include "util/number_format.hpp"
#include "util/stop.hpp"

namespace tv::report {

namespace fs = std::filesystem;

namespace {

// What a workflow command's run.json says of the reduction; nothing when it
// is missing or unreadable (an older result, or a hand-made folder).
struct RunFacts {
    std::string method;
    double error_limit = 0, skip = 0;
    std::vector<CaseFacts> cases;
};

RunFacts run_facts(const std::string& path)
{
    RunFacts f;
    std::string text, why;
    if (!read_whole(path, text, why)) return f;
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        if (j.contains("reduction") && j.at("reduction").contains("method"))
            f.method = j.at("reduction").at("method").get<std::string>();
        if (j.contains("validation") && j.at("validation").contains("error_limit"))
            f.error_limit = j.at("validation").at("error_limit").get<double>();
        if (j.contains("validation") && j.at("validation").contains("skip"))
            f.skip = j.at("validation").at("skip").get<double>();
        if (j.contains("cases") && j.at("cases").is_array())
            for (const auto& c : j.at("cases")) {
                CaseFacts cf;
                cf.case_name = c.value("name", std::string());
                cf.units = c.value("units", std::string());
                if (c.contains("seconds")) cf.detailed_seconds = c.at("seconds").get<double>();
                if (c.contains("skeletal_seconds")) cf.skeletal_seconds = c.at("skeletal_seconds").get<double>();
                f.cases.push_back(std::move(cf));
            }
    } catch (const nlohmann::json::exception&) {
        return RunFacts{};
    }
    return f;
}

} // namespace

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> w;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r') ++j;
        if (j > i) w.push_back(s.substr(i, j - i));
        i = j;
    }
    return w;
}

bool parse_int(std::string_view s, int& out)
{
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// A number as the log or a CSV writes it, the log's three-digit exponents
// without their E included ("0.12345-100"); false for anything else.
bool parse_number(std::string_view s, double& out)
{
    if (s.empty() || s.size() > 60) return false;
    char b[64];
    std::memcpy(b, s.data(), s.size());
    b[s.size()] = '\0';
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(b, &end);
    if (end == b) return false;
    if (*end == '+' || *end == '-') {
        int e = 0;
        if (!parse_int(std::string_view(end + 1), e)) return false;
        v *= std::pow(10.0, *end == '-' ? -e : e);
        end += std::strlen(end);
    }
    if (*end != '\0') return false;
    out = v;
    return true;
}

// Reads a file line by line through a stream buffer, never whole.
struct LineReader {
    std::FILE* f = nullptr;
    char* buf = nullptr;
    std::size_t cap = 0;
    explicit LineReader(const std::string& path) : f(std::fopen(path.c_str(), "rb"))
    {
        if (f == nullptr) fail_file(path, "cannot open: " + errno_text());
        std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    }
    ~LineReader()
    {
        std::free(buf);
        if (f) std::fclose(f);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    bool next(std::string_view& line)
    {
        const ssize_t n = ::getline(&buf, &cap, f);
        if (n < 0) return false;
        line = std::string_view(buf, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        return true;
    }
};

// ---- CSV ----

std::vector<std::string> csv_fields(std::string_view line)
{
    std::vector<std::string> f;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            f.push_back(std::move(cur));
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    f.push_back(std::move(cur));
    return f;
}

// A CSV file read row by row, its columns found by name.
struct CsvReader {
    std::string path;
    LineReader lines;
    std::vector<std::string> header;
    int line_no = 1;
    explicit CsvReader(const std::string& p) : path(p), lines(p)
    {
        std::string_view l;
        if (!lines.next(l)) fail_file(path, "is empty: a header line was expected");
        header = csv_fields(l);
    }
    // The index of a column; a file without it is refused.
    std::size_t column(const std::string& name) const
    {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        fail_file(path, "has no column '" + name + "' in its header");
    }
    bool next(std::vector<std::string>& row)
    {
        std::string_view l;
        while (lines.next(l)) {
            ++line_no;
            if (trim(l).empty()) continue;
            row = csv_fields(l);
            row.resize(std::max(row.size(), header.size()));
            return true;
        }
        return false;
    }
    double number(const std::vector<std::string>& row, std::size_t col) const
    {
        const std::string_view s = trim(row[col]);
        if (s.empty()) return nan;
        double v = 0;
        if (!parse_number(s, v))
            fail_file(path, "line " + std::to_string(line_no) + ": '" + std::string(s) + "' in column '" +
                                header[col] + "' is not a number");
        return v;
    }
    // A count or a dataset number: the digits the writers put, nothing that
    // would only round or wrap into one.
    int integer(const std::vector<std::string>& row, std::size_t col) const
    {
        const std::string_view s = trim(row[col]);
        const std::string at = "line " + std::to_string(line_no) + ": ";
        const std::string range = "an integer from 0 to " + std::to_string(std::numeric_limits<int>::max());
        if (s.empty()) fail_file(path, at + "column '" + header[col] + "' is empty where " + range + " is expected");
        int v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size() || v < 0)
            fail_file(path, at + "'" + std::string(s) + "' in column '" + header[col] + "' is not " + range);
        return v;
    }
};

bool truthy(const std::string& s)
{
    const std::string_view t = trim(s);
    return t == "1" || t == "true" || t == "yes" || t == "pass" || t == "kept";
}

// ---- what both readers share ----

std::size_t target_index(const Reduction& r, const std::string& name)
{
    for (std::size_t i = 0; i < r.targets.size(); ++i)
        if (r.targets[i] == name) return i;
    return r.targets.size();
}

double tolerance_of(const Reduction& r, const std::string& target)
{
    const std::size_t i = target_index(r, target);
    return i < r.tolerances.size() ? r.tolerances[i] : nan;
}

// Species kept per dataset, from the coefficients above each target's tolerance.
void count_per_dataset(Reduction& r)
{
    std::map<std::pair<std::string, int>, std::size_t> at;
    std::vector<std::set<std::string>> any;
    for (const CoefficientCurve& c : r.curves) {
        const double tol = tolerance_of(r, c.target);
        if (!std::isfinite(tol)) continue;
        auto [it, added] = at.try_emplace({c.case_name, c.dataset}, r.per_dataset.size());
        if (added) {
            r.per_dataset.push_back({c.case_name, c.dataset, std::vector<int>(r.targets.size(), 0), 0});
            any.emplace_back();
        }
        DatasetCount& d = r.per_dataset[it->second];
        const std::size_t t = target_index(r, c.target);
        for (const SpeciesCoefficient& v : c.values)
            if (v.coefficient > tol) {
                if (t < d.per_target.size()) ++d.per_target[t];
                any[it->second].insert(v.species);
            }
    }
    for (std::size_t i = 0; i < r.per_dataset.size(); ++i) r.per_dataset[i].any_target = static_cast<int>(any[i].size());
}

// The closest calls from the curves: each species' largest margin over
// every target and dataset (targets themselves left out).
void close_calls_from_curves(Reduction& r)
{
    std::map<std::string, CloseCall> best;
    const std::set<std::string> targets(r.targets.begin(), r.targets.end());
    std::set<std::string> kept;
    for (const CoefficientCurve& c : r.curves) {
        const double tol = tolerance_of(r, c.target);
        if (!(tol > 0)) continue;
        for (const SpeciesCoefficient& v : c.values) {
            if (targets.count(v.species)) continue;
            if (v.kept) kept.insert(v.species);
            const double m = v.coefficient / tol;
            auto it = best.find(v.species);
            if (it == best.end() || m > it->second.margin)
                best[v.species] = {v.species, v.coefficient, tol, m, c.target, c.case_name, c.dataset};
        }
    }
    for (auto& [name, cc] : best) (kept.count(name) ? r.closest_kept : r.closest_removed).push_back(cc);
}

void sort_close_calls(Reduction& r)
{
    std::sort(r.closest_removed.begin(), r.closest_removed.end(),
              [](const CloseCall& a, const CloseCall& b) { return a.margin > b.margin; });
    std::sort(r.closest_kept.begin(), r.closest_kept.end(),
              [](const CloseCall& a, const CloseCall& b) { return a.margin < b.margin; });
}

} // namespace

// ---- the batch log ----

Reduction read_batch_log(const std::string& path)
{
    Reduction r;
    r.source = path;
    LineReader in(path);
    enum class Block { none, target_header, driver_targets, sorted, final_sets, union_set };
    Block block = Block::none;
    std::string case_name, target;
    int dataset = 0;
    bool header_targets = false, driver_seen = false, saw_reduction = false;
    std::string_view raw;
    while (in.next(raw)) {
        const std::string_view t = trim(raw);
        // Lines of the block being read; anything else ends it.
        if (block == Block::sorted) {
            const auto w = words(t);
            double v = 0;
            if (!raw.empty() && raw.front() != ' ' && w.size() == 2 && parse_number(w[1], v)) {
                r.curves.back().values.push_back({std::string(w[0]), v, false});
                continue;
            }
            block = Block::none;
        } else if (block == Block::target_header) {
            const auto w = words(t);
            int a = 0, b = 0;
            double tol = 0;
            if (w.size() == 4 && parse_int(w[0], a) && parse_int(w[1], b) && parse_number(w[3], tol)) {
                r.targets.emplace_back(w[2]);
                r.tolerances.push_back(tol);
                continue;
            }
            block = Block::none;
        } else if (block == Block::driver_targets) {
            const auto w = words(t);
            int a = 0, b = 0;
            if (w.size() == 3 && parse_int(w[0], a) && parse_int(w[1], b)) {
                if (!header_targets && !driver_seen) {
                    r.targets.emplace_back(w[2]);
                    r.tolerances.push_back(nan);
                }
                continue;
            }
            driver_seen = true;
            block = Block::none;
        } else if (block == Block::final_sets) {
            const auto w = words(t);
            int a = 0, n = 0;
            if (w.size() == 3 && parse_int(w[0], a) && parse_int(w[2], n)) {
                r.target_sets.push_back({std::string(w[1]), n});
                continue;
            }
            block = Block::none;
        } else if (block == Block::union_set) {
            if (!t.empty() && !starts_with(t, "---")) {
                r.kept_species.emplace_back(t);
                continue;
            }
            block = Block::none;
        }
        if (t.empty() || t.front() == '-') continue;

        if (t == "TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:") {
            block = Block::target_header;
            header_targets = true;
            r.targets.clear();
            r.tolerances.clear();
        } else if (t == "TARGET SPECIES (NO, KPP SPEC INDEX, NAME):") {
            block = Block::driver_targets;
        } else if (starts_with(t, "NSPEC=")) {
            int n = 0;
            if (parse_int(trim(t.substr(6)), n)) r.species_total = n;
        } else if (starts_with(t, "NREAC=")) {
            int n = 0;
            if (parse_int(trim(t.substr(6)), n)) r.reactions_total = n;
        } else if (starts_with(t, "REDUCTION USING ")) {
            std::string_view m = t.substr(16);
            m = m.substr(0, m.find(' '));
            r.method = std::string(m);
        } else if (starts_with(t, "CASE ")) {
            int n = 0;
            if (parse_int(trim(t.substr(5)), n)) case_name = "case " + std::to_string(n);
        } else if (starts_with(t, "DATASET ")) {
            int n = 0;
            if (parse_int(trim(t.substr(8)), n)) dataset = n;
        } else if (starts_with(t, "TARGET=")) {
            // The name ends where the count begins: a comma in the name is its own.
            std::size_t end = t.rfind(",NO OF CONNECTIONS=");
            if (end == std::string_view::npos) end = t.find(',');
            target = std::string(t.substr(7, end == std::string_view::npos ? std::string_view::npos : end - 7));
        } else if (t == "SORTED OICs") {
            r.curves.push_back({target, case_name, dataset, {}});
            block = Block::sorted;
        } else if (t == "FINAL TARGET SPECIES SETS:") {
            saw_reduction = true;
            block = Block::final_sets;
        } else if (t == "SPECIES UNION SET:") {
            block = Block::union_set;
        } else if (starts_with(t, "NUNION SPEC=")) {
            int n = 0;
            if (parse_int(trim(t.substr(12)), n)) r.kept_species_count = n;
        } else if (starts_with(t, "NUNION REAC=")) {
            int n = 0;
            if (parse_int(trim(t.substr(12)), n)) r.kept_reactions_count = n;
        }
    }
    if (std::ferror(in.f)) fail_file(path, "cannot read: " + errno_text());
    if (!saw_reduction && r.curves.empty())
        fail_file(path, "holds no reduction: neither coefficients nor \"FINAL TARGET SPECIES SETS:\" (did the run "
                        "end early?)");
    if (r.kept_species_count < 0 && !r.kept_species.empty())
        r.kept_species_count = static_cast<int>(r.kept_species.size());

    // Kept: in the union when the log got that far, else above the tolerance.
    const std::set<std::string> kept(r.kept_species.begin(), r.kept_species.end());
    for (CoefficientCurve& c : r.curves) {
        const double tol = tolerance_of(r, c.target);
        for (SpeciesCoefficient& v : c.values) v.kept = kept.empty() ? v.coefficient > tol : kept.count(v.species) > 0;
        std::stable_sort(c.values.begin(), c.values.end(),
                         [](const SpeciesCoefficient& a, const SpeciesCoefficient& b) { return a.coefficient > b.coefficient; });
    }
    count_per_dataset(r);
    close_calls_from_curves(r);
    sort_close_calls(r);
    return r;
}

// ---- a workflow's reduction ----

Reduction read_reduction_folder(const std::string& dir)
{
    Reduction r;
    r.method = run_facts((fs::path(dir) / "run.json").string()).method;
    const std::string coef_path = (fs::path(dir) / "coefficients.csv").string();
    const std::string dec_path = (fs::path(dir) / "decisions.csv").string();
    const bool has_coef = fs::exists(coef_path), has_dec = fs::exists(dec_path);
    r.source = has_coef && has_dec ? coef_path + ", " + dec_path : has_coef ? coef_path : dec_path;
    std::set<std::string> kept;

    if (has_dec) {
        CsvReader csv(dec_path);
        const std::size_t kind = csv.column("kind"), name = csv.column("name"), decision = csv.column("decision"),
                          reason = csv.column("reason"), coef = csv.column("coefficient"), tgt = csv.column("target"),
                          cs = csv.column("case"), ds = csv.column("dataset"), tol = csv.column("tolerance"),
                          margin = csv.column("margin");
        int species = 0, reactions = 0, ks = 0, kr = 0;
        std::vector<std::string> row;
        std::vector<std::pair<CloseCall, bool>> calls;
        while (csv.next(row)) {
            const bool is_kept = trim(row[decision]) == "kept";
            if (row[kind] == "reaction") {
                ++reactions;
                kr += is_kept;
                continue;
            }
            if (row[kind] != "species") continue;
            ++species;
            ks += is_kept;
            if (is_kept) kept.insert(row[name]);
            r.decisions.push_back({row[name], std::string(trim(row[decision])), row[reason], csv.number(row, coef),
                                   csv.number(row, margin)});
            const std::string_view why = trim(row[reason]);
            if (why == "target" || why == "kept by keep") {
                if (target_index(r, row[name]) == r.targets.size()) {
                    r.targets.push_back(row[name]);
                    r.tolerances.push_back(nan);
                }
                continue;
            }
            const double t = csv.number(row, tol);
            if (!row[tgt].empty() && std::isfinite(t)) {
                std::size_t i = target_index(r, row[tgt]);
                if (i == r.targets.size()) {
                    r.targets.push_back(row[tgt]);
                    r.tolerances.push_back(nan);
                }
                r.tolerances[i] = t;
            }
            const double m = csv.number(row, margin);
            // A species only declared (a kept rate reads it) was no close call.
            if (std::isfinite(m) && why.substr(0, 9) != "declared:")
                calls.push_back({{row[name], csv.number(row, coef), t, m, row[tgt], row[cs], csv.integer(row, ds)}, is_kept});
        }
        for (auto& [cc, k] : calls) (k ? r.closest_kept : r.closest_removed).push_back(cc);
        r.species_total = species;
        r.reactions_total = reactions;
        r.kept_species_count = ks;
        r.kept_reactions_count = kr;
    }
    if (has_coef) {
        CsvReader csv(coef_path);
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
            if (!has_dec && is_kept) kept.insert(row[sp]);
            if (target_index(r, row[tgt]) == r.targets.size()) {
                r.targets.push_back(row[tgt]);
                r.tolerances.push_back(nan);
            }
        }
        for (CoefficientCurve& c : r.curves)
            std::stable_sort(c.values.begin(), c.values.end(), [](const SpeciesCoefficient& a, const SpeciesCoefficient& b) {
                return a.coefficient > b.coefficient;
            });
        if (!has_dec) {
            r.kept_species_count = static_cast<int>(kept.size());
            if (!r.curves.empty()) r.species_total = static_cast<int>(r.curves.front().values.size());
        }
    }
    // A target whose tolerance no row names: that of the others, when they agree.
    std::set<double> known;
    for (double t : r.tolerances)
        if (std::isfinite(t)) known.insert(t);
    if (known.size() == 1)
        for (double& t : r.tolerances)
            if (!std::isfinite(t)) t = *known.begin();
    r.kept_species.assign(kept.begin(), kept.end());
    count_per_dataset(r);
    if (!has_dec) close_calls_from_curves(r);
    sort_close_calls(r);
    return r;
}

// ---- validation and tuning ----

namespace {

TimeSeries read_time_series(const std::string& path)
{
    CsvReader csv(path);
    TimeSeries ts;
    const std::size_t tcol = csv.column("time_s");
    for (std::size_t i = 0; i < csv.header.size(); ++i)
        if (i != tcol) ts.names.push_back(csv.header[i]);
    ts.columns.assign(ts.names.size(), {});
    std::vector<std::string> row;
    while (csv.next(row)) {
        ts.time_s.push_back(csv.number(row, tcol));
        std::size_t k = 0;
        for (std::size_t i = 0; i < csv.header.size(); ++i)
            if (i != tcol) ts.columns[k++].push_back(csv.number(row, i));
    }
    return ts;
}

const std::vector<double>* column_of(const TimeSeries& ts, const std::string& name)
{
    for (std::size_t i = 0; i < ts.names.size(); ++i)
        if (ts.names[i] == name) return &ts.columns[i];
    return nullptr;
}

} // namespace

Validation read_validation_folder(const std::string& dir)
{
    Validation v;
    v.source = (fs::path(dir) / "validation.csv").string();
    // validate's own run.json, or, for tune's validate/, the tune's.
    for (const fs::path& run : {fs::path(dir) / "run.json", fs::path(dir) / ".." / "run.json"})
        if (fs::exists(run)) {
            const RunFacts f = run_facts(run.string());
            v.skip = f.skip;
            v.facts = f.cases;
            break;
        }
    CsvReader csv(v.source);
    const std::size_t sp = csv.column("species"), cs = csv.column("case"), err = csv.column("error"),
                      t = csv.column("time_s"), pass = csv.column("pass");
    std::vector<std::string> row;
    std::vector<std::string> case_names;
    while (csv.next(row)) {
        v.rows.push_back({row[sp], row[cs], csv.number(row, err), csv.number(row, t), truthy(row[pass])});
        if (std::find(case_names.begin(), case_names.end(), row[cs]) == case_names.end()) case_names.push_back(row[cs]);
    }
    if (const fs::path mp = fs::path(dir) / "members.csv"; fs::exists(mp)) {
        CsvReader m(mp.string());
        const std::size_t name = m.column("member"), set = m.column("set"), worst = m.column("worst_error"),
                          species = m.column("worst_species"), ok = m.column("pass");
        for (std::size_t i = set + 1; i < species && i < worst; ++i) v.ranges.push_back(m.header[i]);
        while (m.next(row)) {
            Validation::Member x;
            x.name = row[name];
            x.held_out = row[set] == "held-out";
            for (std::size_t i = set + 1; i < worst; ++i) x.values.push_back(m.number(row, i));
            x.worst = m.number(row, worst);
            x.pass = truthy(row[ok]);
            v.members.push_back(std::move(x));
        }
    }
    for (const std::string& c : case_names) {
        // Only a name that stays inside the folder names a case's file.
        if (c.find_first_of(std::string("/\0", 2)) != std::string::npos) continue;
        const fs::path d = fs::path(dir) / "detailed" / (c + ".csv"), s = fs::path(dir) / "skeletal" / (c + ".csv");
        if (!fs::exists(d) && !fs::exists(s)) continue;
        CaseRun run;
        run.case_name = c;
        if (fs::exists(d)) run.detailed = read_time_series(d.string());
        if (fs::exists(s)) run.skeletal = read_time_series(s.string());
        v.cases.push_back(std::move(run));
    }
    return v;
}

std::vector<TunePoint> read_tune_csv(const std::string& path)
{
    CsvReader csv(path);
    const std::size_t m = csv.column("method"), f = csv.column("tolerance_factor"), sp = csv.column("species"),
                      rx = csv.column("reactions"), we = csv.column("worst_error"), ws = csv.column("worst_species"),
                      wc = csv.column("worst_case"), pass = csv.column("pass"), chosen = csv.column("chosen");
    std::vector<TunePoint> pts;
    std::vector<std::string> row;
    while (csv.next(row))
        pts.push_back({row[m], csv.number(row, f), csv.integer(row, sp), csv.integer(row, rx), csv.number(row, we), row[ws],
                       row[wc], truthy(row[pass]), truthy(row[chosen])});
    return pts;
}

std::vector<StagePoint> read_stage_csv(const std::string& path)
{
    CsvReader csv(path);
    const std::size_t st = csv.column("step"), sp = csv.column("species"), rx = csv.column("reactions"),
                      we = csv.column("worst_error"), ws = csv.column("worst_species"), wc = csv.column("worst_case"),
                      pass = csv.column("pass"), acc = csv.column("accepted"), chosen = csv.column("chosen"),
                      fail = csv.column("failure");
    std::vector<StagePoint> pts;
    std::vector<std::string> row;
    while (csv.next(row))
        pts.push_back({csv.integer(row, st), csv.integer(row, sp), csv.integer(row, rx), csv.number(row, we), row[ws],
                       row[wc], truthy(row[pass]), truthy(row[acc]), truthy(row[chosen]), row[fail]});
    return pts;
}

// ---- the page ----

namespace {

struct Figure {
    std::string id, title, caption, svg, csv;
    bool small = false; // one of a grid of small multiples
};

struct Section {
    std::string heading, intro_html;
    std::vector<Figure> figures;
};

std::string fmt(double v, int digits = 3)
{
    if (!std::isfinite(v)) return "–";
    char b[40];
    std::snprintf(b, sizeof b, "%.*g", digits, v);
    return b;
}

std::string html(const std::string& s) { return plot::escape_xml(s); }

std::string num_cell(double v) { return std::isfinite(v) ? shortest(v) : std::string(); }

// A piece of a figure's file name from any name, one to one: ASCII letters,
// digits, '-', '_' and '.' kept, every other byte as '~' and two hex digits.
// So "day.1", "day_1" and "a,b" never share a file, and '+', never in a
// piece, joins two pieces without doubt.
std::string file_piece(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string o;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
            o += ch;
        } else {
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

// Whether values that are all positive span enough decades to want a log axis.
bool wants_log(const std::vector<double>& v)
{
    double lo = std::numeric_limits<double>::infinity(), hi = 0;
    for (double x : v) {
        if (!std::isfinite(x)) continue;
        if (x <= 0) return false;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    return hi > 0 && hi / lo > 300;
}

void reduction_section(const Reduction& r, const std::string& prefix, const std::string& heading,
                       std::vector<Section>& out)
{
    Section sec;
    sec.heading = heading;
    // The summary table.
    std::string tab = "<table class=\"summary\"><tbody>";
    auto row = [&](const std::string& k, const std::string& v) { tab += "<tr><th>" + k + "</th><td>" + v + "</td></tr>"; };
    row("Read from", "<code>" + html(r.source) + "</code>");
    row("Method", r.method.empty() ? "not recorded" : html(r.method));
    std::string tg;
    for (std::size_t i = 0; i < r.targets.size(); ++i)
        tg += (i ? ", " : "") + html(r.targets[i]) + " (tolerance " + fmt(r.tolerances[i]) + ")";
    row("Targets", tg.empty() ? "–" : tg);
    auto of = [](int a, int b) {
        if (a < 0) return std::string("–");
        return std::to_string(a) + (b >= 0 ? " of " + std::to_string(b) : std::string());
    };
    row("Skeletal mechanism", of(r.kept_species_count, r.species_total) + " species, " +
                                  of(r.kept_reactions_count, r.reactions_total) + " reactions");
    if (!r.target_sets.empty()) {
        std::string s;
        for (std::size_t i = 0; i < r.target_sets.size(); ++i)
            s += (i ? ", " : "") + html(r.target_sets[i].target) + ": " + std::to_string(r.target_sets[i].species);
        row("Species kept per target (all datasets)", s);
    }
    if (!r.per_dataset.empty()) {
        int lo = r.per_dataset[0].any_target, hi = lo;
        for (const DatasetCount& d : r.per_dataset) {
            lo = std::min(lo, d.any_target);
            hi = std::max(hi, d.any_target);
        }
        row("Species kept per dataset", std::to_string(lo) + (hi != lo ? "–" + std::to_string(hi) : std::string()) +
                                            " over " + std::to_string(r.per_dataset.size()) + " datasets");
    }
    tab += "</tbody></table>";
    auto calls_table = [&](const std::vector<CloseCall>& calls, const std::string& what) {
        if (calls.empty()) return;
        tab += "<table class=\"calls\"><caption>" + what + "</caption><thead><tr><th>species</th><th>coefficient</th>"
             "<th>tolerance</th><th>margin</th><th>target</th><th>case, dataset</th></tr></thead><tbody>";
        for (std::size_t i = 0; i < calls.size() && i < 5; ++i) {
            const CloseCall& c = calls[i];
            tab += "<tr><td>" + html(c.species) + "</td><td>" + fmt(c.coefficient) + "</td><td>" + fmt(c.tolerance) +
                 "</td><td>" + fmt(c.margin) + "</td><td>" + html(c.target) + "</td><td>" +
                 html(dataset_label(c.case_name, c.dataset)) + "</td></tr>";
        }
        tab += "</tbody></table>";
    };
    calls_table(r.closest_removed, "Closest calls: the removed species with the largest coefficients "
                                   "(margin = coefficient / tolerance, below 1)");
    calls_table(r.closest_kept, "Closest calls: the kept species whose largest coefficient is the smallest (margin above 1)");
    if (!r.decisions.empty()) {
        // Every species, folded away until asked for: hundreds of rows.
        int kept_n = 0;
        for (const SpeciesDecision& d : r.decisions) kept_n += d.decision == "kept";
        tab += "<details class=\"species\"><summary>Every species with its decision and reason (" +
               std::to_string(r.decisions.size()) + ": " + std::to_string(kept_n) + " kept, " +
               std::to_string(static_cast<int>(r.decisions.size()) - kept_n) +
               " removed)</summary><table class=\"calls\"><thead><tr><th>species</th><th>decision</th><th>reason</th>"
               "<th>largest coefficient</th><th>margin</th></tr></thead><tbody>";
        for (const SpeciesDecision& d : r.decisions)
            tab += "<tr><td>" + html(d.species) + "</td><td>" + html(d.decision) + "</td><td>" + html(d.reason) +
                   "</td><td>" + fmt(d.coefficient) + "</td><td>" + fmt(d.margin) + "</td></tr>";
        tab += "</tbody></table></details>";
    }
    sec.intro_html = tab;

    // One figure per target: every dataset's sorted coefficients.
    std::vector<std::string> datasets;
    for (const CoefficientCurve& c : r.curves) {
        const std::string l = dataset_label(c.case_name, c.dataset);
        if (std::find(datasets.begin(), datasets.end(), l) == datasets.end()) datasets.push_back(l);
    }
    for (const std::string& target : r.targets) {
        plot::Chart ch;
        Figure f;
        f.id = prefix + "coefficients_" + file_piece(target);
        f.title = "Coefficients for target " + target;
        ch.title = f.title;
        ch.x.label = "species rank (1 = largest coefficient; count)";
        ch.y.label = "coefficient (dimensionless)";
        ch.y.log = true;
        ch.width = 760;
        ch.height = 430;
        f.csv = "target,case,dataset,rank,species,coefficient,kept,tolerance,margin\n";
        const double tol = tolerance_of(r, target);
        std::vector<std::pair<double, plot::Note>> notes;
        std::set<std::string> noted;
        double floor_v = std::numeric_limits<double>::infinity();
        // Beyond about 60 species one marker per species is a smear: lines,
        // thick where the species are kept and thin where they are removed.
        std::size_t most = 0;
        for (const CoefficientCurve& c : r.curves)
            if (c.target == target) most = std::max(most, c.values.size());
        const bool lines = most > 60;
        for (const CoefficientCurve& c : r.curves) {
            if (c.target != target) continue;
            plot::Series s;
            s.markers = !lines;
            s.faint_open = lines;
            s.name = dataset_label(c.case_name, c.dataset);
            s.style = static_cast<int>(std::find(datasets.begin(), datasets.end(), s.name) - datasets.begin());
            int rank = 0;
            for (const SpeciesCoefficient& v : c.values) {
                ++rank;
                s.x.push_back(rank);
                s.y.push_back(v.coefficient);
                s.open.push_back(!v.kept);
                s.point_names.push_back(v.species + ": " + fmt(v.coefficient) + (v.kept ? ", kept" : ", removed"));
                if (v.coefficient > 0) floor_v = std::min(floor_v, v.coefficient);
                const double m = v.coefficient / tol;
                f.csv += csv_field(target) + "," + csv_field(c.case_name) + "," + std::to_string(c.dataset) + "," +
                         std::to_string(rank) + "," + csv_field(v.species) + "," + num_cell(v.coefficient) + "," +
                         (v.kept ? "1" : "0") + "," + num_cell(tol) + "," + num_cell(m) + "\n";
                // The removed species nearest the line, each named once.
                if (!v.kept && std::isfinite(m) && v.coefficient > 0)
                    notes.push_back({m, {static_cast<double>(rank), v.coefficient, v.species + " (" + fmt(m, 2) + ")"}});
            }
            ch.series.push_back(std::move(s));
        }
        if (ch.series.empty()) continue;
        std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto& [m, n] : notes) {
            const std::string name = n.text.substr(0, n.text.find(' '));
            if (noted.count(name) || noted.size() >= 4) continue;
            noted.insert(name);
            ch.notes.push_back(n);
        }
        if (std::isfinite(tol)) ch.thresholds.push_back({tol, "tolerance " + fmt(tol)});
        // Coefficients far below the tolerance say nothing: show down to
        // eight decades under it at most.
        if (std::isfinite(tol) && tol > 0 && floor_v < tol * 1e-8) {
            ch.y.fixed = true;
            ch.y.lo = tol * 1e-8;
            ch.y.hi = 1;
            for (const plot::Series& s : ch.series)
                for (double y : s.y) ch.y.hi = std::max(ch.y.hi, y);
        }
        ch.legend_extra = lines ? std::vector<std::string>{"thick: kept", "thin, pale: removed",
                                                           "(label: coefficient/tolerance)"}
                                : std::vector<std::string>{"filled: kept", "open: removed", "(label: coefficient/tolerance)"};
        ch.id = f.id;
        f.svg = plot::render_svg(ch);
        f.caption = "Every species' coefficient for target " + target +
                    ", largest first, one curve per dataset, against the tolerance (dashed). " +
                    (lines ? std::string("Each curve is thick where its species are in the skeletal mechanism and thin "
                                         "and pale where they were removed")
                           : std::string("Filled markers are species of the skeletal mechanism, open ones were removed")) +
                    "; the removed species nearest the tolerance are named with their margin, coefficient / "
                    "tolerance. Point at a curve for its species' names.";
        if (ch.y.fixed) f.caption += " Coefficients more than eight decades below the tolerance are not drawn.";
        sec.figures.push_back(std::move(f));
    }

    // Species kept per dataset, or per target when the log gives no more.
    if (!r.per_dataset.empty()) {
        plot::Chart ch;
        Figure f;
        f.id = prefix + "kept_per_dataset";
        f.title = "Species kept in each dataset";
        ch.title = f.title;
        ch.x.label = "dataset (case, number)";
        ch.y.label = "species kept (count)";
        ch.width = 760;
        ch.height = 380;
        for (const DatasetCount& d : r.per_dataset)
            ch.categories.push_back(d.case_name + "\ndataset " + std::to_string(d.dataset));
        // Series side by side within each dataset, so that equal counts stay visible.
        const double nseries = static_cast<double>(r.targets.size() + 1);
        auto dodge = [&](std::size_t k) { return (static_cast<double>(k) - (nseries - 1) / 2) * 0.07; };
        plot::Series any;
        any.name = "any target";
        any.line = false;
        f.csv = "case,dataset,target,species_kept\n";
        for (std::size_t i = 0; i < r.per_dataset.size(); ++i) {
            any.x.push_back(static_cast<double>(i) + dodge(0));
            any.y.push_back(r.per_dataset[i].any_target);
        }
        ch.series.push_back(any);
        for (std::size_t t = 0; t < r.targets.size(); ++t) {
            plot::Series s;
            s.name = r.targets[t];
            s.style = static_cast<int>(t) + 1;
            s.line = false;
            for (std::size_t i = 0; i < r.per_dataset.size(); ++i) {
                s.x.push_back(static_cast<double>(i) + dodge(t + 1));
                s.y.push_back(r.per_dataset[i].per_target[t]);
            }
            ch.series.push_back(std::move(s));
        }
        for (const DatasetCount& d : r.per_dataset) {
            f.csv += csv_field(d.case_name) + "," + std::to_string(d.dataset) + ",any," + std::to_string(d.any_target) + "\n";
            for (std::size_t t = 0; t < r.targets.size(); ++t)
                f.csv += csv_field(d.case_name) + "," + std::to_string(d.dataset) + "," + csv_field(r.targets[t]) + "," +
                         std::to_string(d.per_target[t]) + "\n";
        }
        if (r.kept_species_count >= 0)
            ch.thresholds.push_back({static_cast<double>(r.kept_species_count),
                                     "skeletal mechanism: " + std::to_string(r.kept_species_count)});
        ch.y.fixed = true;
        ch.y.lo = 0;
        ch.y.hi = std::max(1.0, static_cast<double>(std::max(r.kept_species_count, r.species_total)));
        ch.id = f.id;
        f.svg = plot::render_svg(ch);
        f.caption = "The species whose coefficient is above the tolerance in each dataset, for each target and for any "
                    "of them; the dashed line is the size of the skeletal mechanism (the union of all datasets, less "
                    "species that no kept reaction involves).";
        sec.figures.push_back(std::move(f));
    } else if (!r.target_sets.empty()) {
        plot::Chart ch;
        Figure f;
        f.id = prefix + "kept_per_target";
        f.title = "Species kept for each target";
        ch.title = f.title;
        ch.x.label = "target";
        ch.y.label = "species kept, all datasets (count)";
        ch.width = 760;
        ch.height = 360;
        plot::Series s;
        s.name = "species kept";
        s.line = false;
        f.csv = "target,species_kept\n";
        for (std::size_t i = 0; i < r.target_sets.size(); ++i) {
            ch.categories.push_back(r.target_sets[i].target);
            s.x.push_back(static_cast<double>(i));
            s.y.push_back(r.target_sets[i].species);
            f.csv += csv_field(r.target_sets[i].target) + "," + std::to_string(r.target_sets[i].species) + "\n";
        }
        ch.series.push_back(std::move(s));
        if (r.kept_species_count >= 0) {
            ch.thresholds.push_back({static_cast<double>(r.kept_species_count),
                                     "skeletal mechanism: " + std::to_string(r.kept_species_count)});
            f.csv += "union," + std::to_string(r.kept_species_count) + "\n";
        }
        ch.y.fixed = true;
        ch.y.lo = 0;
        ch.y.hi = std::max(1.0, static_cast<double>(std::max(r.kept_species_count, r.species_total)));
        ch.id = f.id;
        f.svg = plot::render_svg(ch);
        f.caption = "The species each target keeps over all datasets (the log of this method records no "
                    "coefficients); the dashed line is the size of the skeletal mechanism.";
        sec.figures.push_back(std::move(f));
    }
    out.push_back(std::move(sec));
}

// An ensemble's members: the distribution of their worst errors, training
// and held-out apart, and the worst error against each range drawn (where
// in the ranges the worst members lie).
void ensemble_figures(const Validation& v, const std::string& prefix, Section& sec)
{
    if (v.members.empty()) return;
    auto two_series = [&](plot::Chart& ch, const std::function<double(std::size_t, const Validation::Member&)>& x) {
        for (const bool held : {false, true}) {
            plot::Series s;
            s.name = held ? "held-out members" : "training members";
            s.style = held ? 1 : 0;
            s.line = false;
            std::size_t k = 0;
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                const auto& m = v.members[i];
                if (m.held_out != held) continue;
                s.x.push_back(x(k++, m));
                s.y.push_back(100 * m.worst);
                s.point_names.push_back(m.name + ": " + percent(m.worst));
            }
            if (!s.x.empty()) ch.series.push_back(std::move(s));
        }
    };
    std::vector<double> worst;
    for (const auto& m : v.members) worst.push_back(100 * m.worst);
    {
        // Each set's members from the smallest worst error to the largest.
        std::vector<Validation::Member> sorted = v.members;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.worst < b.worst; });
        plot::Chart ch;
        Figure f;
        f.id = prefix + "ensemble_errors";
        f.title = "Worst error of each ensemble member";
        ch.title = f.title;
        ch.x.label = "members of the set, by worst error";
        ch.y.label = "worst error (%)";
        ch.y.log = wants_log(worst);
        std::vector<std::size_t> count(2, 0);
        for (bool held : {false, true}) {
            plot::Series s;
            s.name = held ? "held-out members" : "training members";
            s.style = held ? 1 : 0;
            for (const auto& m : sorted) {
                if (m.held_out != held) continue;
                s.x.push_back(static_cast<double>(++count[held ? 1 : 0]));
                s.y.push_back(100 * m.worst);
                s.point_names.push_back(m.name + ": " + percent(m.worst));
            }
            if (!s.x.empty()) ch.series.push_back(std::move(s));
        }
        ch.id = f.id;
        f.svg = plot::render_svg(ch);
        f.caption = "The worst error over the validation species of each of the " + std::to_string(v.members.size()) +
                    " members, training (the datasets' own) and held-out (validated only) apart, each set from its "
                    "smallest to its largest.";
        f.csv = "member,set,worst_error\n";
        for (const auto& m : v.members)
            f.csv += m.name + (m.held_out ? ",held-out," : ",training,") + num_cell(m.worst) + "\n";
        sec.figures.push_back(std::move(f));
    }
    for (std::size_t r = 0; r < v.ranges.size(); ++r) {
        plot::Chart ch;
        Figure f;
        f.small = true;
        f.id = prefix + "ensemble_" + file_piece(v.ranges[r]);
        f.title = "Worst error against " + v.ranges[r];
        ch.title = f.title;
        ch.x.label = v.ranges[r];
        ch.y.label = "worst error (%)";
        ch.y.log = wants_log(worst);
        ch.width = 470;
        ch.height = 310;
        two_series(ch, [&](std::size_t, const Validation::Member& m) { return r < m.values.size() ? m.values[r] : nan; });
        ch.id = f.id;
        f.svg = plot::render_svg(ch);
        f.caption = "Each member's worst error against the " + v.ranges[r] + " drawn for it.";
        f.csv = "member,set," + v.ranges[r] + ",worst_error\n";
        for (const auto& m : v.members)
            f.csv += m.name + (m.held_out ? ",held-out," : ",training,") +
                     num_cell(r < m.values.size() ? m.values[r] : nan) + "," + num_cell(m.worst) + "\n";
        sec.figures.push_back(std::move(f));
    }
}

void validation_section(const Validation& v, const std::string& prefix, const std::string& heading,
                        std::vector<Section>& out)
{
    Section sec;
    sec.heading = heading;
    int passed = 0;
    std::string t = "<table class=\"calls\"><caption>Read from <code>" + html(v.source) +
                    "</code></caption><thead><tr><th>species</th><th>case</th><th>worst error</th><th>at (hh:mm UTC)</th>"
                    "<th>result</th></tr></thead><tbody>";
    for (const ValidationRow& r : v.rows) {
        passed += r.pass;
        t += "<tr><td>" + html(r.species) + "</td><td>" + html(r.case_name) + "</td><td>" + percent(r.error) +
             "</td><td>" + clock_time(r.time_s) + "</td><td>" + (r.pass ? "pass" : "<strong>FAIL</strong>") +
             "</td></tr>";
    }
    t += "</tbody></table>";
    // How much faster the skeletal mechanism runs each case.
    std::string speed;
    for (const CaseFacts& c : v.facts) {
        if (!(c.detailed_seconds >= 0 && c.skeletal_seconds > 0)) continue;
        speed += "<tr><td>" + html(c.case_name) + "</td><td>" + fmt(c.detailed_seconds) + "</td><td>" +
                 fmt(c.skeletal_seconds) + "</td><td>" + fmt(c.detailed_seconds / c.skeletal_seconds, 2) + " ×</td></tr>";
    }
    if (!speed.empty())
        t += "<table class=\"calls\"><caption>Speed-up: the simulation of each case, detailed against skeletal "
             "(solver time as run.json records it)</caption><thead><tr><th>case</th><th>detailed (s)</th>"
             "<th>skeletal (s)</th><th>speed-up</th></tr></thead><tbody>" + speed + "</tbody></table>";
    sec.intro_html = "<p>" + std::to_string(passed) + " of " + std::to_string(v.rows.size()) +
                     " species and cases within the error limit" +
                     (v.skip > 0 ? ", the error leaving out the first " + duration_hm(v.skip) +
                                       " (h:mm) of each case (validation.skip, shaded in the figures)"
                                 : std::string()) +
                     ".</p>" + t;
    ensemble_figures(v, prefix, sec);
    for (const ValidationRow& r : v.rows) {
        const CaseRun* run = nullptr;
        for (const CaseRun& c : v.cases)
            if (c.case_name == r.case_name) run = &c;
        if (run == nullptr) continue;
        const std::vector<double>* det = column_of(run->detailed, r.species);
        const std::vector<double>* skel = column_of(run->skeletal, r.species);
        if (det == nullptr && skel == nullptr) continue;
        plot::Chart ch;
        Figure f;
        f.small = true;
        f.id = prefix + "concentration_" + file_piece(r.species) + "+" + file_piece(r.case_name);
        f.title = r.species + " in case " + r.case_name;
        ch.title = f.title;
        ch.x.label = "time (hh:mm UTC)";
        ch.x.clock = true;
        std::string units = "the case's units";
        for (const CaseFacts& c : v.facts)
            if (c.case_name == r.case_name && !c.units.empty()) units = c.units;
        ch.y.label = r.species + " (" + units + ")";
        ch.width = 470;
        ch.height = 310;
        std::vector<double> all;
        auto add = [&](const TimeSeries& ts, const std::vector<double>* col, const char* name, int style) {
            if (col == nullptr) return;
            plot::Series s;
            s.name = name;
            s.style = style;
            s.markers = false;
            for (std::size_t i = 0; i < ts.time_s.size() && i < col->size(); ++i) {
                s.x.push_back(ts.time_s[i] / 3600);
                s.y.push_back((*col)[i]);
            }
            all.insert(all.end(), s.y.begin(), s.y.end());
            ch.series.push_back(std::move(s));
        };
        add(run->detailed, det, "detailed", 0);
        add(run->skeletal, skel, "skeletal", 1);
        ch.y.log = wants_log(all);
        // The worst point on the skeletal curve (else the detailed one).
        const TimeSeries& ts = skel ? run->skeletal : run->detailed;
        const std::vector<double>& col = skel ? *skel : *det;
        std::size_t best = 0;
        for (std::size_t i = 0; i < ts.time_s.size(); ++i)
            if (std::fabs(ts.time_s[i] - r.time_s) < std::fabs(ts.time_s[best] - r.time_s)) best = i;
        if (!ts.time_s.empty() && best < col.size())
            ch.notes.push_back({ts.time_s[best] / 3600, col[best], "worst error " + percent(r.error), true});
        if (v.skip > 0 && !run->detailed.time_s.empty()) {
            const double t0 = run->detailed.time_s.front();
            ch.shades.push_back({t0 / 3600, (t0 + v.skip) / 3600, "left out"});
        }
        ch.id = f.id;
        f.svg = plot::render_svg(ch);
        f.caption = r.species + ", case " + r.case_name + ": the detailed (solid) and the skeletal (dashed) mechanism; " +
                    "circled: the worst error, " + percent(r.error) + " at " + clock_time(r.time_s) + " UTC (" +
                    (r.pass ? "within the limit" : "beyond the limit") + ")." +
                    (v.skip > 0 ? " Shaded: the first " + duration_hm(v.skip) + " (h:mm), which the error leaves out."
                                : std::string());
        f.csv = "time_s,detailed,skeletal\n";
        const std::size_t n = std::max(det ? det->size() : 0, skel ? skel->size() : 0);
        for (std::size_t i = 0; i < n; ++i) {
            const double tt = i < run->detailed.time_s.size() ? run->detailed.time_s[i]
                              : i < run->skeletal.time_s.size() ? run->skeletal.time_s[i] : nan;
            f.csv += num_cell(tt) + "," + (det && i < det->size() ? num_cell((*det)[i]) : std::string()) + "," +
                     (skel && i < skel->size() ? num_cell((*skel)[i]) : std::string()) + "\n";
        }
        sec.figures.push_back(std::move(f));
    }
    out.push_back(std::move(sec));
}

void tune_section(const std::vector<TunePoint>& pts, double limit, const std::string& source, std::vector<Section>& out)
{
    Section sec;
    sec.heading = "Tuning the tolerance";
    std::vector<std::string> methods;
    for (const TunePoint& p : pts)
        if (std::find(methods.begin(), methods.end(), p.method) == methods.end()) methods.push_back(p.method);
    const TunePoint* chosen = nullptr;
    for (const TunePoint& p : pts)
        if (p.chosen) chosen = &p;
    sec.intro_html = "<p>Read from <code>" + html(source) + "</code>. " +
                     (chosen ? "Chosen: " + html(chosen->method) + " at tolerance factor " + fmt(chosen->tolerance_factor) +
                                   ", " + std::to_string(chosen->species) + " species, " +
                                   std::to_string(chosen->reactions) + " reactions, worst error " +
                                   percent(chosen->worst_error) + " (" + html(chosen->worst_species) + ", " +
                                   html(chosen->worst_case) + ")."
                             : std::string("No point was chosen.")) +
                     "</p>";
    std::vector<double> factors;
    for (const TunePoint& p : pts) factors.push_back(p.tolerance_factor);
    const bool logx = wants_log(factors) || [&] {
        const plot::Range rg = plot::value_range(factors, true);
        return !rg.empty && rg.skipped == 0 && rg.hi / rg.lo >= 10;
    }();
    const bool many = methods.size() > 1;
    auto sorted_of = [&](const std::string& m) {
        std::vector<const TunePoint*> v;
        for (const TunePoint& p : pts)
            if (p.method == m) v.push_back(&p);
        std::sort(v.begin(), v.end(), [](auto a, auto b) { return a->tolerance_factor < b->tolerance_factor; });
        return v;
    };
    std::string csv = "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen,limit\n";
    for (const TunePoint& p : pts)
        csv += csv_field(p.method) + "," + num_cell(p.tolerance_factor) + "," + std::to_string(p.species) + "," +
               std::to_string(p.reactions) + "," + num_cell(p.worst_error) + "," + csv_field(p.worst_species) + "," +
               csv_field(p.worst_case) + "," + (p.pass ? "1" : "0") + "," + (p.chosen ? "1" : "0") + "," +
               num_cell(limit) + "\n";
    {
        plot::Chart ch;
        Figure f;
        f.id = "tune_size";
        f.title = "Skeletal mechanism size against the tolerance";
        ch.title = f.title;
        ch.x.label = "tolerance factor (dimensionless)";
        ch.x.log = logx;
        ch.y.label = "species, reactions kept (count)";
        ch.width = 760;
        ch.height = 400;
        int style = 0;
        for (const std::string& m : methods) {
            plot::Series s, rx;
            s.name = many ? m + ": species" : "species";
            rx.name = many ? m + ": reactions" : "reactions";
            s.style = style++;
            rx.style = style++;
            for (const TunePoint* p : sorted_of(m)) {
                s.x.push_back(p->tolerance_factor);
                s.y.push_back(p->species);
                rx.x.push_back(p->tolerance_factor);
                rx.y.push_back(p->reactions);
                if (p->chosen) {
                    ch.notes.push_back({p->tolerance_factor, static_cast<double>(p->species),
                                        "chosen: " + std::to_string(p->species) + " species", true});
                    ch.notes.push_back({p->tolerance_factor, static_cast<double>(p->reactions),
                                        std::to_string(p->reactions) + " reactions", true});
                }
            }
            ch.series.push_back(std::move(s));
            ch.series.push_back(std::move(rx));
        }
        ch.y.fixed = true;
        ch.y.lo = 0;
        ch.y.hi = 1;
        for (const TunePoint& p : pts) ch.y.hi = std::max(ch.y.hi, static_cast<double>(std::max(p.species, p.reactions)));
        ch.id = f.id;
        f.svg = plot::render_svg(ch);
        f.caption = "Species and reactions of the skeletal mechanism at each tolerance factor tried (the targets' "
                    "tolerances times the factor); circled: the chosen point.";
        f.csv = csv;
        sec.figures.push_back(std::move(f));
    }
    // The worst error against a measure of each point (the tolerance
    // factor, the species kept): one series per method, the limit dashed.
    auto error_figure = [&](const char* id, const char* title, const char* x_label, bool log_x, bool line,
                            const std::function<double(const TunePoint&)>& x_of,
                            const std::function<std::string(const TunePoint&)>& point_name,
                            const std::function<std::string(const TunePoint&)>& chosen_note,
                            const std::string& caption) {
        plot::Chart ch;
        Figure f;
        f.id = id;
        f.title = title;
        ch.title = f.title;
        ch.x.label = x_label;
        ch.x.log = log_x;
        ch.y.label = "worst error (%)";
        std::vector<double> errs;
        for (const TunePoint& p : pts) errs.push_back(100 * p.worst_error);
        errs.push_back(100 * limit);
        ch.y.log = wants_log(errs);
        ch.width = 760;
        ch.height = 400;
        int style = 0;
        for (const std::string& m : methods) {
            plot::Series s;
            s.name = many ? m : "worst error";
            s.style = style;
            style += 2;
            s.line = line;
            for (const TunePoint* p : sorted_of(m)) {
                s.x.push_back(x_of(*p));
                s.y.push_back(100 * p->worst_error);
                s.open.push_back(!p->pass);
                s.point_names.push_back(point_name(*p));
                if (p->chosen) ch.notes.push_back({x_of(*p), 100 * p->worst_error, chosen_note(*p), true});
            }
            ch.series.push_back(std::move(s));
        }
        ch.thresholds.push_back({100 * limit, "error limit " + percent(limit)});
        ch.legend_extra = {"filled: passes", "open: fails"};
        ch.id = f.id;
        f.svg = plot::render_svg(ch);
        f.caption = caption;
        f.csv = csv;
        sec.figures.push_back(std::move(f));
    };
    error_figure(
        "tune_error", "Worst validation error against the tolerance", "tolerance factor (dimensionless)", logx, true,
        [](const TunePoint& p) { return p.tolerance_factor; },
        [](const TunePoint& p) {
            return std::to_string(p.species) + " species: " + percent(p.worst_error) + " (" + p.worst_species + ", " +
                   p.worst_case + ")";
        },
        [](const TunePoint& p) { return "chosen: " + percent(p.worst_error) + " (" + p.worst_species + ")"; },
        "The largest error of any validated species and case at each tolerance factor, against the error "
        "limit (dashed, " + percent(limit) + "); open markers fail; circled: the chosen point.");
    // What each size costs in accuracy: the same points against the species kept.
    error_figure(
        "tune_error_size", "Worst validation error against the skeletal mechanism's size", "species kept (count)",
        false, false, [](const TunePoint& p) { return static_cast<double>(p.species); },
        [](const TunePoint& p) {
            return std::to_string(p.species) + " species, tolerance factor " + fmt(p.tolerance_factor) + ": " +
                   percent(p.worst_error);
        },
        [](const TunePoint& p) { return "chosen: " + std::to_string(p.species) + " species"; },
        "The largest error of any validated species and case against the number of species kept, for "
        "every tolerance tried; open markers fail the limit (dashed, " + percent(limit) +
        "); circled: the chosen point.");
    out.push_back(std::move(sec));
}

// The sensitivity stage's curve, beside the sweep's: every trial's species
// against its worst error, the accepted ones joined in the order made, the
// limit and the chosen point. Its own figure, added to the tune's section.
Figure stage_figure(const std::vector<StagePoint>& pts, double limit)
{
    plot::Chart ch;
    Figure f;
    f.id = "tune_stage";
    f.title = "Sensitivity stage: worst validation error against the species kept";
    ch.title = f.title;
    ch.x.label = "species kept";
    ch.y.label = "worst error";
    std::vector<double> errs;
    for (const StagePoint& p : pts)
        if (p.failure.empty()) errs.push_back(p.worst_error);
    errs.push_back(limit);
    ch.y.log = wants_log(errs);
    ch.width = 760;
    ch.height = 400;
    plot::Series trials, path;
    trials.name = "trials";
    trials.line = false;
    trials.style = 1;
    path.name = "accepted, in order";
    path.style = 0;
    int failed = 0;
    for (const StagePoint& p : pts) {
        if (!p.failure.empty()) {
            ++failed;
            continue;
        }
        trials.x.push_back(p.species);
        trials.y.push_back(p.worst_error);
        trials.open.push_back(!p.pass);
        if (p.accepted) {
            path.x.push_back(p.species);
            path.y.push_back(p.worst_error);
            path.open.push_back(!p.pass);
        }
        if (p.chosen)
            ch.notes.push_back({static_cast<double>(p.species), p.worst_error,
                                "chosen: " + std::to_string(p.species) + " species, " + fmt(p.worst_error, 2) + " (" +
                                    p.worst_species + ")",
                                true});
    }
    ch.series.push_back(std::move(path));
    ch.series.push_back(std::move(trials));
    ch.thresholds.push_back({limit, "error limit " + fmt(limit)});
    ch.legend_extra = {"filled: passes", "open: fails"};
    ch.id = f.id;
    f.svg = plot::render_svg(ch);
    f.caption = "Each trial of the stage after the sweep (step 0: the graph mechanism it starts from): species kept "
                "against the largest error of any validated species and case, the error limit dashed (" +
                fmt(limit) + "), the accepted trials joined; open markers fail; circled: the chosen point." +
                (failed == 1 ? std::string(" 1 trial that could not be simulated is left out.")
                 : failed > 1 ? " " + std::to_string(failed) + " trials that could not be simulated are left out."
                              : std::string());
    f.csv = "step,species,reactions,worst_error,worst_species,worst_case,pass,accepted,chosen,failure,limit\n";
    for (const StagePoint& p : pts)
        f.csv += std::to_string(p.step) + "," + std::to_string(p.species) + "," + std::to_string(p.reactions) + "," +
                 num_cell(p.worst_error) + "," + csv_field(p.worst_species) + "," + csv_field(p.worst_case) + "," +
                 (p.pass ? "1" : "0") + "," + (p.accepted ? "1" : "0") + "," + (p.chosen ? "1" : "0") + "," +
                 csv_field(p.failure) + "," + num_cell(limit) + "\n";
    return f;
}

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

std::string page(const std::string& title, const std::string& intro, const std::vector<Section>& sections)
{
    std::string o = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"generator\" content=\"tamvoro report\"><title>" + html(title) +
                    "</title><style>" + page_style + "</style></head><body>\n<h1>" + html(title) + "</h1>\n" + intro + "\n";
    for (const Section& s : sections) {
        o += "<section><h2>" + html(s.heading) + "</h2>\n" + s.intro_html + "\n";
        bool in_grid = false;
        for (const Figure& f : s.figures) {
            if (f.small && !in_grid) o += "<div class=\"grid\">";
            if (!f.small && in_grid) o += "</div>";
            in_grid = f.small;
            o += "<figure id=\"" + html(f.id) + "\">" + f.svg + "<figcaption><span class=\"title\">" + html(f.title) +
                 "</span>" + html(f.caption) + " Data: <a href=\"report_" + html(f.id) + ".csv\">report_" + html(f.id) +
                 ".csv</a></figcaption></figure>\n";
        }
        if (in_grid) o += "</div>";
        o += "</section>\n";
    }
    return o + "</body></html>\n";
}

void write_file(const std::string& path, const std::string& text)
{
    std::string why;
    if (!write_replacing(path, text, why)) fail_file(path, why);
}

bool is_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// ---- the files of the report, and those of the report before ----
//
// report_files.txt lists each file the last report wrote with a checksum of
// its content. The report replaces a file only when the list names it and
// the file still holds what the report put there; anything else of the same
// name belongs to someone else and stops the report before it writes.

const char* const own_list_name = "report_files.txt";
const std::string_view own_list_head =
    "# Written by tamvoro report: the files it wrote in this folder, each with the checksums of what it put there. "
    "It replaces or removes these files only.";

// 64-bit FNV-1a: enough to tell an edited file from the one written.
std::uint64_t checksum(std::string_view s)
{
    std::uint64_t h = 14695981039346656037ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex16(std::uint64_t v)
{
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

struct OwnFile {
    std::string name;
    std::vector<std::uint64_t> sums; // what it may hold: more than one while a report is being replaced
};

// A name the report writes: report.html or report_<id>.csv, in DIR itself.
bool report_file_name(std::string_view n)
{
    if (n == "report.html") return true;
    return n.size() > 11 && starts_with(n, "report_") && n.substr(n.size() - 4) == ".csv" &&
           n.find('/') == std::string_view::npos && n.find('\\') == std::string_view::npos;
}

// The earlier report's list; none when there is no list. A file of that
// name that is not such a list is refused.
std::vector<OwnFile> read_own_list(const fs::path& p)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) return {};
    const std::string path = p.string();
    std::string text, why;
    if (!fs::is_regular_file(st) || !read_whole(path, text, why) || !starts_with(text, own_list_head))
        fail_file(path, "is not the list of files that tamvoro report writes: move it away and report again");
    std::vector<OwnFile> files;
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        const std::string_view line(text.data() + b, e - b);
        b = e + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto w = words(line);
        if (w.empty() || !report_file_name(w[0])) continue; // never a file the report would not write
        OwnFile f{std::string(w[0]), {}};
        for (std::size_t i = 1; i < w.size(); ++i) {
            std::uint64_t v = 0;
            const auto [end, err] = std::from_chars(w[i].data(), w[i].data() + w[i].size(), v, 16);
            if (err == std::errc() && end == w[i].data() + w[i].size()) f.sums.push_back(v);
        }
        files.push_back(std::move(f));
    }
    return files;
}

void write_own_list(const fs::path& p, const std::vector<OwnFile>& files)
{
    std::string text = std::string(own_list_head) + "\n";
    for (const OwnFile& f : files) {
        text += f.name;
        for (std::uint64_t v : f.sums) text += " " + hex16(v);
        text += "\n";
    }
    write_file(p.string(), text);
}

// What `name` in dir holds now: nothing (false), or the checksum of a file
// the earlier report wrote and that is unchanged since. Anything else is
// refused, when `refuse`; otherwise it is left alone (false).
bool earlier_own(const fs::path& dir, const std::string& name, const std::vector<OwnFile>& earlier, bool refuse,
                 std::uint64_t& sum)
{
    const fs::path p = dir / name;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) return false;
    const OwnFile* listed = nullptr;
    for (const OwnFile& f : earlier)
        if (f.name == name) listed = &f;
    auto no = [&](const std::string& why) {
        if (refuse) fail_file(p.string(), why + ": move it away and report again");
        return false;
    };
    if (!fs::is_regular_file(st)) return no("is in the way of the report and is not a file tamvoro report wrote");
    if (listed == nullptr)
        return no("holds a file that tamvoro report did not write (" + std::string(own_list_name) +
                  " does not list it)");
    std::string text, why;
    if (!read_whole(p.string(), text, why)) fail_file(p.string(), why);
    sum = checksum(text);
    if (std::find(listed->sums.begin(), listed->sums.end(), sum) == listed->sums.end())
        return no("has changed since tamvoro report wrote it");
    return true;
}

// Writes the files, replacing only the earlier report's own, and removes
// those of the earlier report that this one no longer writes. Every file in
// the way is refused before anything is written; the list is written first
// with both the old and the new content's checksums, so that a report cut
// short still knows its files.
void write_own_files(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files)
{
    const fs::path list_path = dir / own_list_name;
    const std::vector<OwnFile> earlier = read_own_list(list_path);
    std::vector<OwnFile> during, after;
    for (const auto& [name, text] : files) {
        OwnFile f{name, {checksum(text)}};
        after.push_back(f);
        std::uint64_t old = 0;
        if (earlier_own(dir, name, earlier, true, old) && old != f.sums[0]) f.sums.push_back(old);
        during.push_back(std::move(f));
    }
    std::vector<std::string> stale;
    for (const OwnFile& e : earlier) {
        if (std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.first == e.name; })) continue;
        std::uint64_t old = 0;
        if (!earlier_own(dir, e.name, earlier, false, old)) continue; // gone, or no longer the report's
        stale.push_back(e.name);
        during.push_back({e.name, {old}});
    }
    write_own_list(list_path, during);
    for (const auto& [name, text] : files) write_file((dir / name).string(), text);
    for (const std::string& name : stale) {
        std::error_code ec;
        if (!fs::remove(dir / name, ec) && ec) fail_file((dir / name).string(), "cannot remove it: " + ec.message());
    }
    write_own_list(list_path, after);
}

} // namespace

std::string write_report(const ReportOptions& o)
{
    const fs::path dir = o.dir.empty() ? fs::path(".") : fs::path(o.dir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) fail_file(dir.string(), "is not a directory");
    std::vector<Section> sections;
    std::string intro;
    const fs::path logs[] = {dir / "output" / "log_tamvoro.txt", dir / "log_tamvoro.txt"};
    auto has_reduction = [&](const fs::path& d) { return is_file(d / "coefficients.csv") || is_file(d / "decisions.csv"); };
    bool workflow = false;
    auto add_reduction = [&](const fs::path& d, const std::string& prefix, const std::string& heading) {
        reduction_section(read_reduction_folder(d.string()), prefix, heading, sections);
        workflow = true;
    };
    auto add_validation = [&](const fs::path& d, const std::string& prefix, const std::string& heading) {
        validation_section(read_validation_folder(d.string()), prefix, heading, sections);
        workflow = true;
    };
    // A tune folder: its curve, and the chosen mechanism's reduction and
    // validation when the tune found one.
    auto add_tune = [&](const fs::path& d) {
        const RunFacts facts = run_facts((d / "run.json").string());
        const double limit = o.limit ? *o.limit : facts.error_limit > 0 ? facts.error_limit : 0.05;
        tune_section(read_tune_csv((d / "tune.csv").string()), limit, (d / "tune.csv").string(), sections);
        if (is_file(d / "stage.csv"))
            sections.back().figures.push_back(stage_figure(read_stage_csv((d / "stage.csv").string()), limit));
        workflow = true;
        if (has_reduction(d)) add_reduction(d, "tune_reduce_", "Reduction at the chosen tolerance");
        if (is_file(d / "validate" / "validation.csv"))
            add_validation(d / "validate", "tune_validate_", "Validation at the chosen tolerance");
    };
    // DIR is one command's folder, or the output folder that holds them.
    if (is_file(dir / "tune.csv")) {
        add_tune(dir);
    } else if (is_file(dir / "validation.csv")) {
        add_validation(dir, "validate_", "Validation: detailed against skeletal");
    } else if (has_reduction(dir)) {
        add_reduction(dir, "reduce_", "Reduction");
    } else {
        if (has_reduction(dir / "reduce")) add_reduction(dir / "reduce", "reduce_", "Reduction");
        if (is_file(dir / "validate" / "validation.csv"))
            add_validation(dir / "validate", "validate_", "Validation: detailed against skeletal");
        if (is_file(dir / "tune" / "tune.csv")) add_tune(dir / "tune");
    }
    if (!workflow) {
        for (const fs::path& l : logs)
            if (is_file(l)) {
                reduction_section(read_batch_log(l.string()), "", "Reduction", sections);
                break;
            }
    }
    if (sections.empty())
        fail_file(dir.string(), "nothing to report on: found none of output/log_tamvoro.txt, log_tamvoro.txt, "
                                "tune.csv, validation.csv, coefficients.csv, decisions.csv, nor reduce/, "
                                "validate/ or tune/ holding them");
    intro = "<p>Made by <code>tamvoro report</code> from <code>" + html(fs::weakly_canonical(dir, ec).string()) +
            "</code>. " +
            (workflow ? "A workflow's results." : "A batch run's log.") +
            " Every figure's data is in the CSV file named under it, beside this page.</p>";
    // A figure drawn twice (a target or a validated species and case listed
    // twice) is shown once.
    std::set<std::string> ids;
    for (Section& s : sections)
        std::erase_if(s.figures, [&](const Figure& f) { return !ids.insert(f.id).second; });
    std::vector<std::pair<std::string, std::string>> files;
    for (const Section& s : sections)
        for (const Figure& f : s.figures) files.emplace_back("report_" + f.id + ".csv", f.csv);
    files.emplace_back("report.html", page("Reduction report", intro, sections));
    write_own_files(dir, files);
    return (dir / "report.html").string();
}

int report_command(const ReportOptions& o)
{
    const std::string path = write_report(o);
    std::printf("%s\n", path.c_str());
    return 0;
}

} // namespace tv::report
