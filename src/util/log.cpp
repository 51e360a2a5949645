#include "util/log.hpp"

#include "util/file.hpp"
#include "util/stop.hpp"

namespace tv {

void drain(Log& l)
{
    if (l.fd < 0) return;
    if (!write_all(l.fd, l.buf.data(), l.buf.size())) {
        std::string why = errno_text();
        l.buf.clear();
        l.fd = -1; // nothing more can reach it
        fail_file("standard output", "cannot write the log: " + why);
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
    if (!writev_all(l.fd, iov.data(), iov.size())) {
        std::string why = errno_text();
        l.fd = -1;
        fail_file("standard output", "cannot write the log: " + why);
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
