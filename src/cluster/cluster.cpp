#include "cluster/cluster.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "util/stop.hpp"
#include "util/test_stop.hpp"
#include "util/thread_count.hpp"

#ifdef TAMVORO_HAVE_MPI
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mpi.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cluster/wire.hpp"
#endif

namespace tv::cluster {

#ifndef TAMVORO_HAVE_MPI

Session::Session(int&, char**&) {}
Session::~Session() = default;
void start(int) {}
int ranks() { return 1; }
int rank() { return 0; }
int slots(int threads) { return threads; }
int jobs_in_flight(int threads) { return threads; }
int serve(const Handler&) { return 0; }
std::string run_elsewhere(const std::string&, const std::string&, int)
{
    throw std::logic_error("run_elsewhere without MPI");
}
bool take_slot() { return true; }
void release_here(int) {}
std::vector<long> simulations_per_rank() { return {}; }
Traffic traffic() { return {}; }

#else

namespace {

enum Tag : int { tag_job = 1, tag_reply = 2, tag_stop = 3 };

// How long a rank waits between looks for messages when it has nothing to
// do: short against a simulation, long enough not to spin a core.
constexpr auto idle_wait = std::chrono::microseconds(200);

// Started by mpirun, srun or another launcher of an MPI job.
bool launched_as_rank()
{
    for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
        if (std::getenv(v) != nullptr) return true;
    return false;
}

// Messages on their way out. Every send is non-blocking: two ranks each
// sending the other a large message at once would otherwise wait on each
// other for ever.
struct Outbox {
    struct Sending {
        std::string bytes;
        MPI_Request request;
    };
    std::list<Sending> sending;
    void send(std::string b, int to, int tag)
    {
        sending.push_back({std::move(b), MPI_REQUEST_NULL});
        Sending& s = sending.back();
        MPI_Isend(s.bytes.data(), static_cast<int>(s.bytes.size()), MPI_BYTE, to, tag, MPI_COMM_WORLD, &s.request);
    }
    // Drops those sent; true when any was.
    bool progress()
    {
        bool any = false;
        for (auto it = sending.begin(); it != sending.end();) {
            int done = 0;
            MPI_Test(&it->request, &done, MPI_STATUS_IGNORE);
            if (done) {
                it = sending.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
        return any;
    }
    void finish()
    {
        for (auto& s : sending) MPI_Wait(&s.request, MPI_STATUS_IGNORE);
        sending.clear();
    }
};

std::string receive_bytes(const MPI_Status& probed)
{
    int n = 0;
    MPI_Get_count(&probed, MPI_BYTE, &n);
    std::string b(static_cast<std::size_t>(n), '\0');
    MPI_Recv(b.data(), n, MPI_BYTE, probed.MPI_SOURCE, probed.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return b;
}

// Rank 0's side: the slots of every rank, the jobs waiting to be sent and
// those out on other ranks. One thread does all of rank 0's messaging.
struct Dispatch {
    std::mutex mu;
    // Each waits on its own: the messenger for jobs to send, the command's
    // threads for a free slot, each job's thread for its reply (a reply
    // wakes only the thread that waits for it).
    std::condition_variable wake_messenger, slot_freed;
    int local_free = 0;
    int remote_free = 0; // slots of other ranks neither busy nor promised
    int remote_total = 0;
    std::vector<int> rank_free; // per rank: slots not busy
    std::vector<long> ran;      // per rank: jobs finished
    Traffic sent_received;
    struct Job {
        std::string bytes, what, reply, error;
        bool done = false;
        std::condition_variable answered;
        int rank = 0, simulations = 1;
    };
    std::deque<Job*> queued;
    std::map<std::uint64_t, Job*> out;
    std::uint64_t next_id = 1;
    bool stopping = false;
    std::thread messenger;

    void run()
    {
        Outbox outbox;
        std::unique_lock lk(mu);
        for (;;) {
            bool busy = false;
            while (!queued.empty()) {
                int to = 0;
                for (int r = 1; r < static_cast<int>(rank_free.size()); ++r)
                    if (rank_free[static_cast<std::size_t>(r)] > rank_free[static_cast<std::size_t>(to)]) to = r;
                if (to == 0) break;
                Job* j = queued.front();
                queued.pop_front();
                --rank_free[static_cast<std::size_t>(to)];
                j->rank = to;
                const std::uint64_t id = next_id++;
                out[id] = j;
                Writer w;
                w.put(id);
                w.put(j->what);
                w.bytes += j->bytes;
                ++sent_received.messages_sent;
                sent_received.bytes_sent += static_cast<long long>(w.bytes.size());
                lk.unlock();
                outbox.send(std::move(w.bytes), to, tag_job);
                lk.lock();
                busy = true;
            }
            busy = outbox.progress() || busy;
            int flag = 0;
            MPI_Status st;
            MPI_Iprobe(MPI_ANY_SOURCE, tag_reply, MPI_COMM_WORLD, &flag, &st);
            if (flag) {
                lk.unlock();
                const std::string b = receive_bytes(st);
                lk.lock();
                ++sent_received.messages_received;
                sent_received.bytes_received += static_cast<long long>(b.size());
                Reader r{b};
                const auto id = r.get<std::uint64_t>();
                const bool ok = r.get<std::uint8_t>() == 1;
                Job* j = out.at(id);
                out.erase(id);
                (ok ? j->reply : j->error) = b.substr(r.at);
                j->done = true;
                ++rank_free[static_cast<std::size_t>(st.MPI_SOURCE)];
                ran[static_cast<std::size_t>(st.MPI_SOURCE)] += j->simulations;
                ++remote_free;
                j->answered.notify_one();
                slot_freed.notify_one();
                busy = true;
            }
            if (stopping && queued.empty() && out.empty()) break;
            if (!busy) wake_messenger.wait_for(lk, idle_wait);
        }
        lk.unlock();
        outbox.finish();
    }
};

struct World {
    int size = 1, rank = 0;
    bool started = false;               // start() done: every rank knows its threads
    int threads = 1;                    // this rank's simulations at once
    std::unique_ptr<Dispatch> dispatch; // rank 0 of a job of several ranks
};

// The process's place in the MPI job: MPI itself is process-wide state.
World& world()
{
    static World w;
    return w;
}

// What each of a serving rank's threads is running, for the message of a
// rank that dies: written before each job starts, read by the signal
// handler. A fault names its own thread's job; a signal from outside, which
// any thread may take, every job under way.
constexpr std::size_t what_size = 512, max_threads = 256;
char running[max_threads][what_size];
thread_local int my_thread = -1;
char died_prefix[64] = "";

void write_err(const char* s, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(2, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void write_err(const char* s) { write_err(s, std::strlen(s)); }

extern "C" void on_fatal_signal(int sig)
{
    char head[160];
    const char* name = sigabbrev_np(sig);
    std::snprintf(head, sizeof head, "%s died (signal %d: %s) while ", died_prefix, sig, name ? name : "?");
    write_err(head);
    bool any = false;
    auto name_job = [&](const char* what) {
        write_err(any ? " and " : "simulating ");
        write_err(what);
        any = true;
    };
    const bool from_outside = sig == SIGTERM || sig == SIGINT || sig == SIGHUP;
    if (!from_outside && my_thread >= 0 && running[my_thread][0] != '\0')
        name_job(running[my_thread]);
    else
        for (std::size_t t = 0; t < max_threads; ++t)
            if (running[t][0] != '\0') name_job(running[t]);
    write_err(any ? "\n" : "waiting for work\n");
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The faults, and the signals that end a rank from outside (kill, a job's
// time limit, a hangup): each says what the rank ran, then ends it as the
// signal would have. A signal from outside that the rank was started to
// ignore (nohup) stays ignored.
void say_what_ran_on_signals()
{
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_fatal_signal);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        std::signal(sig, on_fatal_signal);
    }
}

} // namespace

Session::Session(int& argc, char**& argv)
{
    if (!launched_as_rank()) return;
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    World& w = world();
    MPI_Comm_size(MPI_COMM_WORLD, &w.size);
    MPI_Comm_rank(MPI_COMM_WORLD, &w.rank);
    if (w.size == 1) return;
    if (provided < MPI_THREAD_SERIALIZED) {
        if (w.rank == 0) std::fprintf(stderr, "tamvoro: this MPI library cannot be used from several threads\n");
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    // Rank 0's working directory for every rank, so that paths mean the same.
    std::string cwd = w.rank == 0 ? std::filesystem::current_path().string() : std::string();
    int n = static_cast<int>(cwd.size());
    MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
    cwd.resize(static_cast<std::size_t>(n));
    MPI_Bcast(cwd.data(), n, MPI_CHAR, 0, MPI_COMM_WORLD);
    if (w.rank != 0 && ::chdir(cwd.c_str()) != 0) {
        std::fprintf(stderr, "tamvoro: rank %d: %s: cannot change to rank 0's working directory\n", w.rank,
                     cwd.c_str());
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
}

void start(int threads_given)
{
    World& w = world();
    if (w.size == 1 || w.started) return;
    w.started = true;
    // Rank 0's --threads holds on every rank; without it each rank takes
    // its own default, which may differ from node to node.
    MPI_Bcast(&threads_given, 1, MPI_INT, 0, MPI_COMM_WORLD);
    w.threads = threads_given > 0 ? threads_given : thread_count();
    std::vector<int> per_rank(static_cast<std::size_t>(w.size), 0);
    MPI_Gather(&w.threads, 1, MPI_INT, per_rank.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (w.rank != 0) return;
    w.dispatch = std::make_unique<Dispatch>();
    Dispatch& d = *w.dispatch;
    d.local_free = w.threads;
    d.rank_free = per_rank;
    d.rank_free[0] = 0;
    d.ran.assign(per_rank.size(), 0);
    for (std::size_t r = 1; r < per_rank.size(); ++r) d.remote_free += per_rank[r];
    d.remote_total = d.remote_free;
    d.messenger = std::thread([&d] { d.run(); });
}

Session::~Session()
{
    World& w = world();
    // A command that ended before it started the job (a usage error, say)
    // still lets the other ranks, waiting to start, go.
    if (w.size > 1 && w.rank == 0) start(0);
    if (w.size == 1 && w.dispatch == nullptr) {
        int init = 0;
        MPI_Initialized(&init);
        if (init) MPI_Finalize();
        return;
    }
    if (w.dispatch) {
        {
            std::lock_guard lk(w.dispatch->mu);
            w.dispatch->stopping = true;
        }
        w.dispatch->wake_messenger.notify_one();
        w.dispatch->messenger.join();
        for (int r = 1; r < w.size; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, tag_stop, MPI_COMM_WORLD);
        w.dispatch.reset();
    }
    MPI_Finalize();
}

int ranks() { return world().size; }
int rank() { return world().rank; }

int slots(int threads)
{
    World& w = world();
    if (!w.dispatch) return threads;
    return threads + w.dispatch->remote_total;
}

int jobs_in_flight(int threads)
{
    if (!world().dispatch) return threads;
    // Each job under way holds its candidate on rank 0 (some 4 MB of rank
    // 0's memory each, measured on the isoprene example); past 64 extra,
    // rank 0's writing is the limit anyway.
    const int n = slots(threads);
    return n + std::min(n, 64);
}

bool take_slot()
{
    Dispatch& d = *world().dispatch;
    std::unique_lock lk(d.mu);
    d.slot_freed.wait(lk, [&] { return d.remote_free > 0 || d.local_free > 0; });
    // Another rank first: rank 0 has the command's own work besides.
    if (d.remote_free > 0) {
        --d.remote_free;
        return false;
    }
    --d.local_free;
    return true;
}

void release_here(int simulations)
{
    Dispatch& d = *world().dispatch;
    {
        std::lock_guard lk(d.mu);
        ++d.local_free;
        d.ran[0] += simulations;
    }
    d.slot_freed.notify_one();
}

std::vector<long> simulations_per_rank()
{
    World& w = world();
    if (!w.dispatch) return {};
    std::lock_guard lk(w.dispatch->mu);
    return w.dispatch->ran;
}

Traffic traffic()
{
    World& w = world();
    if (!w.dispatch) return {};
    std::lock_guard lk(w.dispatch->mu);
    return w.dispatch->sent_received;
}

std::string run_elsewhere(const std::string& job, const std::string& what, int simulations)
{
    Dispatch& d = *world().dispatch;
    Dispatch::Job j;
    j.bytes = job;
    j.what = what;
    j.simulations = simulations;
    std::unique_lock lk(d.mu);
    d.queued.push_back(&j);
    d.wake_messenger.notify_one();
    j.answered.wait(lk, [&] { return j.done; });
    if (!j.error.empty())
        fail_file("rank " + std::to_string(j.rank), "failed while simulating " + what + ": " + j.error);
    return std::move(j.reply);
}

int serve(const Handler& handler)
{
    start(0);
    const int me = rank();
    std::snprintf(died_prefix, sizeof died_prefix, "tamvoro: rank %d", me);
    say_what_ran_on_signals();
    struct Job {
        std::uint64_t id = 0;
        std::string what, bytes;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> todo;
    std::deque<std::string> replies;
    bool quit = false;
    auto worker = [&](int index) {
        my_thread = index;
        for (;;) {
            Job j;
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return quit || !todo.empty(); });
                if (todo.empty()) return;
                j = std::move(todo.front());
                todo.pop_front();
            }
            std::snprintf(running[index], what_size, "%s", j.what.c_str());
            test_stop_point("while-simulating");
            Writer w;
            w.put(j.id);
            try {
                const std::string reply = handler(j.bytes);
                w.put(static_cast<std::uint8_t>(1));
                w.bytes += reply;
            } catch (const FileError& e) {
                w.put(static_cast<std::uint8_t>(0));
                w.bytes += e.file + ": " + e.reason;
            } catch (const std::exception& e) {
                w.put(static_cast<std::uint8_t>(0));
                w.bytes += e.what();
            }
            running[index][0] = '\0';
            {
                std::lock_guard lk(mu);
                replies.push_back(std::move(w.bytes));
            }
            cv.notify_all();
        }
    };
    Outbox outbox;
    std::vector<std::thread> pool;
    for (int i = 0; i < world().threads && i < static_cast<int>(max_threads); ++i) pool.emplace_back(worker, i);
    // Jobs here not yet answered. With every thread busy and nothing on its
    // way out, rank 0 sends nothing (it sends a job only to a free slot, and
    // the end only when every job is answered): the loop then sleeps until
    // a thread has a reply instead of looking for messages.
    std::size_t held = 0;
    for (bool stop = false; !stop;) {
        bool busy = false;
        int flag = 0;
        MPI_Status st;
        MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
        if (flag) {
            busy = true;
            const std::string b = receive_bytes(st);
            if (st.MPI_TAG == tag_stop) {
                stop = true;
            } else {
                Reader r{b};
                Job j;
                j.id = r.get<std::uint64_t>();
                j.what = r.get_string();
                j.bytes = b.substr(r.at);
                ++held;
                std::lock_guard lk(mu);
                todo.push_back(std::move(j));
            }
            cv.notify_all();
        }
        busy = outbox.progress() || busy;
        std::unique_lock lk(mu);
        while (!replies.empty()) {
            std::string b = std::move(replies.front());
            replies.pop_front();
            --held;
            lk.unlock();
            outbox.send(std::move(b), 0, tag_reply);
            lk.lock();
            busy = true;
        }
        if (!busy && !stop) {
            if (held >= pool.size() && outbox.sending.empty())
                cv.wait(lk, [&] { return !replies.empty(); });
            else
                cv.wait_for(lk, idle_wait, [&] { return !replies.empty(); });
        }
    }
    {
        std::lock_guard lk(mu);
        quit = true;
    }
    cv.notify_all();
    for (auto& t : pool) t.join();
    outbox.finish();
    return 0;
}

#endif

} // namespace tv::cluster
