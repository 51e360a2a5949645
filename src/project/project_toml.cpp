// The project's own keys (its files, ro2, output), [reduction] and
// [validation], each read by itself.
#include "project/project_toml.hpp"

#include <filesystem>

#include "kinetics/rate_program.hpp"
#include "util/number_format.hpp"

namespace tv::project {

namespace {

namespace fs = std::filesystem;

void read_mechanism(const toml::table& root, Project& p, Findings& out)
{
    Field f = find_field(root, "", "mechanism");
    if (!f) {
        out.error(0, 0, "the project has no `mechanism`: name the KPP file (mechanism = \"mechanism.kpp\")");
        return;
    }
    std::vector<std::pair<std::string, Field>> v;
    if (!read_strings(f, v, "a file name or an array of file names", out)) return;
    if (v.empty()) out.error(f, "name at least one file");
    for (auto& [s, ef] : v) {
        if (s.empty())
            out.error(ef, "a file name must not be empty");
        else
            p.mechanism.push_back(resolve(p.dir, s));
    }
}

// An absent key selects one built-in set; names that are given stand in place of it and are not
// added to it.
void read_definitions(const toml::table& root, Project& p, Findings& out)
{
    Field f = find_field(root, "", "definitions");
    if (!f) {
        p.definitions = {kin::builtin_mcm331};
        return;
    }
    std::vector<std::pair<std::string, Field>> v;
    if (!read_strings(f, v, "a file name or an array of file names and built-in sets", out)) return;
    for (auto& [s, ef] : v) {
        // The prefix alone decides: a name such as `builtin:foo` is an error and is never looked
        // for as a file. A known set goes in unresolved, since joining it to p.dir would turn it
        // into a path.
        if (s.rfind("builtin:", 0) == 0) {
            if (kin::is_builtin_definitions(s))
                p.definitions.push_back(s);
            else
                out.error(ef, "unknown built-in definitions `" + s + "`; there are " + kin::builtin_mcm331 + " and " +
                                  kin::builtin_kpp);
        } else if (s.empty()) {
            out.error(ef, "a file name must not be empty");
        } else {
            p.definitions.push_back(resolve(p.dir, s));
        }
    }
}

void read_ro2(const toml::table& root, Project& p, Findings& out)
{
    Field f = find_field(root, "", "ro2");
    if (!f) return;
    p.ro2_line = f.line;
    p.ro2_column = f.column;
    if (auto* s = f.node->as_string()) {
        if (s->get() == "mechanism")
            p.ro2 = Ro2Source::mechanism;
        else if (s->get() == kin::builtin_mcm331)
            p.ro2 = Ro2Source::builtin_mcm331;
        else
            out.error(f, "unknown RO2 source `" + s->get() +
                             "`; use \"mechanism\", \"builtin:mcm-3.3.1\" or a list of species names");
    } else if (f.node->is_array()) {
        p.ro2 = Ro2Source::list;
        name_list(f, p.ro2_list, out);
    } else {
        wrong_type(f, "\"mechanism\", \"builtin:mcm-3.3.1\" or an array of species names", out);
    }
}

} // namespace

// Works on the text of the path alone, without looking at the disk, so the file need not exist:
// dir `runs` and p `../mech/a.kpp` give `mech/a.kpp`. An absolute p ignores dir.
std::string resolve(const std::string& dir, const std::string& p)
{
    fs::path q(p);
    if (q.is_absolute()) return q.lexically_normal().string();
    return (fs::path(dir) / q).lexically_normal().string();
}

// `runs/p.toml` gives `runs`; a bare `p.toml` has an empty parent, which becomes `.` so that the
// result is never an empty string.
std::string project_dir(const std::string& file)
{
    const fs::path d = fs::path(file).parent_path();
    return d.empty() ? std::string(".") : d.string();
}

void read_inputs(const toml::table& root, Project& p, Findings& out)
{
    read_mechanism(root, p, out);
    read_definitions(root, p, out);
    read_ro2(root, p, out);
    // The default comes first, so a wrong or empty `output` leaves the folder `output` under p.dir
    // in place.
    p.output = resolve(p.dir, "output");
    if (Field f = find_field(root, "", "output")) {
        std::string s;
        if (read_string(f, s, out)) {
            if (s.empty())
                out.error(f, "a folder name must not be empty");
            else
                p.output = resolve(p.dir, s);
        }
    }
}

ReductionSpec read_reduction(const toml::table& t, Findings& out)
{
    const std::string pre = "reduction";
    check_keys(t, pre, {"method", "targets", "tolerance", "keep"}, out);
    ReductionSpec r;
    if (Field f = find_field(t, pre, "method")) {
        std::string m;
        if (read_string(f, m, out)) {
            if (const auto method = method_of_key(m))
                r.method = *method;
            else
                out.error(f, "unknown method `" + m + "`; use one of drg, drgep, jac-drgep");
        }
    }
    // Must be read before `targets`: an array of names copies r.tolerance into each target as it
    // stands at that moment. With tolerance = 0.05, targets = ["O3", "OH"] becomes O3 at 0.05 and
    // OH at 0.05; in the other order both would get the default.
    if (Field f = find_field(t, pre, "tolerance")) {
        double v = 0;
        if (read_number(f, v, out)) {
            if (v > 0 && v < 1)
                r.tolerance = v;
            else
                out.error(f, "must be above 0 and below 1, found " + shortest(v));
        }
    }
    if (Field f = find_field(t, pre, "targets")) {
        if (f.node->is_table()) {
            r.own_tolerances = true;
            tolerance_table(f, r.targets, true, out);
        } else if (f.node->is_array()) {
            std::vector<SpeciesValue> names;
            name_list(f, names, out);
            for (auto& n : names) r.targets.push_back({n.name, r.tolerance, n.line, n.column, n.key_path});
        } else {
            wrong_type(f, "an array of species names or a table of names and tolerances", out);
        }
    }
    if (Field f = find_field(t, pre, "keep")) name_list(f, r.keep, out);
    return r;
}

ValidationTable read_validation(const toml::table& t, Findings& out)
{
    const std::string pre = "validation";
    ValidationTable v;
    check_keys(t, pre, {"species", "error_limit", "skip"}, out);
    if (Field f = find_field(t, pre, "skip")) {
        mark(v.skip, f);
        if (read_number(f, v.skip.v, out)) {
            // Written as a negation so that NaN, which fails the comparison, is refused as well.
            // Unlike the tolerance of [reduction], a refused number stays in v.skip.v, so readers
            // must look at `ok` first.
            if (!(v.skip.v >= 0))
                out.error(f, "must be 0 or more seconds, found " + shortest(v.skip.v));
            else
                v.skip.ok = true;
        }
    }
    // One number or a table, told apart by type: a table fills v.limits and leaves v.error_limit
    // unset, a number does the reverse.
    if (Field f = find_field(t, pre, "error_limit")) {
        if (f.node->is_table()) {
            v.table_given = true;
            tolerance_table(f, v.limits, false, out);
        } else {
            mark(v.error_limit, f);
            if (read_number(f, v.error_limit.v, out)) {
                if (v.error_limit.v > 0)
                    v.error_limit.ok = true;
                else
                    out.error(f, "must be above 0, found " + shortest(v.error_limit.v));
            }
        }
    }
    if (Field f = find_field(t, pre, "species")) {
        // Set even if the list turns out empty or wrong, which keeps that apart from a key that
        // was not written.
        v.species_given = true;
        name_list(f, v.names, out);
    }
    return v;
}

} // namespace tv::project
