/*
 * Turns a project file into runs and their reports: it loads the project with its mechanism,
 * builds the solver's input for each case, has the cases simulated, and renders the results as CSV
 * text, run records and messages on standard error. Loading has to succeed first, because the
 * chemistry that each run reads is built as its last step. Values in a case's own units become
 * molecule cm-3 in case_setup, and the concentration table divides by the same conversion to get
 * back. The loaded project is read-only while cases run, so threads can share it.
 */
#include "simulation/simulation.hpp"

#include <algorithm>
#include <mutex>
#include <unistd.h>

#include "kinetics/check_kpp.hpp"
#include "kpp/kpp_reader.hpp"
#include "kpp/read_mechanism.hpp"
#include "project/ensemble.hpp"
#include "util/clock_time.hpp"
#include "util/number_format.hpp"
#include "util/thread_count.hpp"
#include "simulation/distributed.hpp"

namespace tv::workflow {

namespace {

// Drops what another mechanism does not declare, and says so once.
void drop_undeclared(project::Project& p, const kpp::KppMechanism& m, Diagnostics& ds)
{
    // The dropped names in the order they are first met; a species missing from several lists or
    // cases is still named once in the warning.
    std::vector<std::string> dropped;
    auto keep_declared = [&](auto& list) {
        // The test also records the name, since the entry is gone once erase_if returns.
        std::erase_if(list, [&](const auto& v) {
            if (m.find_species(v.name) >= 0) return false;
            if (std::find(dropped.begin(), dropped.end(), v.name) == dropped.end()) dropped.push_back(v.name);
            return true;
        });
    };
    for (auto& c : p.cases) {
        keep_declared(c.initial);
        keep_declared(c.constant);
        for (auto* list : {&c.emissions, &c.deposition, &c.background}) keep_declared(*list);
        keep_declared(c.emission_factors);
        keep_declared(c.constrained);
    }
    keep_declared(p.ro2_list);
    keep_declared(p.reduction.targets);
    keep_declared(p.reduction.keep);
    keep_declared(p.validation.species);
    if (dropped.empty()) return;
    std::string names;
    for (const auto& n : dropped) names += (names.empty() ? "" : " ") + n;
    ds.push_back({Severity::warning, p.path, 0, 0,
                  "the mechanism does not declare " + names + ": their values and settings are left out"});
}

} // namespace

// On false lp is left partly filled, with its chemistry not built, and must not be simulated. ds
// may hold warnings even on true.
bool load_project(const std::string& path, const std::vector<std::string>& mechanism, LoadedProject& lp,
                  Diagnostics& ds)
{
    lp.path_given = path;
    lp.mechanism_given = mechanism;
    lp.project = project::read_project(path, ds);
    // The mechanism's paths and the definitions used below come from the project just read, so an
    // error in it ends the load here.
    if (has_error(ds)) return false;
    lp.other_mechanism = !mechanism.empty();
    // Files given by the caller replace the project's own list whole; the two are not merged.
    kpp::KppReadResult rr = kpp::read_mechanism_files(lp.other_mechanism ? mechanism : lp.project.mechanism);
    lp.mechanism = std::move(rr.mechanism);
    ds.insert(ds.end(), rr.diagnostics.begin(), rr.diagnostics.end());
    std::vector<kin::DefinitionText> defs;
    for (const auto& d : lp.project.definitions) defs.push_back(kin::load_definitions(d));
    lp.rates = kin::compile_rates(lp.mechanism, defs, ds);
    // This has to come before the check against the mechanism, so that the check sees the trimmed
    // lists. With the project's own mechanism nothing is dropped, and an undeclared name stays in
    // for the check to judge.
    if (lp.other_mechanism) drop_undeclared(lp.project, lp.mechanism, ds);
    // Checked only when mechanism and rates came through without errors; the test after it catches
    // both those earlier errors and the ones this check adds.
    if (!has_error(ds)) project::check_against_mechanism(lp.project, lp.mechanism, lp.rates, ds);
    if (has_error(ds)) return false;
    lp.chemistry = box::build_chemistry(lp.mechanism);
    return true;
}

void check_loaded(const LoadedProject& lp, Diagnostics& ds)
{
    kin::check_equations(lp.mechanism, ds);
    // The rate vector and the workspace are shared by the cases, one after the other, so the
    // values must be checked before the next case's rates replace them.
    std::vector<double> k(lp.rates.reactions(), 0.0);
    kin::RateWorkspace w(lp.rates);
    for (const project::CaseSpec& c : lp.project.cases) {
        const box::CaseSetup s = case_setup(lp, c);
        // The rates are taken at one moment, the case's start, with the RO2 sum of its initial
        // values. A rate that goes out of range later in the day does not show here.
        kin::rate_constants(lp.rates, s.conditions, s.start, kin::ro2_sum(lp.rates, s.initial), w, k);
        const std::string when = " at the start of case `" + c.name + "` (t = " + shortest(c.start) + " s)";
        kin::check_rate_values(lp.mechanism, k, when, ds);
    }
}

void keep_training_members(LoadedProject& lp)
{
    project::keep_training_cases(lp.project);
    lp.training_only = true;
}

bool load_reporting(const std::string& path, const std::vector<std::string>& mechanism, LoadedProject& lp)
{
    Diagnostics ds;
    const bool ok = load_project(path, mechanism, lp, ds);
    // Printed on success too: a warning, such as that for undeclared species, does not make the
    // load fail.
    print_diagnostics(stderr, ds);
    return ok;
}

RunRecord run_record(const std::vector<std::string>& command_line, const std::string& project, const LoadedProject& lp)
{
    RunRecord r;
    r.command_line = command_line;
    r.project = project;
    r.mechanism = lp.mechanism.files;
    r.definitions = lp.project.definitions;
    r.ensemble_ranges = lp.project.ensemble_ranges;
    return r;
}

CaseOutcome outcome_of(const std::string& case_name, const box::CaseResult& r)
{
    // Takes the figures and the message but not the outputs, so a run's record does not grow with
    // the length of its cases.
    CaseOutcome o;
    o.name = case_name;
    o.failed = r.failed;
    o.fail_time = r.fail_time;
    o.message = r.message;
    o.steps = r.stats.steps;
    o.rhs = r.stats.rhs;
    o.jacobians = r.stats.jacobians;
    o.factorizations = r.stats.factorizations;
    o.seconds = r.stats.seconds_total;
    for (const box::Retry& x : r.retries)
        o.retries.push_back({x.from, x.to, x.failed_at, x.why, x.rtol, x.atol, x.recovered});
    return o;
}

namespace {

// A default as the hint names it: the shortest text, its exponent without
// the padding zero ("2e-5").
std::string default_text(double v)
{
    std::string s = shortest(v);
    // For "2e-05" the match is at 1 and the character at 3 goes, giving "2e-5"; "1e-10" has no
    // "e-0" and stays as it is.
    if (const auto e = s.find("e-0"); e != std::string::npos) s.erase(e + 2, 1);
    return s;
}

// What usually makes the integrator fail where it did.
std::string failure_hint(box::FailPlace place)
{
    // There is no default label, so compilers can warn when a new place lacks its hint; the return
    // after the switch serves values outside the enumeration.
    switch (place) {
    case box::FailPlace::none: return "";
    case box::FailPlace::start:
        return "at the start this usually means an implausible input: see what `tamvoro check` says of the "
               "temperature, pressure, humidity and initial values";
    case box::FailPlace::after_photolysis_switch:
        return "just after sunrise or sunset, where photolysis switches, this usually means a photolysis rate far "
               "out of range: see j_values and j_factor";
    case box::FailPlace::after_midnight:
        return "just after midnight, where the integrator restarts, this usually means a state far out of range: "
               "see the initial values and [solver] atol";
    case box::FailPlace::during:
        // The defaults are read from a fresh Settings, so the hint follows them when they change.
        return "mid-run this usually means a concentration running away (a reaction that makes more of a species "
               "than it uses) or tolerances that do not suit the concentrations: [solver] atol is in molecule cm-3 "
               "(default " +
               default_text(solver::Settings{}.atol) + "), rtol relative (default " +
               default_text(solver::Settings{}.rtol) + ")";
    }
    return "";
}

} // namespace

void report_failure(const std::string& case_name, const box::CaseResult& r, const std::string& whose)
{
    // Without a place there is no hint to give, and the step size is left out as well.
    if (r.fail_place == box::FailPlace::none) {
        std::fprintf(stderr, "tamvoro: %scase %s failed at t = %s s: %s\n", whose.c_str(), case_name.c_str(),
                     shortest(r.fail_time).c_str(), r.message.c_str());
        return;
    }
    // A semicolon and the hint follow the message, so its closing full stops and blanks are taken
    // off first.
    std::string message = r.message;
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
    std::fprintf(stderr, "tamvoro: %scase %s failed at t = %s s with a step size of %s s: %s; %s\n", whose.c_str(),
                 case_name.c_str(), rounded(r.fail_time).c_str(), rounded(r.fail_step).c_str(), message.c_str(),
                 failure_hint(r.fail_place).c_str());
}

std::vector<std::string> retry_warnings(const std::string& case_name, const box::CaseResult& r,
                                        const std::string& whose)
{
    std::vector<std::string> out;
    const auto& x = r.retries;
    // Groups neighbouring retries whose bounds are exactly equal, one warning a group. Retries of
    // 0 to 60, 0 to 60 and 120 to 180 give two: from i = 0, j stops at 2 and the text says "2
    // times"; from i = 2, j stops at 3 and it says "once". Equal intervals that are not next to
    // each other would be reported apart.
    for (std::size_t i = 0; i < x.size();) {
        // The retries of one interval, the last one's tolerances.
        std::size_t j = i + 1;
        while (j < x.size() && x[j].from == x[i].from && x[j].to == x[i].to) ++j;
        const box::Retry& last = x[j - 1];
        const std::size_t n = j - i;
        // Where and why it failed come from the group's first retry, the tolerances and the
        // outcome from its last.
        out.push_back(whose + "case " + case_name + ": the integrator failed at t = " + rounded(x[i].failed_at) +
                      " s (" + x[i].why + "); the interval from " + rounded(last.from) + " s to " + rounded(last.to) +
                      " s ran again " + (n == 1 ? "once" : std::to_string(n) + " times") + ", the last at rtol " +
                      rounded(last.rtol) + " and atol " + rounded(last.atol) +
                      (last.recovered ? ", and got through: the rest of the case keeps these tolerances"
                                      : ", and failed each time"));
        i = j;
    }
    return out;
}

void report_case(const std::string& case_name, const box::CaseResult& r, const std::string& whose)
{
    // The retries are told before the failure they may have led to; a case that recovered gives
    // warnings alone.
    for (const std::string& w : retry_warnings(case_name, r, whose))
        std::fprintf(stderr, "tamvoro: warning: %s\n", w.c_str());
    if (r.failed) report_failure(case_name, r, whose);
}

namespace {

// The case's emissions, losses and observed species, per species in
// molecule cm-3 (the background converted at the start's M).
void exchange_setup(const LoadedProject& lp, const project::CaseSpec& c, box::CaseSetup& s)
{
    const kpp::KppMechanism& m = lp.mechanism;
    const std::size_t n = m.species.size();
    // An empty list leaves its vector untouched instead of filling it with zeros. Otherwise the
    // vector has one entry per mechanism species, 0 for those not named, and a name given twice
    // keeps its last value.
    auto per_species = [&](const std::vector<project::SpeciesValue>& list, double factor, std::vector<double>& out) {
        if (list.empty()) return;
        out.assign(n, 0.0);
        for (const project::SpeciesValue& v : list)
            if (const int i = m.find_species(v.name); i >= 0) out[static_cast<std::size_t>(i)] = v.value * factor;
    };
    box::Exchange& x = s.exchange;
    per_species(c.emissions, 1.0, x.emission);
    per_species(c.deposition, 1.0, x.deposition);
    // Only the background is in the case's units; emissions and deposition pass through with a
    // factor of 1.
    per_species(c.background, project::to_molecule_cm3(c.units, kin::environment_at(c.conditions, c.start).m),
                x.background);
    x.dilution = c.dilution;
    x.profile = c.emission_profile == project::EmissionProfile::daylight ? box::EmissionProfile::daylight
                : c.emission_profile == project::EmissionProfile::series ? box::EmissionProfile::series
                                                                         : box::EmissionProfile::constant;
    // Factors are carried over for the series profile alone. The vector runs parallel to the
    // species, and one without factors keeps an empty series.
    if (x.profile == box::EmissionProfile::series) {
        x.emission_factor.assign(n, {});
        for (const project::SeriesValue& v : c.emission_factors)
            if (const int i = m.find_species(v.name); i >= 0) x.emission_factor[static_cast<std::size_t>(i)] = v.series;
    }
    for (const project::SeriesValue& v : c.constrained) {
        const int i = m.find_species(v.name);
        if (i < 0) continue;
        // A mixing ratio is one at every time's M.
        const double per_m = c.units == project::Units::molecule_cm3 ? 0.0 : project::to_molecule_cm3(c.units, 1.0);
        // per_m is 0 for values already in molecule cm-3, otherwise the conversion at M = 1, still
        // to be multiplied by M. For ppb it is 1e-9, so 40 ppb at an M of 2.5e19 are 1e12 molecule
        // cm-3.
        s.constrained.push_back({i, v.series, per_m});
    }
}

} // namespace

// The index c is not checked and must lie within the project's cases.
box::CaseResult simulate_one(const LoadedProject& lp, std::size_t c)
{
    return box::simulate_case(lp.chemistry, lp.rates, case_setup(lp, lp.project.cases[c]));
}

// The initial values are laid down in layers, each overwriting the one before: zero, the
// mechanism's value for all species, its values for single species, the case's initial values, and
// last the case's constant ones. A species given 30 as initial and 40 as constant therefore starts
// at 40 and is held there. Changing the order changes which source wins.
box::CaseSetup case_setup(const LoadedProject& lp, const project::CaseSpec& c)
{
    box::CaseSetup s;
    s.name = c.name;
    s.conditions = c.conditions;
    s.start = c.start;
    s.end = c.end;
    s.output_every = c.output_every;
    s.samples = c.samples;
    s.solver = c.solver;
    const std::size_t n = lp.mechanism.species.size();
    s.initial.assign(n, 0.0);
    s.held.assign(n, 0);
    // Species the mechanism declares fixed are held whether or not the case lists them as
    // constant.
    for (std::size_t i = 0; i < n; ++i)
        if (lp.mechanism.species[i].fixed) s.held[i] = 1;
    // Temperature and pressure are constant over a case, so is M.
    const double f = project::to_molecule_cm3(c.units, kin::environment_at(c.conditions, c.start).m);
    // Passing false does not lift a hold: a fixed species named among the initial values starts at
    // the new value and stays held.
    auto set = [&](const project::SpeciesValue& v, bool held) {
        const int i = lp.mechanism.find_species(v.name);
        if (i < 0) return; // checked against the mechanism before
        s.initial[static_cast<std::size_t>(i)] = v.value * f;
        if (held) s.held[static_cast<std::size_t>(i)] = 1;
    };
    const kin::Environment env = kin::environment_at(c.conditions, c.start);
    const kpp::KppMechanism& m = lp.mechanism;
    // The names M, O2 and N2 are special only when declared fixed; a variable O2 is filled like
    // other species. The mechanism's numbers are scaled by its own cfactor, not by the case's unit
    // factor f.
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& nm = m.species[i].name;
        // #DEFFIX M, O2 and N2 are the environment's.
        if (m.species[i].fixed && (nm == "M" || nm == "O2" || nm == "N2"))
            s.initial[i] = nm == "M" ? env.m : nm == "O2" ? env.o2 : env.n2;
        else if (c.initial_from_mechanism && m.has_all_spec)
            s.initial[i] = m.all_spec * m.cfactor;
    }
    // A second pass, so that a value for one species wins over the one for all. It skips fixed M,
    // O2 and N2, which would otherwise lose the environment's values set above.
    if (c.initial_from_mechanism)
        for (const kpp::KppInitValue& v : m.initial_values)
            if (const int i = m.find_species(v.name); i >= 0 && !(m.species[static_cast<std::size_t>(i)].fixed &&
                                                                  (v.name == "M" || v.name == "O2" || v.name == "N2")))
                s.initial[static_cast<std::size_t>(i)] = v.value * m.cfactor;
    for (const auto& v : c.initial) set(v, false);
    for (const auto& v : c.constant) set(v, true);
    exchange_setup(lp, c, s);
    return s;
}

void simulate_cases(const LoadedProject& lp, int threads,
                    const std::function<void(std::size_t, box::CaseResult&&)>& done, std::size_t from,
                    const ResultParts& parts, const std::function<void(std::size_t, box::CaseResult&)>& prepare)
{
    const auto& cases = lp.project.cases;
    // Progress only for a person watching: one line per case, rewritten.
    const bool tty = ::isatty(2) == 1;
    // Cases may report from several threads at once; the lock keeps one line's print and flush
    // together.
    std::mutex progress_mutex;
    auto compute = [&](int job) {
        const project::CaseSpec& c = cases[static_cast<std::size_t>(job)];
        // Stays an empty function when standard error is no terminal, and is handed on as such.
        box::Progress progress;
        // The case's name is copied into the callback, but the mutex is held by reference, so
        // simulate_everywhere must not return while a case is still running.
        if (tty)
            progress = [&, name = c.name](double t, long steps) {
                std::lock_guard<std::mutex> lock(progress_mutex);
                // The carriage return without a newline rewrites the same line, and the trailing
                // blanks cover the end of a slightly longer one before it.
                std::fprintf(stderr, "\r%s: t = %.0f s, %ld steps   ", name.c_str(), t, steps);
                std::fflush(stderr);
            };
        return box::simulate_case(lp.chemistry, lp.rates, case_setup(lp, c), progress);
    };
    simulate_everywhere(
        lp, threads, [&](std::size_t c) { return compute(static_cast<int>(c)); }, done, from, parts, prepare);
    // Wipes the last progress line, so that what is printed next starts on an empty one.
    if (tty) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

std::string concentrations_csv(const LoadedProject& lp, const project::CaseSpec& c, const box::CaseResult& r)
{
    std::string s = "time_s";
    for (const auto& sp : lp.mechanism.species) s += "," + sp.name;
    s += "\n";
    for (const box::State& st : r.outputs) {
        // Undoes the conversion of case_setup with the M of each output: in ppb at M = 2.5e19 the
        // factor is 2.5e10, and 1e12 molecule cm-3 are written as 40.
        const double f = project::to_molecule_cm3(c.units, st.env.m);
        s += shortest(st.time);
        // The header follows the mechanism's species order, so st.c has to be in that order too.
        for (double v : st.c) {
            s += ',';
            s += shortest(v / f);
        }
        s += '\n';
    }
    return s;
}

std::string environment_csv(const LoadedProject& lp, const box::CaseResult& r)
{
    std::string s = "time_s,temperature_K,pressure_hPa,M,H2O,O2,N2,cos_zenith,RO2";
    // The photolysis columns are named in the order of j_used, and the rows write st.j as it
    // stands: both must agree in order and length.
    for (int j : lp.rates.j_used) s += "," + lp.rates.j_label(j);
    s += "\n";
    for (const box::State& st : r.outputs) {
        const kin::Environment& e = st.env;
        s += shortest(st.time);
        // This list has to keep the order of the fixed header above; nothing else ties a value to
        // its column.
        for (double v : {e.temperature, e.pressure, e.m, e.h2o, e.o2, e.n2, e.cos_zenith, st.ro2})
            s += "," + shortest(v);
        for (double v : st.j) s += "," + shortest(v);
        s += '\n';
    }
    return s;
}

std::vector<std::string> early_loss_warnings(const LoadedProject& lp, std::size_t case_index, const box::CaseResult& r)
{
    std::vector<std::string> out;
    const project::CaseSpec& c = lp.project.cases[case_index];
    if (c.samples.empty() || r.outputs.empty()) return out;
    // Taken as the earliest sample, which holds only while the samples are in ascending order.
    const double first_sample = c.samples.front();
    std::vector<std::string> names;
    for (const auto& t : lp.project.reduction.targets) names.push_back(t.name);
    // Targets come first, then the validation species not already among them, so that a species in
    // both is warned about once.
    for (const auto& v : lp.project.validation.species)
        if (std::find(names.begin(), names.end(), v.name) == names.end()) names.push_back(v.name);
    for (const std::string& name : names) {
        const int i = lp.mechanism.find_species(name);
        if (i < 0) continue;
        const std::size_t k = static_cast<std::size_t>(i);
        const double x0 = r.outputs.front().c[k];
        // Without a positive start there is no 1 % to fall below; written this way round, the test
        // skips a NaN as well.
        if (!(x0 > 0)) continue;
        for (const box::State& st : r.outputs) {
            // An output at the sample time itself no longer counts. Leaving the loop here relies
            // on the outputs being in time order.
            if (st.time >= first_sample) break;
            // From a start of 5e11 the first output below 5e9 gives the warning, and the break
            // keeps it to one per species. The time named is that output's, so the fall itself may
            // lie up to one output interval earlier.
            if (st.c[k] < 0.01 * x0) {
                out.push_back(name + " in case " + c.name + " is below 1 % of its starting value by " +
                              clock_time(st.time) + ", before the first sample at " + clock_time(first_sample) +
                              ": the datasets see little of its chemistry; sample earlier or add it to reduction.keep");
                break;
            }
        }
    }
    return out;
}

} // namespace tv::workflow
