#pragma once
// A run's private folder in the temporary folder (TMPDIR), such as tune's
// for the mechanisms it reads back. It is removed when done, and by SIGINT
// and SIGTERM; SIGKILL leaves it, so each one is named with its owner's
// process id and locked (flock on the folder) while in use: a later run
// removes those whose owner is gone, and never one that a live run holds.
#include <string>
#include <utility>

namespace tv {

struct TempFolder {
    std::string path;
    int fd = -1; // the folder itself, locked while in use
    TempFolder() = default;
    TempFolder(TempFolder&& o) noexcept : path(std::move(o.path)), fd(o.fd)
    {
        o.path.clear();
        o.fd = -1;
    }
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder(); // removes it
};

// <TMPDIR>/<prefix><pid>-XXXXXX. A temporary folder that is not there is
// the file system's failure (std::filesystem's); one that takes no new
// folder, a file-layer failure naming it.
TempFolder make_temp_folder(const std::string& prefix);

// Removes the folders <TMPDIR>/<prefix><pid>-XXXXXX that are the caller's
// to remove and whose owner is gone: no process of that id, and no lock held
// on the folder (which a live owner in another process namespace would
// hold). Says so on standard error for each; quiet about anything else.
void remove_stale_temp_folders(const std::string& prefix);

} // namespace tv
