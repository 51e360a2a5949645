#pragma once
// report_files.txt: the list that `tamvoro report` keeps beside its page of
// the files it wrote into a folder, each with checksums of what it put
// there. The report reads it to know which files it may replace, and a
// command replacing its folder whole to know that a report in it is
// tamvoro's own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

inline constexpr const char* own_list_name = "report_files.txt";

struct OwnFile {
    std::string name;
    std::vector<std::uint64_t> sums; // what it may hold: more than one while a report is being replaced
};

// 64-bit FNV-1a: enough to tell an edited file from the one written.
std::uint64_t content_checksum(std::string_view s);

// A name the report writes: report.html or report_<id>.csv, in the folder itself.
bool report_file_name(std::string_view n);

// The list's text read back; false when it is not such a list. Lines that
// name no file the report writes are skipped.
bool read_own_list(const std::string& text, std::vector<OwnFile>& files);

std::string own_list_text(const std::vector<OwnFile>& files);

// The report's files in dir, relative to it: the list itself and each file
// it names that holds what the report wrote. None without a list.
std::vector<std::string> unchanged_own_files(const std::filesystem::path& dir);

} // namespace tv
