#include "util/signal_cleanup.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace tv {

namespace {

// One registry for the process: a signal concerns the whole process, so its
// cleanup list cannot belong to any one command's data.
struct Registry {
    std::mutex mu;
    std::vector<std::string> dirs;
    bool watching = false;
};

Registry& registry()
{
    static Registry r;
    return r;
}

void watch(sigset_t set)
{
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        for (const auto& d : r.dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
        // Held until the process ends: nothing may be renamed into place now.
        std::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        std::raise(sig);
        // The default action of both signals ends the process; should it
        // have been ignored by the parent, end it the same way anyway.
        std::_Exit(128 + sig);
    }
}

} // namespace

void remove_on_signal(const std::string& dir)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (!r.watching) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) {
            try {
                std::thread(watch, set).detach();
                r.watching = true;
            } catch (const std::system_error&) {
                pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            }
        }
    }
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
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    fn();
}

} // namespace tv
