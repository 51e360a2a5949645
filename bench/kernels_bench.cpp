// Kernels at 100, 250 and 500 species (as many reactions), each beside the
// literal pair-by-pair loops it replaces where there are any. Inputs are
// synthetic working directories read with the real readers.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <map>

#include "batch/check_tables.hpp"
#include "batch/run_inputs.hpp"
#include "batch/stoich.hpp"
#include "batch/parsechem.hpp"
#include "batch/read_rates.hpp"
#include "reduction/drg.hpp"
#include "tvt/reference.hpp"
#include "util/file.hpp"
#include "util/log.hpp"
#include "util/number_format.hpp"
#include "workdir_gen.hpp"

namespace fs = std::filesystem;
using namespace tv;
using namespace tv::batch;

namespace {

// One size's inputs after reading: the mechanism, the species names, the net coefficients, the
// word-search index and the rates. dic and nb are what get_dicep computes from these, kept here so
// that the graph search and the log listing start from a finished result.
struct Inputs {
    Mechanism m;
    Vec1<std::string> cspec;
    Table<double> deltanu;
    Table<int> rspec;
    Rates r;
    Table<double> dic;
    Neighbours nb;
};

// Builds the inputs of size n on the first call and hands back the same object afterwards. Each
// benchmark calls it before its timing loop, so generating and reading the files is not measured.
const Inputs& inputs(int n)
{
    // A std::map never moves its elements, so the references returned earlier stay valid when
    // another size is inserted.
    static std::map<int, Inputs> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    fs::path d = fs::temp_directory_path() / ("tamvoro-bench-" + std::to_string(n));
    // A directory left behind by an interrupted run would otherwise mix its files with the new
    // ones.
    fs::remove_all(d);
    tvgen::GenSpec g;
    g.nspec = g.nreac = n;
    g.nsets = 1;
    g.seed = 42;
    tvgen::write_workdir(d, g);
    // Filled in place through the reference. The order of the calls matters: get_rspec needs the
    // names and equations read before it, and get_dicep needs the rates, the coefficients and the
    // names.
    Inputs& in = cache[n];
    Log log;
    read_chem(log, d.string() + "/input/", "REACTIONS.eqn", "SPECIES.spc", in.m);
    std::string rd = d.string() + "/input/rates/output_01/";
    read_deltanu(rd + "DELTANU.dat", n, n, in.deltanu);
    parse_spec_kpp(log, n, rd, "SPEC_KPP.txt", in.cspec);
    get_rspec(n, n, spec_width, reac_width, in.cspec, in.m.creacnm_s, in.rspec);
    read_rates(log, 1, rd, "RATESWIJ", n, n, in.r);
    get_dicep(log, n, n, in.r.rate, in.deltanu, in.cspec, in.dic, in.nb);
    // Everything is in memory by now, so the files can go; the later calls for this n touch no
    // disk.
    fs::remove_all(d);
    return in;
}

void BM_get_rij(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    Table<double> rij;
    // The result table is declared outside the loop, so constructing and destroying it is not part
    // of the time.
    for (auto _ : st) get_rij(in.m.nspec, in.m.nreac, in.r.wki, in.rspec, rij);
}
void BM_get_rij_literal(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    Table<double> rij;
    // The arguments are the same as in BM_get_rij, so the two times at one size compare directly.
    for (auto _ : st) ref::get_rij(in.m.nspec, in.m.nreac, in.r.wki, in.rspec, rij);
}
void BM_get_dicep(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    Table<double> dic;
    Neighbours nb;
    Log log;
    for (auto _ : st) get_dicep(log, in.m.nspec, in.m.nreac, in.r.rate, in.deltanu, in.cspec, dic, nb);
}
void BM_get_dicep_literal(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    Table<double> dic;
    Neighbours nb;
    Log log;
    // It works from the same rates, coefficients and names as BM_get_dicep, which makes the ratio
    // of the two times the gain of the kernel.
    for (auto _ : st) ref::get_dicep(log, in.m.nspec, in.m.nreac, in.r.rate, in.deltanu, in.cspec, dic, nb);
}
void BM_grph_dijkstra(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    Vec1<double> pic;
    Log log;
    // The coefficients and neighbours come ready from inputs(), so only the search is timed, not
    // get_dicep.
    for (auto _ : st) grph_dijkstra(log, in.m.nspec, in.dic, in.nb, 1, pic);
}
void BM_grph_dijkstra_literal(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    std::vector<double> pic;
    // The literal search writes to a plain std::vector, where the kernel above takes a Vec1; the
    // start index 1 is the same in both.
    for (auto _ : st) ref::grph_dijkstra(in.m.nspec, in.dic, in.nb, 1, pic);
}
void BM_get_rspec(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    Table<int> r;
    for (auto _ : st) batch::get_rspec(in.m.nspec, in.m.nreac, spec_width, reac_width, in.cspec, in.m.creacnm_s, r);
}
void BM_log_lines(benchmark::State& st)
{
    // The coefficient listing and the sorted list of one target, per species.
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    Log log;
    for (auto _ : st) {
        // Emptied on each pass, so that the buffer holds exactly one listing; the byte count after
        // the loop multiplies that one size by the iterations.
        log.buf.clear();
        for (int a = 1; a <= in.m.nspec; ++a) {
            // The added 1e-3 * a gives equal coefficients different digits to format: where the
            // coefficient is 0, species 1 prints 0.001 and species 250 prints 0.25.
            ff(log, in.cspec(a), "->", in.cspec(1), in.dic(a, 1) + 1e-3 * a);
            log.buf.append(in.cspec(a));
            put_g12_5(log.buf, in.dic(a, 1) + 1e-3 * a);
            log.buf.push_back('\n');
        }
        benchmark::DoNotOptimize(log.buf.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(log.buf.size()));
}
// The listing written to a new file each time (the file of the last pass is
// removed outside the timing), beside writing as many bytes in 1 MB blocks.
std::string listing_path() { return (fs::temp_directory_path() / "tamvoro-bench-listing.txt").string(); }
void BM_decomposition_listing_to_file(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    const std::string path = listing_path();
    std::int64_t bytes = 0;
    for (auto _ : st) {
        Log log;
        // O_TRUNC starts the file at offset 0, so the offset read after writing is the number of
        // bytes of this pass.
        log.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        batch::get_reacprod(log, in.m.nspec, in.m.nreac, spec_width, reac_width, in.m.cspecnm_s, in.m.creacnm_s);
        // Must come before lseek: text still waiting in the buffer would be missing from both the
        // time and the byte count.
        drain(log);
        bytes += ::lseek(log.fd, 0, SEEK_CUR);
        st.PauseTiming();
        ::close(log.fd);
        ::unlink(path.c_str());
        st.ResumeTiming();
    }
    st.SetBytesProcessed(bytes);
}
void BM_write_floor_of_listing(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    // The listing is made once in memory, outside the timing, just to learn how many bytes the
    // plain writes have to match.
    Log measure;
    batch::get_reacprod(measure, in.m.nspec, in.m.nreac, spec_width, reac_width, in.m.cspecnm_s, in.m.creacnm_s);
    const std::size_t size = measure.buf.size();
    measure.buf.clear();
    const std::string block(std::size_t{1} << 20, 'x');
    const std::string path = listing_path();
    std::int64_t bytes = 0;
    for (auto _ : st) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Whole blocks first, then the remainder: for 2,621,440 bytes the writes are 1,048,576,
        // 1,048,576 and 524,288. done then passes size and the loop ends.
        for (std::size_t done = 0; done < size; done += block.size())
            if (!write_all(fd, block.data(), std::min(block.size(), size - done))) st.SkipWithError("write failed");
        bytes += static_cast<std::int64_t>(size);
        st.PauseTiming();
        ::close(fd);
        ::unlink(path.c_str());
        st.ResumeTiming();
    }
    st.SetBytesProcessed(bytes);
}

// The checks the batch run makes on its own tables after a run: once for
// the run-wide tables, once per dataset.
CheckTables check_inputs(const Inputs& in, const TargetList& t, const RunCounts& rc)
{
    // The struct holds pointers, not copies: the inputs, the targets and the counts must outlive
    // it. The callers therefore keep t and rc as named locals instead of passing temporaries.
    CheckTables ct;
    ct.mech = &in.m;
    ct.spec_kpp = &in.cspec.v;
    ct.deltanu = &in.deltanu;
    ct.targets = &t;
    ct.counts = &rc;
    return ct;
}

void BM_check_tables(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    TargetList t{10, {}, {}};
    // The ten targets are species 1, 8, 15 and so on up to 1 + 7 * 9 = 64, which exist at every
    // size run, the smallest being 100.
    for (int k = 0; k < 10; ++k) t.indx_trg.push_back(1 + 7 * k), t.etol.push_back(1e-3);
    const RunCounts rc{1, 1, 2};
    const CheckTables ct = check_inputs(in, t, rc);
    for (auto _ : st) benchmark::DoNotOptimize(batch::check_tables(ct));
}

void BM_check_rates(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    // No targets here: this benchmark is about the tables of one dataset.
    const TargetList t{0, {}, {}};
    const RunCounts rc{1, 1, 3};
    const CheckTables ct = check_inputs(in, t, rc);
    Diagnostics out;
    for (auto _ : st) {
        // Without this, the messages of earlier passes would pile up and each pass would work on a
        // longer list.
        out.clear();
        check_rates(ct, "RATESWIJ_0001.dat", in.r, out);
        benchmark::DoNotOptimize(out);
    }
}

void BM_rates_have_error(benchmark::State& st)
{
    const Inputs& in = inputs(static_cast<int>(st.range(0)));
    const TargetList t{0, {}, {}};
    const RunCounts rc{1, 1, 3};
    const CheckTables ct = check_inputs(in, t, rc);
    // The answer alone is asked for, with no list of messages to fill, unlike check_rates above.
    // DoNotOptimize keeps the call from being dropped as unused.
    for (auto _ : st) benchmark::DoNotOptimize(rates_have_error(ct, in.r));
}

} // namespace

// The argument is both the number of species and the number of reactions. Benchmarks with the same
// argument share one cached set of inputs.
BENCHMARK(BM_get_rij)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_rij_literal)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_dicep)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_dicep_literal)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_grph_dijkstra)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_grph_dijkstra_literal)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_get_rspec)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_log_lines)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
// Measured by wall clock, since time spent waiting for the file system does not show up as CPU
// time.
BENCHMARK(BM_decomposition_listing_to_file)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_floor_of_listing)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_check_tables)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_check_rates)->Arg(100)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rates_have_error)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
