#pragma once
// The file layer's few operations on whole files, each written once: reading
// a file whole, writing a buffer whole, creating a file that must not exist
// yet, replacing a file whole, copying one file over another, and telling
// whether an output would land on an input.
#include <cerrno>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tv {

// Runs a system call again for as long as a signal interrupts it.
template <class Call>
auto retry_eintr(Call call)
{
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

// The whole content of a file, or false with the reason (no failure raised):
// "cannot open: ...", "is a directory, not a file", "cannot read: ...".
bool read_whole(const std::string& path, std::string& out, std::string& why);

// Writes all n bytes, going on after short writes; false on an error (errno set).
bool write_all(int fd, const char* p, std::size_t n);

// Creates the file new (never over an existing one) with the text; a file
// that exists already, or any failure, is a file-layer failure. `exists_why`
// says why an existing file is refused.
void create_new(const std::string& path, const std::string& text, const std::string& exists_why);

// Writes the text to path whole. A symlink is followed, never replaced. A
// regular file (or a new one) is written through a temporary file beside it,
// renamed over it once complete, so that a reader never sees half a file and
// a failure leaves any earlier file as it was; where that folder takes no new
// file, an existing regular file is truncated and written in place. Anything
// else (a device, a FIFO, standard output or error) is written in place, and
// stays what it is. False, with the reason, on any failure (nothing raised).
bool write_replacing(const std::string& path, const std::string& text, std::string& why);

// Copies from_fd's content from offset `from` to its end into `to` as
// write_replacing writes (a new file gets new_mode); nothing to do when `to`
// is the file copied. False, with the reason, on any failure: every write
// and the close are checked, and a failure leaves any earlier file as it was.
bool copy_replacing(int from_fd, off_t from, const std::string& to, mode_t new_mode, std::string& why);

// The first of `inputs` that writing `output` would write over: the same
// regular file (device and inode, symlinks followed) by whatever path; null
// when there is none. Paths that do not exist, and files that are not
// regular (devices, FIFOs), match nothing.
const std::string* written_over(const std::string& output, const std::vector<std::string>& inputs);

// Whether two outputs land in one file: the same regular file, or, where
// they do not exist yet, the same path once symlinks are followed.
bool same_output(const std::string& a, const std::string& b);

} // namespace tv
