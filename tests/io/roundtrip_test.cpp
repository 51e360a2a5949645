// The files of the Python and Fortran modules read by the batch run's own
// readers, bit for bit, and the shipped example read by the Python module.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/run_inputs.hpp"
#include "batch/stoich.hpp"
#include "batch/read_rates.hpp"
#include "tvt/support.hpp"
#include "util/log.hpp"

using namespace tv;
using namespace tv::batch;

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Entry (i, j) from 0 of array a of the fixture (0 deltanu, 1 wki, 2 rates,
// 3 jac): the formula of write_fixture.py, with its special values first in
// storage order and the largest double as the fifth rate.
double fixture_value(int a, int i, int j, int rows)
{
    const double specials[4] = {1e-300, -0.0, 1.0000000000000002, 4.9406564584124654e-324};
    const int n = j * rows + i;
    if (n < 4) return specials[n];
    if (a == 2 && i == 4) return 1.7976931348623157e308;
    return ((i + 1) * 1.25e-3 - j * 0.5) + a * 1000.0;
}

// Runs a shell command; a test failure unless it exits with 0.
void run(const std::string& cmd)
{
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << " exited with " << rc;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The real at a byte offset of a file.
double real_at(const std::string& bytes, std::size_t off)
{
    double v = 0;
    std::memcpy(&v, bytes.data() + off, sizeof v);
    return v;
}

// Reads the fixture in dir with the batch run's readers and compares every
// value with the formula, bit for bit.
void expect_fixture(const std::string& dir)
{
    constexpr int nspec = 3, nreac = 5;
    const std::string d = dir + "/";
    Log log;
    Vec1<std::string> names;
    parse_spec_kpp(log, nspec, d, "SPEC_KPP.txt", names);
    EXPECT_EQ(names.v, (std::vector<std::string>{"O3", "NO", "NO2"}));

    Table<double> dn;
    read_deltanu(d + "DELTANU.dat", nspec, nreac, dn);
    for (int i = 0; i < nspec; ++i)
        for (int k = 0; k < nreac; ++k)
            EXPECT_EQ(bits(dn(i + 1, k + 1)), bits(fixture_value(0, i, k, nspec))) << "deltanu " << i << " " << k;

    Rates r;
    read_rates(log, 1, d, "RATESWIJ", nspec, nreac, r);
    for (int k = 0; k < nreac; ++k) {
        for (int i = 0; i < nspec; ++i)
            EXPECT_EQ(bits(r.wki(k + 1, i + 1)), bits(fixture_value(1, k, i, nreac))) << "wki " << k << " " << i;
        EXPECT_EQ(bits(r.rate(k + 1)), bits(fixture_value(2, k, 0, nreac))) << "rate " << k;
    }
    for (int a = 0; a < nspec; ++a)
        for (int b = 0; b < nspec; ++b)
            EXPECT_EQ(bits(r.jijw(a + 1, b + 1)), bits(fixture_value(3, a, b, nspec))) << "jac " << a << " " << b;
    // The two reals the reader skips: the time and the temperature.
    const std::string raw = tvt::read_file(d + "RATESWIJ_0001.dat");
    ASSERT_GE(raw.size(), 28u);
    EXPECT_EQ(real_at(raw, 12), 43200.5);
    EXPECT_EQ(real_at(raw, 20), 298.15);
}

void write_python_fixture(const std::string& dir)
{
    run(quoted(TAMVORO_PYTHON) + " " + quoted(std::string(TAMVORO_IO_TESTS) + "/write_fixture.py") + " " + quoted(dir));
}

// Lines of what the Python module reads from a file (see dump_files.py).
std::vector<std::string> python_dump(const tvt::TempDir& tmp, const std::string& args)
{
    const std::string out = (tmp.d / "dump.txt").string();
    run(quoted(TAMVORO_PYTHON) + " " + quoted(std::string(TAMVORO_IO_TESTS) + "/dump_files.py") + " " + args + " > " +
        quoted(out));
    return tvt::lines_of(tvt::read_file(out));
}

std::string hex(double v)
{
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(bits(v)));
    return b;
}

} // namespace

TEST(PythonModule, FilesReadByTheBatchReadersBitForBit)
{
    tvt::TempDir tmp("io-python");
    write_python_fixture(tmp.d.string());
    expect_fixture(tmp.d.string());
}

TEST(FortranModule, FilesReadByTheBatchReadersAndEqualToPythonsByteForByte)
{
#ifndef TAMVORO_FORTRAN_WRITER
    GTEST_SKIP() << "no Fortran compiler was found at configure time";
#else
    tvt::TempDir tmp("io-fortran");
    const std::string f = (tmp.d / "fortran").string(), p = (tmp.d / "python").string();
    std::filesystem::create_directories(f);
    run(quoted(TAMVORO_FORTRAN_WRITER) + " " + quoted(f) + " > /dev/null");
    expect_fixture(f);
    write_python_fixture(p);
    for (const char* name : {"SPEC_KPP.txt", "DELTANU.dat", "RATESWIJ_0001.dat"})
        EXPECT_EQ(tvt::read_file(f + "/" + name), tvt::read_file(p + "/" + name)) << name;
#endif
}

TEST(PythonModule, ReadsTheShippedExampleAsTheBatchRunDoes)
{
    constexpr int nspec = 56, nreac = 159;
    tvt::TempDir tmp("io-example");
    for (int c = 1; c <= 2; ++c) {
        const std::string dir = std::string(TAMVORO_EXAMPLE) + "/input/rates/output_0" + std::to_string(c) + "/";
        Log log;
        Vec1<std::string> names;
        parse_spec_kpp(log, nspec, dir, "SPEC_KPP.txt", names);
        EXPECT_EQ(python_dump(tmp, "names " + quoted(dir + "SPEC_KPP.txt")), names.v) << dir;

        Table<double> dn;
        read_deltanu(dir + "DELTANU.dat", nspec, nreac, dn);
        std::vector<std::string> want;
        for (int i = 1; i <= nspec; ++i)
            for (int k = 1; k <= nreac; ++k) want.push_back(hex(dn(i, k)));
        EXPECT_EQ(python_dump(tmp, "deltanu " + quoted(dir + "DELTANU.dat") + " 56 159"), want) << dir;

        for (int d = 1; d <= 3; ++d) {
            const std::string file = rates_file_name(d, dir, "RATESWIJ");
            const std::string raw = tvt::read_file(file);
            Rates r;
            read_rates(log, d, dir, "RATESWIJ", nspec, nreac, r);
            want = {"56 159", hex(real_at(raw, 12)), hex(real_at(raw, 20))};
            for (int k = 1; k <= nreac; ++k)
                for (int i = 1; i <= nspec; ++i) want.push_back(hex(r.wki(k, i)));
            for (int k = 1; k <= nreac; ++k) want.push_back(hex(r.rate(k)));
            for (int a = 1; a <= nspec; ++a)
                for (int b = 1; b <= nspec; ++b) want.push_back(hex(r.jijw(a, b)));
            EXPECT_EQ(python_dump(tmp, "rates " + quoted(file)), want) << file;
        }
    }
}
