#include "util/file.hpp"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/stop.hpp"

namespace tv {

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

bool write_replacing(const std::string& path, const std::string& text, std::string& why)
{
    std::string dir = ".";
    if (std::size_t sl = path.rfind('/'); sl != std::string::npos) dir = sl == 0 ? "/" : path.substr(0, sl);
    std::string tmpl = dir + "/.tamvoro-tmp-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        why = "cannot create a file in " + dir + ": " + errno_text();
        return false;
    }
    // mkstemp makes the file 0600; the result keeps the mode of the file it
    // replaces, and a new one is readable by all.
    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = write_all(fd, text.data(), text.size()) && ::fchmod(fd, mode) == 0;
    if (!ok) why = "cannot write: " + errno_text();
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = "cannot write: " + errno_text();
    }
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        ok = false;
        why = "cannot write: " + errno_text();
    }
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

bool copy_file(const std::string& from, const std::string& to)
{
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return false;
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777)};
    if (out.fd < 0) return false;
    std::string buf(std::size_t{1} << 20, '\0');
    for (;;) {
        ssize_t r = retry_eintr([&] { return ::read(in.fd, buf.data(), buf.size()); });
        if (r < 0) return false;
        if (r == 0) break;
        if (!write_all(out.fd, buf.data(), static_cast<std::size_t>(r))) return false;
    }
    const int fd = out.fd;
    out.fd = -1;
    return ::close(fd) == 0;
}

} // namespace tv
