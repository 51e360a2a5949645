/*
 * Turns the per-target species sets into a skeletal mechanism and writes it out. merge_sets
 * collects the sets of all datasets, report_union joins them into one species union, and
 * extract_reactions picks the reactions that union supports and then drops species left without
 * one. SkeletalSets carries the 0/1 flags for species and reactions between these steps, so their
 * order is fixed. output writes the flagged entries to new files, and finish_run logs the sizes
 * and copies the log and target file beside them.
 */
#include "batch/output.hpp"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/timing.hpp"
#include "util/char_util.hpp"
#include "util/file.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

namespace tv::batch {

namespace {

const char* const dashes19 = "-------------------";

} // namespace

// Called before the work starts, so an unusable directory or an earlier result ends the run at
// once. stat follows links, so the directory itself may be a symbolic link.
void check_output_dir()
{
    struct stat st {};
    if (::stat(out_dir, &st) != 0)
        fail_file(out_dir, "cannot be used: " + errno_text() + " (the directory must exist before a run)");
    if (!S_ISDIR(st.st_mode)) fail_file(out_dir, "is not a directory");
    // lstat looks at the name itself, so even a symbolic link that points nowhere counts as an
    // existing result.
    for (const char* p : {"output/REACTIONS.eqn", "output/SPECIES.spc"})
        if (::lstat(p, &st) == 0) fail_file(p, "already exists; a run never overwrites a result");
}

// An element-wise OR: once a dataset has put species s in the set of target t, no later dataset
// takes it out. Repeating a merge changes nothing.
void merge_sets(int nspec, int ntrg, const Table<int>& set_trg, Table<int>& spset_trgup)
{
    for (int s = 1; s <= nspec; ++s)
        for (int t = 1; t <= ntrg; ++t)
            if (set_trg(t, s) == 1 && spset_trgup(t, s) == 0) spset_trgup(t, s) = 1;
}

void report_union(Log& log, const RunModel& rm, const Table<int>& spset_trgup, SkeletalSets& sk)
{
    const TargetList& trg = rm.trg;
    ff(log, "FINAL TARGET SPECIES SETS:");
    for (int t = 1; t <= trg.ntrg; ++t) {
        int n = 0;
        // The sum is the size of the set because the entries are 0 or 1.
        for (int s = 1; s <= rm.nspec; ++s) n += spset_trgup(t, s);
        ff(log, t, rtrim_spaces(rm.cspec(trg.indx_trg(t))), n);
    }
    ff(log, dashes19);
    sk.spset_union.assign(rm.nspec, 0);
    // Targets enter the union unconditionally, so they are in it even when no dataset selected
    // anything.
    for (int t = 1; t <= trg.ntrg; ++t) sk.spset_union(trg.indx_trg(t)) = 1;
    for (int s = 1; s <= rm.nspec; ++s)
        for (int t = 1; t <= trg.ntrg; ++t)
            if (spset_trgup(t, s) == 1) sk.spset_union(s) = 1;
}

// A reaction stays when every species flagged for it in rspec is in the union. keep is a running
// product: union flags 1, 0, 1 give 1, 0, 0 and the reaction is removed. The loop goes on after a
// 0 so that the log shows all its species. A reaction with no flagged species keeps the initial 1
// and stays.
void choose_reactions(Log& log, const RunModel& rm, SkeletalSets& sk)
{
    ff(log, "EXTRACTING PRELIMINARY SKEL MECH REACTIONS");
    ff(log, "------------------------------------------");
    sk.reset_union.assign(rm.nreac, 0);
    for (int k = 1; k <= rm.nreac; ++k) {
        int keep = 1;
        ff(log, k, rtrim_spaces(rm.creac(k)));
        for (int s = 1; s <= rm.nspec; ++s) {
            if (rm.rspec(k, s) != 1) continue;
            keep *= sk.spset_union(s);
            ff(log, trim_spaces(rm.cspec(s)), sk.spset_union(s), keep);
        }
        if (keep == 1) {
            sk.reset_union(k) = 1;
            ff(log, "------------------------------KEEP");
        } else {
            ff(log, "------------------------------REMOVE");
        }
    }
}

// Clears species that no kept reaction contains, targets included. One pass is enough: the
// reaction flags do not change here, and a species dropped this way is in no kept reaction, so
// none of them loses a participant. Needs the flags that choose_reactions set.
int drop_unused_species(Log& log, const RunModel& rm, SkeletalSets& sk)
{
    empty_line(log);
    ff(log, "CHECKING PRELIMINARY SKEL MECH REACTIONS");
    empty_line(log);
    int removed = 0;
    for (int s = 1; s <= rm.nspec; ++s) {
        if (sk.spset_union(s) != 1) continue;
        bool used = false;
        for (int k = 1; k <= rm.nreac && !used; ++k) used = sk.reset_union(k) == 1 && rm.rspec(k, s) == 1;
        if (used) continue;
        ++removed;
        ff(log, "CHECK REACTIONS-REMOVING ", trim_spaces(rm.cspec(s)), " FROM SKEL MECH SET");
        sk.spset_union(s) = 0;
    }
    if (removed != 0) ff(log, "WARNING: SOME SKEL MECH SPECIES REMOVED");
    return removed;
}

void list_sets(Log& log, const RunModel& rm, const SkeletalSets& sk)
{
    empty_line(log);
    ff(log, "ELIMINATED SPECIES:");
    for (int s = 1; s <= rm.nspec; ++s)
        if (sk.spset_union(s) == 0) ff(log, rtrim_spaces(rm.cspec(s)));
    ff(log, dashes19);
    ff(log, "SPECIES UNION SET:");
    for (int s = 1; s <= rm.nspec; ++s)
        if (sk.spset_union(s) == 1) ff(log, rtrim_spaces(rm.cspec(s)));
    ff(log, dashes19);
    ff(log, "REACTIONS UNION SET:");
    for (int k = 1; k <= rm.nreac; ++k)
        if (sk.reset_union(k) == 1) ff(log, rtrim_spaces(rm.creac(k)));
    ff(log, dashes19);
}

void extract_reactions(Log& log, const RunModel& rm, SkeletalSets& sk)
{
    choose_reactions(log, rm, sk);
    drop_unused_species(log, rm, sk);
    list_sets(log, rm, sk);
    // Tested after the sets are listed, so the log of a stopped run still shows what was
    // eliminated.
    if (count_ones(sk.spset_union) == 0 || count_ones(sk.reset_union) == 0)
        stop_run(log, [](Log& l) { ff(l, "ERROR: NO SKEL MECH CREATED. TERMINATING ..."); });
}

// Returns indices into m.cspecnm_f for the flagged species, in the order of rm.cspec and not of
// the species file. A species without a line stops the run.
Vec1<int> find_species_lines(Log& log, const RunModel& rm, const Mechanism& m, const Vec1<int>& setsp)
{
    constexpr auto w = static_cast<std::size_t>(spec_width);
    Vec1<int> line_of;
    for (int i = 1; i <= rm.nspec; ++i) {
        if (setsp(i) != 1) continue;
        int cnt = 0;
        const std::string name = flshl(w, rm.cspec(i), cnt);
        int found = 0;
        // First search: the name is looked for in the text up to and including the '=' of the line
        // as cut to width w. A line with no '=' there gives an empty view.
        for (int j = 1; j <= m.nspec && found == 0; ++j) {
            std::string_view line = cut(m.cspecnm_f(j), w);
            std::size_t e = line.find('=');
            std::string_view cf = e == std::string_view::npos ? std::string_view{} : line.substr(0, e + 1);
            if (nostr(cf, w, name) != 0) found = j;
        }
        // Second search, entered when the first found nothing: it looks for '=' in the uncut line
        // and requires the part before it, put through flshl like the name, to equal the name
        // exactly.
        for (int j = 1; j <= m.nspec && found == 0; ++j) {
            std::string_view line = m.cspecnm_f(j);
            std::size_t e = line.find('=');
            if (e == std::string_view::npos) continue;
            if (flshl(w, line.substr(0, e), cnt) == name) found = j;
        }
        if (found == 0)
            stop_run(log, [&](Log& l) { ff(l, "OUTPUT:ERROR, NO SPECIES LINE FOUND FOR ", trim_spaces(rm.cspec(i))); });
        line_of.push_back(found);
    }
    return line_of;
}

void output(Log& log, const RunModel& rm, const Mechanism& m, const SkeletalSets& sk, const std::string& spc_path,
            const std::string& eqn_path)
{
    // Every kept species' line is found before anything is written.
    const Vec1<int> line_of = find_species_lines(log, rm, m, sk.spset_union);

    std::string date, time, zone;
    datetime(date, time, zone);
    std::string head = "// AUTHOR: TARVELODISKAS\n// SKELETAL MECHANISM-OUTPUT FROM DRG.\n// CREATED:  ";
    head.append(trim_spaces(date))
        .append(" ")
        .append(trim_spaces(time))
        .append(" ")
        .append(trim_spaces(zone))
        .append("\n//\n");
    const std::string exists = "already exists; a run never overwrites a result";

    std::string eqn = head + "#EQUATIONS\n";
    int counter = 0;
    for (int k = 1; k <= rm.nreac; ++k) {
        if (sk.reset_union(k) != 1) continue;
        char label[16];
        // Kept reactions are numbered afresh without gaps: if 2 and 5 are the first two kept, they
        // become {0001} and {0002}. Four digits are a minimum width, and 16 bytes hold even the
        // largest int.
        std::snprintf(label, sizeof label, "{%04d} ", ++counter);
        eqn.append(label).append(rtrim_spaces(ltrim_spaces(m.creacnm_f(k)))).push_back('\n');
    }
    create_new(eqn_path, eqn, exists);

    std::string spc = head + "#DEFVAR\n";
    // Follows line_of, so the species come out in the order of rm.cspec.
    for (int j : line_of) spc.append(trim_spaces(m.cspecnm_f(j))).push_back('\n');
    spc.append("//\n");
    create_new(spc_path, spc, exists);
}

namespace {

// Copies `from` into `to` as `cp` would, but whole or not at all: through a
// temporary file and a rename, every write checked. A source that is not
// there gives no copy (the log sent elsewhere than log_tamvoro.txt); a copy
// that cannot be written is a file-layer failure naming it.
void copy_whole(const char* from, const std::string& to)
{
    const int fd = ::open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // umask can be read only by setting it, hence the second call that restores it at once. The
    // mask belongs to the whole process, so this should not run while another thread creates
    // files.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Keeps the source's permission bits less the mask: 0666 under mask 022 becomes 0644, which is
    // also the fallback when fstat fails.
    const mode_t mode = ::fstat(fd, &st) == 0 ? (st.st_mode & 0777 & ~mask) : 0644;
    std::string why;
    const bool ok = copy_replacing(fd, 0, to, mode, why);
    ::close(fd);
    if (!ok) fail_file(to, why);
}

} // namespace

void finish_run(Log& log, const SkeletalSets& sk)
{
    ff(log, "SKELETAL MECHANISM SIZE:");
    ff(log, "NUNION SPEC=", count_ones(sk.spset_union));
    ff(log, "NUNION REAC=", count_ones(sk.reset_union));
    empty_line(log);
    ff(log, "RUN COMPLETED SUCCESSFULLY!");
    ff(log, dashes19);
    // The closing lines must be in the log file before it is copied, or the copy in output/ would
    // end without them.
    drain(log);
    copy_whole("log_tamvoro.txt", "output/log_tamvoro.txt");
    drain(log);
    copy_whole("input/target.txt", "output/target.txt");
}

} // namespace tv::batch
