#include "util/log.hpp"

#include <cerrno>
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

void append(Log& to, const Log& from)
{
    to.buf.append(from.buf);
    maybe_drain(to);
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
