// Rate constants of the MCM v3.3.1 isoprene scheme (1944 reactions), the
// box model's hot path: environment, definitions (builtin:mcm-3.3.1, once)
// and every reaction's rate, per evaluation. Reports ns per reaction.
// Run with --benchmark_repetitions=10 for the median and the spread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "kinetics/rate_program.hpp"
#include "kpp/kpp_reader.hpp"

namespace {

void BM_IsopreneRateConstants(benchmark::State& state)
{
    const std::string path = TAMVORO_ISOPRENE;
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("missing " + path).c_str());
        return;
    }
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(path);
    tv::Diagnostics ds = rr.diagnostics;
    std::vector<tv::kin::DefinitionText> defs = {tv::kin::load_definitions(tv::kin::builtin_mcm331)};
    tv::kin::RateProgram p = tv::kin::compile_rates(rr.mechanism, defs, ds);
    if (tv::has_error(ds)) {
        state.SkipWithError("the mechanism has errors");
        return;
    }
    tv::kin::Conditions c;
    tv::kin::RateWorkspace w(p);
    std::vector<double> k(p.reactions());
    double t = 12 * 3600.0;
    for (auto _ : state) {
        tv::kin::rate_constants(p, c, t, 1e8, w, k);
        benchmark::DoNotOptimize(k.data());
        benchmark::ClobberMemory();
        t += 1e-3; // a new time each call, as the integrator's
    }
    const double n = static_cast<double>(p.reactions());
    state.counters["reactions"] = n;
    // Seconds per reaction, printed with an SI prefix (e.g. "9.5n" is 9.5 ns).
    state.counters["s_per_reaction"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IsopreneRateConstants)->Unit(benchmark::kMicrosecond);

// The same at night: the J assignments are skipped.
void BM_IsopreneRateConstantsNight(benchmark::State& state)
{
    const std::string path = TAMVORO_ISOPRENE;
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("missing " + path).c_str());
        return;
    }
    tv::kpp::KppReadResult rr = tv::kpp::read_kpp(path);
    tv::Diagnostics ds;
    std::vector<tv::kin::DefinitionText> defs = {tv::kin::load_definitions(tv::kin::builtin_mcm331)};
    tv::kin::RateProgram p = tv::kin::compile_rates(rr.mechanism, defs, ds);
    tv::kin::Conditions c;
    tv::kin::RateWorkspace w(p);
    std::vector<double> k(p.reactions());
    for (auto _ : state) {
        tv::kin::rate_constants(p, c, 0.0, 1e8, w, k);
        benchmark::DoNotOptimize(k.data());
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(p.reactions());
    // Seconds per reaction, printed with an SI prefix (e.g. "9.5n" is 9.5 ns).
    state.counters["s_per_reaction"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IsopreneRateConstantsNight)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
