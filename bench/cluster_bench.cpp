// What rank 0 spends on a result from another rank, per simulation: the
// bytes of one case of the shipped isoprene project as a rank sends them
// (the parts the commands read; with the rate constants at every output, as
// before they were left out) and decoding them, as rank 0 does for every
// result it receives. The counter `bytes` is the message's size.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "util/diagnostic.hpp"
#include "simulation/distributed.hpp"

namespace {

const tv::box::CaseResult& isoprene_result()
{
    static const tv::box::CaseResult r = [] {
        tv::workflow::LoadedProject lp;
        tv::Diagnostics ds;
        if (!tv::workflow::load_project(TAMVORO_ISOPRENE_PROJECT, {}, lp, ds)) std::abort();
        return tv::box::simulate_case(lp.chemistry, lp.rates, tv::workflow::case_setup(lp, lp.project.cases.front()));
    }();
    return r;
}

void run(benchmark::State& state, bool decode)
{
    const tv::workflow::ResultParts parts{.output_rates = state.range(0) != 0, .samples = true};
    const tv::box::CaseResult& r = isoprene_result();
    const std::string bytes = tv::workflow::result_bytes(r, parts);
    for (auto _ : state) {
        if (decode)
            benchmark::DoNotOptimize(tv::workflow::results_of_bytes(bytes));
        else
            benchmark::DoNotOptimize(tv::workflow::result_bytes(r, parts));
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_ResultEncode(benchmark::State& state) { run(state, false); }
void BM_ResultDecode(benchmark::State& state) { run(state, true); }

} // namespace

// 0: what the commands read; 1: the rate constants at every output too.
BENCHMARK(BM_ResultEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResultDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
