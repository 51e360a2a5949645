#include "util/log.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/uio.h>
#include <unistd.h>

#include "util/stop.hpp"

namespace tv {

void drain(Log& l)
{
    if (l.fd < 0) return;
    const char* p = l.buf.data();
    std::size_t n = l.buf.size();
    while (n > 0) {
        ssize_t w = ::write(l.fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            std::string why = errno_text();
            l.buf.clear();
            l.fd = -1; // nothing more can reach it
            fail_file("standard output", "cannot write the log: " + why);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    l.buf.clear();
}

void write_pieces(Log& l, const std::vector<std::string_view>& pieces)
{
    if (l.fd < 0) {
        for (auto p : pieces) l.buf.append(p);
        return;
    }
    drain(l);
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (auto p : pieces)
        if (!p.empty()) iov.push_back(iovec{const_cast<char*>(p.data()), p.size()});
    std::size_t i = 0;
    while (i < iov.size()) {
        int n = static_cast<int>(std::min<std::size_t>(iov.size() - i, IOV_MAX));
        ssize_t w = ::writev(l.fd, iov.data() + i, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            std::string why = errno_text();
            l.fd = -1;
            fail_file("standard output", "cannot write the log: " + why);
        }
        // Step over what was written; a partial write resumes inside a piece.
        auto left = static_cast<std::size_t>(w);
        while (i < iov.size() && left >= iov[i].iov_len) left -= iov[i++].iov_len;
        if (i < iov.size()) {
            iov[i].iov_base = static_cast<char*>(iov[i].iov_base) + left;
            iov[i].iov_len -= left;
        }
    }
}

void put_int(std::string& b, long long v)
{
    char t[24];
    auto r = std::to_chars(t, t + sizeof t, v);
    b.append(t, r.ptr);
}

void put_real(std::string& b, double v)
{
    char t[40];
    auto r = std::to_chars(t, t + sizeof t, v);
    bool plain = true; // only digits and a sign: a whole number
    for (char* q = t; q < r.ptr; ++q)
        if (*q != '-' && (*q < '0' || *q > '9')) plain = false;
    b.append(t, r.ptr);
    if (plain) b.append(".0");
}

std::string real_text(double v)
{
    std::string s;
    put_real(s, v);
    return s;
}

} // namespace tv
