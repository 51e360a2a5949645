#include "util/signal_cleanup.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "util/file.hpp"

namespace tv {

namespace {

// One registry for the process: a signal concerns the whole process, so its
// cleanup list cannot belong to any one command's data.
struct Registry {
    std::mutex mu;
    std::condition_variable changed; // `active` went down
    std::vector<std::string> dirs;
    int active = 0; // calls of without_signal_cleanup under way
    bool watching = false;
    // Written by the handler: the signal, then a byte to wake the watcher.
    std::atomic<int> noted{0};
    int wake_fd = -1;
};

Registry& registry()
{
    static Registry r;
    return r;
}

extern "C" void note_signal(int sig)
{
    const int saved = errno;
    Registry& r = registry();
    int none = 0;
    r.noted.compare_exchange_strong(none, sig);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(r.wake_fd, &byte, 1);
    errno = saved;
}

void watch(int wake_fd)
{
    char byte = 0;
    if (retry_eintr([&] { return ::read(wake_fd, &byte, 1); }) != 1) return;
    Registry& r = registry();
    const int sig = r.noted.load();
    // Held until the process ends: nothing may be made or renamed into place now.
    std::unique_lock<std::mutex> lock(r.mu);
    r.changed.wait(lock, [&] { return r.active == 0; });
    for (const auto& d : r.dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    // The default action of both signals ends the process; should it not
    // have, end it the same way anyway.
    std::_Exit(128 + sig);
}

// With r.mu held: the watcher started and the handler installed, once.
void start_watching(Registry& r)
{
    if (r.watching) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    try {
        std::thread(watch, fds[0]).detach();
    } catch (const std::system_error&) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    r.wake_fd = fds[1];
    r.watching = true;
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

// With r.mu held: once a signal is noted, waits for the end of the process.
void wait_if_stopping(Registry& r, std::unique_lock<std::mutex>& lock)
{
    r.changed.wait(lock, [&] { return r.noted.load() == 0; });
}

} // namespace

bool make_folder_removed_on_signal(std::string& tmpl)
{
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mu);
    start_watching(r);
    wait_if_stopping(r, lock);
    if (::mkdtemp(tmpl.data()) == nullptr) return false;
    r.dirs.push_back(tmpl);
    return true;
}

void remove_on_signal(const std::string& dir)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    start_watching(r);
    r.dirs.push_back(dir);
}

void keep_on_signal(const std::string& dir)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    std::erase(r.dirs, dir);
}

void without_signal_cleanup(const std::function<void()>& fn)
{
    // Calls inside fn: the outer one holds the watcher off already (and
    // waiting here would keep it waiting for ever).
    thread_local int depth = 0;
    if (depth > 0) {
        fn();
        return;
    }
    Registry& r = registry();
    {
        std::unique_lock<std::mutex> lock(r.mu);
        wait_if_stopping(r, lock);
        ++r.active;
    }
    struct Leave {
        Registry& r;
        ~Leave()
        {
            --depth;
            {
                std::lock_guard<std::mutex> lock(r.mu);
                --r.active;
            }
            r.changed.notify_all();
        }
    } leave{r};
    ++depth;
    fn();
}

} // namespace tv
