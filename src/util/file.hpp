#pragma once
// The file layer's few operations on whole files, each written once: reading
// a file whole, writing a buffer whole, creating a file that must not exist
// yet, replacing a file whole, and copying one file over another.
#include <cerrno>
#include <string>
#include <sys/types.h>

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

// Writes the text to path through a temporary file in the same directory,
// renamed over it once complete, so that a reader never sees half a file and
// a failure leaves any earlier file as it was. False, with the reason, on any
// failure (nothing raised).
bool write_replacing(const std::string& path, const std::string& text, std::string& why);

// The effect of "cp from to": an existing copy is replaced; false on any
// failure, with nothing raised.
bool copy_file(const std::string& from, const std::string& to);

} // namespace tv
