/*
 * Runs a whole reduction, from input tables to skeletal mechanism, and turns its outcome into an
 * exit status. run_tamvoro reads the mechanism and run tables into one RunModel, lends it as const
 * to dataset_loop, and passes the merged target sets on to the union, extraction and output steps.
 * Datasets share that model and the CheckTables, while each has a log and set table of its own
 * that are joined in job order. Doubtful inputs travel back as a bool and leave the status at 0;
 * failures travel as exceptions, which main_tamvoro maps to 1 or 2.
 */
#include "batch/driver.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include "batch/check_tables.hpp"
#include "batch/run_inputs.hpp"
#include "batch/stoich.hpp"
#include "batch/parsechem.hpp"
#include "batch/read_rates.hpp"
#include "reduction/drg.hpp"
#include "batch/output.hpp"
#include "util/char_util.hpp"
#include "util/log.hpp"
#include "util/ordered_parallel.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::batch {

namespace {

const char* const dashes19 = "-------------------";
const char* const dashes17 = "-----------------";

void count_line(Log& log, const char* label, int v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%s %6d", label, v);
    raw(log, b);
}

// One dataset's result as handed back to the loop: its log up to the end or
// up to its failure.
struct DatasetResult {
    // Each job logs here and not to the run's log, so the lines of datasets computed at once
    // cannot mix.
    Log log;
    Table<int> set_trg;
    // Null on success; otherwise the exception caught in compute, held until this dataset's turn
    // in the order comes.
    std::exception_ptr err;
    bool rates_bad = false;
};

} // namespace

// The rate arrays live in a local Rates, so they are released when the call returns. The input
// check comes after the reduction, so a throw from reading or reducing leaves no verdict.
bool reduce_dataset(const RunModel& rm, const CheckTables& ct, int c, int d, Log& out, Table<int>& set_trg)
{
    ff(out, "DATASET", d);
    ff(out, dashes19);
    Rates r;
    read_rates(out, d, case_dir(c), "RATESWIJ", rm.nspec, rm.nreac, r);
    driver_drg(out, rm, r, set_trg);
    return rates_have_error(ct, r);
}

// The log of every dataset is written and its sets merged in case and
// dataset order, so the log is the same whatever the thread count. A failed
// dataset is written up to its failure, and nothing after it is.
bool dataset_loop(Log& log, const RunModel& rm, const CheckTables& ct, int threads, Table<int>& spset_trgup)
{
    const int ncase = rm.rc.ncase, nsets = rm.rc.nsets;
    // With no datasets there is nothing to divide by or merge: 3 cases and 0 datasets log CASE 1
    // to 3 and leave spset_trgup as it came.
    if (ncase <= 0 || nsets <= 0) {
        for (int c = 1; c <= ncase; ++c) ff(log, "CASE", c);
        return false;
    }
    bool any_bad = false;
    // Jobs count from 0 through the datasets of case 1, then case 2 and so on: with nsets 3, job 4
    // is case 4/3+1 = 2, dataset 4%3+1 = 2.
    auto compute = [&](int job) {
        DatasetResult r;
        try {
            r.rates_bad = reduce_dataset(rm, ct, job / nsets + 1, job % nsets + 1, r.log, r.set_trg);
        } catch (...) {
            r.err = std::current_exception();
        }
        return r;
    };
    // The log text is appended before the rethrow, so a failed dataset's lines are kept; the merge
    // comes after it, so its sets are not.
    auto consume = [&](int job, DatasetResult&& r) {
        if (job % nsets == 0) ff(log, "CASE", job / nsets + 1);
        put_text(log, r.log.buf);
        if (r.err) std::rethrow_exception(r.err);
        merge_sets(rm.nspec, rm.trg.ntrg, r.set_trg, spset_trgup);
        any_bad = any_bad || r.rates_bad;
    };
    ordered_parallel(ncase * nsets, threads, compute, consume);
    return any_bad;
}

bool run_tamvoro(Log& log, int threads)
{
    LogOrigin origin;
    find_log_origin(log, origin);
    ff(log, "MAIN:");
    check_output_dir();
    drain(log); // a log that cannot be written fails the run before any work
    std::string dir_rates = case_dir(1);
    Mechanism m;
    read_chem(log, "input/", "REACTIONS.eqn", "SPECIES.spc", m);

    RunModel rm;
    rm.nspec = m.nspec;
    rm.nreac = m.nreac;
    // The readers build on each other: the sizes from read_chem go into both calls here, and
    // read_targets needs the names that parse_spec_kpp fills. Both files come from the directory
    // of case 1 and serve the whole run.
    read_deltanu(dir_rates + "DELTANU.dat", rm.nspec, rm.nreac, rm.deltanu);
    parse_spec_kpp(log, rm.nspec, dir_rates, "SPEC_KPP.txt", rm.cspec);
    ff(log, "TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:");
    read_targets(log, "input/target.txt", rm.cspec, rm.trg, rm.rc);

    count_line(log, "NSPEC=", rm.nspec);
    count_line(log, "NREAC=", rm.nreac);
    count_line(log, "NCASE=", rm.rc.ncase);
    count_line(log, "NSETS=", rm.rc.nsets);
    // A method number without a match gives an empty optional, and then no REDUCTION line is
    // logged.
    if (const auto method = reduction_method(rm.rc.method)) {
        switch (*method) {
        case ReductionMethod::drg: ff(log, "REDUCTION USING DRG WITH DFS"); break;
        case ReductionMethod::drgep: ff(log, "REDUCTION USING DRGEP WITH DIJIKSTRAS ALGORITHM"); break;
        case ReductionMethod::jac_drgep: ff(log, "REDUCTION USING JAC-DRGEP WITH DIJIKSTRAS ALGORITHM"); break;
        }
    }
    ff(log, dashes19);

    ff(log, "REACTIONS:");
    rm.creac = m.creacnm_s;
    for (int i = 1; i <= rm.nreac; ++i) ff(log, i, trim_spaces(rm.creac(i)));
    ff(log, dashes19);
    ff(log, "SPECIES:");
    for (int i = 1; i <= rm.nspec; ++i) ff(log, i, trim_spaces(rm.cspec(i)));
    ff(log, dashes19);

    get_rspec(rm.nspec, rm.nreac, spec_width, reac_width, rm.cspec, rm.creac, rm.rspec);
    ff(log, "REACTION SPECIES:");
    for (int i = 1; i <= rm.nreac; ++i) {
        ff(log, i, trim_spaces(rm.creac(i)));
        for (int j = 1; j <= rm.nspec; ++j)
            if (rm.rspec(i, j) != 0) ff(log, trim_spaces(rm.cspec(j)));
        ff(log, dashes17);
    }
    ff(log, "PARSING COMPLETE");
    ff(log, dashes17);
    empty_line(log);

    // The input check on the tables just read; output/ is left out, as it
    // holds the result once the run is done.
    CheckTables ct;
    // ct holds pointers into m and rm, so both must outlive its last use in the return statement.
    ct.mech = &m;
    ct.spec_kpp = &rm.cspec.v;
    ct.deltanu = &rm.deltanu;
    ct.targets = &rm.trg;
    ct.counts = &rm.rc;
    ct.fixed_species = fixed_species_of(m.spec_first_line);

    // One row per target and one column per species, all zero at first because merging can set
    // entries but not clear them.
    Table<int> spset_trgup(rm.trg.ntrg, rm.nspec, 0);
    ff(log, "DRG-LOOPING THROUGH DATASETS");
    empty_line(log);
    const bool rates_bad = dataset_loop(log, rm, ct, threads, spset_trgup);

    SkeletalSets sk;
    report_union(log, rm, spset_trgup, sk);
    extract_reactions(log, rm, sk);
    drain(log); // the result is written only after the log that leads to it
    output(log, rm, m, sk, out_spc, out_eqn);
    finish_run(log, sk, origin);
    // A bad dataset already settles the answer, so the table check is then skipped.
    return rates_bad || has_error(check_tables(ct));
}

int main_tamvoro(Log& log, int threads)
{
    // Turns a FileError from the log into a message and false, so that the handlers below can call
    // it too.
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
        const bool inputs_bad = run_tamvoro(log, threads);
        if (!flush_log()) return 2;
        if (inputs_bad) std::fprintf(stderr, "%s\n", inputs_warning);
        return 0;
    } catch (const Stop& e) {
        const bool flushed = flush_log();
        std::fprintf(stderr, "tamvoro: stopped: %s\n", e.message.c_str());
        if (!e.detail.empty()) std::fprintf(stderr, "tamvoro: %s\n", e.detail.c_str());
        // The program's own stop gives 1, unless its log could not be written, which counts as a
        // file failure.
        return flushed ? 1 : 2;
    } catch (const FileError& e) {
        flush_log();
        std::fprintf(stderr, "tamvoro: %s: %s\n", e.file.c_str(), e.reason.c_str());
        return 2;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler must stand before the general
        // one.
        flush_log();
        std::fprintf(stderr, "tamvoro: out of memory\n");
        return 2;
    } catch (const std::exception& e) {
        flush_log();
        std::fprintf(stderr, "tamvoro: %s\n", e.what());
        return 2;
    }
}

} // namespace tv::batch
