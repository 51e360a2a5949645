#include "project/ensemble.hpp"
#include "project/ensemble_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "project/suggest.hpp"
#include "util/number_format.hpp"
#include "project/latin_hypercube.hpp"

namespace tv::project {

namespace {


// The conditions a range may vary, in the order their coordinates are
// drawn, with what a value must be.
struct ConditionKey {
    const char* key;
    double min, max; // allowed values
    const char* why;
};
constexpr std::array<ConditionKey, 5> condition_keys = {{
    {"temperature", 1e-300, 1e300, "must be above 0 K"},
    {"relative_humidity", 0, 100, "must be within 0..100 %"},
    {"latitude", -90, 90, "must be within -90..90 degrees"},
    {"day_of_year", 1, 366, "must be within 1..366"},
    {"j_factor", 0, 1e300, "must be at least 0"},
}};

struct EnsembleReader {
    const std::string& file;
    Diagnostics& diags;
    bool ok = true;

    void error(const KeyPlace& at, const std::string& msg)
    {
        diags.push_back({Severity::error, file, at.line, at.column, at.path + ": " + msg});
        ok = false;
    }

    static KeyPlace place_of(const std::string& path, const toml::key& k)
    {
        return {path, static_cast<int>(k.source().begin.line), static_cast<int>(k.source().begin.column)};
    }

    static bool as_number(const toml::node& n, double& out)
    {
        if (auto* i = n.as_integer()) out = static_cast<double>(i->get());
        else if (auto* d = n.as_floating_point()) out = d->get();
        else return false;
        return std::isfinite(out);
    }

    // [low, high] or { range = [low, high], scale = "linear" | "log" }.
    bool range(const toml::node& n, const KeyPlace& at, EnsembleRange& r)
    {
        const toml::node* arr = &n;
        if (auto* t = n.as_table()) {
            for (auto&& [k, v] : *t) {
                const std::string name(k.str());
                if (name == "range" || name == "scale") continue;
                std::string msg = "unknown key";
                if (auto s = closest_key(name, {"range", "scale"}); !s.empty()) msg += "; did you mean `" + s + "`?";
                error(place_of(at.path + "." + name, k), msg);
            }
            if (auto* s = t->get("scale")) {
                if (!s->is_string() || (s->as_string()->get() != "linear" && s->as_string()->get() != "log")) {
                    error(at, "unknown scale " + (s->is_string() ? "`" + s->as_string()->get() + "`" : type_name(*s)) +
                                  "; use \"linear\" or \"log\"");
                    return false;
                }
                r.log = s->as_string()->get() == "log";
            }
            arr = t->get("range");
            if (arr == nullptr) {
                error(at, "give the range: { range = [low, high] }");
                return false;
            }
        }
        auto* a = arr->as_array();
        double lo = 0, hi = 0;
        if (a == nullptr || a->size() != 2 || !as_number(*a->get(0), lo) || !as_number(*a->get(1), hi)) {
            error(at, "expected a range of two numbers, [low, high], or { range = [low, high], scale = \"log\" }, found " +
                          (a == nullptr ? type_name(*arr) : "an array of " + std::to_string(a->size())));
            return false;
        }
        if (lo > hi) {
            error(at, "the range's low end " + shortest(lo) + " is above its high end " + shortest(hi));
            return false;
        }
        if (r.log && !(lo > 0)) {
            error(at, "a log scale needs a range above 0, found [" + shortest(lo) + ", " + shortest(hi) + "]");
            return false;
        }
        r.low = lo;
        r.high = hi;
        return true;
    }

    EnsembleSpec read(const toml::table& t, int line)
    {
        EnsembleSpec e;
        e.line = line;
        std::vector<std::string_view> known = {"members", "seed", "holdout", "base", "initial", "emissions"};
        for (const auto& c : condition_keys) known.push_back(c.key);
        for (auto&& [k, n] : t) {
            const std::string_view name = k.str();
            if (std::find(known.begin(), known.end(), name) != known.end()) continue;
            std::string msg = "unknown key";
            if (auto s = closest_key(name, known); !s.empty()) msg += "; did you mean `" + s + "`?";
            error(place_of("ensemble." + std::string(name), k), msg);
        }
        auto field = [&](std::string_view key, KeyPlace& at) -> const toml::node* {
            auto it = t.find(key);
            if (it == t.end()) return nullptr;
            at = place_of("ensemble." + std::string(key), it->first);
            return &it->second;
        };
        KeyPlace at;
        if (const toml::node* n = field("members", at)) {
            if (auto* i = n->as_integer()) {
                if (i->get() < 1) error(at, "must be at least 1, found " + std::to_string(i->get()));
                else if (i->get() > max_ensemble_members)
                    error(at, "at most " + std::to_string(max_ensemble_members) + ", found " + std::to_string(i->get()));
                else e.members = static_cast<long>(i->get());
            } else {
                error(at, "expected an integer, found " + type_name(*n));
            }
        } else {
            error({"ensemble", line, 1}, "give `members`, the number of members (members = 50)");
        }
        if (const toml::node* n = field("seed", at)) {
            auto* i = n->as_integer();
            if (i == nullptr) error(at, "expected an integer, found " + type_name(*n));
            else if (i->get() < 0) error(at, "must be at least 0, found " + std::to_string(i->get()));
            else e.seed = static_cast<std::uint64_t>(i->get());
        }
        if (const toml::node* n = field("holdout", at)) {
            double v = 0;
            if (!as_number(*n, v)) error(at, "expected a number, found " + type_name(*n));
            else if (!(v >= 0 && v < 1)) error(at, "must be at least 0 and below 1, found " + shortest(v));
            else e.holdout = v;
        }
        if (const toml::node* n = field("base", at)) {
            if (auto* s = n->as_string()) {
                e.base = s->get();
                e.base_key = at;
            } else {
                error(at, "expected a case's name, found " + type_name(*n));
            }
        }
        for (const ConditionKey& c : condition_keys) {
            const toml::node* n = field(c.key, at);
            if (n == nullptr) continue;
            EnsembleRange r;
            r.key = c.key;
            r.place = at;
            if (!range(*n, at, r)) continue;
            if (r.low < c.min || r.high > c.max) {
                error(at, std::string(c.why) + ", found [" + shortest(r.low) + ", " + shortest(r.high) + "]");
                continue;
            }
            if (r.key == "day_of_year" && std::ceil(r.low) > std::floor(r.high)) {
                error(at, "the range holds no whole day, found [" + shortest(r.low) + ", " + shortest(r.high) + "]");
                continue;
            }
            e.ranges.push_back(r);
        }
        // Scale factors of a species' initial value, then of its emission.
        for (const char* what : {"initial", "emissions"}) {
            const toml::node* n = field(what, at);
            if (n == nullptr) continue;
            auto* it = n->as_table();
            if (it == nullptr) {
                error(at, "expected a table of species and ranges of scale factors, found " + type_name(*n));
                continue;
            }
            for (auto&& [k, v] : *it) {
                EnsembleRange r;
                r.key = what;
                r.species = std::string(k.str());
                r.place = place_of(at.path + "." + r.species, k);
                if (!range(v, r.place, r)) continue;
                if (!(r.low > 0)) {
                    error(r.place, "a scale factor must be above 0, found " + shortest(r.low));
                    continue;
                }
                e.ranges.push_back(r);
            }
        }
        return e;
    }
};

// The value at u in [0, 1) of a range.
double value_at(const EnsembleRange& r, double u)
{
    if (r.low == r.high) return r.low;
    if (r.log) return std::exp(std::log(r.low) + u * (std::log(r.high) - std::log(r.low)));
    return r.low + u * (r.high - r.low);
}

// The date of day `doy` (1 = 1 January) of `year`.
void set_day_of_year(kin::Conditions& k, int doy)
{
    using namespace std::chrono;
    const year_month_day d{sys_days{year{k.year} / January / 1} + days{doy - 1}};
    k.year = static_cast<int>(d.year());
    k.month = static_cast<int>(static_cast<unsigned>(d.month()));
    k.day = static_cast<int>(static_cast<unsigned>(d.day()));
}

} // namespace

EnsembleSpec read_ensemble(const toml::table& t, int line, const std::string& file, Diagnostics& diags)
{
    EnsembleReader r{file, diags};
    return r.read(t, line);
}

std::vector<CaseSpec> ensemble_members(const EnsembleSpec& e, const CaseSpec& base, const std::string& file,
                                       Diagnostics& diags)
{
    bool ok = true;
    for (const EnsembleRange& r : e.ranges) {
        if (r.key != "initial" && r.key != "emissions") continue;
        const std::vector<SpeciesValue>& given = r.key == "initial" ? base.initial : base.emissions;
        auto named = [&](const SpeciesValue& v) { return v.name == r.species; };
        if (std::none_of(given.begin(), given.end(), named)) {
            diags.push_back({Severity::error, file, r.place.line, r.place.column,
                             r.place.path + ": `" + r.species + "` has no " +
                                 (r.key == "initial" ? "initial value" : "emission") + " in the ensemble's base (" +
                                 (e.base.empty() ? std::string("[defaults]") : "case `" + e.base + "`") +
                                 ") to scale"});
            ok = false;
        }
    }
    if (!ok || e.members < 1) return {};
    const auto n = static_cast<std::size_t>(e.members);
    std::mt19937_64 g(e.seed);
    const std::vector<std::vector<double>> u = latin_hypercube(g, n, e.ranges.size());
    // Held out: drawn after the points, from the same generator.
    auto held = static_cast<std::size_t>(std::llround(e.holdout * static_cast<double>(n)));
    held = std::min(held, n - 1);
    const std::vector<std::size_t> order = shuffled_indices(g, n);
    std::vector<char> holdout(n, 0);
    for (std::size_t i = 0; i < held; ++i) holdout[order[i]] = 1;

    std::vector<CaseSpec> members;
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        CaseSpec c = base;
        char name[32];
        std::snprintf(name, sizeof name, "member_%04zu", i + 1);
        c.name = name;
        c.line = e.line;
        c.holdout = holdout[i] != 0;
        kin::Conditions& k = c.conditions;
        for (std::size_t d = 0; d < e.ranges.size(); ++d) {
            const EnsembleRange& r = e.ranges[d];
            const double v = value_at(r, u[i][d]);
            if (r.key == "temperature") k.temperature = v;
            else if (r.key == "relative_humidity") {
                k.relative_humidity = v;
                k.h2o.reset();
            } else if (r.key == "latitude") k.latitude = v;
            else if (r.key == "day_of_year") {
                // Whole days, each of the range's days an equal share of [0, 1).
                const double first = std::ceil(r.low), last = std::floor(r.high);
                const double day = std::min(last, first + std::floor(u[i][d] * (last - first + 1)));
                set_day_of_year(k, static_cast<int>(day));
                k.declination.reset();
                c.ensemble_values.emplace_back(r.key, day);
                continue;
            } else if (r.key == "j_factor") k.j_factor = v;
            else if (r.key == "initial" || r.key == "emissions") {
                for (SpeciesValue& s : r.key == "initial" ? c.initial : c.emissions)
                    if (s.name == r.species) s.value *= v;
            }
            c.ensemble_values.emplace_back(r.species.empty() ? r.key : r.key + "." + r.species, v);
        }
        members.push_back(std::move(c));
    }
    return members;
}

bool has_holdout(const Project& p)
{
    return std::any_of(p.cases.begin(), p.cases.end(), [](const CaseSpec& c) { return c.holdout; });
}

void keep_training_cases(Project& p)
{
    std::erase_if(p.cases, [](const CaseSpec& c) { return c.holdout; });
}

} // namespace tv::project
