#include "util/file.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/stop.hpp"

namespace tv {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor when the scope ends.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

bool read_whole(const std::string& path, std::string& out, std::string& why)
{
    out.clear();
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        why = "cannot open: " + errno_text();
        return false;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "is a directory, not a file";
        return false;
    }
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t r = retry_eintr([&] { return ::read(f.fd, buf, sizeof buf); });
        if (r < 0) {
            why = "cannot read: " + errno_text();
            return false;
        }
        if (r == 0) return true;
        out.append(buf, static_cast<std::size_t>(r));
    }
}

bool write_all(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = retry_eintr([&] { return ::write(fd, p, n); });
        if (w < 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void create_new(const std::string& path, const std::string& text, const std::string& exists_why)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) fail_file(path, exists_why);
        fail_file(path, "cannot create: " + errno_text());
    }
    bool ok = write_all(fd, text.data(), text.size());
    std::string why = ok ? std::string() : errno_text();
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno_text();
    }
    if (!ok) fail_file(path, "cannot write: " + why);
}

namespace {

std::string folder_of(const std::string& path)
{
    const std::size_t sl = path.rfind('/');
    if (sl == std::string::npos) return ".";
    return sl == 0 ? "/" : path.substr(0, sl);
}

// The path symlinks lead to from path, link by link, whether the last one
// exists or not (a dangling link names the file to create).
std::string follow_links(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n <= 0) return path;
        to.resize(static_cast<std::size_t>(n));
        path = to[0] == '/' ? to : folder_of(path) + "/" + to;
    }
    return path;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Puts a file's content on a descriptor; false with the reason.
using Put = std::function<bool(int fd, std::string& why)>;

Put put_text(const std::string& text)
{
    return [&text](int fd, std::string& why) {
        if (write_all(fd, text.data(), text.size())) return true;
        why = "cannot write: " + errno_text();
        return false;
    };
}

// Closes a descriptor written to; a failed close is a failed write.
bool close_written(int fd, bool ok, std::string& why)
{
    if (::close(fd) != 0 && ok) {
        why = "cannot write: " + errno_text();
        return false;
    }
    return ok;
}

// Opens the existing file and writes over its start (flags may add
// O_TRUNC); false with the reason.
bool write_in_place(const std::string& path, const Put& put, int flags, std::string& why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) {
        why = "cannot open: " + errno_text();
        return false;
    }
    const bool ok = put(fd, why);
    return close_written(fd, ok, why);
}

// Writes after whatever the program has already written on its own
// standard output or error (fd 1 or 2).
bool write_on_standard(int fd, const Put& put, std::string& why)
{
    std::fflush(fd == 1 ? stdout : stderr);
    return put(fd, why);
}

// write_replacing with the content from `put`; a new file gets new_mode.
bool replace_with(const std::string& path, const Put& put, mode_t new_mode, std::string& why)
{
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        why = "cannot open: " + errno_text();
        return false;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        why = "is a directory, not a file";
        return false;
    }
    // The program's own standard output or error (such as /dev/stdout) is a
    // stream already being written: the text goes after what is there.
    for (int fd : {1, 2}) {
        struct stat s {};
        if (exists && ::fstat(fd, &s) == 0 && same_file(s, st)) return write_on_standard(fd, put, why);
    }
    // A device or a FIFO stays in place; renaming over it would put a plain
    // file where it was.
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, put, 0, why);

    // The temporary file goes beside the file the links lead to, so that the
    // rename replaces that file and leaves the links as they are. A link that
    // names no path (such as /proc/self/fd/N of a deleted file) is written
    // through in place.
    const std::string target = follow_links(path);
    struct stat ts {};
    if (exists && (::stat(target.c_str(), &ts) != 0 || !same_file(ts, st)))
        return write_in_place(path, put, O_TRUNC, why);

    const std::string dir = folder_of(target);
    std::string tmpl = dir + "/.tamvoro-tmp-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        // A folder that takes no new file still lets its files be rewritten.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
            return write_in_place(target, put, O_TRUNC, why);
        why = "cannot create a file in " + dir + ": " + errno_text();
        return false;
    }
    // mkstemp makes the file 0600; the result keeps the mode of the file it
    // replaces.
    const mode_t mode = exists ? (st.st_mode & 07777) : new_mode;
    bool ok = put(fd, why);
    if (ok && ::fchmod(fd, mode) != 0) {
        ok = false;
        why = "cannot write: " + errno_text();
    }
    ok = close_written(fd, ok, why);
    if (ok && ::rename(tmpl.c_str(), target.c_str()) != 0) {
        ok = false;
        why = "cannot write: " + errno_text();
    }
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

} // namespace

bool write_replacing(const std::string& path, const std::string& text, std::string& why)
{
    // A new file is readable by all.
    return replace_with(path, put_text(text), 0644, why);
}

bool copy_replacing(int from_fd, off_t from, const std::string& to, mode_t new_mode, std::string& why)
{
    struct stat in {
    }, out{};
    if (::fstat(from_fd, &in) == 0 && ::stat(to.c_str(), &out) == 0 && same_file(in, out)) return true;
    const Put copy = [&](int fd, std::string& w) {
        std::string buf(std::size_t{1} << 20, '\0');
        for (off_t at = from;;) {
            const ssize_t r = retry_eintr([&] { return ::pread(from_fd, buf.data(), buf.size(), at); });
            if (r < 0) {
                w = "cannot read what it copies: " + errno_text();
                return false;
            }
            if (r == 0) return true;
            if (!write_all(fd, buf.data(), static_cast<std::size_t>(r))) {
                w = "cannot write: " + errno_text();
                return false;
            }
            at += r;
        }
    };
    return replace_with(to, copy, new_mode, why);
}

const std::string* written_over(const std::string& output, const std::vector<std::string>& inputs)
{
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return nullptr;
    for (const std::string& in : inputs) {
        struct stat st {};
        if (::stat(in.c_str(), &st) == 0 && S_ISREG(st.st_mode) && same_file(st, out)) return &in;
    }
    return nullptr;
}

bool same_output(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
    if (ea || eb) return ea && eb && S_ISREG(sa.st_mode) && same_file(sa, sb);
    // Absolute first: the folders a relative path leaves out are resolved too.
    auto where = [](const std::string& p) {
        std::error_code ec;
        const fs::path abs = fs::absolute(follow_links(p), ec);
        const fs::path canon = fs::weakly_canonical(abs, ec);
        return ec ? abs.lexically_normal() : canon;
    };
    return where(a) == where(b);
}

} // namespace tv
