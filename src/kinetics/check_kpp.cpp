/*
 * Checks a KPP mechanism with its rate definitions and reports what it finds. check_kpp reads the
 * files, looks over the equations, compiles the rates, and only when no error has turned up
 * evaluates the rate constants at one condition and writes the requested CSVs. The steps append to
 * one Diagnostics list, which is printed once at the end, so one run shows problems from several
 * stages. File-layer trouble goes to standard error instead and gives status 2.
 */
#include "kinetics/check_kpp.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <set>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "kinetics/rate_program.hpp"
#include "kpp/kpp_reader.hpp"
#include "kpp/read_mechanism.hpp"
#include "util/csv.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::kin {

namespace {

// Seventeen significant digits are enough for a double to be read back to the same value.
std::string g17(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// An untagged reaction is named by its position counted from 1, so index 0 becomes "reaction 1".
std::string reaction_name(const kpp::KppReaction& rx, std::size_t i)
{
    return rx.tag.empty() ? "reaction " + std::to_string(i + 1) : "reaction " + rx.tag;
}

} // namespace

// Adds warnings only, so nothing found here keeps check_kpp from evaluating the rates or changes
// its exit status.
void check_equations(const kpp::KppMechanism& m, Diagnostics& ds)
{
    auto warn = [&](const std::string& file, int line, int col, std::string msg) {
        ds.push_back(Diagnostic{Severity::warning, file, line, col, std::move(msg)});
    };
    std::unordered_map<std::string, std::size_t> tags;
    std::vector<bool> used(m.species.size(), false);
    for (std::size_t i = 0; i < m.reactions.size(); ++i) {
        const kpp::KppReaction& rx = m.reactions[i];
        // A reactant side that is empty but has reactants_written set is not reported as an
        // emission.
        if (rx.reactants.empty() && !rx.reactants_written)
            warn(rx.file, rx.line, rx.column, reaction_name(rx, i) + " has no reactant (an emission)");
        if (rx.empty_products)
            warn(rx.file, rx.line, rx.column,
                 reaction_name(rx, i) +
                     " has an empty product side, which KPP 3.5 refuses; write `= PROD :` (KPP's dummy product), "
                     "as the skeletal file does");
        if (!rx.tag.empty()) {
            // emplace leaves an existing entry alone, so a third use of a tag also points to the
            // first reaction that had it.
            auto [it, fresh] = tags.emplace(rx.tag, i);
            if (!fresh) {
                const kpp::KppReaction& first = m.reactions[it->second];
                warn(rx.file, rx.line, rx.column,
                     "duplicate tag " + rx.tag + " (also at " + first.file + ":" + std::to_string(first.line) + ")");
            }
        }
        for (auto& [s, pw] : rx.reactants) used[static_cast<std::size_t>(s)] = true;
        for (auto& [s, c] : rx.products) used[static_cast<std::size_t>(s)] = true;
    }
    // Needs the finished loop above, since a species counts as used when it appears on either side
    // of any reaction. Those with from_comment set are exempt.
    for (std::size_t s = 0; s < m.species.size(); ++s)
        if (!used[s] && !m.species[s].from_comment)
            warn(m.species[s].file, m.species[s].line, 0,
                 "species " + m.species[s].name + " is declared but no equation uses it");
    // Without an RO2 sum there is nothing to compare. Listed radicals that the mechanism does not
    // have are skipped, so a subset of the MCM is not warned about each absent one.
    if (m.has_ro2) {
        std::unordered_set<std::string> in_sum(m.ro2.begin(), m.ro2.end());
        for (const std::string& r : mcm331_peroxy_radicals()) {
            int k = m.find_species(r);
            if (k >= 0 && !in_sum.count(r))
                warn(m.ro2_file, m.ro2_line, 0,
                     "peroxy radical " + r + " (MCM v3.3.1 list) is missing from the RO2 sum");
        }
    }
}

void check_rate_values(const kpp::KppMechanism& m, std::span<const double> k, const std::string& when, Diagnostics& ds)
{
    for (std::size_t i = 0; i < k.size() && i < m.reactions.size(); ++i) {
        const kpp::KppReaction& rx = m.reactions[i];
        // Tested before the sign, so negative infinity is reported once, as not finite; NaN would
        // pass the sign test because it compares false. Zero is accepted.
        if (!std::isfinite(k[i]))
            ds.push_back({Severity::error, rx.file, rx.rate_line, rx.rate_column,
                          "rate constant of " + reaction_name(rx, i) + " is not finite (" + g17(k[i]) + ")" + when});
        else if (k[i] < 0)
            ds.push_back({Severity::error, rx.file, rx.rate_line, rx.rate_column,
                          "rate constant of " + reaction_name(rx, i) + " is negative (" + g17(k[i]) + ")" + when});
    }
}

namespace {

// Fixed photolysis rates named as a project names them, resolved against
// the definitions now compiled.
Conditions conditions_with_fixed_j(const KppCheckOptions& opt, const RateProgram& prog, Diagnostics& ds)
{
    // Works on a copy, so the caller's options stay as they were. An unresolved key becomes an
    // error, and check_kpp then skips the evaluation, so an incomplete set of rates is never used.
    Conditions conditions = opt.conditions;
    for (const auto& [key, value] : opt.fixed_j) {
        const int idx = prog.find_j(key);
        // The name must be known and must also have a slot in this program; either one missing
        // gives the same error.
        if (idx < 0 || prog.slot_of_j(idx) < 0) {
            ds.push_back({Severity::error, opt.fixed_j_source, 0, 0,
                          "j_values: " + key + " is not a photolysis rate of the definitions in use"});
            continue;
        }
        conditions.fixed_j = true;
        conditions.j_values.emplace_back(idx, value);
    }
    return conditions;
}

// A CSV must not land on a file the check has read (the mechanism, a file
// it includes, the definitions), nor on the other CSV: each such clash is
// said on stderr; 2 when there is one (nothing is written then), else 0.
int output_clashes(const KppCheckOptions& opt, const kpp::KppMechanism& m)
{
    int status = 0;
    const std::pair<const char*, const std::string*> outputs[] = {{"--rates", &opt.rates_csv},
                                                                  {"--environment", &opt.environment_csv}};
    for (const auto& [option, path] : outputs) {
        // An empty path means that this CSV was not asked for.
        if (path->empty()) continue;
        // A first guess at the wording, used only if the next search over the mechanism's files
        // finds a clash; the definitions are searched only when it finds none.
        const char* what = written_over(*path, opt.mechanism) ? "the mechanism" : "a file the mechanism includes";
        const std::string* hit = written_over(*path, m.files);
        if (hit == nullptr) {
            what = "the definitions";
            hit = written_over(*path, opt.definitions);
        }
        if (hit != nullptr) {
            std::fprintf(stderr, "tamvoro: %s: %s would overwrite %s (%s); give %s another file\n", path->c_str(),
                         option, what, hit->c_str(), option);
            // The loop goes on after a clash, so problems with both options are reported in one
            // run.
            status = 2;
        }
    }
    if (!opt.rates_csv.empty() && !opt.environment_csv.empty() && same_output(opt.rates_csv, opt.environment_csv)) {
        std::fprintf(stderr, "tamvoro: %s: --rates and --environment name the same file; give each its own\n",
                     opt.environment_csv.c_str());
        status = 2;
    }
    return status;
}

// Writes text to path; false, said on stderr, when it cannot.
bool write_output(const std::string& path, const std::string& text)
{
    std::string why;
    if (write_replacing(path, text, why)) return true;
    std::fprintf(stderr, "tamvoro: %s: %s\n", path.c_str(), why.c_str());
    return false;
}

std::string rates_csv(const kpp::KppMechanism& m, const std::vector<double>& k)
{
    std::string csv = "index,tag,k\n";
    // Indexes the mechanism's reactions by the position of the rate constant, so k must not be
    // longer than m.reactions. The index column counts from 1.
    for (std::size_t i = 0; i < k.size(); ++i)
        csv += std::to_string(i + 1) + "," + csv_field(m.reactions[i].tag) + "," + g17(k[i]) + "\n";
    return csv;
}

// The environment of the evaluation, RO2 and every J, one row under its header.
std::string environment_csv(const RateProgram& prog, const RateWorkspace& w, double ro2)
{
    std::string head = "time_s,temperature_K,pressure_hPa,M,H2O,O2,N2,cos_zenith,RO2";
    std::string row = g17(w.env.time) + "," + g17(w.env.temperature) + "," + g17(w.env.pressure) + "," + g17(w.env.m) +
                      "," + g17(w.env.h2o) + "," + g17(w.env.o2) + "," + g17(w.env.n2) + "," + g17(w.env.cos_zenith) +
                      "," + g17(ro2);
    // Header and row grow in the same pass, which keeps each J value under its own label. The
    // slots hold values only once rate_constants has run on this workspace.
    for (auto& [idx, slot] : prog.j_slots) {
        head += ',';
        head += prog.j_label(idx);
        row += ',';
        row += g17(w.slots[static_cast<std::size_t>(slot)]);
    }
    return head + "\n" + row + "\n";
}

// Every rate constant at the check's condition, checked, and the CSVs asked
// for; 2 when a CSV is refused or cannot be written, else 0.
int evaluate_and_write(const KppCheckOptions& opt, const kpp::KppMechanism& m, const RateProgram& prog,
                       const Conditions& conditions, Diagnostics& ds)
{
    std::vector<double> k(prog.reactions(), 0.0);
    // The workspace outlives the evaluation because environment_csv reads the environment and the
    // J slots from it afterwards.
    RateWorkspace w(prog);
    rate_constants(prog, conditions, opt.time, opt.ro2, w, k);
    // A bad rate constant is added to ds but does not stop the CSVs, so the values can still be
    // looked at.
    check_rate_values(m, k, "", ds);
    int status = output_clashes(opt, m);
    // Kept apart from status: a clash on either path holds back both files, while a failed write
    // of the first still lets the second be tried.
    const bool refused = status != 0;
    if (!refused && !opt.rates_csv.empty() && !write_output(opt.rates_csv, rates_csv(m, k))) status = 2;
    if (!refused && !opt.environment_csv.empty() &&
        !write_output(opt.environment_csv, environment_csv(prog, w, opt.ro2)))
        status = 2;
    return status;
}

// Ends with the summary line even when there are no findings.
void print_findings(const Diagnostics& ds, std::FILE* out)
{
    for (const Diagnostic& d : ds) std::fprintf(out, "%s\n", format_diagnostic(d).c_str());
    std::fprintf(out, "%s\n", diagnostic_summary(ds).c_str());
}

} // namespace

int check_kpp(const KppCheckOptions& opt, std::FILE* out)
{
    kpp::KppReadResult rr;
    std::vector<DefinitionText> defs;
    // Nothing is printed on out when a file cannot be read, since there is no mechanism to report
    // on yet.
    try {
        rr = kpp::read_mechanism_files(opt.mechanism);
        for (const std::string& d : opt.definitions) defs.push_back(load_definitions(d));
    } catch (const FileError& e) {
        std::fprintf(stderr, "tamvoro: %s: %s\n", e.file.c_str(), e.reason.c_str());
        return 2;
    }
    const kpp::KppMechanism& m = rr.mechanism;
    // Only the diagnostics are moved out of rr; m still refers to its mechanism, so rr must stay
    // alive to the end.
    Diagnostics ds = std::move(rr.diagnostics);

    check_equations(m, ds);

    RateProgram prog = compile_rates(m, defs, ds);
    // Only a warning, because the check can go on with the value in opt.ro2.
    if (prog.uses_ro2 && !prog.has_ro2_list)
        ds.push_back(Diagnostic{Severity::warning, m.files.empty() ? "" : m.files[0], 0, 0,
                                "rates use RO2 but neither the mechanism nor the definitions give an RO2 list; a "
                                "run needs one (the project's `ro2`); checked with RO2 = " +
                                    g17(opt.ro2)});
    // Photolysis names can be resolved only against the compiled program, so this follows
    // compile_rates.
    const Conditions conditions = conditions_with_fixed_j(opt, prog, ds);
    if (!has_error(ds)) {
        // Status 2 for a CSV takes precedence over 1 for errors in the findings, which are printed
        // in both cases.
        if (const int status = evaluate_and_write(opt, m, prog, conditions, ds); status != 0) {
            print_findings(ds, out);
            return status;
        }
    }
    print_findings(ds, out);
    // Asked again because the evaluation may have added errors for rate constants that are
    // negative or not finite.
    return has_error(ds) ? 1 : 0;
}

} // namespace tv::kin
