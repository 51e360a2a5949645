// One case integrated with CVODE (BDF, Newton, our sparse LU on the analytic
// sparse Jacobian). Outputs and samples come from CVODE's interpolation; the
// integrator is stopped and restarted only where the right-hand side jumps.
#include "boxmodel/box_model.hpp"
#include "boxmodel/sparse_lu.hpp"

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace tv::box {

namespace {

using Clock = std::chrono::steady_clock;

std::size_t sz(int i) { return static_cast<std::size_t>(i); }

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// What the callbacks see.
struct Integration {
    const Chemistry& ch; // held rows dropped
    const kin::RateProgram& rates;
    const CaseSetup& setup;
    SolverStats& stats;
    // The rate constants split for the case: every evaluation, the
    // right-hand sides' and those of the outputs and samples.
    kin::CaseRates case_rates;
    int h2o = -1; // held at the environment's water, or -1
    // The exchange of the variable species that have any: source
    // (emission times profile, plus dilution times background) and
    // first-order loss, with each one's diagonal entry in the Jacobian.
    std::vector<int> exchanged;
    std::vector<double> inflow, loss;
    std::vector<std::int32_t> loss_diagonal;
    std::vector<double> emitted; // scratch: emission_rates at t, every species
    std::vector<double> c, k, r;
    // The rate constants of the last right-hand side, at (k_time, k_conc):
    // the Jacobian is usually asked for at the state just evaluated.
    double k_time = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> k_conc;
    std::vector<double> jac;            // the Jacobian of the last fresh evaluation
    std::vector<std::int32_t> diagonal; // each column's diagonal entry in the values
    std::string error;                  // CVODE's last message
    // The first rate constant found negative or not finite: the reaction,
    // its value and the time (bad_reaction -1: none).
    int bad_reaction = -1;
    double bad_value = 0, bad_time = 0;
    // The reactions whose constants the split leaves varying, ascending,
    // and per reaction whether it is one of them.
    std::vector<int> varying;
    std::vector<char> varies;
    bool fixed_checked = false;

    Integration(const Chemistry& chem, const kin::RateProgram& p, const CaseSetup& s, SolverStats& st)
        : ch(chem), rates(p), setup(s), stats(st), case_rates(kin::split_case_rates(p, s.conditions, s.start)),
          c(sz(chem.nspec)), k(sz(chem.nreac)), r(sz(chem.nreac)), k_conc(sz(chem.nspec))
    {
        varying = case_rates.scaled_reaction;
        varying.insert(varying.end(), case_rates.coded_reaction.begin(), case_rates.coded_reaction.end());
        std::erase_if(varying, [&](int i) { return i < 0 || i >= chem.nreac; });
        std::sort(varying.begin(), varying.end());
        varies.assign(sz(chem.nreac), 0);
        for (int i : varying) varies[sz(i)] = 1;
        jac.assign(chem.jac_row.size(), 0.0);
        for (int j = 0; j < chem.nspec; ++j)
            for (std::int32_t x = chem.jac_col[sz(j)]; x < chem.jac_col[sz(j) + 1]; ++x)
                if (chem.jac_row[static_cast<std::size_t>(x)] == j) diagonal.push_back(x);
    }
};

// Whether k_i = v is at least `lowest` and finite; the first that is not is
// kept in `in`.
bool rate_valid(Integration& in, double t, std::size_t i, double v, double lowest)
{
    if (v >= lowest && v <= std::numeric_limits<double>::max()) return true;
    if (in.bad_reaction < 0) {
        in.bad_reaction = static_cast<int>(i);
        in.bad_value = v;
        in.bad_time = t;
    }
    return false;
}

double lowest_rate(double ro2) { return ro2 >= 0 ? 0.0 : -std::numeric_limits<double>::max(); }

// Whether every rate constant is at least 0 and finite; the first that is
// not is kept in `in`. One pass over k, each time it is evaluated: a rate
// that goes infinite at night or negative in the cold is named rather than
// left to show as the solver giving up. A negative RO2 (the solver's trial
// states may dip below zero where the radicals are scarce) makes the
// constants that follow RO2 negative without anything being wrong with the
// rates: then only finiteness is required.
bool rates_valid(Integration& in, double t, std::span<const double> k, double ro2)
{
    const double lowest = lowest_rate(ro2);
    for (std::size_t i = 0; i < k.size(); ++i)
        if (!rate_valid(in, t, i, k[i], lowest)) return false;
    return true;
}

// rates_valid for the right-hand sides' constants: those the split leaves
// fixed cannot change within the case nor follow RO2, so they are checked
// (at least 0) at the first evaluation only; after it, only the others.
bool case_rates_valid(Integration& in, double t, double ro2)
{
    const double lowest = lowest_rate(ro2);
    const double* k = in.k.data();
    if (!in.fixed_checked) {
        in.fixed_checked = true;
        for (std::size_t i = 0; i < in.k.size(); ++i)
            if (!rate_valid(in, t, i, k[i], in.varies[i] ? lowest : 0.0)) return false;
        return true;
    }
    for (const int i : in.varying)
        if (!rate_valid(in, t, sz(i), k[i], lowest)) return false;
    return true;
}

// c from y with the environment's water, and k at (t, c); false when a rate
// constant is negative or not finite.
bool concentrations_and_constants(Integration& in, double t, const double* y)
{
    std::memcpy(in.c.data(), y, sz(in.ch.nspec) * sizeof(double));
    if (in.h2o >= 0) in.c[sz(in.h2o)] = kin::environment_at(in.setup.conditions, t).h2o;
    for (const Constraint& x : in.setup.constrained) in.c[sz(x.species)] = constrained_value(x, in.setup.conditions, t);
    if (t == in.k_time && std::memcmp(in.c.data(), in.k_conc.data(), in.c.size() * sizeof(double)) == 0)
        return in.bad_reaction < 0;
    const double ro2 = kin::ro2_sum(in.rates, in.c);
    kin::case_rate_constants(in.rates, in.setup.conditions, t, ro2, in.case_rates, in.k);
    in.k_time = t;
    std::memcpy(in.k_conc.data(), in.c.data(), in.c.size() * sizeof(double));
    return case_rates_valid(in, t, ro2);
}

// "rate constant of reaction R1 (m.kpp:4) is negative (-1e-20)".
std::string bad_rate_message(const Chemistry& ch, int reaction, double value)
{
    const std::size_t i = sz(reaction);
    const std::string name =
        i < ch.reaction_names.size() ? ch.reaction_names[i] : "reaction " + std::to_string(reaction + 1);
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, value);
    const std::string v(b, r.ptr);
    return "rate constant of " + name + (std::isfinite(value) ? " is negative (" : " is not finite (") + v + ")";
}

int rhs(sunrealtype t, N_Vector y, N_Vector ydot, void* user)
{
    Integration& in = *static_cast<Integration*>(user);
    const auto t0 = Clock::now();
    // A negative return stops CVODE at once; simulate_case names the rate.
    if (!concentrations_and_constants(in, t, N_VGetArrayPointer(y))) return -1;
    reaction_rates(in.ch, in.c, in.k, in.r);
    double* dcdt = N_VGetArrayPointer(ydot);
    species_rates(in.ch, in.r, {}, {dcdt, sz(in.ch.nspec)});
    if (!in.exchanged.empty()) {
        if (!in.setup.exchange.emission.empty()) emission_rates(in.setup.exchange, in.setup.conditions, t, in.emitted);
        for (std::size_t x = 0; x < in.exchanged.size(); ++x) {
            const std::size_t i = sz(in.exchanged[x]);
            const double e = in.emitted.empty() ? 0.0 : in.emitted[i];
            dcdt[i] += e + in.inflow[x] - in.loss[x] * in.c[i];
        }
    }
    ++in.stats.rhs;
    in.stats.seconds_rates += seconds_since(t0);
    return 0;
}

// A = I - gamma J in one pass over the pattern, J recomputed only when
// CVODE asks for a fresh one (it keeps J across steps and varies gamma).
int linear_system(sunrealtype t, N_Vector y, N_Vector, SUNMatrix a, sunbooleantype jok, sunbooleantype* jcur,
                  sunrealtype gamma, void* user, N_Vector, N_Vector, N_Vector)
{
    Integration& in = *static_cast<Integration*>(user);
    if (!jok) {
        const auto t0 = Clock::now();
        if (!concentrations_and_constants(in, t, N_VGetArrayPointer(y))) return -1;
        const auto t1 = Clock::now();
        jacobian_values(in.ch, in.c, in.k, {}, in.jac);
        for (std::size_t x = 0; x < in.loss_diagonal.size(); ++x) in.jac[sz(in.loss_diagonal[x])] -= in.loss[x];
        ++in.stats.jacobians;
        in.stats.seconds_rates += std::chrono::duration<double>(t1 - t0).count();
        in.stats.seconds_jacobian += seconds_since(t1);
    }
    *jcur = jok ? SUNFALSE : SUNTRUE;
    double* v = SUNSparseMatrix_Data(a);
    const double* j = in.jac.data();
    const std::size_t nnz = in.jac.size();
    for (std::size_t x = 0; x < nnz; ++x) v[x] = -gamma * j[x];
    for (const std::int32_t d : in.diagonal) v[d] += 1.0;
    return 0;
}

void keep_error(int, const char* module, const char* function, char* msg, void* user)
{
    Integration& in = *static_cast<Integration*>(user);
    in.error = std::string(module ? module : "") + " " + (function ? function : "") + ": " + (msg ? msg : "");
}

// Our own sparse LU (sparse_lu.hpp) behind a linear solver that counts and
// times its setups (numeric factorizations) and solves. The pattern is the
// same for the whole case, restarts included, so the order and the fill are
// worked out once; a factorization is then one pass over the fill's update
// list, without pivoting or condition checks: the diagonal of I - gamma J
// dominates at the steps the integrator takes, and a zero pivot sends it
// back to a smaller step, as a singular matrix would.
struct LuSolver {
    SparseLu lu;
    int last_flag = 0;
    SolverStats* stats = nullptr;
};

LuSolver& lu_of(SUNLinearSolver s) { return *static_cast<LuSolver*>(s->content); }
SUNLinearSolver_Type lu_type(SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; }
SUNLinearSolver_ID lu_id(SUNLinearSolver) { return SUNLINEARSOLVER_CUSTOM; }
int lu_initialize(SUNLinearSolver) { return SUNLS_SUCCESS; }
int lu_setup(SUNLinearSolver s, SUNMatrix a)
{
    LuSolver& k = lu_of(s);
    const auto t0 = Clock::now();
    const bool ok = factor_sparse_lu(k.lu, {SUNSparseMatrix_Data(a), static_cast<std::size_t>(SUNSparseMatrix_NNZ(a))});
    ++k.stats->factorizations;
    k.stats->seconds_factor += seconds_since(t0);
    // A singular matrix is recoverable: CVODE retries with a smaller step.
    k.last_flag = ok ? SUNLS_SUCCESS : SUNLS_PACKAGE_FAIL_REC;
    return k.last_flag;
}
int lu_solve(SUNLinearSolver s, SUNMatrix, N_Vector x, N_Vector b, sunrealtype)
{
    LuSolver& k = lu_of(s);
    ++k.stats->solves;
    const std::size_t n = static_cast<std::size_t>(N_VGetLength_Serial(x));
    if (x != b) std::memcpy(N_VGetArrayPointer(x), N_VGetArrayPointer(b), n * sizeof(double));
    solve_sparse_lu(k.lu, {N_VGetArrayPointer(x), n});
    k.last_flag = SUNLS_SUCCESS;
    return k.last_flag;
}
sunindextype lu_last_flag(SUNLinearSolver s) { return lu_of(s).last_flag; }

// The serial vector's hottest operations compiled here: Debian's build of
// them takes about 20 instructions an element for a linear sum (callgrind,
// the isoprene scheme), a fifth of the whole integration. The same
// arithmetic in the same order, so the results are unchanged.
sunindextype length_of(N_Vector v) { return N_VGetLength_Serial(v); }
std::size_t count_of(N_Vector v) { return static_cast<std::size_t>(length_of(v)); }
void fast_linear_sum(sunrealtype a, N_Vector x, sunrealtype b, N_Vector y, N_Vector z)
{
    const double* xd = N_VGetArrayPointer(x);
    const double* yd = N_VGetArrayPointer(y);
    double* zd = N_VGetArrayPointer(z);
    const std::size_t n = count_of(x);
    for (std::size_t i = 0; i < n; ++i) zd[i] = a * xd[i] + b * yd[i];
}
void fast_const(sunrealtype c, N_Vector z)
{
    double* zd = N_VGetArrayPointer(z);
    std::fill(zd, zd + count_of(z), c);
}
void fast_scale(sunrealtype c, N_Vector x, N_Vector z)
{
    const double* xd = N_VGetArrayPointer(x);
    double* zd = N_VGetArrayPointer(z);
    const std::size_t n = count_of(x);
    for (std::size_t i = 0; i < n; ++i) zd[i] = c * xd[i];
}
void fast_abs(N_Vector x, N_Vector z)
{
    const double* xd = N_VGetArrayPointer(x);
    double* zd = N_VGetArrayPointer(z);
    const std::size_t n = count_of(x);
    for (std::size_t i = 0; i < n; ++i) zd[i] = std::abs(xd[i]);
}
void fast_inv(N_Vector x, N_Vector z)
{
    const double* xd = N_VGetArrayPointer(x);
    double* zd = N_VGetArrayPointer(z);
    const std::size_t n = count_of(x);
    for (std::size_t i = 0; i < n; ++i) zd[i] = 1.0 / xd[i];
}
void fast_add_const(N_Vector x, sunrealtype b, N_Vector z)
{
    const double* xd = N_VGetArrayPointer(x);
    double* zd = N_VGetArrayPointer(z);
    const std::size_t n = count_of(x);
    for (std::size_t i = 0; i < n; ++i) zd[i] = xd[i] + b;
}
sunrealtype fast_wrms_norm(N_Vector x, N_Vector w)
{
    const double* xd = N_VGetArrayPointer(x);
    const double* wd = N_VGetArrayPointer(w);
    const std::size_t n = count_of(x);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double p = xd[i] * wd[i];
        sum += p * p;
    }
    return std::sqrt(sum / static_cast<double>(n));
}
void use_fast_vector_ops(N_Vector v)
{
    v->ops->nvlinearsum = fast_linear_sum;
    v->ops->nvconst = fast_const;
    v->ops->nvscale = fast_scale;
    v->ops->nvabs = fast_abs;
    v->ops->nvinv = fast_inv;
    v->ops->nvaddconst = fast_add_const;
    v->ops->nvwrmsnorm = fast_wrms_norm;
}

// Every SUNDIALS object of one integration, freed together.
struct Sundials {
    SUNContext ctx = nullptr;
    N_Vector y = nullptr;
    SUNMatrix a = nullptr;
    SUNLinearSolver solver = nullptr;
    LuSolver lu;
    void* cvode = nullptr;
    Sundials() = default;
    Sundials(const Sundials&) = delete;
    Sundials& operator=(const Sundials&) = delete;
    ~Sundials()
    {
        if (cvode) CVodeFree(&cvode);
        if (solver) SUNLinSolFreeEmpty(solver);
        if (a) SUNMatDestroy(a);
        if (y) N_VDestroy(y);
        if (ctx) SUNContext_Free(&ctx);
    }
};

std::string flag_name(int flag)
{
    char* name = CVodeGetReturnFlagName(flag);
    std::string s = name ? name : "CV_UNKNOWN";
    std::free(name);
    return s;
}

std::string flag_message(int flag, const std::string& detail)
{
    return flag_name(flag) + (detail.empty() ? std::string(" (CVODE failed)") : ": " + detail);
}

// Where t lies: within a minute of the start or within ten minutes after a
// restart (the integrator starts afresh there with tiny steps), else during
// the run.
FailPlace fail_place(const CaseSetup& setup, const std::vector<double>& cuts, double t)
{
    if (t - setup.start <= 60) return FailPlace::start;
    for (double c : cuts)
        if (t >= c && t - c <= 600)
            return std::fmod(c, 86400.0) == 0 ? FailPlace::after_midnight : FailPlace::after_photolysis_switch;
    return FailPlace::during;
}

struct Event {
    double time;
    int sample; // index into setup.samples, or -1 for an output
};

} // namespace

double constrained_value(const Constraint& x, const kin::Conditions& conditions, double t)
{
    const double v = kin::series_at(x.series, t);
    return x.per_m > 0 ? v * x.per_m * kin::number_density_at(conditions, t) : v;
}

void emission_rates(const Exchange& x, const kin::Conditions& conditions, double t, std::span<double> out)
{
    std::fill(out.begin(), out.end(), 0.0);
    const std::size_t n = std::min(out.size(), x.emission.size());
    double factor = 1;
    if (x.profile == EmissionProfile::daylight) {
        const double noon = kin::noon_cos_zenith(conditions, t);
        factor = noon > 0 ? std::max(0.0, kin::cos_zenith(conditions, t)) / noon : 0.0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (x.emission[i] == 0) continue;
        const double f = x.profile == EmissionProfile::series
                             ? (i < x.emission_factor.size() ? kin::series_at(x.emission_factor[i], t) : 0.0)
                             : factor;
        out[i] = x.emission[i] * f;
    }
}

std::vector<double> restart_times(const kin::Conditions& conditions, double start, double end, bool daylight_emission)
{
    std::vector<double> cuts;
    const double day = 86400.0;
    for (double m = (std::floor(start / day) + 1) * day; m < end; m += day) cuts.push_back(m);
    std::vector<double> thresholds;
    if (!conditions.fixed_j) thresholds.push_back(kin::night_cos_zenith);
    // Emissions that follow the sun start and stop where it rises and sets:
    // without a restart there a run that starts at night may step over the
    // whole day.
    if (daylight_emission) thresholds.push_back(0.0);
    const std::size_t midnights = cuts.size();
    for (const double threshold : thresholds) {
        // Photolysis switches where cos(zenith) crosses the night threshold;
        // scanned per day (the day of year changes cos(zenith) at midnight).
        auto night = [&](double t) { return kin::cos_zenith(conditions, t) <= threshold; };
        const double step = 60.0;
        std::vector<double> bounds = {start};
        bounds.insert(bounds.end(), cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(midnights));
        bounds.push_back(end);
        for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
            const double lo = bounds[b];
            // The left limit at a midnight: the evening belongs to its own day.
            const double hi = b + 1 < bounds.size() - 1 ? bounds[b + 1] - 1e-6 : bounds[b + 1];
            double a = lo;
            bool na = night(a);
            while (a < hi) {
                const double x = std::min(a + step, hi);
                const bool nx = night(x);
                if (nx != na) {
                    double l = a, h = x;
                    while (h - l > 1e-3) {
                        const double mid = 0.5 * (l + h);
                        (night(mid) == na ? l : h) = mid;
                    }
                    cuts.push_back(0.5 * (l + h));
                }
                a = x;
                na = nx;
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<double> out;
    for (double t : cuts)
        if (t > start + 1e-3 && t < end - 1e-3 && (out.empty() || t - out.back() > 1e-3)) out.push_back(t);
    return out;
}

namespace {

// Why the case's inputs do not fit the mechanism or one another, or empty.
std::string setup_problem(const Chemistry& full, const kin::RateProgram& rates, const CaseSetup& setup)
{
    const int n = full.nspec;
    if (setup.initial.size() != sz(n))
        return "initial concentrations: " + std::to_string(setup.initial.size()) + " values for " + std::to_string(n) +
               " species";
    if (!setup.held.empty() && setup.held.size() != sz(n))
        return "held flags: " + std::to_string(setup.held.size()) + " values for " + std::to_string(n) + " species";
    if (rates.reactions() != sz(full.nreac))
        return "the rate program has " + std::to_string(rates.reactions()) + " reactions, the mechanism " +
               std::to_string(full.nreac);
    if (!(setup.end >= setup.start)) return "the end is before the start";
    for (double s : setup.samples)
        if (!(s >= setup.start && s <= setup.end)) return "sample time " + std::to_string(s) + " outside the run";
    const Exchange& xs = setup.exchange;
    for (const auto* v : {&xs.emission, &xs.deposition, &xs.background})
        if (!v->empty() && v->size() != sz(n))
            return "emissions, deposition or background: " + std::to_string(v->size()) + " values for " +
                   std::to_string(n) + " species";
    for (const Constraint& x : setup.constrained)
        if (x.species < 0 || x.species >= n || x.series.time.empty()) return "a constrained species without a series";
    return {};
}

// Per species whether the integrator leaves it out: held by the setup,
// constrained, the environment's water (h2o, or -1) or #DEFFIX.
std::vector<char> held_species(const Chemistry& full, const CaseSetup& setup, int h2o)
{
    std::vector<char> held = setup.held.empty() ? std::vector<char>(sz(full.nspec), 0) : setup.held;
    for (const Constraint& x : setup.constrained) held[sz(x.species)] = 1;
    if (h2o >= 0) held[sz(h2o)] = 1;
    for (std::size_t i = 0; i < full.fixed.size() && i < held.size(); ++i)
        if (full.fixed[i]) held[i] = 1;
    return held;
}

// The exchange of the variable species that have any, as the right-hand
// side and the Jacobian read it.
void set_exchange(Integration& in, const std::vector<char>& held, const Exchange& xs, int n)
{
    for (int i = 0; i < n; ++i) {
        const std::size_t u = sz(i);
        if (held[u]) continue;
        const double e = xs.emission.empty() ? 0.0 : xs.emission[u];
        const double inflow = xs.background.empty() ? 0.0 : xs.dilution * xs.background[u];
        const double loss = (xs.deposition.empty() ? 0.0 : xs.deposition[u]) + xs.dilution;
        if (e == 0 && inflow == 0 && loss == 0) continue;
        in.exchanged.push_back(i);
        in.inflow.push_back(inflow);
        in.loss.push_back(loss);
        in.loss_diagonal.push_back(in.diagonal[u]);
    }
    if (!xs.emission.empty()) in.emitted.assign(sz(n), 0.0);
}

// Outputs at start, every output_every after it, and the end; then the
// samples. Sorted by time, outputs first at equal times.
std::vector<Event> case_events(const CaseSetup& setup)
{
    std::vector<Event> events = {{setup.start, -1}};
    if (setup.output_every > 0)
        for (long i = 1;; ++i) {
            const double t = setup.start + static_cast<double>(i) * setup.output_every;
            if (t >= setup.end - 1e-9 * std::max(1.0, std::abs(setup.end))) break;
            events.push_back({t, -1});
        }
    if (setup.end > setup.start) events.push_back({setup.end, -1});
    for (std::size_t i = 0; i < setup.samples.size(); ++i) events.push_back({setup.samples[i], static_cast<int>(i)});
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    return events;
}

// The initial state, the environment's water and the constrained species
// at their values at the start.
std::vector<double> initial_values(const CaseSetup& setup, int h2o)
{
    std::vector<double> y0 = setup.initial;
    if (h2o >= 0) y0[sz(h2o)] = kin::environment_at(setup.conditions, setup.start).h2o;
    for (const Constraint& x : setup.constrained)
        y0[sz(x.species)] = constrained_value(x, setup.conditions, setup.start);
    return y0;
}

// The vector, the matrix with the Jacobian's pattern, our sparse LU behind
// CVODE's linear-solver interface, and the integrator itself; what failed,
// or nullptr.
const char* create_solver(Sundials& sd, const Chemistry& ch, const std::vector<double>& y0, SolverStats& stats)
{
    const int n = ch.nspec;
    if (SUNContext_Create(nullptr, &sd.ctx) != 0) return "cannot create the solver context";
    sd.y = N_VNew_Serial(n, sd.ctx);
    sd.a = SUNSparseMatrix(n, n, static_cast<sunindextype>(ch.jac_row.size()), CSC_MAT, sd.ctx);
    if (!sd.y || !sd.a) return "cannot allocate the solver's vectors";
    use_fast_vector_ops(sd.y); // CVODE's vectors are clones of y, ops included
    std::copy(ch.jac_col.begin(), ch.jac_col.end(), SUNSparseMatrix_IndexPointers(sd.a));
    std::copy(ch.jac_row.begin(), ch.jac_row.end(), SUNSparseMatrix_IndexValues(sd.a));
    std::copy(y0.begin(), y0.end(), N_VGetArrayPointer(sd.y));
    sd.lu.lu = analyse_sparse_lu(n, ch.jac_col, ch.jac_row);
    sd.lu.stats = &stats;
    sd.solver = SUNLinSolNewEmpty(sd.ctx);
    if (!sd.solver) return "cannot create the sparse linear solver";
    sd.solver->content = &sd.lu;
    sd.solver->ops->gettype = lu_type;
    sd.solver->ops->getid = lu_id;
    sd.solver->ops->initialize = lu_initialize;
    sd.solver->ops->setup = lu_setup;
    sd.solver->ops->solve = lu_solve;
    sd.solver->ops->lastflag = lu_last_flag;
    sd.cvode = CVodeCreate(CV_BDF, sd.ctx);
    if (!sd.cvode) return "cannot create the integrator";
    return nullptr;
}

// CVODE set up for the case; its first negative flag, else 0 or more.
int configure_integrator(Sundials& sd, Integration& in, const CaseSetup& setup)
{
    CVodeSetErrHandlerFn(sd.cvode, keep_error, &in);
    int flag = CVodeInit(sd.cvode, rhs, setup.start, sd.y);
    if (flag >= 0) flag = CVodeSetUserData(sd.cvode, &in);
    if (flag >= 0) flag = CVodeSStolerances(sd.cvode, setup.solver.rtol, setup.solver.atol);
    if (flag >= 0) flag = CVodeSetLinearSolver(sd.cvode, sd.solver, sd.a);
    if (flag >= 0) flag = CVodeSetLinSysFn(sd.cvode, linear_system);
    if (flag >= 0) flag = CVodeSetMaxNumSteps(sd.cvode, setup.solver.max_steps);
    // BDF of order 4 and 5 is less stable on stiff chemistry: capped at 3,
    // the isoprene cases ran 10-30 % faster with 3-5 times smaller errors
    // against a tight solve (bench/boxmodel_bench.cpp).
    if (flag >= 0) flag = CVodeSetMaxOrd(sd.cvode, 3);
    return flag;
}

// A case's run once its inputs are checked: what the events, restarts and
// failures work with.
struct CaseRun {
    const Chemistry& full;
    const kin::RateProgram& rates;
    const CaseSetup& setup;
    CaseResult& res;
    Integration& in;
    Sundials& sd;
    Clock::time_point t_begin;
    int h2o = -1;
    std::vector<int> j_slot = {};  // the slot of each J of rates.j_used, or -1
    std::vector<double> cuts = {}; // restart_times
    long steps_done = 0;           // steps of the intervals before the current one
    // Where the integrator is, the end of the interval up to the next
    // restart, and that restart's index in cuts.
    double tcur = 0, seg_end = 0;
    std::size_t next_cut = 0;
    solver::Settings settings = {};   // the tolerances now: the case's, or a retry's
    std::vector<double> y_start = {}; // the state at the start of the interval being integrated
    double kept_step = -1;            // the step of the failure reported, when retries came after it
};

long current_steps(const CaseRun& run)
{
    long nst = 0;
    if (run.sd.cvode) CVodeGetNumSteps(run.sd.cvode, &nst);
    return run.steps_done + nst;
}

void finish(CaseRun& run)
{
    run.res.stats.steps = current_steps(run);
    run.res.stats.seconds_total = seconds_since(run.t_begin);
}

void fail_setup(CaseResult& res, const CaseSetup& setup, const std::string& why)
{
    res.failed = true;
    res.fail_time = setup.start;
    res.message = why;
}

// The failure at t: a bad rate constant when one was found, else the
// integrator's flag with where it stopped. Always false, for the caller's return.
bool fail(CaseRun& run, int flag, double t, const char* what)
{
    CaseResult& res = run.res;
    const Integration& in = run.in;
    res.failed = true;
    res.fail_time = t;
    res.message = flag_message(flag, in.error.empty() ? std::string(what) : in.error);
    if (in.bad_reaction >= 0) {
        res.fail_time = in.bad_time;
        res.message = bad_rate_message(run.full, in.bad_reaction, in.bad_value);
        finish(run);
        return false;
    }
    sunrealtype h = 0;
    if (run.kept_step >= 0)
        res.fail_step = run.kept_step;
    else if (run.sd.cvode && CVodeGetCurrentStep(run.sd.cvode, &h) == CV_SUCCESS)
        res.fail_step = h;
    res.fail_place = fail_place(run.setup, run.cuts, t);
    finish(run);
    return false;
}

bool close_to(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

// The interval from t0 to tout that the integrator failed on (flag, at
// tret) run again from its start, each time at tolerances ten times
// tighter; the retries in res.retries. CVODE's own first step is taken, not
// the one carried across the last restart: the stall was at that scale.
// When none gets through, the first failure is what the caller reports.
int retry_interval(CaseRun& run, double t0, double tout, int flag, sunrealtype& tret)
{
    Sundials& sd = run.sd;
    Integration& in = run.in;
    const double first_at = tret;
    const std::string first_error = in.error;
    sunrealtype h = 0;
    run.kept_step = CVodeGetCurrentStep(sd.cvode, &h) == CV_SUCCESS ? h : 0.0;
    // What the next retry is for: the last try's failure.
    double failed_at = tret;
    std::string why = flag_name(flag);
    for (int attempt = 0; attempt < run.setup.solver.retries; ++attempt) {
        run.settings = solver::tighter(run.settings, 10);
        run.steps_done = current_steps(run);
        std::copy(run.y_start.begin(), run.y_start.end(), N_VGetArrayPointer(sd.y));
        in.error.clear();
        int f = CVodeReInit(sd.cvode, t0, sd.y);
        if (f >= 0) f = CVodeSStolerances(sd.cvode, run.settings.rtol, run.settings.atol);
        if (f >= 0) f = CVodeSetInitStep(sd.cvode, 0.0);
        if (f >= 0) f = CVodeSetStopTime(sd.cvode, run.seg_end);
        tret = t0;
        if (f >= 0) f = CVode(sd.cvode, tout, sd.y, &tret, CV_NORMAL);
        run.res.retries.push_back({t0, tout, failed_at, why, run.settings.rtol, run.settings.atol, f >= 0});
        if (f >= 0) {
            run.kept_step = -1;
            return f;
        }
        if (in.bad_reaction >= 0) break;
        failed_at = tret;
        why = flag_name(f);
    }
    // A rate constant gone bad in a retry's states is not the case's fault.
    in.bad_reaction = -1;
    in.error = first_error;
    tret = first_at;
    return flag;
}

// CVODE from run.tcur to tout (an event or the end of the interval before a
// restart), retried where it fails; where it stopped in tret.
int advance(CaseRun& run, double tout, sunrealtype& tret)
{
    Sundials& sd = run.sd;
    const double* y = N_VGetArrayPointer(sd.y);
    run.y_start.assign(y, y + run.in.ch.nspec);
    const double t0 = run.tcur;
    tret = t0;
    const int flag = CVode(sd.cvode, tout, sd.y, &tret, CV_NORMAL);
    if (flag >= 0 || run.in.bad_reaction >= 0) return flag;
    return retry_interval(run, t0, tout, flag, tret);
}

// Integrates to the end of the current interval and restarts there; false
// on failure.
bool restart_at_segment_end(CaseRun& run)
{
    Sundials& sd = run.sd;
    if (!close_to(run.seg_end, run.tcur)) {
        sunrealtype tret = run.tcur;
        const int flag = advance(run, run.seg_end, tret);
        if (flag < 0) return fail(run, flag, tret, "integrating");
    }
    run.tcur = run.seg_end;
    run.steps_done = current_steps(run);
    // The step size carries across the restart: CVODE's own first
    // step estimate starts far below what the chemistry allows.
    sunrealtype h_last = 0;
    CVodeGetLastStep(sd.cvode, &h_last);
    int flag = CVodeReInit(sd.cvode, run.tcur, sd.y);
    if (flag >= 0 && h_last > 0) flag = CVodeSetInitStep(sd.cvode, h_last);
    if (flag < 0) return fail(run, flag, run.tcur, "restarting");
    ++run.res.stats.restarts;
    ++run.next_cut;
    run.seg_end = run.next_cut < run.cuts.size() ? run.cuts[run.next_cut] : run.setup.end;
    CVodeSetStopTime(sd.cvode, run.seg_end);
    return true;
}

// Every species, rate constant, the environment and the J values at t.
State state_at(CaseRun& run, double t, const double* y)
{
    const CaseSetup& setup = run.setup;
    kin::CaseRates& case_rates = run.in.case_rates;
    State s;
    s.time = t;
    s.c.assign(y, y + run.full.nspec);
    if (run.h2o >= 0) s.c[sz(run.h2o)] = kin::environment_at(setup.conditions, t).h2o;
    for (const Constraint& x : setup.constrained) s.c[sz(x.species)] = constrained_value(x, setup.conditions, t);
    s.ro2 = kin::ro2_sum(run.rates, s.c);
    s.k.resize(sz(run.full.nreac));
    kin::case_rate_constants(run.rates, setup.conditions, t, s.ro2, case_rates, s.k);
    s.env = case_rates.work.env;
    for (int slot : run.j_slot) s.j.push_back(slot >= 0 ? case_rates.work.slots[sz(slot)] : 0.0);
    return s;
}

// The integration from event to event, restarting at the cuts on the way;
// false on failure (recorded in run.res).
bool run_events(CaseRun& run, const std::vector<Event>& events, const Progress& progress)
{
    const CaseSetup& setup = run.setup;
    Sundials& sd = run.sd;
    run.seg_end = run.cuts.empty() ? setup.end : run.cuts[0];
    if (setup.end > setup.start) CVodeSetStopTime(sd.cvode, run.seg_end);
    run.tcur = setup.start;
    double* y = N_VGetArrayPointer(sd.y);
    for (const Event& ev : events) {
        while (ev.time > run.seg_end && !close_to(ev.time, run.seg_end))
            if (!restart_at_segment_end(run)) return false;
        if (!close_to(ev.time, run.tcur)) {
            sunrealtype tret = run.tcur;
            const int flag = advance(run, ev.time, tret);
            if (flag < 0) return fail(run, flag, tret, "integrating");
            run.tcur = ev.time;
        }
        State st = state_at(run, ev.time, y);
        if (!rates_valid(run.in, ev.time, st.k, st.ro2)) return fail(run, 0, ev.time, "");
        if (ev.sample >= 0) {
            run.res.samples[sz(ev.sample)] = std::move(st);
        } else {
            run.res.outputs.push_back(std::move(st));
            if (progress) progress(ev.time, current_steps(run));
        }
    }
    return true;
}

} // namespace

CaseResult simulate_case(const Chemistry& full, const kin::RateProgram& rates, const CaseSetup& setup,
                         const Progress& progress)
{
    const auto t_begin = Clock::now();
    // Every return hands res over, one object from here to the caller: a
    // copy of the outputs would cost as much as a tenth of the integration.
    CaseResult res;
    if (const std::string why = setup_problem(full, rates, setup); !why.empty()) {
        fail_setup(res, setup, why);
        return res;
    }
    const int h2o = setup.h2o_species_held ? full.h2o : -1;
    const std::vector<char> held = held_species(full, setup, h2o);
    const Chemistry ch = without_held_rows(full, held);
    Integration in(ch, rates, setup, res.stats);
    in.h2o = h2o;
    set_exchange(in, held, setup.exchange, full.nspec);
    const std::vector<Event> events = case_events(setup);
    res.samples.resize(setup.samples.size());

    Sundials sd;
    const Exchange& xs = setup.exchange;
    CaseRun run{full, rates, setup, res, in, sd, t_begin};
    run.h2o = h2o;
    run.settings = setup.solver;
    for (int idx : rates.j_used) run.j_slot.push_back(rates.slot_of_j(idx));
    run.cuts = restart_times(setup.conditions, setup.start, setup.end,
                             !xs.emission.empty() && xs.profile == EmissionProfile::daylight);
    if (const char* why = create_solver(sd, ch, initial_values(setup, h2o), res.stats)) {
        fail_setup(res, setup, why);
        return res;
    }
    if (const int flag = configure_integrator(sd, in, setup); flag < 0) {
        fail(run, flag, setup.start, "setting up the integrator");
        return res;
    }
    if (run_events(run, events, progress)) finish(run);
    return res;
}

} // namespace tv::box
