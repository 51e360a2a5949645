/*
 * Turns the species sets found per target into a skeletal mechanism on disk. The sets of the
 * datasets are merged per target, then joined with the targets into one flag per species, which
 * decides the reactions kept; those in turn can clear species flags again. The flags, 0 or 1, are
 * the state passed from step to step, so the writer must run after the reaction choice. Species,
 * reactions and targets are numbered from 1 throughout. Result files are only created new, while
 * the copies of the log and target file replace older ones.
 */
#include "skeletal/output.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/run_inputs.hpp"
#include "skeletal/timing.hpp"
#include "util/char_util.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv {

namespace {

// Vectors start at 0 while the loops count from 1, hence the z(i - 1) at vector accesses; a Table
// takes the 1-based numbers directly.
inline std::size_t z(int i) { return static_cast<std::size_t>(i); }

const char* const dashes19 = "-------------------";

// Creates the file new (never over an existing one) and writes it whole.
void create_file(const std::string& path, const std::string& text)
{
    // O_EXCL makes the test for an existing file and its creation one step, so a file that appears
    // after check_output_dir has run is still not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) fail_file(path, "already exists; a run never overwrites a result");
        fail_file(path, "cannot create: " + errno_text());
    }
    bool ok = write_all(fd, text.data(), text.size());
    // errno is read before the close below, which could change it.
    std::string why = ok ? std::string() : errno_text();
    // close can report a write error that came late; it counts only when no earlier error is
    // already held in `why`.
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno_text();
    }
    if (!ok) fail_file(path, "cannot write: " + why);
}

// The effect of "cp from to": an existing copy is replaced; any failure is
// ignored.
void copy_file(const char* from, const char* to)
{
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be ruled out here.
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return;
    }
    // The source's permission bits, less the umask, apply only when the copy is created; an
    // existing copy keeps its own.
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out >= 0) {
        std::string buf(std::size_t{1} << 20, '\0');
        for (;;) {
            ssize_t r = ::read(in, buf.data(), buf.size());
            // An interrupted read is tried again; end of file, a read error and a failed write all
            // end the loop alike.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || !write_all(out, buf.data(), static_cast<std::size_t>(r))) break;
        }
        ::close(out);
    }
    ::close(in);
}

int count_ones(const std::vector<int>& v)
{
    int n = 0;
    for (int x : v) n += x == 1 ? 1 : 0;
    return n;
}

} // namespace

void check_output_dir()
{
    struct stat st {};
    // stat follows links, so output/ may itself be a link to a directory.
    if (::stat(out_dir, &st) != 0)
        fail_file(out_dir, "cannot be used: " + errno_text() + " (the directory must exist before a run)");
    if (!S_ISDIR(st.st_mode)) fail_file(out_dir, "is not a directory");
    // lstat also finds a link whose target is missing, which would make the exclusive create fail
    // at the end of the run. These are the files of out_eqn and out_spc, since a doubled slash in
    // a path counts as one.
    for (const char* p : {"output/REACTIONS.eqn", "output/SPECIES.spc"})
        if (::lstat(p, &st) == 0) fail_file(p, "already exists; a run never overwrites a result");
}

void merge_sets(int nspec, int ntrg, const Table<int>& set_trg, Table<int>& spset_trgup)
{
    // Flags only go from 0 to 1 here, so the result is the union over the datasets, whatever their
    // order. The target is the first index, the species the second.
    for (int s = 1; s <= nspec; ++s)
        for (int t = 1; t <= ntrg; ++t)
            if (set_trg(t, s) == 1 && spset_trgup(t, s) == 0) spset_trgup(t, s) = 1;
}

void report_union(Log& log, int nspec, const TargetList& trg, const Table<int>& spset_trgup,
                  const std::vector<std::string>& cspec, std::vector<int>& spset_union)
{
    ff(log, "FINAL TARGET SPECIES SETS:");
    for (int t = 1; t <= trg.ntrg; ++t) {
        int n = 0;
        // The sum is the size of the set only because the flags are 0 or 1.
        for (int s = 1; s <= nspec; ++s) n += spset_trgup(t, s);
        ff(log, t, rtrim(cspec[z(trg.indx_trg[z(t - 1)] - 1)]), n);
    }
    ff(log, dashes19);
    spset_union.assign(z(nspec), 0);
    // Each target joins the union even when its own set lacks it, so the union can be larger than
    // the logged sets suggest.
    for (int t = 1; t <= trg.ntrg; ++t) spset_union[z(trg.indx_trg[z(t - 1)] - 1)] = 1;
    for (int s = 1; s <= nspec; ++s)
        for (int t = 1; t <= trg.ntrg; ++t)
            if (spset_trgup(t, s) == 1) spset_union[z(s - 1)] = 1;
}

void extract_reactions(Log& log, int nspec, int nreac, const Table<int>& rspec, const std::vector<std::string>& cspec,
                       const std::vector<std::string>& creac, std::vector<int>& spset_union,
                       std::vector<int>& reset_union)
{
    ff(log, "EXTRACTING PRELIMINARY SKEL MECH REACTIONS");
    ff(log, "------------------------------------------");
    reset_union.assign(z(nreac), 0);
    for (int k = 1; k <= nreac; ++k) {
        // A running product of the species' flags: with flags 1, 0, 1 it goes 1, 0, 0 and the
        // reaction is removed. One species outside the union is enough, and a reaction with no
        // species marked in rspec stays at 1 and is kept.
        int keep = 1;
        ff(log, k, rtrim(creac[z(k - 1)]));
        for (int s = 1; s <= nspec; ++s) {
            if (rspec(k, s) != 1) continue;
            keep *= spset_union[z(s - 1)];
            ff(log, trim(cspec[z(s - 1)]), spset_union[z(s - 1)], keep);
        }
        if (keep == 1) {
            reset_union[z(k - 1)] = 1;
            ff(log, "------------------------------KEEP");
        } else {
            ff(log, "------------------------------REMOVE");
        }
    }

    empty_line(log);
    ff(log, "CHECKING PRELIMINARY SKEL MECH REACTIONS");
    empty_line(log);
    int removed = 0;
    // One pass is enough: a species is dropped only when no kept reaction involves it, so dropping
    // it cannot invalidate a reaction already kept.
    for (int s = 1; s <= nspec; ++s) {
        if (spset_union[z(s - 1)] != 1) continue;
        bool used = false;
        for (int k = 1; k <= nreac && !used; ++k) used = reset_union[z(k - 1)] == 1 && rspec(k, s) == 1;
        if (used) continue;
        ++removed;
        ff(log, "CHECK REACTIONS-REMOVING ", trim(cspec[z(s - 1)]), " FROM SKEL MECH SET");
        spset_union[z(s - 1)] = 0;
    }
    if (removed != 0) ff(log, "WARNING: SOME SKEL MECH SPECIES REMOVED");

    empty_line(log);
    ff(log, "ELIMINATED SPECIES:");
    for (int s = 1; s <= nspec; ++s)
        if (spset_union[z(s - 1)] == 0) ff(log, rtrim(cspec[z(s - 1)]));
    ff(log, dashes19);
    ff(log, "SPECIES UNION SET:");
    for (int s = 1; s <= nspec; ++s)
        if (spset_union[z(s - 1)] == 1) ff(log, rtrim(cspec[z(s - 1)]));
    ff(log, dashes19);
    ff(log, "REACTIONS UNION SET:");
    for (int k = 1; k <= nreac; ++k)
        if (reset_union[z(k - 1)] == 1) ff(log, rtrim(creac[z(k - 1)]));
    ff(log, dashes19);

    // Tested after the lists are logged, so that the log shows what led to the empty set.
    if (count_ones(spset_union) == 0 || count_ones(reset_union) == 0) {
        ff(log, "ERROR: NO SKEL MECH CREATED. TERMINATING ...");
        stop_run();
    }
}

void output(Log& log, int nspec, int nreac, const std::vector<int>& setsp, const std::vector<int>& setre,
            const std::vector<std::string>& cspnm, const std::vector<std::string>& cspnmf,
            const std::vector<std::string>& ceqn, const std::string& spc_path, const std::string& eqn_path)
{
    // Every kept species' line is found before anything is written: by the
    // word rule on the text up to its first "=", else by the name before the
    // "=" with its blanks removed.
    std::vector<int> line_of;
    for (int i = 1; i <= nspec; ++i) {
        if (setsp[z(i - 1)] != 1) continue;
        int cnt = 0;
        const std::string name = flshl(500, cspnm[z(i - 1)], cnt);
        int found = 0;
        for (int j = 1; j <= nspec && found == 0; ++j) {
            std::string_view line = cut(cspnmf[z(j - 1)], 500);
            // The part searched includes the "=" itself; a line without one gives an empty part,
            // and the second loop skips such a line.
            std::size_t e = line.find('=');
            std::string_view cf = e == std::string_view::npos ? std::string_view{} : line.substr(0, e + 1);
            if (nostr(cf, 500, name) != 0) found = j;
        }
        // Runs only when the first search found nothing; here the whole name must be equal. In
        // both loops the lowest-numbered matching line wins.
        for (int j = 1; j <= nspec && found == 0; ++j) {
            std::string_view line = cspnmf[z(j - 1)];
            std::size_t e = line.find('=');
            if (e == std::string_view::npos) continue;
            if (flshl(500, line.substr(0, e), cnt) == name) found = j;
        }
        if (found == 0) {
            ff(log, "OUTPUT:ERROR, NO SPECIES LINE FOUND FOR ", trim(cspnm[z(i - 1)]));
            stop_run();
        }
        // Line numbers are collected in species order, which becomes the order of the species
        // file.
        line_of.push_back(found);
    }

    std::string date, time, zone;
    datetime(date, time, zone);
    // Built once, so both files carry the same creation time.
    std::string head = "// AUTHOR: TARVELODISKAS\n// SKELETAL MECHANISM-OUTPUT FROM DRG.\n// CREATED:  ";
    head.append(trim(date)).append(" ").append(trim(time)).append(" ").append(trim(zone)).append("\n//\n");

    std::string eqn = head + "#EQUATIONS\n";
    int counter = 0;
    for (int k = 1; k <= nreac; ++k) {
        if (setre[z(k - 1)] != 1) continue;
        char label[16];
        // Kept reactions are numbered anew without gaps: if only 3 and 7 are kept, they become
        // {0001} and {0002}. Four digits are a minimum; even a ten-digit number takes 14 bytes
        // with its end mark, within the 16.
        std::snprintf(label, sizeof label, "{%04d} ", ++counter);
        eqn.append(label).append(rtrim(ltrim(ceqn[z(k - 1)]))).push_back('\n');
    }
    create_file(eqn_path, eqn);

    std::string spc = head + "#DEFVAR\n";
    for (int j : line_of) spc.append(trim(cspnmf[z(j - 1)])).push_back('\n');
    spc.append("//\n");
    create_file(spc_path, spc);
}

void finish_run(Log& log, const std::vector<int>& spset_union, const std::vector<int>& reset_union)
{
    ff(log, "SKELETAL MECHANISM SIZE:");
    ff(log, "NUNION SPEC=", count_ones(spset_union));
    ff(log, "NUNION REAC=", count_ones(reset_union));
    empty_line(log);
    ff(log, "RUN COMPLETED SUCCESSFULLY!");
    ff(log, dashes19);
    // Flushed before the copy, so that the copied log holds the closing lines above.
    drain(log);
    copy_file("log_tamvoro.txt", "output/log_tamvoro.txt");
    drain(log);
    copy_file("input/target.txt", "output/target.txt");
}

} // namespace tv
