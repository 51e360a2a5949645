#pragma once
// The box model: a box of mass-action chemistry with emissions, first-order
// losses and species held on observations, integrated with a stiff solver
// (CVODE, BDF, a sparse LU of a fixed order) on the exact sparse Jacobian, with
// rate constants from the environment at every right-hand side.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kinetics/environment.hpp"
#include "kinetics/rate_program.hpp"
#include "kpp/kpp_mechanism.hpp"
#include "solver/solver_settings.hpp"

namespace tv::box {

// The mass-action structure of a mechanism, built once: each reaction's
// reactants with their powers, the net coefficients, and the pattern of the
// Jacobian (compressed sparse columns, diagonal always present).
struct Chemistry {
    int nspec = 0, nreac = 0;
    // Reaction k's reactants: [react_begin[k], react_begin[k+1]) into
    // react_species / react_power.
    std::vector<int> react_begin, react_species, react_power;
    // Net coefficient nu(i, k), nonzero entries only, by reaction:
    // [net_begin[k], net_begin[k+1]) into net_species / net_coef.
    std::vector<int> net_begin, net_species;
    std::vector<double> net_coef;
    // Jacobian pattern, columns j = 0..nspec-1: rows jac_row[jac_col[j] .. jac_col[j+1]).
    std::vector<std::int32_t> jac_col, jac_row;
    // Where each reaction's derivatives land in the Jacobian values, so that
    // the fill is a scatter without searching: reaction k, reactant entry e
    // (of n_e = react_begin[k+1] - react_begin[k]) and net entry q (of n_q)
    // go to jac_pos[jac_pos_begin[k] + (e - react_begin[k]) * n_q + (q - net_begin[k])].
    std::vector<std::int32_t> jac_pos_begin, jac_pos;
    // The same structure as flat lists for the right-hand side, each kind
    // of reaction in a loop of its own: one reactant (r = k c_a), two or one
    // squared (r = k c_a c_b, a = b for the square), and the rest by the
    // general lists above; and per species the reactions that change it,
    // [species_begin[i], species_begin[i+1]) into species_reaction /
    // species_coef, so that dc_i/dt is one sum.
    std::vector<int> unary_reaction, unary_a, binary_reaction, binary_a, binary_b, other_reaction;
    std::vector<int> species_begin, species_reaction;
    std::vector<double> species_coef;
    int h2o = -1;            // the species named H2O (any case), or -1
    std::vector<char> fixed; // per species: #DEFFIX, held whatever CaseSetup::held says
    // Per reaction, as a failure names it: "reaction R1 (mech.kpp:12)", or
    // "reaction 3 (...)" without a tag; empty when not built from a file.
    std::vector<std::string> reaction_names;
};

Chemistry build_chemistry(const kpp::KppMechanism& m);
// The same chemistry with the held species' rows dropped from the net
// coefficients and the pattern (their derivatives are zero by construction;
// the diagonal stays): what the integrator works on.
Chemistry without_held_rows(const Chemistry& ch, std::span<const char> held);

// r_k = k_k * prod c_i^p over reactants.
void reaction_rates(const Chemistry& ch, std::span<const double> c, std::span<const double> k, std::span<double> r);
// dc_i/dt = sum_k nu(i,k) r_k; zero for held species (held[i] != 0).
void species_rates(const Chemistry& ch, std::span<const double> r, std::span<const char> held, std::span<double> dcdt);
// d(dc_i/dt)/dc_j at c with the rate constants k fixed, in the Jacobian
// pattern's order (values aligned with jac_row); rows of held species zero
// when held is non-empty.
void jacobian_values(const Chemistry& ch, std::span<const double> c, std::span<const double> k,
                     std::span<const char> held, std::span<double> values);

// How emissions follow the time: constant, with the sun (max(0, cos
// zenith) over its value at that day's noon), or a factor per species
// from a series.
enum class EmissionProfile { constant, daylight, series };

// What enters and leaves the box besides the chemistry, per species.
// dc_i/dt gains emission_i * profile(t) + dilution * background_i and loses
// (deposition_i + dilution) * c_i; held species are not touched.
struct Exchange {
    std::vector<double> emission; // molecule cm-3 s-1 (empty: none)
    EmissionProfile profile = EmissionProfile::constant;
    std::vector<kin::Series> emission_factor; // per species, EmissionProfile::series only
    std::vector<double> deposition;           // s-1 (empty: none)
    double dilution = 0;                      // s-1
    std::vector<double> background;           // molecule cm-3, what dilution mixes in (empty: zero)
};

// A species held on an observed series: molecule cm-3, or a mixing ratio
// times per_m (1e-9 for ppb) when per_m > 0, turned into molecule cm-3 at
// each time's M, so that the series holds in its own units.
struct Constraint {
    int species = -1;
    kin::Series series;
    double per_m = 0;
};
double constrained_value(const Constraint& x, const kin::Conditions& conditions, double t);

// One case, in molecule cm-3 and seconds after 00:00 UTC of the date.
struct CaseSetup {
    std::string name;
    kin::Conditions conditions;
    double start = 0, end = 0;
    double output_every = 600;
    std::vector<double> samples; // within [start, end]; CaseResult::samples in the same order
    std::vector<double> initial; // per species, molecule cm-3
    std::vector<char> held;      // per species: 1 for #DEFFIX and [constant] species (empty: none but #DEFFIX)
    solver::Settings solver;
    bool h2o_species_held = true; // a declared H2O follows the environment's water
    Exchange exchange;
    std::vector<Constraint> constrained; // held on their series, whatever initial and held say
};

// The emission of every species at t, molecule cm-3 s-1 (zero without emissions).
void emission_rates(const Exchange& x, const kin::Conditions& conditions, double t, std::span<double> out);

// jacobians: fresh evaluations (CVODE keeps one across steps);
// factorizations: numeric LU factorizations, one per linear-solver setup;
// solves: linear solves, one per Newton iteration. Seconds: rates (rate
// constants and mass-action rates), Jacobian fill, factorization, whole run.
struct SolverStats {
    long steps = 0, rhs = 0, jacobians = 0, factorizations = 0, solves = 0, restarts = 0;
    double seconds_rates = 0, seconds_jacobian = 0, seconds_factor = 0, seconds_total = 0;
};

// The state at one output or sample time.
struct State {
    double time = 0;
    std::vector<double> c; // molecule cm-3, every species
    std::vector<double> k; // rate constants at that time
    double ro2 = 0;
    kin::Environment env;
    std::vector<double> j; // the J values the reactions use (RateProgram::j_used order)
};

// Where in the run an integrator failure happened.
enum class FailPlace { none, start, after_midnight, after_photolysis_switch, during };

// One run again of an interval (between two output, sample or restart times)
// that the integrator failed on: the interval, where and how the try before
// it failed (at the case's tolerances or the last retry's), and the retry's
// tolerances.
struct Retry {
    double from = 0, to = 0; // s
    double failed_at = 0;    // s
    std::string why;         // the integrator's flag: CV_TOO_MUCH_WORK, ...
    double rtol = 0, atol = 0;
    bool recovered = false; // it got through the interval
};

struct CaseResult {
    std::vector<State> outputs; // start, every output_every after it, end
    std::vector<State> samples; // at the requested sample times
    bool failed = false;
    double fail_time = 0;
    // On failure: a rate constant that is negative or not finite (the
    // reaction, its file and line, the value), or the solver's message.
    std::string message;
    // A failure of the integrator itself (not of a rate constant): the
    // step size it last tried (s), and whether the time is just after the
    // start or just after a restart (at midnight, or where photolysis
    // switches), where most failures come from the inputs.
    double fail_step = 0;
    FailPlace fail_place = FailPlace::none;
    // The retries, in order; a case recovered by one has not failed.
    std::vector<Retry> retries;
    SolverStats stats;
};

// Progress: called now and then with the simulated time and steps so far.
using Progress = std::function<void(double time, long steps)>;

// Where the integrator stops and restarts in (start, end), ascending: every
// midnight UTC and, unless the J values are fixed, every time cos(zenith)
// crosses the night threshold (to about 1 ms); with daylight emissions also
// where the sun rises and sets (cos(zenith) crosses 0).
std::vector<double> restart_times(const kin::Conditions& conditions, double start, double end,
                                  bool daylight_emission = false);

// Every rate constant is checked as it is evaluated: one that is negative,
// infinite or NaN at any time stops the case there (failed, fail_time at that
// time, the reaction named in the message).
//
// When the integrator itself fails over an interval, the interval is run
// again from its start at rtol and atol ten times tighter, up to
// setup.solver.retries times (each in CaseResult::retries): a species held
// near zero by a loose atol may dip below it, and a self-reaction then runs
// it away to minus infinity, a stall that tighter tolerances avoid. The
// retry's tolerances stay for the rest of the case. When no retry gets
// through, the case fails with the first failure, as without retries.
CaseResult simulate_case(const Chemistry& ch, const kin::RateProgram& rates, const CaseSetup& setup,
                         const Progress& progress = {});

} // namespace tv::box
