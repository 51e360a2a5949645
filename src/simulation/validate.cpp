/*
 * Measures how far a skeletal run strays from the detailed one and turns the errors into text
 * tables and CSV. simulate_all can supply the results of both runs; detailed_series cuts the
 * detailed run down to the times and species compared, case_errors sets a skeletal run against
 * that cut, and series_error gives the number for one pair of series. species_by_species then
 * regroups the per-case lists so that one species' entries stand together, an order both tables
 * depend on. The tables find the worst entry by its address, so they work on pointers into the
 * caller's error list.
 */
#include "simulation/validate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "util/clock_time.hpp"
#include "util/number_format.hpp"
#include "simulation/distributed.hpp"

namespace tv::workflow {

// The two series are compared index by index, so both must start at the same output. Only the
// length they share is looked at; case_errors deals with a run that is too short.
double series_error(const std::vector<double>& detailed, const std::vector<double>& skeletal, std::size_t& worst)
{
    worst = 0;
    double peak = 0;
    for (double v : detailed) peak = std::max(peak, std::fabs(v));
    const std::size_t n = std::min(detailed.size(), skeletal.size());
    // A zero peak would make the divisor below zero as well, so this case is settled here: the
    // first nonzero skeletal value gives error 1 at its output.
    if (peak == 0) {
        for (std::size_t t = 0; t < n; ++t)
            if (skeletal[t] != 0) {
                worst = t;
                return 1.0;
            }
        return 0.0;
    }
    double e = 0;
    for (std::size_t t = 0; t < n; ++t) {
        // The floor of 1 % of the peak keeps tiny values from dominating. With a peak of 100, a
        // detailed 0.5 against a skeletal 0.8 gives 0.3 / 1 = 0.3, not 0.3 / 0.5 = 0.6. The strict
        // comparison below leaves the earliest output as the worst when several tie.
        const double d = std::fabs(skeletal[t] - detailed[t]) / std::max(std::fabs(detailed[t]), 0.01 * peak);
        // A value that is not a number is as bad as it gets.
        if (std::isnan(d) || d > e) {
            e = std::isnan(d) ? 1.0 : d;
            worst = t;
            if (std::isnan(d)) return e;
        }
    }
    return e;
}

// Copies what is needed out of r, so the result may be freed before case_errors is called.
DetailedSeries detailed_series(const LoadedProject& detailed, std::size_t case_index, const box::CaseResult& r)
{
    DetailedSeries d;
    // Counts all outputs, those before the skip included, because case_errors compares it with the
    // skeletal run's full count.
    d.outputs = r.outputs.size();
    // The outputs from the end of the spin-up that validation.skip leaves out.
    const double from = detailed.project.cases[case_index].start + detailed.project.validation.skip;
    while (d.first < d.outputs && r.outputs[d.first].time < from) ++d.first;
    for (std::size_t k = d.first; k < d.outputs; ++k) d.time.push_back(r.outputs[k].time);
    for (const auto& v : detailed.project.validation.species) {
        // The entry is added before the lookup, so a species the mechanism lacks still takes its
        // place and the index stays that of validation.species.
        std::vector<double>& x = d.species.emplace_back();
        const int id = detailed.mechanism.find_species(v.name);
        if (id < 0) continue;
        for (std::size_t k = d.first; k < d.outputs; ++k) x.push_back(r.outputs[k].c[static_cast<std::size_t>(id)]);
    }
    return d;
}

// det must come from detailed_series for the same project and case: its species are indexed by
// validation order and its first output is applied to the skeletal run too.
std::vector<SpeciesError> case_errors(const LoadedProject& detailed, std::size_t case_index, const DetailedSeries& det,
                                      const LoadedProject& skeletal, const box::CaseResult& skel)
{
    std::vector<SpeciesError> out;
    const auto& species = detailed.project.validation.species;
    for (std::size_t v = 0; v < species.size(); ++v) {
        SpeciesError& e = out.emplace_back();
        e.species = species[v].name;
        e.case_name = detailed.project.cases[case_index].name;
        e.limit = species[v].tolerance;
        // Species ids belong to one mechanism, so the skeletal id is looked up by name and not
        // taken over from the detailed one. A species missing on either side gets error 1 and
        // keeps time 0.
        const int is = skeletal.mechanism.find_species(e.species);
        if (is < 0 || detailed.mechanism.find_species(e.species) < 0) {
            e.removed = true;
            e.error = 1.0;
            continue;
        }
        std::vector<double> xs;
        // Starting at det.first lines xs up with det.species[v]: element 0 of both is the first
        // output after the skip.
        for (std::size_t k = det.first; k < skel.outputs.size(); ++k)
            xs.push_back(skel.outputs[k].c[static_cast<std::size_t>(is)]);
        std::size_t worst = 0;
        e.error = series_error(det.species[v], xs, worst);
        // A skeletal run that stopped early misses the rest of the day.
        if (skel.failed || skel.outputs.size() < det.outputs) e.error = 1.0;
        // worst counts from the first compared output, as det.time does. The check covers an empty
        // series, where worst is 0 and there is no time to read.
        e.time = worst < det.time.size() ? det.time[worst] : 0;
    }
    return out;
}

// Turns case-major lists into species-major order: two cases with species A and B give A1, A2, B1,
// B2. Each inner list needs as many entries as the first, which holds for the output of
// case_errors.
std::vector<SpeciesError> species_by_species(const std::vector<std::vector<SpeciesError>>& per_case)
{
    std::vector<SpeciesError> out;
    const std::size_t n = per_case.empty() ? 0 : per_case.front().size();
    for (std::size_t v = 0; v < n; ++v)
        for (const auto& c : per_case) out.push_back(c[v]);
    return out;
}

// det and skel are indexed by the detailed project's case number and need an entry for each of its
// cases.
std::vector<SpeciesError> validation_errors(const LoadedProject& detailed, const std::vector<box::CaseResult>& det,
                                            const LoadedProject& skeletal, const std::vector<box::CaseResult>& skel)
{
    std::vector<std::vector<SpeciesError>> per_case;
    for (std::size_t c = 0; c < detailed.project.cases.size(); ++c)
        per_case.push_back(case_errors(detailed, c, detailed_series(detailed, c, det[c]), skeletal, skel[c]));
    return species_by_species(per_case);
}

namespace {

// Fills up to n bytes and does not cut a longer string, so callers choose the width with room for
// a gap.
std::string pad(std::string s, std::size_t n)
{
    if (s.size() < n) s.append(n - s.size(), ' ');
    return s;
}

// Returns a pointer into errors, null when the list is empty; the first entry wins a tie.
const SpeciesError* worst_of(const std::vector<SpeciesError>& errors)
{
    const SpeciesError* worst = nullptr;
    for (const auto& e : errors)
        if (!worst || e.error > worst->error) worst = &e;
    return worst;
}

// One error as a cell of the table: "6.11 % at 06:10 FAIL *".
std::string error_cell(const SpeciesError& f, const SpeciesError* worst)
{
    std::string cell = f.removed ? "removed (100 %)" : percent_beside(f.error, f.limit) + " at " + clock_time(f.time);
    if (!f.pass()) cell += " FAIL";
    // Compares addresses, not values, so just one entry gets the star even when others have the
    // same error. f must therefore be the element of the list worst_of searched, not a copy.
    if (&f == worst) cell += " *";
    return cell;
}

// The lines under either table: the worst error named, how many fail, and
// the skipped spin-up.
std::string table_footer(const std::vector<SpeciesError>& errors, const SpeciesError* worst, double skip)
{
    std::string t;
    if (worst) {
        t += "worst (*): " + worst->species + " in " + worst->case_name + ", " +
             (worst->removed ? std::string("removed from the skeletal mechanism")
                             : percent_beside(worst->error, worst->limit) + " at " + clock_time(worst->time));
        int fails = 0;
        for (const auto& e : errors) fails += e.pass() ? 0 : 1;
        t += fails == 0
                 ? "; every error within its limit\n"
                 : "; " + std::to_string(fails) + " of " + std::to_string(errors.size()) + " above their limit\n";
    }
    if (skip > 0)
        t += "errors from " + duration_hm(skip) + " after each case's start on (validation.skip = " + shortest(skip) +
             " s)\n";
    return t;
}

} // namespace

std::string validation_table(const std::vector<SpeciesError>& errors, const std::vector<std::string>& case_names,
                             double skip)
{
    const SpeciesError* worst = worst_of(errors);
    // 7 is the length of the heading "species"; the two blanks added at each use separate the
    // columns.
    std::size_t w = 7;
    for (const auto& e : errors) w = std::max(w, e.species.size());
    const std::size_t cw = 30;
    std::string t = pad("species", w + 2);
    for (const auto& c : case_names) t += pad(c, cw);
    t += "limit\n";
    // Each (species, case)'s error, found without a pass over all of them
    // per cell.
    std::map<std::pair<std::string, std::string>, std::vector<const SpeciesError*>> cell_of;
    for (const auto& e : errors) cell_of[{e.species, e.case_name}].push_back(&e);
    std::string species;
    for (const auto& e : errors) {
        // Starts a row only where the name changes, which gives one row per species because equal
        // names stand next to each other.
        if (e.species == species) continue;
        species = e.species;
        std::string row = pad(e.species, w + 2);
        double limit = 0;
        for (const auto& c : case_names)
            for (const SpeciesError* fp : cell_of[{species, c}]) {
                // case_errors gives a species the same tolerance in each case, so whichever cell
                // is read last serves for the whole row.
                limit = fp->limit;
                row += pad(error_cell(*fp, worst), cw);
            }
        t += row + percent_limit(limit) + "\n";
    }
    return t + table_footer(errors, worst, skip);
}

std::string member_table(const std::vector<SpeciesError>& errors, const std::vector<std::string>& member_names,
                         double skip, std::size_t shown)
{
    const SpeciesError* worst = worst_of(errors);
    // The species in their order (errors come species by species) and each
    // member's errors in that order.
    std::vector<std::string> species;
    // Runs parallel to species: limits[v] belongs to species[v].
    std::vector<double> limits;
    std::map<std::string, std::vector<const SpeciesError*>> of_member;
    for (const auto& e : errors) {
        if (species.empty() || species.back() != e.species) {
            species.push_back(e.species);
            limits.push_back(e.limit);
        }
        of_member[e.case_name].push_back(&e);
    }
    // Rows are indices into member_names, so they can be sorted and cut without touching the
    // caller's names.
    std::vector<std::size_t> rows(member_names.size());
    for (std::size_t m = 0; m < rows.size(); ++m) rows[m] = m;
    if (rows.size() > shown) {
        // The worst members first, ties in member order.
        std::vector<double> member_worst(rows.size(), 0);
        for (std::size_t m = 0; m < rows.size(); ++m)
            for (const SpeciesError* e : of_member[member_names[m]])
                member_worst[m] = std::max(member_worst[m], e->error);
        // The sort happens only when rows must be dropped; a list that fits keeps the member
        // order. The stable sort is what keeps ties in that order.
        std::stable_sort(rows.begin(), rows.end(),
                         [&](std::size_t a, std::size_t b) { return member_worst[a] > member_worst[b]; });
        rows.resize(shown);
    }
    // Columns as wide as their widest cell: a member row holds a cell per
    // validation species, not per member.
    std::size_t w = 6;
    for (std::size_t m : rows) w = std::max(w, member_names[m].size());
    // Widths come from the heading, the limit and the cells of the rows kept, so a dropped member
    // does not widen a column.
    std::vector<std::size_t> cw(species.size());
    for (std::size_t v = 0; v < species.size(); ++v)
        cw[v] = std::max(species[v].size(), percent_limit(limits[v]).size());
    for (std::size_t m : rows)
        for (const SpeciesError* e : of_member[member_names[m]]) {
            const std::size_t v =
                static_cast<std::size_t>(std::find(species.begin(), species.end(), e->species) - species.begin());
            cw[v] = std::max(cw[v], error_cell(*e, worst).size());
        }
    auto line = [&](std::string first, const std::vector<std::string>& cells) {
        std::string s = pad(std::move(first), w + 2);
        // The last cell gets no padding, and blanks left by empty cells are stripped below, so
        // lines have no trailing blanks.
        for (std::size_t v = 0; v < cells.size(); ++v) s += v + 1 < cells.size() ? pad(cells[v], cw[v] + 2) : cells[v];
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s + "\n";
    };
    std::string t = line("member", species);
    std::vector<std::string> lim;
    for (double l : limits) lim.push_back(percent_limit(l));
    t += line("limit", lim);
    for (std::size_t m : rows) {
        // Cells are placed by species name, so a member without an error for some species leaves
        // that column blank and the others stay in place.
        std::vector<std::string> cells(species.size());
        for (const SpeciesError* e : of_member[member_names[m]]) {
            const std::size_t v =
                static_cast<std::size_t>(std::find(species.begin(), species.end(), e->species) - species.begin());
            cells[v] = error_cell(*e, worst);
        }
        t += line(member_names[m], cells);
    }
    // After the cut rows.size() equals shown: 12 members with shown at 10 print "10 of 12 members
    // shown".
    if (rows.size() < member_names.size())
        t += std::to_string(rows.size()) + " of " + std::to_string(member_names.size()) +
             " members shown (the largest errors first); the others are in members.csv\n";
    return t + table_footer(errors, worst, skip);
}

// Errors are written as fractions, not percent: an error of 6 % appears as 0.06.
std::string validation_csv(const std::vector<SpeciesError>& errors)
{
    std::string s = "species,case,error,time_s,pass\n";
    for (const auto& e : errors)
        s += e.species + "," + e.case_name + "," + shortest(e.error) + "," + shortest(e.time) + "," +
             (e.pass() ? "1" : "0") + "\n";
    return s;
}

std::vector<box::CaseResult> simulate_all(const LoadedProject& lp, int threads)
{
    // Sized before the run so that each result can be moved straight into the slot of its case
    // number.
    std::vector<box::CaseResult> out(lp.project.cases.size());
    simulate_everywhere(
        lp, threads, [&](std::size_t c) { return simulate_one(lp, c); },
        [&](std::size_t c, box::CaseResult&& r) { out[c] = std::move(r); });
    return out;
}

} // namespace tv::workflow
