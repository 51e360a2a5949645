#pragma once
// The run's log. Every line is appended to a memory buffer; the run's own log
// drains it to standard output in large blocks, while a dataset's log stays in
// memory until the driver appends it to the run's log in dataset order.
//
// A free-format line: one leading blank, then the items in order. A number is
// preceded by one blank; a text after a number by one blank; a text after a
// text is joined to it. Reals are written in the shortest form that reads back
// to the same double.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tv {

struct Log {
    std::string buf;
    int fd = -1; // -1: memory only; otherwise drained into this descriptor
};

inline constexpr std::size_t log_block = std::size_t{1} << 22;

// Write everything buffered to the log's descriptor; a failed write is a
// file-layer failure of "standard output".
void drain(Log& l);
inline void maybe_drain(Log& l)
{
    if (l.fd >= 0 && l.buf.size() >= log_block) drain(l);
}

// A line written as it stands.
inline void raw(Log& l, std::string_view s)
{
    l.buf.append(s);
    l.buf.push_back('\n');
    maybe_drain(l);
}
inline void empty_line(Log& l)
{
    l.buf.push_back('\n');
    maybe_drain(l);
}
// Appends the pieces in order; a log that drains into a descriptor writes
// them straight from where they are, without copying them into its buffer.
void write_pieces(Log& l, const std::vector<std::string_view>& pieces);

void put_int(std::string& b, long long v);
void put_real(std::string& b, double v);

namespace detail {
inline void item(std::string& b, bool& after_num, std::string_view s)
{
    if (after_num) b.push_back(' ');
    b.append(s);
    after_num = false;
}
inline void item(std::string& b, bool& after_num, const char* s) { item(b, after_num, std::string_view(s)); }
inline void item(std::string& b, bool& after_num, const std::string& s) { item(b, after_num, std::string_view(s)); }
inline void item(std::string& b, bool& after_num, double v)
{
    b.push_back(' ');
    put_real(b, v);
    after_num = true;
}
template <class I>
    requires std::is_integral_v<I>
inline void item(std::string& b, bool& after_num, I v)
{
    b.push_back(' ');
    put_int(b, static_cast<long long>(v));
    after_num = true;
}
} // namespace detail

// A free-format line of the given items.
template <class... Items>
void ff(Log& l, const Items&... items)
{
    if constexpr (sizeof...(Items) == 0) {
        empty_line(l); // a write with no items gives an empty line
        return;
    }
    l.buf.push_back(' ');
    [[maybe_unused]] bool after_num = false;
    (detail::item(l.buf, after_num, items), ...);
    l.buf.push_back('\n');
    maybe_drain(l);
}

// The shortest text that reads back to v (with ".0" added to a whole number).
std::string real_text(double v);

} // namespace tv
