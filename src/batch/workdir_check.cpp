/*
 * Checks a working directory before a run and prints what it finds. check_workdir loads the
 * inputs, builds the tables from them and gathers all findings in one list, to which the helpers
 * append: first the tables, then the rate files, then output/. The rate checks need the counts,
 * and reading the arrays needs the mechanism as well, so these steps are skipped when their input
 * did not load. Printing waits until the end, and an exception on the way goes to stderr instead.
 */
#include "batch/workdir_check.hpp"

#include <algorithm>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/check_tables.hpp"
#include "batch/check_inputs.hpp"
#include "batch/driver.hpp"
#include "util/diagnostic.hpp"
#include "util/stop.hpp"
#include "util/file.hpp"
#include "util/text_file.hpp"

namespace tv::batch {

namespace {

// An empty dir means the current directory; joining it with a slash would turn the relative path
// into one from the root.
std::string join(const std::string& dir, const std::string& rel) { return dir.empty() ? rel : dir + "/" + rel; }

void add(Diagnostics& out, Severity sev, const std::string& file, std::string msg)
{
    out.push_back(Diagnostic{sev, file, 0, 0, std::move(msg)});
}

// output/ as the run needs it before any work: present, writable, and
// without a result of an earlier run.
void check_output(const std::string& dir, Diagnostics& out)
{
    const std::string o = join(dir, "output");
    struct stat st {};
    // Each of the first three tests returns on failure, because the later ones would only repeat
    // the same cause.
    if (::stat(o.c_str(), &st) != 0) {
        add(out, Severity::error, "output/",
            "missing: create the directory, the run writes its result there and creates nothing");
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        add(out, Severity::error, "output/",
            "is not a directory: the run writes its result into a directory of this name");
        return;
    }
    // Creating a file in a directory takes search permission as well as write permission.
    if (::access(o.c_str(), W_OK | X_OK) != 0) {
        add(out, Severity::error, "output/", "is not writable: the run could not write its result");
        return;
    }
    for (const char* f : {"REACTIONS.eqn", "SPECIES.spc"})
        if (::lstat(join(o, f).c_str(), &st) == 0)
            add(out, Severity::error, std::string("output/") + f,
                "a result of an earlier run: move it away, the run never overwrites a result and stops at once");
    for (const char* f : {"log_tamvoro.txt", "target.txt"})
        if (::lstat(join(o, f).c_str(), &st) == 0)
            add(out, Severity::warning, std::string("output/") + f,
                "left by an earlier run: the next run overwrites it");
}

// Every rate file the run reads: its head, and its arrays when the head fits.
void check_rate_files(const std::string& dir, const CheckTables& t, const RatesListing& l, Diagnostics& out)
{
    if (!t.mech || !t.counts) return;
    // Limited to the maxima, so an excessive count in the target file does not widen the set of
    // files read.
    const int ncase = std::min(t.counts->ncase, max_case), nsets = std::min(t.counts->nsets, max_sets);
    // One set of arrays serves all files, each load replacing the one before.
    Rates r;
    for (std::size_t e = 0; e < l.cases.size(); ++e) {
        const int c = l.cases[e];
        if (c > ncase) continue;
        // sets[e] holds the dataset numbers of the case in cases[e]; the two lists share their
        // index.
        for (int d : l.sets[e]) {
            if (d > nsets) continue;
            RateFileHead h;
            if (!load_rate_head(dir, rates_file_name(d, case_dir(c), "RATESWIJ"), h, out)) continue;
            // The arrays are loaded with the mechanism's sizes, so a file whose head does not fit
            // must not get that far.
            if (!check_rate_head(t, h, out)) continue;
            load_rates(dir, c, d, t.mech->nspec, t.mech->nreac, r);
            check_rates(t, h.file, r, out);
        }
    }
}

// Only case 1's KPP list and DELTANU.dat are read; a different copy beside
// the rates of another case suggests the user expects it to be used.
void check_case_copies(const std::string& dir, const RatesListing& l, Diagnostics& out)
{
    for (const char* name : {"SPEC_KPP.txt", "DELTANU.dat"}) {
        std::string first, other, why;
        // Without a readable copy in case 1 there is nothing to compare with; its absence is not
        // reported here.
        if (!read_whole(join(dir, case_dir(1) + name), first, why)) continue;
        for (int c : l.cases) {
            if (c == 1) continue;
            const std::string rel = case_dir(c) + name;
            if (read_whole(join(dir, rel), other, why) && other != first)
                add(out, Severity::warning, rel,
                    std::string("differs from ") + case_dir(1) + name + ": the run uses case 1's for every case");
        }
    }
}

// Shortens a path to the part below dir: with dir "run1", "run1/input/x" becomes "input/x". A path
// outside dir is returned as it is.
std::string shown_path(const std::string& dir, const std::string& file)
{
    const std::string prefix = dir + "/";
    return !dir.empty() && file.rfind(prefix, 0) == 0 ? file.substr(prefix.size()) : file;
}

} // namespace

// Returns 0 when no finding is an error, 1 when one is, and 2 when a file failure or lack of
// memory ended the check early.
int check_workdir(const std::string& dir, std::FILE* out)
{
    try {
        struct stat st {};
        if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            fail_file(dir, "is not a directory");
        LoadedInputs in;
        load_inputs(dir, in);
        const CheckTables t = tables_of(in);
        Diagnostics ds = std::move(in.findings);
        // A negative length means there is none to compare. The product starts from a 64-bit 8,
        // since 8 x 20000 x 20000 is 3200000000, beyond a 32-bit int.
        if (t.mech && in.deltanu_record_len >= 0)
            check_record_length(
                deltanu_file, in.deltanu_record_len, std::int64_t{8} * t.mech->nspec * t.mech->nreac,
                std::to_string(t.mech->nspec) + " species x " + std::to_string(t.mech->nreac) + " reactions", ds);
        Diagnostics more = check_tables(t);
        ds.insert(ds.end(), more.begin(), more.end());
        if (t.counts) {
            const RatesListing l = list_rates(dir);
            check_rates_listing(*t.counts, l, ds);
            check_case_copies(dir, l, ds);
            check_rate_files(dir, t, l, ds);
        }
        check_output(dir, ds);
        for (const auto& line : target_listing(t)) std::fprintf(out, "%s\n", line.c_str());
        for (const auto& d : ds) std::fprintf(out, "%s\n", format_diagnostic(d).c_str());
        std::fprintf(out, "%s\n", diagnostic_summary(ds).c_str());
        std::fflush(out);
        return has_error(ds) ? 1 : 0;
    } catch (const FileError& e) {
        std::fprintf(stderr, "tamvoro: %s: %s\n", shown_path(dir, e.file).c_str(), e.reason.c_str());
        return 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tamvoro: out of memory\n");
        return 2;
    }
}

} // namespace tv::batch
