#include "report/own_files.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

#include "report/csv_reader.hpp"
#include "util/file.hpp"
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

const char* const own_list_name = "report_files.txt";
const std::string_view own_list_head =
    "# Written by tamvoro report: the files it wrote in this folder, each with the checksums of what it put there. "
    "It replaces or removes these files only.";

// 64-bit FNV-1a: enough to tell an edited file from the one written.
std::uint64_t checksum(std::string_view s)
{
    std::uint64_t h = 14695981039346656037ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex16(std::uint64_t v)
{
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

struct OwnFile {
    std::string name;
    std::vector<std::uint64_t> sums; // what it may hold: more than one while a report is being replaced
};

// A name the report writes: report.html or report_<id>.csv, in DIR itself.
bool report_file_name(std::string_view n)
{
    if (n == "report.html") return true;
    return n.size() > 11 && starts_with(n, "report_") && n.substr(n.size() - 4) == ".csv" &&
           n.find('/') == std::string_view::npos && n.find('\\') == std::string_view::npos;
}

// The earlier report's list; none when there is no list. A file of that
// name that is not such a list is refused.
std::vector<OwnFile> read_own_list(const fs::path& p)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) return {};
    const std::string path = p.string();
    std::string text, why;
    if (!fs::is_regular_file(st) || !read_whole(path, text, why) || !starts_with(text, own_list_head))
        fail_file(path, "is not the list of files that tamvoro report writes: move it away and report again");
    std::vector<OwnFile> files;
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        const std::string_view line(text.data() + b, e - b);
        b = e + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto w = words(line);
        if (w.empty() || !report_file_name(w[0])) continue; // never a file the report would not write
        OwnFile f{std::string(w[0]), {}};
        for (std::size_t i = 1; i < w.size(); ++i) {
            std::uint64_t v = 0;
            const auto [end, err] = std::from_chars(w[i].data(), w[i].data() + w[i].size(), v, 16);
            if (err == std::errc() && end == w[i].data() + w[i].size()) f.sums.push_back(v);
        }
        files.push_back(std::move(f));
    }
    return files;
}

void write_own_list(const fs::path& p, const std::vector<OwnFile>& files)
{
    std::string text = std::string(own_list_head) + "\n";
    for (const OwnFile& f : files) {
        text += f.name;
        for (std::uint64_t v : f.sums) text += " " + hex16(v);
        text += "\n";
    }
    write_file(p.string(), text);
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
    sum = checksum(text);
    if (std::find(listed->sums.begin(), listed->sums.end(), sum) == listed->sums.end())
        return no("has changed since tamvoro report wrote it");
    return true;
}

// The folder locked against other reports while one reads and writes its
// files and their list: two at once would each list what it wrote, and the
// list could then disagree with the files. The folder itself is locked, so
// that nothing is left in it; where its file system cannot lock a folder, a
// lock file beside the list stands in.
struct FolderLock {
    int fd = -1;
    explicit FolderLock(const fs::path& dir)
    {
        fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && take(dir)) return;
        if (fd >= 0) ::close(fd);
        const std::string path = (dir / ".report.lock").string();
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) fail_file(path, "cannot create: " + errno_text());
        if (!take(dir)) fail_file(path, "cannot lock: " + errno_text());
    }
    ~FolderLock()
    {
        if (fd >= 0) ::close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Whether the lock is held; another report holding it is refused.
    bool take(const fs::path& dir)
    {
        if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return true;
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            fd = -1;
            fail_file(dir.string(), "another tamvoro report is writing its files now: wait for it to end and report "
                                    "again");
        }
        return false;
    }
};

} // namespace

void write_own_files(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files)
{
    const FolderLock lock(dir);
    const fs::path list_path = dir / own_list_name;
    const std::vector<OwnFile> earlier = read_own_list(list_path);
    std::vector<OwnFile> during, after;
    for (const auto& [name, text] : files) {
        OwnFile f{name, {checksum(text)}};
        after.push_back(f);
        std::uint64_t old = 0;
        if (earlier_own(dir, name, earlier, true, old) && old != f.sums[0]) f.sums.push_back(old);
        during.push_back(std::move(f));
    }
    std::vector<std::string> stale;
    for (const OwnFile& e : earlier) {
        if (std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.first == e.name; })) continue;
        std::uint64_t old = 0;
        if (!earlier_own(dir, e.name, earlier, false, old)) continue; // gone, or no longer the report's
        stale.push_back(e.name);
        during.push_back({e.name, {old}});
    }
    write_own_list(list_path, during);
    test_stop_point("report-writing");
    for (const auto& [name, text] : files) write_file((dir / name).string(), text);
    for (const std::string& name : stale) {
        std::error_code ec;
        if (!fs::remove(dir / name, ec) && ec) fail_file((dir / name).string(), "cannot remove it: " + ec.message());
    }
    write_own_list(list_path, after);
}

} // namespace tv::report
