// Replays through the fuzz entry points every input kept under
// fixtures/fuzz/<target>/ (inputs that once failed, and hostile ones) and
// the seeds of fuzz/corpus/<target>/, so that the ordinary build checks what
// the targets check without libFuzzer.
#include <gtest/gtest.h>

#include "fuzz_targets.hpp"
#include "tvt/support.hpp"

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

// Hands the bytes of each entry in the two folders for target to fn, the fixtures first and then
// the corpus. The string target must be the folder's name in both trees.
void replay(const std::string& target, Entry fn)
{
    int n = 0;
    for (const tvt::fs::path& dir :
         {tvt::fs::path(TAMVORO_FIXTURES) / "fuzz" / target, tvt::fs::path(TAMVORO_FUZZ_CORPUS) / target}) {
        // Either folder may be absent. Without this test the iterator would throw on the missing
        // one, and a target with no fixtures would never reach its seeds.
        if (!tvt::fs::exists(dir)) continue;
        for (auto& e : tvt::fs::directory_iterator(dir)) {
            std::string data = tvt::read_file(e.path());
            // Names the input file in a failure of the expectation below, whose own text would
            // show just the two numbers.
            SCOPED_TRACE(e.path().string());
            EXPECT_EQ(fn(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0);
            ++n;
        }
    }
    // Keeps the test from passing on nothing: with a misspelt target both folders are skipped and
    // the loop checks no input.
    EXPECT_GT(n, 0) << target;
}

} // namespace

// Nothing ties the string to the function beside it, so a new target needs both to agree and at
// least one input in either folder.
TEST(FuzzReplay, SpeciesReader) { replay("species_reader", tvfuzz::species_reader); }
TEST(FuzzReplay, EquationReader) { replay("equation_reader", tvfuzz::equation_reader); }
TEST(FuzzReplay, FreeFormat) { replay("free_format", tvfuzz::free_format); }
TEST(FuzzReplay, RecordReader) { replay("record_reader", tvfuzz::record_reader); }
TEST(FuzzReplay, WholeRun) { replay("whole_run", tvfuzz::whole_run); }
TEST(FuzzReplay, WorkdirCheck) { replay("workdir_check", tvfuzz::workdir_check); }
TEST(FuzzReplay, KppReader) { replay("kpp_reader", tvfuzz::kpp_reader); }
TEST(FuzzReplay, Expression) { replay("expression", tvfuzz::expression); }
TEST(FuzzReplay, ProjectReader) { replay("project_reader", tvfuzz::project_reader); }
TEST(FuzzReplay, SampleReader) { replay("sample_reader", tvfuzz::sample_reader); }
TEST(FuzzReplay, ReportReader) { replay("report_reader", tvfuzz::report_reader); }
TEST(FuzzReplay, NetCoefficients) { replay("net_coefficients", tvfuzz::net_coefficients); }
TEST(FuzzReplay, FacReader) { replay("fac_reader", tvfuzz::fac_reader); }
TEST(FuzzReplay, SeriesCsv) { replay("series_csv", tvfuzz::series_csv); }
TEST(FuzzReplay, OutputFolder) { replay("output_folder", tvfuzz::output_folder); }
TEST(FuzzReplay, KppFiles) { replay("kpp_files", tvfuzz::kpp_files); }
TEST(FuzzReplay, ProjectSeries) { replay("project_series", tvfuzz::project_series); }
