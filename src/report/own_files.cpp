/*
 * Replaces one report's files with the next one's, using a list of names and content checksums to
 * tell its own files from others. write_own_files checks each target through earlier_own, then
 * writes an interim list, the files, the removals and the final list, in that order, so an
 * interrupted run can be repeated. ReportFolderLock is separate and write_own_files does not take
 * it, so the lock has to be held around the call.
 */
#include "report/own_files.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

#include "util/file.hpp"
#include "util/own_file_list.hpp"
#include "util/stop.hpp"
#include "util/test_stop.hpp"

namespace tv::report {

namespace fs = std::filesystem;

namespace {

void write_file(const std::string& path, const std::string& text)
{
    std::string why;
    if (!write_replacing(path, text, why)) fail_file(path, why);
}

// The earlier report's list; none when there is no list. A file of that
// name that is not such a list is refused.
std::vector<OwnFile> read_own_list(const fs::path& p)
{
    std::error_code ec;
    // symlink_status does not follow links, so a link under this name is refused below even when
    // it points to a genuine list.
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) return {};
    const std::string path = p.string();
    std::string text, why;
    std::vector<OwnFile> files;
    // The type is tested first, so a folder or a pipe is never opened for reading.
    if (!fs::is_regular_file(st) || !read_whole(path, text, why) || !tv::read_own_list(text, files))
        fail_file(path, "is not the list of files that tamvoro report writes: move it away and report again");
    return files;
}

void write_own_list(const fs::path& p, const std::vector<OwnFile>& files)
{
    write_file(p.string(), own_list_text(files));
}

// What `name` in dir holds now: nothing (false), or the checksum of a file
// the earlier report wrote and that is unchanged since. Anything else is
// refused, when `refuse`; otherwise it is left alone (false).
bool earlier_own(const fs::path& dir, const std::string& name, const std::vector<OwnFile>& earlier, bool refuse,
                 std::uint64_t& sum)
{
    const fs::path p = dir / name;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) return false;
    const OwnFile* listed = nullptr;
    for (const OwnFile& f : earlier)
        if (f.name == name) listed = &f;
    // With refuse set, this ends in fail_file; without it, the caller gets false and sum stays as
    // it was.
    auto no = [&](const std::string& why) {
        if (refuse) fail_file(p.string(), why + ": move it away and report again");
        return false;
    };
    if (!fs::is_regular_file(st)) return no("is in the way of the report and is not a file tamvoro report wrote");
    if (listed == nullptr)
        return no("holds a file that tamvoro report did not write (" + std::string(own_list_name) +
                  " does not list it)");
    std::string text, why;
    if (!read_whole(p.string(), text, why)) fail_file(p.string(), why);
    sum = content_checksum(text);
    // A matching name may carry two checksums after an interrupted report, and the file may hold
    // either content, so one match is enough.
    if (std::find(listed->sums.begin(), listed->sums.end(), sum) == listed->sums.end())
        return no("has changed since tamvoro report wrote it");
    return true;
}

} // namespace

void write_own_files(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files)
{
    const fs::path list_path = dir / own_list_name;
    const std::vector<OwnFile> earlier = read_own_list(list_path);
    std::vector<OwnFile> during, after;
    for (const auto& [name, text] : files) {
        // after gets the new checksum alone, while during also gets that of the content being
        // replaced. With new content 7 over old content 5, during lists 7 and 5, after lists 7.
        OwnFile f{name, {content_checksum(text)}};
        after.push_back(f);
        std::uint64_t old = 0;
        if (earlier_own(dir, name, earlier, true, old) && old != f.sums[0]) f.sums.push_back(old);
        during.push_back(std::move(f));
    }
    std::vector<std::string> stale;
    for (const OwnFile& e : earlier) {
        // Names written again were handled by the loop above; only dropped ones can be stale.
        if (std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.first == e.name; })) continue;
        std::uint64_t old = 0;
        if (!earlier_own(dir, e.name, earlier, false, old)) continue; // gone, or no longer the report's
        stale.push_back(e.name);
        during.push_back({e.name, {old}});
    }
    // Nothing in the folder has changed up to here, so a refusal above leaves the earlier report
    // whole. From here on, each file matches the list before and after its replacement.
    write_own_list(list_path, during);
    test_stop_point("report-writing");
    for (const auto& [name, text] : files) write_file((dir / name).string(), text);
    for (const std::string& name : stale) {
        std::error_code ec;
        // remove returns false without an error when the file is already gone, which is fine here.
        if (!fs::remove(dir / name, ec) && ec) fail_file((dir / name).string(), "cannot remove it: " + ec.message());
    }
    // This list forgets the stale names and old checksums, so it must come last: a stale file
    // still present would no longer count as the report's own.
    write_own_list(list_path, after);
}

ReportFolderLock::ReportFolderLock(const fs::path& dir)
{
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // take returns false only when locking failed for a reason other than a rival holder, and only
    // then is the lock file tried.
    if (fd >= 0 && take(dir)) return;
    if (fd >= 0) ::close(fd);
    const std::string path = (dir / ".report.lock").string();
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail_file(path, "cannot create: " + errno_text());
    if (!take(dir)) fail_file(path, "cannot lock: " + errno_text());
}

ReportFolderLock::~ReportFolderLock()
{
    // Closing the descriptor releases the lock. A fallback lock file stays in the folder.
    if (fd >= 0) ::close(fd);
}

bool ReportFolderLock::take(const fs::path& dir)
{
    if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return true;
    // A rival holds the lock. Returning false would send the constructor on to the fallback file,
    // where locking could succeed beside that rival.
    if (errno == EWOULDBLOCK) {
        ::close(fd);
        fd = -1;
        fail_file(dir.string(), "another tamvoro report is writing its files now: wait for it to end and report "
                                "again");
    }
    return false;
}

} // namespace tv::report
