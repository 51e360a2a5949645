// The box model on a project's cases (by default the shipped isoprene
// project: a polluted summer day, a low-NOx forest, 24 h across midnight,
// and the same 24 h on a summer date of 2024),
// one benchmark per case, one integration per iteration, timed by the
// integration's own clock (CaseResult::stats.seconds_total: the project's
// loading is outside). Counters per case: the solver's (steps, rhs, jac,
// fact, solves, rst), where the time goes (rates_s, jacob_s, factor_s), and
// the error against a tight solve (rtol 1e-10) of the species the project
// validates, measured as validate measures it (each output's difference over
// max(|reference|, 1 % of the reference's largest value)), the worst species
// as the label. bench/boxmodel.sh turns the JSON output into its table.
//
// Usage: tamvoro_boxmodel_bench [--project FILE] [--case NAME] [--rtol X]
//        [--atol Y] [--no-error] [Google Benchmark options]
// --no-error skips the tight solve (for profiling one run under callgrind,
// with --benchmark_repetitions=1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boxmodel/box_model.hpp"
#include "util/diagnostic.hpp"
#include "util/stop.hpp"
#include "simulation/simulation.hpp"

namespace {

struct Options {
    std::string project = TAMVORO_ISOPRENE_PROJECT;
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

// One case: its setup and, once computed, the tight solve's outputs.
struct Case {
    tv::box::CaseSetup setup;
    std::vector<tv::box::State> reference;
    bool have_reference = false;
};

void run_case(benchmark::State& st, const tv::workflow::LoadedProject& lp, const std::vector<std::string>& species,
              const Options& o, Case& c)
{
    tv::box::CaseResult run;
    for (auto _ : st) {
        run = tv::box::simulate_case(lp.chemistry, lp.rates, c.setup);
        if (run.failed) {
            st.SkipWithError(("failed at t = " + std::to_string(run.fail_time) + " s: " + run.message).c_str());
            return;
        }
        st.SetIterationTime(run.stats.seconds_total);
    }
    const tv::box::SolverStats& s = run.stats;
    st.counters["steps"] = static_cast<double>(s.steps);
    st.counters["rhs"] = static_cast<double>(s.rhs);
    st.counters["jac"] = static_cast<double>(s.jacobians);
    st.counters["fact"] = static_cast<double>(s.factorizations);
    st.counters["solves"] = static_cast<double>(s.solves);
    st.counters["rst"] = static_cast<double>(s.restarts);
    st.counters["rates_s"] = s.seconds_rates;
    st.counters["jacob_s"] = s.seconds_jacobian;
    st.counters["factor_s"] = s.seconds_factor;
    if (!o.error) return;
    if (!c.have_reference) {
        tv::box::CaseSetup tight = c.setup;
        tight.solver.rtol = 1e-10;
        tight.solver.atol = 1e-6;
        tight.solver.max_steps = 10000000;
        tv::box::CaseResult ref = tv::box::simulate_case(lp.chemistry, lp.rates, tight);
        if (ref.failed || ref.outputs.size() != run.outputs.size()) {
            st.SkipWithError(("the tight solve failed: " + ref.message).c_str());
            return;
        }
        c.reference = std::move(ref.outputs);
        c.have_reference = true;
    }
    double error = -1;
    std::string worst = "-";
    for (const std::string& name : species) {
        const double e =
            contract_error(run.outputs, c.reference, static_cast<std::size_t>(lp.mechanism.find_species(name)));
        if (e > error) {
            error = e;
            worst = name;
        }
    }
    st.counters["error"] = error;
    st.SetLabel(worst);
}

// Takes this program's own options out of argv, leaving Google Benchmark's.
bool take_options(int& argc, char** argv, Options& o)
{
    int out = 1;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool has_value = a + 1 < argc;
        if (arg == "--no-error")
            o.error = false;
        else if (arg == "--project" && has_value)
            o.project = argv[++a];
        else if (arg == "--case" && has_value)
            o.only_case = argv[++a];
        else if (arg == "--rtol" && has_value)
            o.rtol = std::atof(argv[++a]);
        else if (arg == "--atol" && has_value)
            o.atol = std::atof(argv[++a]);
        else if (arg.rfind("--benchmark_", 0) == 0)
            argv[out++] = argv[a];
        else
            return false;
    }
    argc = out;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!take_options(argc, argv, o)) {
        std::fprintf(stderr, "usage: tamvoro_boxmodel_bench [--project FILE] [--case NAME] [--rtol X] [--atol Y] "
                             "[--no-error] [--benchmark_...]\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    tv::workflow::LoadedProject lp;
    try {
        if (!tv::workflow::load_reporting(o.project, {}, lp)) return 1;
    } catch (const tv::FileError& e) {
        std::fprintf(stderr, "tamvoro_boxmodel_bench: %s: %s\n", e.file.c_str(), e.reason.c_str());
        return 2;
    }
    std::vector<std::string> species = {"O3", "OH", "HO2", "NO", "NO2", "C5H8", "HCHO"};
    std::erase_if(species, [&](const std::string& s) { return lp.mechanism.find_species(s) < 0; });

    // The isoprene project's day and night across midnight once more, on
    // 15-16 July 2024: the sun of another date, in a leap year. At rtol 2e-5
    // its isoprene came out 6.3e-4 from the tight solve, above the others.
    std::vector<tv::project::CaseSpec> specs = lp.project.cases;
    if (o.project == TAMVORO_ISOPRENE_PROJECT)
        for (const auto& spec : lp.project.cases)
            if (spec.name == "across_midnight") {
                tv::project::CaseSpec other = spec;
                other.name = "across_midnight_2024";
                other.conditions.year = 2024;
                other.conditions.month = 7;
                other.conditions.day = 15;
                specs.push_back(other);
            }
    std::vector<Case> cases;
    std::vector<std::string> names;
    for (const auto& spec : specs) {
        if (!o.only_case.empty() && spec.name != o.only_case) continue;
        Case c;
        c.setup = tv::workflow::case_setup(lp, spec);
        if (o.rtol > 0) c.setup.solver.rtol = o.rtol;
        if (o.atol > 0) c.setup.solver.atol = o.atol;
        cases.push_back(std::move(c));
        names.push_back(spec.name);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case* c = &cases[i];
        benchmark::RegisterBenchmark(("BM_BoxModel/" + names[i]).c_str(),
                                     [&lp, &species, &o, c](benchmark::State& st) { run_case(st, lp, species, o, *c); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min",
                                [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
            ->ComputeStatistics("max",
                                [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
