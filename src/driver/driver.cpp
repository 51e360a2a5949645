/*
 * Runs a whole reduction: reads the mechanism and the run's inputs, reduces each dataset, merges
 * the species sets found per target, and writes the skeletal mechanism. run_tamvoro fills one
 * RunData, which dataset_loop then shares read-only with its worker threads. Each dataset has its
 * own log buffer, set table and exception, and the loop consumes these in job order. main_tamvoro
 * wraps the run and turns its exceptions into an exit status.
 */
#include "driver/driver.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "driver/stoich.hpp"
#include "mechanism/parsechem.hpp"
#include "rates/read_rates.hpp"
#include "reduction/drg.hpp"
#include "skeletal/output.hpp"
#include "util/char_util.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv {

namespace {

inline std::size_t z(int i) { return static_cast<std::size_t>(i); }

const char* const dashes19 = "-------------------";
const char* const dashes17 = "-----------------";

void count_line(Log& log, const char* label, int v)
{
    // Numbers are right-aligned in six columns, so 42 is written with four blanks of padding after
    // the separating one.
    char b[64];
    std::snprintf(b, sizeof b, "%s %6d", label, v);
    raw(log, b);
}

// One dataset's result as handed back to the loop.
struct Result {
    Log log;
    Table<int> set_trg;
    std::exception_ptr err;
    bool done = false;
};

// Jobs count from 0 across all cases, while cases and datasets count from 1: with nsets = 3, job 4
// is case 2, dataset 2. The exception is stored because one that escaped a worker thread would
// terminate the process; the lines logged before it stay in r.log.
void compute(const RunData& rd, int job, Result& r)
{
    const int c = job / rd.rc.nsets + 1, d = job % rd.rc.nsets + 1;
    try {
        reduce_dataset(rd, c, d, r.log, r.set_trg);
    } catch (...) {
        r.err = std::current_exception();
    }
}

} // namespace

std::string case_dir(int c)
{
    // Two digits is the least width, so case 7 gives output_07.
    char b[32];
    std::snprintf(b, sizeof b, "input/rates/output_%02d/", c);
    return b;
}

// Called from several threads at once: rd is only read, and the rates, log and set table belong to
// the call. The rates must be read before driver_drg, which works on the tables they fill.
void reduce_dataset(const RunData& rd, int c, int d, Log& out, Table<int>& set_trg)
{
    ff(out, "DATASET", d);
    ff(out, dashes19);
    Rates r;
    read_rates(out, d, case_dir(c), "RATESWIJ", rd.nspec, rd.nreac, r);
    driver_drg(out, rd.rc.method, rd.nspec, rd.nreac, rd.trg, rd.deltanu, rd.rspec, r.wki, r.rate, r.jijw, rd.cspec,
               set_trg);
}

int thread_count()
{
    if (const char* e = std::getenv("TAMVORO_THREADS")) {
        char* end = nullptr;
        long v = std::strtol(e, &end, 10);
        // The whole value must be a number: "8x" and "0" fall through to the hardware count, and
        // 1000 is cut to 256.
        if (end != e && *end == '\0' && v > 0) return v > 256 ? 256 : static_cast<int>(v);
    }
    unsigned h = std::thread::hardware_concurrency();
    // The standard library returns 0 when the count is unknown; one thread is used then.
    return h == 0 ? 1 : static_cast<int>(h);
}

// Workers take datasets in order, at most `window` ahead of the one being
// written; the loop writes each dataset's log and merges its sets in case and
// dataset order, so the log is the same whatever the thread count. A failed
// dataset is written up to its failure, and nothing after it is.
void dataset_loop(Log& log, const RunData& rd, int threads, Table<int>& spset_trgup)
{
    const int ncase = rd.rc.ncase, nsets = rd.rc.nsets;
    // With the limits of 99 cases and 9999 datasets the product is at most 989901, which fits an
    // int.
    const int total = ncase > 0 && nsets > 0 ? ncase * nsets : 0;
    if (threads > total) threads = total;
    // At least 2 even without jobs, so the modulo by window never divides by zero.
    const int window = 2 * (threads > 0 ? threads : 1);
    std::vector<Result> slot(z(window));
    std::mutex mu;
    std::condition_variable cv;
    // `next` is the first job not yet taken and `written` the number of results the loop has
    // collected. Both, with `quit` and the slots, are guarded by mu. Jobs in progress or waiting
    // lie in written..written+window-1, so no two share a slot: with window 8, job 9 uses slot 1
    // only after job 1 has left it.
    int next = 0, written = 0;
    bool quit = false;
    auto worker = [&] {
        for (;;) {
            int job;
            {
                std::unique_lock lk(mu);
                // Waiting here bounds memory: one slow dataset cannot let the others pile up more
                // than `window` results.
                cv.wait(lk, [&] { return quit || next >= total || next < written + window; });
                if (quit || next >= total) return;
                job = next++;
            }
            Result r;
            // Computed without the lock, so that datasets really run side by side.
            compute(rd, job, r);
            {
                std::lock_guard lk(mu);
                r.done = true;
                slot[z(job % window)] = std::move(r);
            }
            // Workers and the writing loop wait on the same condition variable; waking just one
            // could wake a worker while the loop's result is ready.
            cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    if (threads > 1) {
        try {
            for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: go on with those that started
            // (none: the loop below works alone).
        }
    }
    // Must run on every way out: the workers refer to this function's locals, and destroying a
    // joinable thread terminates the process. A worker busy with a dataset finishes it before it
    // sees quit.
    auto stop_pool = [&] {
        {
            std::lock_guard lk(mu);
            quit = true;
        }
        cv.notify_all();
        for (auto& t : pool) t.join();
        pool.clear();
    };

    int job = 0;
    try {
        for (int c = 1; c <= ncase; ++c) {
            ff(log, "CASE", c);
            for (int d = 1; d <= nsets; ++d, ++job) {
                Result r;
                if (pool.empty()) {
                    compute(rd, job, r);
                } else {
                    std::unique_lock lk(mu);
                    cv.wait(lk, [&] { return slot[z(job % window)].done; });
                    r = std::move(slot[z(job % window)]);
                    // The slot is emptied before `written` admits the job that reuses it;
                    // otherwise the loop could take this old result, still marked done, for the
                    // new one.
                    slot[z(job % window)] = Result{};
                    written = job + 1;
                    // Unlocked before the log is written, so that slow output does not hold up the
                    // workers.
                    lk.unlock();
                    cv.notify_all();
                }
                write_pieces(log, {r.log.buf}); // written from the dataset's own buffer
                // Thrown only after the dataset's log is out, and before the merge, so a failed
                // dataset adds nothing to the sets.
                if (r.err) std::rethrow_exception(r.err);
                merge_sets(rd.nspec, rd.trg.ntrg, r.set_trg, spset_trgup);
            }
        }
    } catch (...) {
        stop_pool();
        throw;
    }
    stop_pool();
}

void run_tamvoro(Log& log)
{
    ff(log, "MAIN:");
    check_output_dir();
    drain(log); // a log that cannot be written fails the run before any work
    // The stoichiometry table and the species list are read from the first case's directory only
    // and serve all cases.
    std::string dir_rates = case_dir(1);
    Mechanism m;
    read_chem(log, "input/", "REACTIONS.eqn", "SPECIES.spc", m);

    RunData rd;
    // These counts come from the mechanism and fix the dimensions of the tables below, so
    // read_chem has to come first.
    rd.nspec = m.nspec;
    rd.nreac = m.nreac;
    read_deltanu(dir_rates + "DELTANU.dat", rd.nspec, rd.nreac, rd.deltanu);
    std::vector<std::string> cspec_kpp;
    parse_spec_kpp(log, rd.nspec, dir_rates, "SPEC_KPP.txt", cspec_kpp);
    ff(log, "TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:");
    read_targets(log, "input/target.txt", cspec_kpp, rd.trg, rd.rc);

    count_line(log, "NSPEC=", rd.nspec);
    count_line(log, "NREAC=", rd.nreac);
    count_line(log, "NCASE=", rd.rc.ncase);
    count_line(log, "NSETS=", rd.rc.nsets);
    switch (rd.rc.method) {
    case 1: ff(log, "REDUCTION USING DRG WITH DFS"); break;
    case 2: ff(log, "REDUCTION USING DRGEP WITH DIJIKSTRAS ALGORITHM"); break;
    case 3: ff(log, "REDUCTION USING JAC-DRGEP WITH DIJIKSTRAS ALGORITHM"); break;
    default: break;
    }
    ff(log, dashes19);

    ff(log, "REACTIONS:");
    rd.creac = m.creacnm_s;
    for (int i = 1; i <= rd.nreac; ++i) ff(log, i, trim(rd.creac[z(i - 1)]));
    ff(log, dashes19);
    ff(log, "SPECIES:");
    // The list is moved only now because read_targets needed it above; from here on the names are
    // in rd.cspec.
    rd.cspec = std::move(cspec_kpp);
    for (int i = 1; i <= rd.nspec; ++i) ff(log, i, trim(rd.cspec[z(i - 1)]));
    ff(log, dashes19);

    get_rspec(rd.nspec, rd.nreac, spec_width, reac_width, rd.cspec, rd.creac, rd.rspec);
    ff(log, "REACTION SPECIES:");
    for (int i = 1; i <= rd.nreac; ++i) {
        ff(log, i, trim(rd.creac[z(i - 1)]));
        for (int j = 1; j <= rd.nspec; ++j)
            if (rd.rspec(i, j) != 0) ff(log, trim(rd.cspec[z(j - 1)]));
        ff(log, dashes17);
    }
    ff(log, "PARSING COMPLETE");
    ff(log, dashes17);
    empty_line(log);

    const int ntrg = rd.trg.ntrg;
    // One row per target and one column per species, zeroed because dataset_loop merges each
    // dataset's sets into it.
    Table<int> spset_trgup(ntrg, rd.nspec, 0);
    std::vector<int> spset_union(z(rd.nspec), 0), reset_union(z(rd.nreac), 0);

    ff(log, "DRG-LOOPING THROUGH DATASETS");
    empty_line(log);
    dataset_loop(log, rd, thread_count(), spset_trgup);

    report_union(log, rd.nspec, rd.trg, spset_trgup, rd.cspec, spset_union);
    extract_reactions(log, rd.nspec, rd.nreac, rd.rspec, rd.cspec, rd.creac, spset_union, reset_union);
    drain(log); // the result is written only after the log that leads to it
    output(log, rd.nspec, rd.nreac, spset_union, reset_union, rd.cspec, m.cspecnm_f, m.creacnm_f, out_spc, out_eqn);
    finish_run(log, spset_union, reset_union);
}

int main_tamvoro(Log& log)
{
    // Reports its own failure and returns false instead of throwing, so the handlers below can
    // call it.
    auto flush_log = [&]() -> bool {
        try {
            drain(log);
            return true;
        } catch (const FileError& e) {
            std::fprintf(stderr, "tamvoro: %s: %s\n", e.file.c_str(), e.reason.c_str());
            return false;
        }
    };
    try {
        run_tamvoro(log);
        // A run that succeeded but whose last log lines cannot be written still ends with 2.
        return flush_log() ? 0 : 2;
    } catch (const Stop&) {
        return flush_log() ? 1 : 2;
    } catch (const FileError& e) {
        // The result is ignored since the status is 2 either way; flushing first puts the log out
        // ahead of the error message.
        flush_log();
        std::fprintf(stderr, "tamvoro: %s: %s\n", e.file.c_str(), e.reason.c_str());
        return 2;
    } catch (const std::bad_alloc&) {
        flush_log();
        std::fprintf(stderr, "tamvoro: out of memory\n");
        return 2;
    } catch (const std::exception& e) {
        flush_log();
        std::fprintf(stderr, "tamvoro: %s\n", e.what());
        return 2;
    }
}

} // namespace tv
