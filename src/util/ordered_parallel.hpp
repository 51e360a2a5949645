#pragma once
// Independent jobs run on several threads, their results handed back one by
// one in job order on the calling thread, so that whatever is written from
// them comes out the same whatever the thread count.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tv {

// Runs compute(job) for jobs 0..n-1 and calls consume(job, result) in job
// order. Workers take jobs in order, at most 2 x threads ahead of the one
// being consumed, which bounds the results held at once. An exception from
// compute is rethrown in place of that job's consume; an exception from
// either ends the loop (no later job is consumed) and leaves it once every
// worker has stopped. With one thread, or when no thread can be started,
// the calling thread computes each job just before consuming it.
template <class Compute, class Consume>
void ordered_parallel(int n, int threads, Compute compute, Consume consume)
{
    using R = decltype(compute(0));
    struct JobSlot {
        std::optional<R> result;
        std::exception_ptr err;
        bool done = false;
    };
    if (n <= 0) return;
    if (threads > n) threads = n;
    const int window = 2 * (threads > 0 ? threads : 1);
    std::vector<JobSlot> slot(static_cast<std::size_t>(window));
    auto at = [&](int job) -> JobSlot& { return slot[static_cast<std::size_t>(job % window)]; };
    std::mutex mu;
    std::condition_variable cv;
    int next = 0, consumed = 0;
    bool quit = false;
    auto run = [&](int job, JobSlot& s) {
        try {
            s.result.emplace(compute(job));
        } catch (...) {
            s.err = std::current_exception();
        }
    };
    auto worker = [&] {
        for (;;) {
            int job;
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return quit || next >= n || next < consumed + window; });
                if (quit || next >= n) return;
                job = next++;
            }
            JobSlot s;
            run(job, s);
            {
                std::lock_guard lk(mu);
                s.done = true;
                at(job) = std::move(s);
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    if (threads > 1) {
        try {
            for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: go on with those that started.
        }
    }
    auto stop_pool = [&] {
        {
            std::lock_guard lk(mu);
            quit = true;
        }
        cv.notify_all();
        for (auto& t : pool) t.join();
        pool.clear();
    };
    try {
        for (int job = 0; job < n; ++job) {
            JobSlot s;
            if (pool.empty()) {
                run(job, s);
            } else {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return at(job).done; });
                s = std::move(at(job));
                at(job) = JobSlot{};
                consumed = job + 1;
                lk.unlock();
                cv.notify_all();
            }
            if (s.err) std::rethrow_exception(s.err);
            consume(job, std::move(*s.result));
        }
    } catch (...) {
        stop_pool();
        throw;
    }
    stop_pool();
}

} // namespace tv
