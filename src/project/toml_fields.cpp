/*
 * Turns the nodes of a parsed TOML table into fields that carry their path and position, and reads
 * them as numbers, strings, times or lists. A field comes from find_field, entry_field or element
 * and then goes to a reader. The readers do not stop at bad input: they record a finding at the
 * field's position and return false, and the list readers go on to the next entry so that one pass
 * reports several mistakes. They dereference the node, so an empty field has to be sorted out
 * before the call.
 */
#include "project/toml_fields.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "project/suggest.hpp"
#include "util/number_format.hpp"

namespace tv::project {

std::string type_name(const toml::node& n)
{
    switch (n.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a local date";
    case toml::node_type::time: return "a local time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    default: return "nothing";
    }
}

int line_of(const toml::source_region& r) { return static_cast<int>(r.begin.line); }
int col_of(const toml::source_region& r) { return static_cast<int>(r.begin.column); }

std::string join(const std::string& prefix, std::string_view key)
{
    return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
}

// The pointers refer into t, so the result may be used only while the table lives and is not
// changed.
std::vector<std::pair<const toml::key*, const toml::node*>> entries(const toml::table& t)
{
    std::vector<std::pair<const toml::key*, const toml::node*>> v;
    for (auto&& [k, n] : t) v.emplace_back(&k, &n);
    // Sorted by line, then column, so that inline tables with several keys on one line also keep
    // their written order.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        const auto& x = a.first->source().begin;
        const auto& y = b.first->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return v;
}

// Puts the dot in without a test, unlike join, so f needs a path of its own.
Field entry_field(const Field& f, const toml::key& k, const toml::node* n)
{
    Field e;
    e.node = n;
    e.path = f.path + "." + std::string(k.str());
    e.line = line_of(k.source());
    e.column = col_of(k.source());
    return e;
}

// A missing key is no finding here: the returned field has a null node and tests false, which
// leaves it to the caller whether the key is required.
Field find_field(const toml::table& t, const std::string& prefix, std::string_view key)
{
    Field f;
    auto it = t.find(key);
    if (it == t.end()) return f;
    f.node = &it->second;
    f.path = join(prefix, key);
    f.line = line_of(it->first.source());
    f.column = col_of(it->first.source());
    return f;
}

// The element keeps the path of the whole array, without an index; its line and column tell it
// from its neighbours.
Field element(const Field& arr, const toml::node& e)
{
    Field f;
    f.node = &e;
    f.path = arr.path;
    // toml++ counts lines from 1, so 0 means the node has no recorded source, and the place of the
    // array's key stands in for both line and column.
    f.line = line_of(e.source()) > 0 ? line_of(e.source()) : arr.line;
    f.column = line_of(e.source()) > 0 ? col_of(e.source()) : arr.column;
    return f;
}

void check_keys(const toml::table& t, const std::string& prefix, const std::vector<std::string_view>& known,
                Findings& out)
{
    // Going through the keys in written order puts the findings in that order too.
    for (auto& [k, n] : entries(t)) {
        const std::string_view name = k->str();
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::string msg = join(prefix, name) + ": unknown key";
        if (auto s = closest_key(name, known); !s.empty()) msg += "; did you mean `" + s + "`?";
        out.error(line_of(k->source()), col_of(k->source()), msg);
    }
}

void wrong_type(const Field& f, const std::string& expected, Findings& out)
{
    out.error(f, "expected " + expected + ", found " + type_name(*f.node));
}

// `out` is assigned before the finite check, so after a false return it may hold an infinity or a
// not-a-number. Use it only when the result is true.
bool read_number(const Field& f, double& out, Findings& findings)
{
    if (auto* i = f.node->as_integer())
        out = static_cast<double>(i->get());
    else if (auto* d = f.node->as_floating_point())
        out = d->get();
    else {
        wrong_type(f, "a number", findings);
        return false;
    }
    // TOML allows inf and nan as floats. Refusing them here lets the range checks of the callers
    // use plain comparisons.
    if (!std::isfinite(out)) {
        findings.error(f, "must be a finite number, found " + shortest(out));
        return false;
    }
    return true;
}

bool read_string(const Field& f, std::string& out, Findings& findings)
{
    auto* s = f.node->as_string();
    if (s == nullptr) {
        wrong_type(f, "a string", findings);
        return false;
    }
    out = s->get();
    return true;
}

// Takes two notations for the same moment: 06:30:00 and 23400 both give 23400.0. A full date-time
// is neither and ends as a wrong type.
bool read_time(const Field& f, double& out, Findings& findings)
{
    if (auto* t = f.node->as_time()) {
        const toml::time& v = t->get();
        out = v.hour * 3600.0 + v.minute * 60.0 + v.second + v.nanosecond * 1e-9;
        return true;
    }
    if (f.node->is_integer() || f.node->is_floating_point()) {
        // read_number has already reported its own failure, so nothing is added here.
        if (!read_number(f, out, findings)) return false;
        if (out < 0) {
            findings.error(f, "must be at least 0 s after midnight, found " + shortest(out));
            return false;
        }
        return true;
    }
    wrong_type(f, "a local time (06:00:00) or seconds after midnight", findings);
    return false;
}

// Appends to `out` without clearing it. A single string counts as a list of one, placed at its
// key. On a false return the strings that could be read are still in `out`; an empty array adds
// nothing and returns true.
bool read_strings(const Field& f, std::vector<std::pair<std::string, Field>>& out, const std::string& what,
                  Findings& findings)
{
    if (f.node->is_string()) {
        out.emplace_back(f.node->as_string()->get(), f);
        return true;
    }
    auto* a = f.node->as_array();
    if (a == nullptr) {
        wrong_type(f, what, findings);
        return false;
    }
    bool ok = true;
    for (const toml::node& e : *a) {
        Field ef = element(f, e);
        std::string s;
        if (!read_string(ef, s, findings))
            ok = false;
        else
            out.emplace_back(s, ef);
    }
    return ok;
}

// Good entries are appended even when others fail, so a false return can come with a partly filled
// `out`. Each value carries the position of its key for later messages.
bool species_table(const Field& f, std::vector<SpeciesValue>& out, Findings& findings)
{
    auto* t = f.node->as_table();
    if (t == nullptr) {
        wrong_type(f, "a table of species and values", findings);
        return false;
    }
    bool ok = true;
    for (auto& [k, n] : entries(*t)) {
        const Field e = entry_field(f, *k, n);
        double v = 0;
        if (!read_number(e, v, findings)) {
            ok = false;
            continue;
        }
        // Zero is allowed, and non-finite values were already refused by read_number.
        if (v < 0) {
            findings.error(e, "must be at least 0, found " + shortest(v));
            ok = false;
            continue;
        }
        out.push_back({std::string(k->str()), v, e.line, e.column, e.path});
    }
    return ok;
}

// Shares the output type of species_table, with 0.0 as the value since a list gives none. Bad
// elements are reported and left out while the rest are kept.
bool name_list(const Field& f, std::vector<SpeciesValue>& out, Findings& findings)
{
    auto* a = f.node->as_array();
    if (a == nullptr) {
        wrong_type(f, "an array of species names", findings);
        return false;
    }
    bool ok = true;
    std::set<std::string> seen;
    for (const toml::node& e : *a) {
        Field ef = element(f, e);
        std::string s;
        if (!read_string(ef, s, findings)) {
            ok = false;
            continue;
        }
        if (s.empty()) {
            findings.error(ef, "a species name must not be empty");
            ok = false;
            continue;
        }
        // The comparison is exact, so names that differ only in case count as two. The first
        // mention stays in `out` and the repeat gets the finding.
        if (!seen.insert(s).second) {
            findings.error(ef, "`" + s + "` is given twice");
            ok = false;
            continue;
        }
        out.push_back({s, 0.0, ef.line, ef.column, ef.path});
    }
    return ok;
}

// Does not check the type of f itself: the node must already be known to be a table, since
// as_table gives null for anything else.
bool tolerance_table(const Field& f, std::vector<Target>& out, bool below_one, Findings& findings)
{
    bool ok = true;
    for (auto& [k, n] : entries(*f.node->as_table())) {
        const Field e = entry_field(f, *k, n);
        double v = 0;
        if (!read_number(e, v, findings)) {
            ok = false;
            continue;
        }
        // Both bounds are exclusive: with below_one a limit of 0.5 passes while 0 and 1 are
        // refused; without it 1 and above pass too.
        if (below_one ? !(v > 0 && v < 1) : !(v > 0)) {
            findings.error(e, std::string(below_one ? "must be above 0 and below 1" : "must be above 0") + ", found " +
                                  shortest(v));
            ok = false;
            continue;
        }
        out.push_back({std::string(k->str()), v, e.line, e.column, e.path});
    }
    return ok;
}

} // namespace tv::project
