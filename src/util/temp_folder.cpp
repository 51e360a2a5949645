/*
 * Makes temporary folders that carry their owner's process id in the name and a lock while in use,
 * and clears away those whose owner is gone. A folder is registered for removal on a signal as it
 * is made, then locked; the destructor undoes this in reverse. The stale sweep trusts neither sign
 * alone: the process must be gone and the lock free.
 */
#include "util/temp_folder.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/file.hpp"
#include "util/signal_cleanup.hpp"
#include "util/stop.hpp"
#include "util/test_stop.hpp"

namespace fs = std::filesystem;

namespace tv {

namespace {

// Whether the open folder fd is the one at path still.
bool is_at(int fd, const std::string& path)
{
    struct stat held {};
    struct stat now {};
    // Device and inode together identify a folder, so one removed and made anew under the same
    // name is normally told apart.
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

// The owner's process id in a name <prefix><pid>-XXXXXX; 0 when the name is
// not of that form.
pid_t owner_of(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::size_t dash = name.find('-', prefix.size());
    // The dash and six characters must end the name: with prefix t_, t_812-aB3dE9 has its dash at
    // 5 and a size of 12, and gives 812.
    if (dash == std::string::npos || name.size() != dash + 7) return 0;
    pid_t pid = 0;
    const char* first = name.data() + prefix.size();
    const auto [end, err] = std::from_chars(first, name.data() + dash, pid);
    return err == std::errc() && end == name.data() + dash && pid > 0 ? pid : 0;
}

} // namespace

TempFolder::~TempFolder()
{
    if (path.empty()) return;
    std::error_code ec;
    // The lock is held until the folder is gone, and the folder stays registered until then, so a
    // signal before the removal still clears it.
    without_signal_cleanup([&] { fs::remove_all(path, ec); });
    keep_on_signal(path);
    if (fd >= 0) ::close(fd);
}

TempFolder make_temp_folder(const std::string& prefix)
{
    const fs::path tmp = fs::temp_directory_path();
    const std::string name = prefix + std::to_string(::getpid()) + "-XXXXXX";
    // A run that finds the folder between its making and its lock, in
    // another process namespace where this id means nothing, may take it
    // for a killed run's: then it is made anew.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A failed attempt ends this object's life, which removes and unregisters its folder
        // before the next try.
        TempFolder t;
        std::string tmpl = (tmp / name).string();
        if (!make_folder_removed_on_signal(tmpl))
            fail_file(tmp.string(), "cannot create a folder in it: " + errno_text());
        t.path = tmpl;
        t.fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // flock may have waited for a run that was removing the folder, so holding the lock proves
        // nothing until the path is seen to lead to it still.
        if (t.fd >= 0 && retry_eintr([&] { return ::flock(t.fd, LOCK_EX); }) == 0 && is_at(t.fd, tmpl)) {
            test_stop_point("temporary-folder-made");
            return t;
        }
    }
    fail_file(tmp.string(), "cannot keep a folder in it: other runs remove them");
}

void remove_stale_temp_folders(const std::string& prefix)
{
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return;
    std::vector<std::string> gone;
    for (auto it = fs::directory_iterator(tmp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const pid_t pid = owner_of(it->path().filename().string(), prefix);
        // Signal 0 sends nothing and just tests the process. Only ESRCH means it is gone; EPERM
        // means it runs under another user.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) gone.push_back(it->path().string());
    }
    // Removal waits until the listing is over, so the folder is not changed while being iterated.
    for (const std::string& path : gone) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // LOCK_NB makes a folder still locked by its owner be skipped rather than waited for. The
        // kernel drops a killed run's lock, so its leftovers can be taken.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            is_at(fd, path)) {
            fs::remove_all(path, ec);
            if (!ec) std::fprintf(stderr, "tamvoro: removed %s, left by a run that did not finish\n", path.c_str());
        }
        ::close(fd);
    }
}

} // namespace tv
