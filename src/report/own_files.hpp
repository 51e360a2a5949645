#pragma once
// The files of the report, and those of the report before: report_files.txt
// lists each file the last report wrote with a checksum of its content. The
// report replaces a file only when the list names it and the file still
// holds what the report put there; anything else of the same name belongs
// to someone else and stops the report before it writes.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tv::report {

// The folder locked against other reports from the first read of its
// results to the last file written: two at once would each list what it
// wrote, and the list could then disagree with the files. The folder itself
// is locked, so that nothing is left in it (an exclusive lock, which also
// keeps any command from putting a new result in its place meanwhile);
// where its file system cannot lock a folder, a lock file beside the list
// stands in. Another report holding it is refused, naming the folder.
class ReportFolderLock {
public:
    explicit ReportFolderLock(const std::filesystem::path& dir);
    ~ReportFolderLock();
    ReportFolderLock(const ReportFolderLock&) = delete;
    ReportFolderLock& operator=(const ReportFolderLock&) = delete;

private:
    bool take(const std::filesystem::path& dir);
    int fd = -1;
};

// Writes the files (name, content) in dir, replacing only the earlier
// report's own, and removes those of the earlier report that this one no
// longer writes. Every file in the way is refused before anything is
// written; the list is written first with both the old and the new
// content's checksums, so that a report cut short still knows its files.
void write_own_files(const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& files);

} // namespace tv::report
