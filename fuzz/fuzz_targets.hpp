#pragma once
// The fuzz entry points, shared by the libFuzzer binaries and by the test
// that replays the inputs once found to fail. Each returns 0; a failure shows
// as a crash or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvfuzz {

int species_reader(const std::uint8_t* data, std::size_t size);
int equation_reader(const std::uint8_t* data, std::size_t size);
int free_format(const std::uint8_t* data, std::size_t size);
int record_reader(const std::uint8_t* data, std::size_t size);
// A whole run on a tiny working directory: the first two bytes give the
// length of the target file's text, which follows; the rest is the rate file
// of dataset 1 of case 1.
int whole_run(const std::uint8_t* data, std::size_t size);
// `check` on a tiny working directory: the target file, the KPP list, the
// species file, the equation file and DELTANU.dat, each as two bytes of
// length and its text, then the rate file of dataset 1 of case 1; a file the
// data does not reach stays as it is in the tiny directory.
int workdir_check(const std::uint8_t* data, std::size_t size);
// A KPP mechanism read, compiled with builtin:mcm-3.3.1 and evaluated once.
int kpp_reader(const std::uint8_t* data, std::size_t size);
// A rate expression compiled and run (first byte even), or a definitions
// file compiled and run (odd).
int expression(const std::uint8_t* data, std::size_t size);
// A project file read and checked, every finding formatted; a project
// without errors is then checked against a small mechanism.
int project_reader(const std::uint8_t* data, std::size_t size);
// The same bytes as the rate file of a 3 x 4 mechanism read into a sparse
// dataset, and as the run.json of a sample checked against the inputs.
int sample_reader(const std::uint8_t* data, std::size_t size);
// The report, twice, of a small workflow folder whose files the data
// replaces, each as two bytes of length and its text (reduce/
// coefficients.csv, reduce/decisions.csv, reduce/run.json, validate/
// validation.csv, validate/detailed/urban.csv, validate/skeletal/urban.csv,
// tune/tune.csv, tune/run.json), the first byte even; or, the first byte
// odd, of the batch log that the rest of the data is.
int report_reader(const std::uint8_t* data, std::size_t size);
// The net coefficients of a mechanism of (first byte) 0 to 3 species and 0
// to 4 reactions read from the rest of the data as its DELTANU.dat.
int net_coefficients(const std::uint8_t* data, std::size_t size);
// A FACSIMILE mechanism read, compiled with builtin:mcm-3.3.1 and evaluated
// once, converted to KPP and read back, and its skeletal file read again
// (fac_reader_target.cpp).
int fac_reader(const std::uint8_t* data, std::size_t size);
// A CSV time series read for each of three column names; what it accepts
// holds finite values at increasing times (series_csv_target.cpp).
int series_csv(const std::uint8_t* data, std::size_t size);

// The resume journal that the first part of the data is (parts split at
// file_marker), read as --resume reads it and read again after that; the
// second part as the run.json of a small result folder, its ownership and
// what it records checked (output_folder_target.cpp).
int output_folder(const std::uint8_t* data, std::size_t size);
// A mechanism read from disk: the first part the main file, the second both
// inc.kpp and inc.def (for #INCLUDE and #MODEL); without errors, written as
// a skeletal mechanism of every species and reaction and read back to the
// same ones (kpp_files_target.cpp).
int kpp_files(const std::uint8_t* data, std::size_t size);
// A project read from disk: the first part p.toml, then a.csv and b.csv;
// without errors, every series it holds covers its case's run in order
// (project_series_target.cpp).
int project_series(const std::uint8_t* data, std::size_t size);

// Shared by the targets: a scratch directory for the whole process, removed
// when it exits; and the data cut into n parts at lines holding only `@@`
// (the missing ones empty, the last one all the rest).
const std::filesystem::path& scratch();
inline constexpr const char* file_marker = "\n@@\n";
std::vector<std::string> split_files(const std::uint8_t* data, std::size_t size, std::size_t n);

} // namespace tvfuzz
