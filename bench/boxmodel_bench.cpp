// The box model on the MCM v3.3.1 isoprene scheme (611 species, 1944
// reactions) with builtin:mcm-3.3.1, at the default tolerances, output every
// 600 s: a polluted summer day, a low-NOx forest day (both 06:00 to 18:00
// UTC) and 24 hours across midnight. Counters: the solver's work per run and
// where the time goes (seconds per run).
// Run with --benchmark_repetitions=10 for the median and the spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "boxmodel/box_model.hpp"
#include "kpp/kpp_reader.hpp"

namespace {

struct Scheme {
    tv::kpp::KppMechanism m;
    tv::kin::RateProgram p;
    tv::box::Chemistry ch;
    bool ok = false;
};

Scheme load_scheme()
{
    Scheme s;
    if (!std::filesystem::exists(TAMVORO_ISOPRENE)) return s;
    s.m = tv::kpp::read_kpp(TAMVORO_ISOPRENE).mechanism;
    tv::Diagnostics ds;
    s.p = tv::kin::compile_rates(s.m, {tv::kin::load_definitions(tv::kin::builtin_mcm331)}, ds);
    s.ch = tv::box::build_chemistry(s.m);
    s.ok = !tv::has_error(ds);
    return s;
}

tv::box::CaseSetup polluted_day(const Scheme& s, const std::map<std::string, double>& ppb_changes)
{
    tv::box::CaseSetup c;
    c.conditions.year = 2013;
    c.conditions.month = 6;
    c.conditions.day = 21;
    c.conditions.latitude = 45;
    c.conditions.temperature = 298;
    c.conditions.pressure = 1013.25;
    c.conditions.relative_humidity = 60;
    c.start = 6 * 3600.0;
    c.end = 18 * 3600.0;
    c.output_every = 600;
    std::map<std::string, double> ppb = {{"O3", 40}, {"NO", 5},    {"NO2", 20},  {"C5H8", 5},
                                         {"CO", 200}, {"CH4", 1800}, {"HCHO", 2}, {"H2", 500}};
    for (auto& [name, v] : ppb_changes) ppb[name] = v;
    const double m = tv::kin::number_density(c.conditions.pressure, c.conditions.temperature);
    c.initial.assign(s.m.species.size(), 0.0);
    for (auto& [name, v] : ppb) c.initial[static_cast<std::size_t>(s.m.find_species(name))] = v * 1e-9 * m;
    return c;
}

// The largest error over the outputs of O3, OH, HO2, NO, NO2, isoprene and
// HCHO against a solve at rtol 1e-9, atol 1e-6, each relative to that
// species' largest value over the run (OH and HO2 pass near 0 at night).
double error_against_tight_solve(const Scheme& s, const tv::box::CaseSetup& setup, const tv::box::CaseResult& r)
{
    tv::box::CaseSetup tight = setup;
    tight.rtol = 1e-9;
    tight.atol = 1e-6;
    tight.max_steps = 1000000;
    const tv::box::CaseResult ref = tv::box::simulate_case(s.ch, s.p, tight);
    if (ref.failed || ref.outputs.size() != r.outputs.size()) return -1;
    double worst = 0;
    for (const char* name : {"O3", "OH", "HO2", "NO", "NO2", "C5H8", "HCHO"}) {
        const auto i = static_cast<std::size_t>(s.m.find_species(name));
        double peak = 0, err = 0;
        for (std::size_t t = 0; t < ref.outputs.size(); ++t) {
            peak = std::max(peak, std::abs(ref.outputs[t].c[i]));
            err = std::max(err, std::abs(r.outputs[t].c[i] - ref.outputs[t].c[i]));
        }
        if (peak > 0) worst = std::max(worst, err / peak);
    }
    return worst;
}

void run_case(benchmark::State& state, const tv::box::CaseSetup& (*make)(const Scheme&))
{
    static const Scheme scheme = load_scheme();
    if (!scheme.ok) {
        state.SkipWithError("the isoprene scheme is missing or has errors");
        return;
    }
    const tv::box::CaseSetup& setup = make(scheme);
    tv::box::SolverStats st;
    tv::box::CaseResult last;
    for (auto _ : state) {
        tv::box::CaseResult r = tv::box::simulate_case(scheme.ch, scheme.p, setup);
        if (r.failed) {
            state.SkipWithError(r.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(r.outputs.data());
        st = r.stats;
        last = std::move(r);
    }
    state.counters["max_rel_err"] = error_against_tight_solve(scheme, setup, last);
    auto put = [&](const char* name, double v) { state.counters[name] = v; };
    put("steps", static_cast<double>(st.steps));
    put("rhs", static_cast<double>(st.rhs));
    put("jacobians", static_cast<double>(st.jacobians));
    put("factorizations", static_cast<double>(st.factorizations));
    put("solves", static_cast<double>(st.solves));
    put("restarts", static_cast<double>(st.restarts));
    put("s_rates", st.seconds_rates);
    put("s_jacobian", st.seconds_jacobian);
    put("s_factor", st.seconds_factor);
    put("s_total", st.seconds_total);
}

const tv::box::CaseSetup& polluted(const Scheme& s)
{
    static const tv::box::CaseSetup c = polluted_day(s, {});
    return c;
}
const tv::box::CaseSetup& forest(const Scheme& s)
{
    static const tv::box::CaseSetup c = polluted_day(s, {{"NO", 0.05}, {"NO2", 0.2}, {"C5H8", 3}});
    return c;
}
const tv::box::CaseSetup& across_midnight(const Scheme& s)
{
    static const tv::box::CaseSetup c = [&] {
        tv::box::CaseSetup d = polluted_day(s, {});
        d.start = 12 * 3600.0;
        d.end = 36 * 3600.0;
        return d;
    }();
    return c;
}

void BM_BoxPolluted12h(benchmark::State& state) { run_case(state, polluted); }
void BM_BoxForest12h(benchmark::State& state) { run_case(state, forest); }
void BM_BoxAcrossMidnight24h(benchmark::State& state) { run_case(state, across_midnight); }
BENCHMARK(BM_BoxPolluted12h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxForest12h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxAcrossMidnight24h)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
