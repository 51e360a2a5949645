#pragma once
// The run's log. Every line is appended to a memory buffer. The run's own log
// goes to its descriptor in blocks of log_block bytes, written by a thread of
// their own while the run goes on, a few blocks behind it; a dataset's log
// stays in memory until the driver appends it to the run's log in dataset
// order.
//
// A free-format line: one leading blank, then the items in order. A number is
// preceded by one blank; a text after a number by one blank; a text after a
// text is joined to it. Reals are written in the shortest form that reads back
// to the same double.
#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tv {

struct LogWriter; // the threads and the blocks between a log and its descriptor

struct Log {
    std::string buf;
    int fd = -1;                       // -1: memory only; otherwise written to this descriptor
    std::shared_ptr<LogWriter> writer; // started when a first block is handed over
    bool ahead = false;                // text made by write_behind: its blocks go before the caller's

    Log() = default;
    Log(Log&&) noexcept = default;
    Log& operator=(Log&& o) noexcept;
    ~Log(); // waits until what was handed over is written; the rest of buf is dropped
};

inline constexpr std::size_t log_block = std::size_t{1} << 21;

// Hands the buffer over to be written, behind the caller.
void hand_off(Log& l);
// Writes everything buffered and waits until it is written; a failed write,
// here or in any block before, is a file-layer failure of "standard output".
void drain(Log& l);
inline void maybe_drain(Log& l)
{
    if (l.fd >= 0 && l.buf.size() >= log_block) hand_off(l);
}

// Makes text of the log on a thread of its own while the caller goes on:
// what `produce` writes into the log it is given comes before anything the
// caller writes afterwards. `produce` must own what it reads. A memory-only
// log, or one that cannot start the thread, runs it in place.
void write_behind(Log& l, std::function<void(Log&)> produce);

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
// Appends text that carries its own line ends; a log going to a descriptor
// cuts it into full blocks wherever they end, inside a line or not.
void put_text(Log& l, std::string_view s);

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
