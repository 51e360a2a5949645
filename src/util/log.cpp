#include "util/log.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "util/file.hpp"
#include "util/stop.hpp"

namespace tv {

// Blocks waiting to be written while one is being written: one keeps the
// descriptor busy, and more would only hold memory.
constexpr std::size_t max_queued = 1;
// Blocks the caller of write_behind may write while the text it handed over
// is still being made (the dataset logs of a run at the limits fit); beyond
// them it waits for that text to end.
constexpr std::size_t max_held = 4;
// Room in a block past log_block for the line that fills it.
constexpr std::size_t block_slack = std::size_t{1} << 16;

struct LogWriter {
    int fd = -1;
    std::mutex mu;
    std::condition_variable cv;     // any change below
    std::deque<std::string> full;   // handed over, in log order
    std::deque<std::string> held;   // the caller's, while text made ahead of it is still open
    std::vector<std::string> spare; // written blocks, kept for reuse
    bool busy = false;              // a block is being written
    bool quit = false;
    bool failed = false; // blocks after a failed write are dropped
    std::string why;
    std::thread thread;
    // The text write_behind makes on a thread of its own.
    bool ahead_open = false;
    std::exception_ptr ahead_err;
    std::thread ahead;
};

namespace {

[[noreturn]] void raise_failure(Log& l, const std::string& why)
{
    l.buf.clear();
    l.fd = -1; // nothing more can reach it
    fail_file("standard output", "cannot write the log: " + why);
}

// Writes the buffer on the calling thread; for a log that has no writer.
void write_now(Log& l)
{
    if (!write_all(l.fd, l.buf.data(), l.buf.size())) raise_failure(l, errno_text());
    l.buf.clear();
}

void write_blocks(LogWriter& w)
{
    std::unique_lock lk(w.mu);
    for (;;) {
        w.cv.wait(lk, [&] { return w.quit || !w.full.empty(); });
        if (w.full.empty()) return;
        std::string b = std::move(w.full.front());
        w.full.pop_front();
        w.busy = true;
        const bool skip = w.failed;
        lk.unlock();
        const bool ok = skip || write_all(w.fd, b.data(), b.size());
        std::string why = ok ? std::string() : errno_text();
        b.clear();
        lk.lock();
        w.busy = false;
        if (!ok) {
            w.failed = true;
            w.why = std::move(why);
        }
        if (w.spare.size() < 2) w.spare.push_back(std::move(b));
        w.cv.notify_all();
    }
}

// Starts the writer of a log going to a descriptor; false when no thread
// can be started, and the log is written in place.
bool start_writer(Log& l)
{
    if (l.writer) return true;
    auto w = std::make_shared<LogWriter>();
    w->fd = l.fd;
    try {
        w->thread = std::thread(write_blocks, std::ref(*w));
    } catch (const std::system_error&) {
        return false;
    }
    l.writer = std::move(w);
    return true;
}

std::string take_spare(LogWriter& w)
{
    std::string b;
    if (!w.spare.empty()) {
        b = std::move(w.spare.back());
        w.spare.pop_back();
    }
    b.reserve(log_block + block_slack);
    return b;
}

// Waits for the text made by write_behind to end; its failure, if any, is
// raised in its place in the log.
void finish_ahead(Log& l, LogWriter& w)
{
    if (w.ahead.joinable()) w.ahead.join();
    std::exception_ptr err;
    {
        std::lock_guard lk(w.mu);
        if (w.failed) raise_failure(l, w.why);
        err = std::exchange(w.ahead_err, nullptr);
    }
    if (err) std::rethrow_exception(err);
}

// Stops the writer once everything handed over is written.
void stop_writer(Log& l)
{
    if (!l.writer || l.ahead) return;
    LogWriter& w = *l.writer;
    if (w.ahead.joinable()) w.ahead.join();
    {
        std::lock_guard lk(w.mu);
        w.quit = true;
    }
    w.cv.notify_all();
    if (w.thread.joinable()) w.thread.join();
    l.writer.reset();
}

// Queues the buffer under the lock, waiting for room; the buffer is left
// empty with a block's capacity.
void queue_block(Log& l, LogWriter& w, std::unique_lock<std::mutex>& lk)
{
    if (!l.ahead && w.ahead_open) {
        if (w.held.size() < max_held) {
            w.held.push_back(std::move(l.buf));
            l.buf = take_spare(w);
            return;
        }
        w.cv.wait(lk, [&] { return !w.ahead_open; });
    }
    w.cv.wait(lk, [&] { return w.full.size() < max_queued || w.failed; });
    if (w.failed) raise_failure(l, w.why);
    w.full.push_back(std::move(l.buf));
    l.buf = take_spare(w);
    w.cv.notify_all();
}

} // namespace

Log& Log::operator=(Log&& o) noexcept
{
    if (this != &o) {
        stop_writer(*this);
        buf = std::move(o.buf);
        fd = o.fd;
        writer = std::move(o.writer);
        ahead = o.ahead;
    }
    return *this;
}

Log::~Log() { stop_writer(*this); }

void hand_off(Log& l)
{
    if (l.fd < 0) return;
    if (!start_writer(l)) return write_now(l);
    LogWriter& w = *l.writer;
    std::unique_lock lk(w.mu);
    if (w.failed) raise_failure(l, w.why);
    queue_block(l, w, lk);
}

void drain(Log& l)
{
    if (l.fd < 0) return;
    if (!l.writer) return write_now(l);
    LogWriter& w = *l.writer;
    if (!l.ahead) finish_ahead(l, w);
    std::unique_lock lk(w.mu);
    if (w.failed) raise_failure(l, w.why);
    if (!l.buf.empty()) queue_block(l, w, lk);
    w.cv.wait(lk, [&] { return w.full.empty() && !w.busy; });
    if (w.failed) raise_failure(l, w.why);
}

void write_behind(Log& l, std::function<void(Log&)> produce)
{
    if (l.fd < 0 || !start_writer(l)) return produce(l);
    LogWriter& w = *l.writer;
    finish_ahead(l, w);
    {
        std::unique_lock lk(w.mu);
        if (w.failed) raise_failure(l, w.why);
        if (!l.buf.empty()) queue_block(l, w, lk);
        w.ahead_open = true;
    }
    auto job = std::make_shared<std::function<void(Log&)>>(std::move(produce));
    auto make = [&w, fd = l.fd, writer = l.writer, job] {
        std::exception_ptr err;
        {
            Log early;
            early.fd = fd;
            early.writer = writer;
            early.ahead = true;
            try {
                {
                    std::lock_guard lk(w.mu);
                    early.buf = take_spare(w);
                }
                (*job)(early);
                if (!early.buf.empty()) hand_off(early);
            } catch (...) {
                err = std::current_exception();
            }
        }
        std::lock_guard lk(w.mu);
        // What the caller wrote meanwhile follows it.
        for (auto& b : w.held) w.full.push_back(std::move(b));
        w.held.clear();
        w.ahead_err = err;
        w.ahead_open = false;
        w.cv.notify_all();
    };
    try {
        w.ahead = std::thread(std::move(make));
    } catch (const std::system_error&) {
        {
            std::lock_guard lk(w.mu);
            w.ahead_open = false;
        }
        (*job)(l);
    }
}

void put_text(Log& l, std::string_view s)
{
    if (l.fd >= 0)
        while (l.buf.size() + s.size() >= log_block) {
            const std::size_t n = log_block > l.buf.size() ? log_block - l.buf.size() : 0;
            l.buf.append(s.substr(0, n));
            s.remove_prefix(n);
            hand_off(l);
            if (l.fd < 0) break;
        }
    l.buf.append(s);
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
