// Reading [ensemble]: its counts, its base and its ranges, each checked by
// itself; what the members make of them is ensemble.cpp's.
#include <algorithm>
#include <array>
#include <cmath>

#include "project/ensemble_reader.hpp"
#include "project/findings.hpp"
#include "project/suggest.hpp"
#include "util/number_format.hpp"

namespace tv::project {

namespace {

// The conditions a range may vary, in the order their coordinates are
// drawn, with what a value must be.
// A bound of 1e300: no bound in practice, but the values stay finite.
struct ConditionKey {
    const char* key;
    double min, max;                // allowed values
    const char *why_low, *why_high; // what a low end below min, a high end above max breaks
};
// The order of the rows is the order of the hypercube's dimensions, so moving a row changes the
// members that a given seed draws. The limits are inclusive, so the 1e-300 of temperature is how
// zero is refused.
constexpr std::array<ConditionKey, 5> condition_keys = {{
    {"temperature", 1e-300, 1e300, "must be above 0 K", "must be at most 1e+300 K"},
    {"relative_humidity", 0, 100, "must be within 0..100 %", "must be within 0..100 %"},
    {"latitude", -90, 90, "must be within -90..90 degrees", "must be within -90..90 degrees"},
    {"day_of_year", 1, 366, "must be within 1..366", "must be within 1..366"},
    {"j_factor", 0, 1e300, "must be at least 0", "must be at most 1e+300"},
}};

// The place is that of the key, not of its value, so a finding points at the name the user wrote.
KeyPlace place_of(const std::string& path, const toml::key& k)
{
    return {path, static_cast<int>(k.source().begin.line), static_cast<int>(k.source().begin.column)};
}

// Key `key` of [ensemble] with its place in `at`, or null.
const toml::node* ensemble_key(const toml::table& t, std::string_view key, KeyPlace& at)
{
    // When the key is absent `at` keeps its old value, so it may be used only after a non-null
    // answer. That lets read_counts share one `at` among its keys.
    auto it = t.find(key);
    if (it == t.end()) return nullptr;
    at = place_of("ensemble." + std::string(key), it->first);
    return &it->second;
}

// An integer or a floating-point number (NaN and infinities too: the
// callers name those as such).
bool as_number(const toml::node& n, double& out)
{
    // Integers are taken first so that [1, 2] works as well as [1.0, 2.0]. Strings, booleans and
    // other nodes leave `out` untouched.
    if (auto* i = n.as_integer())
        out = static_cast<double>(i->get());
    else if (auto* d = n.as_floating_point())
        out = d->get();
    else
        return false;
    return true;
}

std::string written(double lo, double hi) { return "[" + shortest(lo) + ", " + shortest(hi) + "]"; }

// Every key of t not among `known`, with the closest known one.
void unknown_keys(const toml::table& t, const std::string& prefix, const std::vector<std::string_view>& known,
                  Findings& out)
{
    for (auto&& [k, v] : t) {
        const std::string_view name = k.str();
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::string msg = "unknown key";
        // With no close name the message ends at "unknown key".
        if (auto s = closest_key(name, known); !s.empty()) msg += "; did you mean `" + s + "`?";
        out.error(place_of(prefix + "." + std::string(name), k), msg);
    }
}

// { range = [low, high], scale = "linear" | "log" }: its scale into r, and
// the range's node (null with an error).
const toml::node* scaled_range(const toml::table& t, const KeyPlace& at, EnsembleRange& r, Findings& out)
{
    // An unknown key is reported but does not stop the reading, so errors in the range itself show
    // up in the same run.
    unknown_keys(t, at.path, {"range", "scale"}, out);
    if (auto* s = t.get("scale")) {
        // The string test comes first because as_string() is null for other nodes; the message
        // below makes the same distinction, quoting a string and naming the type of anything else.
        if (!s->is_string() || (s->as_string()->get() != "linear" && s->as_string()->get() != "log")) {
            out.error(at, "unknown scale " + (s->is_string() ? "`" + s->as_string()->get() + "`" : type_name(*s)) +
                              "; use \"linear\" or \"log\"");
            return nullptr;
        }
        // Without a `scale` key r.log keeps its default, false, so the range is linear.
        r.log = s->as_string()->get() == "log";
    }
    const toml::node* arr = t.get("range");
    if (arr == nullptr) out.error(at, "give the range: { range = [low, high] }");
    return arr;
}

// [low, high] or { range = [low, high], scale = "linear" | "log" }.
bool read_range(const toml::node& n, const KeyPlace& at, EnsembleRange& r, Findings& out)
{
    const toml::node* arr = &n;
    // A table is unwrapped to its `range` node and a bare array is used as it stands, so both
    // forms go through the same checks below. A null here already has its error.
    if (auto* t = n.as_table()) arr = scaled_range(*t, at, r, out);
    if (arr == nullptr) return false;
    auto* a = arr->as_array();
    double lo = 0, hi = 0;
    // The order of the tests matters: the array must exist before its size is asked, and must have
    // two elements before they are read.
    if (a == nullptr || a->size() != 2 || !as_number(*a->get(0), lo) || !as_number(*a->get(1), hi)) {
        out.error(at, "expected a range of two numbers, [low, high], or { range = [low, high], scale = \"log\" }, "
                      "found " +
                          (a == nullptr ? type_name(*arr) : "an array of " + std::to_string(a->size())));
        return false;
    }
    // Must come before the comparison of the ends: a NaN compares false with everything, so it
    // would pass `lo > hi`.
    for (const auto& [end, v] : {std::pair("low", lo), std::pair("high", hi)})
        if (!std::isfinite(v)) {
            out.error(at, std::string("the range's ") + end + " end must be a finite number, found " + written(lo, hi));
            return false;
        }
    if (lo > hi) {
        out.error(at, "the range's low end " + shortest(lo) + " is above its high end " + shortest(hi));
        return false;
    }
    // Only the low end needs the test, since the high end is known to be no lower. Zero is refused
    // because value_at takes the logarithm of both ends.
    if (r.log && !(lo > 0)) {
        out.error(at, "a log scale needs a range above 0, found [" + shortest(lo) + ", " + shortest(hi) + "]");
        return false;
    }
    // The ends are stored only once all checks have passed; r.log may already be set when the
    // range is refused, so callers drop r on false.
    r.low = lo;
    r.high = hi;
    return true;
}

// `members`, `seed`, `holdout` and `base`.
void read_counts(const toml::table& t, EnsembleSpec& e, Findings& out)
{
    KeyPlace at;
    // On any error here e.members stays 0, for which ensemble_members returns no members.
    if (const toml::node* n = ensemble_key(t, "members", at)) {
        if (auto* i = n->as_integer()) {
            if (i->get() < 1)
                out.error(at, "must be at least 1, found " + std::to_string(i->get()));
            else if (i->get() > max_ensemble_members)
                out.error(at,
                          "at most " + std::to_string(max_ensemble_members) + ", found " + std::to_string(i->get()));
            else
                e.members = static_cast<long>(i->get());
        } else {
            out.error(at, "expected an integer, found " + type_name(*n));
        }
    } else {
        out.error({"ensemble", e.line, 1}, "give `members`, the number of members (members = 50)");
    }
    // TOML integers are signed, so after the test for negative values the cast to unsigned keeps
    // the number. Without the key the seed is 0, so the draw is still repeatable.
    if (const toml::node* n = ensemble_key(t, "seed", at)) {
        auto* i = n->as_integer();
        if (i == nullptr)
            out.error(at, "expected an integer, found " + type_name(*n));
        else if (i->get() < 0)
            out.error(at, "must be at least 0, found " + std::to_string(i->get()));
        else
            e.seed = static_cast<std::uint64_t>(i->get());
    }
    // An integer is accepted as well, though 0 is the only one in range. The upper end is open: a
    // share of 1 would leave no member to train on.
    if (const toml::node* n = ensemble_key(t, "holdout", at)) {
        double v = 0;
        if (!as_number(*n, v))
            out.error(at, "expected a number, found " + type_name(*n));
        else if (!std::isfinite(v))
            out.error(at, "must be a finite number, found " + shortest(v));
        else if (!(v >= 0 && v < 1))
            out.error(at, "must be at least 0 and below 1, found " + shortest(v));
        else
            e.holdout = v;
    }
    if (const toml::node* n = ensemble_key(t, "base", at)) {
        if (auto* s = n->as_string()) {
            // Only the type is checked here. The key's place is kept with the name, so that a
            // later finding about the name can point at it.
            e.base = s->get();
            e.base_key = at;
        } else {
            out.error(at, "expected a case's name, found " + type_name(*n));
        }
    }
}

// The ranges of conditions, in the order of condition_keys.
void read_condition_ranges(const toml::table& t, EnsembleSpec& e, Findings& out)
{
    // Walks the table rather than the file, so the order in which the user wrote the ranges has no
    // effect on the draw.
    for (const ConditionKey& c : condition_keys) {
        KeyPlace at;
        const toml::node* n = ensemble_key(t, c.key, at);
        if (n == nullptr) continue;
        EnsembleRange r;
        r.key = c.key;
        r.place = at;
        if (!read_range(*n, at, r, out)) continue;
        // A low end out of bounds decides the message even if the high end is out too: a latitude
        // of [-100, 95] is reported with why_low.
        if (r.low < c.min || r.high > c.max) {
            out.error(at, std::string(r.low < c.min ? c.why_low : c.why_high) + ", found " + written(r.low, r.high));
            continue;
        }
        // A range such as [10.2, 10.8] has its first whole day at 11 and its last at 10. Let
        // through, it would give ensemble_members a count of zero days to share out.
        if (r.key == "day_of_year" && std::ceil(r.low) > std::floor(r.high)) {
            out.error(at, "the range holds no whole day, found [" + shortest(r.low) + ", " + shortest(r.high) + "]");
            continue;
        }
        e.ranges.push_back(r);
    }
}

// Scale factors of a species' initial value, then of its emission.
void read_species_ranges(const toml::table& t, EnsembleSpec& e, Findings& out)
{
    // Initial values come before emissions, and toml++ keeps a table's keys sorted, so here too
    // the dimensions do not depend on the order in the file.
    for (const char* what : {"initial", "emissions"}) {
        KeyPlace at;
        const toml::node* n = ensemble_key(t, what, at);
        if (n == nullptr) continue;
        auto* it = n->as_table();
        if (it == nullptr) {
            out.error(at, "expected a table of species and ranges of scale factors, found " + type_name(*n));
            continue;
        }
        for (auto&& [k, v] : *it) {
            EnsembleRange r;
            r.key = what;
            r.species = std::string(k.str());
            r.place = place_of(at.path + "." + r.species, k);
            if (!read_range(v, r.place, r, out)) continue;
            // Holds for linear scales too, which read_range lets start at 0 or below. The high end
            // needs no test, being no lower. A factor of 1 keeps the base's value: a log range of
            // [0.5, 2] has its middle, u = 0.5, at 1.
            if (!(r.low > 0)) {
                out.error(r.place, "a scale factor must be above 0, found " + shortest(r.low));
                continue;
            }
            e.ranges.push_back(r);
        }
    }
}

} // namespace

// Does not stop at the first error: each part reports its own findings and leaves out what it
// could not read. A spec therefore comes back in any case, and whether it is usable shows only in
// diags.
EnsembleSpec read_ensemble(const toml::table& t, int line, const std::string& file, Diagnostics& diags)
{
    Findings out{file, diags};
    EnsembleSpec e;
    e.line = line;
    std::vector<std::string_view> known = {"members", "seed", "holdout", "base", "initial", "emissions"};
    // The condition names come from the table, so a row added there is also accepted as a key.
    for (const auto& c : condition_keys) known.push_back(c.key);
    unknown_keys(t, "ensemble", known, out);
    read_counts(t, e, out);
    read_condition_ranges(t, e, out);
    read_species_ranges(t, e, out);
    return e;
}

} // namespace tv::project
