#include "fuzz_targets.hpp"

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>

#include "check/workdir_check.hpp"
#include "driver/driver.hpp"
#include "driver/stoich.hpp"
#include "tvt/workdirs.hpp"
#include "mechanism/parsechem.hpp"
#include "rates/read_rates.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tvfuzz {

namespace fs = std::filesystem;

namespace {

tv::TextFile mem(const std::uint8_t* data, std::size_t size)
{
    tv::TextFile f;
    f.path = "fuzz.txt";
    f.data.assign(reinterpret_cast<const char*>(data), size);
    return f;
}

// Runs fn; the program's own stops and the file layer's failures are
// expected outcomes, anything else propagates.
template <class F>
void expected_outcomes(F fn)
{
    try {
        fn();
    } catch (const tv::Stop&) {
    } catch (const tv::FileError&) {
    }
}

// A scratch directory for the whole process, removed when it exits (the
// path is never destroyed, so the exit handler can still use it).
const fs::path& scratch()
{
    static const fs::path* const d = [] {
        std::string t = (fs::temp_directory_path() / "tamvoro-fuzz-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        return new fs::path(t);
    }();
    static const bool cleanup = std::atexit([] {
        std::error_code ec;
        fs::remove_all(*d, ec);
    }) == 0;
    (void)cleanup;
    return *d;
}

} // namespace

int species_reader(const std::uint8_t* data, std::size_t size)
{
    tv::TextFile f = mem(data, size);
    tv::Log log;
    tv::Mechanism m;
    expected_outcomes([&] { tv::parse_spec(log, f, tv::spec_width, tv::max_spec, m); });
    return 0;
}

int equation_reader(const std::uint8_t* data, std::size_t size)
{
    tv::TextFile f = mem(data, size);
    tv::Log log;
    tv::Mechanism m;
    expected_outcomes([&] {
        tv::parse_chem(log, f, tv::reac_width, tv::max_reac, m);
        // The normalised equations feed the word search and the listing.
        std::vector<std::string> names = {"A", "NO", "", "O3 "};
        tv::Table<int> rspec;
        tv::get_rspec(4, m.nreac, tv::spec_width, tv::reac_width, names, m.creacnm_s, rspec);
        tv::get_reacprod(log, 4, m.nreac, tv::spec_width, tv::reac_width, names, m.creacnm_s);
    });
    return 0;
}

int free_format(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    tv::TextFile f = mem(data + 1, size - 1);
    int a = 0, b = 0, c = 0, d = 0;
    double x = 0, y = 0;
    expected_outcomes([&] {
        switch (data[0] % 4) {
        case 0: tv::read_list(f, "four", {&a, &b, &c, &d}); break;
        case 1: tv::read_list(f, "pair", {&a, &x}); break;
        case 2: tv::read_list(f, "skip", {}); tv::read_list(f, "reals", {&x, &y}); break;
        default:
            while (true) tv::read_list(f, "many", {&a, &x}); // until the end of the data
        }
    });
    return 0;
}

int record_reader(const std::uint8_t* data, std::size_t size)
{
    const fs::path p = scratch() / "RATESWIJ_0001.dat";
    {
        std::string s(reinterpret_cast<const char*>(data), size);
        tvt::write_file(p, s);
    }
    tv::Log log;
    tv::Rates r;
    expected_outcomes([&] { tv::read_rates(log, 1, scratch().string() + "/", "RATESWIJ", 3, 2, r); });
    tv::Table<double> dnu;
    expected_outcomes([&] { tv::read_deltanu(p.string(), 3, 2, dnu); });
    return 0;
}

int whole_run(const std::uint8_t* data, std::size_t size)
{
    static const fs::path work = [] {
        fs::path d = scratch() / "run";
        tvt::write_tiny(d, tvt::Tiny{});
        ::setenv("TAMVORO_THREADS", "1", 1);
        return d;
    }();
    if (size < 2) return 0;
    const std::size_t n = std::min<std::size_t>(size - 2, data[0] | (std::size_t{data[1]} << 8));
    tvt::write_file(work / "input/target.txt", std::string(reinterpret_cast<const char*>(data + 2), n));
    tvt::write_file(work / "input/rates/output_01/RATESWIJ_0001.dat",
                    std::string(reinterpret_cast<const char*>(data + 2 + n), size - 2 - n));
    for (auto& e : fs::directory_iterator(work / "output")) fs::remove_all(e.path());
    const fs::path back = fs::current_path();
    fs::current_path(work);
    tv::Log log;
    expected_outcomes([&] {
        try {
            tv::run_tamvoro(log);
        } catch (const std::bad_alloc&) {
        }
    });
    fs::current_path(back);
    return 0;
}

int workdir_check(const std::uint8_t* data, std::size_t size)
{
    static const fs::path work = scratch() / "check";
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    fs::remove_all(work);
    tvt::write_tiny(work, tvt::Tiny{});
    const char* const files[] = {"input/target.txt", "input/rates/output_01/SPEC_KPP.txt", "input/SPECIES.spc",
                                 "input/REACTIONS.eqn", "input/rates/output_01/DELTANU.dat"};
    std::size_t at = 0;
    for (const char* f : files) {
        if (size - at < 2) break;
        const std::size_t n = std::min<std::size_t>(size - at - 2, data[at] | (std::size_t{data[at + 1]} << 8));
        tvt::write_file(work / f, std::string(reinterpret_cast<const char*>(data + at + 2), n));
        at += 2 + n;
    }
    if (at < size)
        tvt::write_file(work / "input/rates/output_01/RATESWIJ_0001.dat",
                        std::string(reinterpret_cast<const char*>(data + at), size - at));
    const int status = tv::check_workdir(work.string(), sink);
    if (status < 0 || status > 2) std::abort();
    return 0;
}

} // namespace tvfuzz
