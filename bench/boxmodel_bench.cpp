// The box model on a project's cases (by default the shipped isoprene
// project: a polluted summer day, a low-NOx forest, 24 h across midnight),
// one case at a time on the calling thread. Per case: the integration's time
// over repetitions (median, min, max), the solver's counters, where the time
// goes, and the error against a tight solve (rtol 1e-10) of the species the
// project validates, measured as validate measures it (each output's
// difference over max(|reference|, 1 % of the reference's largest value)).
//
// Usage: tamvoro_boxmodel_bench [--project FILE] [--reps N] [--case NAME]
//        [--rtol X] [--atol Y] [--no-error]
// --no-error skips the tight solve (for profiling one run under callgrind).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boxmodel/box_model.hpp"
#include "util/diagnostic.hpp"
#include "workflow/simulation.hpp"

namespace {

struct Options {
    std::string project = TAMVORO_ISOPRENE_PROJECT;
    int reps = 5;
    std::string only_case;
    double rtol = -1, atol = -1; // < 0: the project's
    bool error = true;
};

// The contract's error of one species over the outputs, and its worst.
double contract_error(const std::vector<tv::box::State>& run, const std::vector<tv::box::State>& ref, std::size_t i)
{
    double peak = 0;
    for (const auto& s : ref) peak = std::max(peak, std::abs(s.c[i]));
    if (peak == 0) {
        for (const auto& s : run)
            if (s.c[i] != 0) return 1;
        return 0;
    }
    double worst = 0;
    for (std::size_t t = 0; t < ref.size() && t < run.size(); ++t)
        worst = std::max(worst, std::abs(run[t].c[i] - ref[t].c[i]) / std::max(std::abs(ref[t].c[i]), 0.01 * peak));
    return worst;
}

int usage()
{
    std::fprintf(stderr, "usage: tamvoro_boxmodel_bench [--project FILE] [--reps N] [--case NAME] [--rtol X] "
                         "[--atol Y] [--no-error]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool has_value = a + 1 < argc;
        if (arg == "--no-error") o.error = false;
        else if (arg == "--project" && has_value) o.project = argv[++a];
        else if (arg == "--reps" && has_value) o.reps = std::max(1, std::atoi(argv[++a]));
        else if (arg == "--case" && has_value) o.only_case = argv[++a];
        else if (arg == "--rtol" && has_value) o.rtol = std::atof(argv[++a]);
        else if (arg == "--atol" && has_value) o.atol = std::atof(argv[++a]);
        else return usage();
    }
    tv::workflow::LoadedProject lp;
    if (!tv::workflow::load_reporting(o.project, {}, lp)) return 1;
    std::vector<std::string> species = {"O3", "OH", "HO2", "NO", "NO2", "C5H8", "HCHO"};
    std::erase_if(species, [&](const std::string& s) { return lp.mechanism.find_species(s) < 0; });

    std::printf("%-20s %8s %17s %6s %6s %5s %6s %6s %4s %8s %8s %8s %9s %s\n", "case", "median_s", "range_s", "steps",
                "rhs", "jac", "fact", "solves", "rst", "rates_s", "jacob_s", "factor_s", "error", "worst");
    for (const auto& spec : lp.project.cases) {
        if (!o.only_case.empty() && spec.name != o.only_case) continue;
        tv::box::CaseSetup setup = tv::workflow::case_setup(lp, spec);
        if (o.rtol > 0) setup.rtol = o.rtol;
        if (o.atol > 0) setup.atol = o.atol;
        std::vector<double> seconds;
        tv::box::CaseResult run;
        for (int r = 0; r < o.reps; ++r) {
            run = tv::box::simulate_case(lp.chemistry, lp.rates, setup);
            if (run.failed) {
                std::fprintf(stderr, "%s failed at t = %g s: %s\n", spec.name.c_str(), run.fail_time,
                             run.message.c_str());
                return 1;
            }
            seconds.push_back(run.stats.seconds_total);
        }
        std::sort(seconds.begin(), seconds.end());
        double error = -1;
        std::string worst = "-";
        if (o.error) {
            tv::box::CaseSetup tight = setup;
            tight.rtol = 1e-10;
            tight.atol = 1e-6;
            tight.max_steps = 10000000;
            const tv::box::CaseResult ref = tv::box::simulate_case(lp.chemistry, lp.rates, tight);
            if (ref.failed || ref.outputs.size() != run.outputs.size()) {
                std::fprintf(stderr, "%s: the tight solve failed: %s\n", spec.name.c_str(), ref.message.c_str());
                return 1;
            }
            for (const std::string& s : species) {
                const double e =
                    contract_error(run.outputs, ref.outputs, static_cast<std::size_t>(lp.mechanism.find_species(s)));
                if (e > error) {
                    error = e;
                    worst = s;
                }
            }
        }
        const tv::box::SolverStats& st = run.stats;
        char range[40];
        std::snprintf(range, sizeof range, "%.4f-%.4f", seconds.front(), seconds.back());
        std::printf("%-20s %8.4f %17s %6ld %6ld %5ld %6ld %6ld %4ld %8.4f %8.4f %8.4f %9.2e %s\n", spec.name.c_str(),
                    seconds[seconds.size() / 2], range, st.steps, st.rhs, st.jacobians, st.factorizations, st.solves,
                    st.restarts, st.seconds_rates, st.seconds_jacobian, st.seconds_factor, error, worst.c_str());
        std::fflush(stdout);
    }
    return 0;
}
