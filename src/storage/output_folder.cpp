#include "cluster/cluster.hpp"
#include "storage/output_folder.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kinetics/rate_program.hpp"
#include "storage/journal.hpp"
#include "util/file.hpp"
#include "util/own_file_list.hpp"
#include "util/sha256.hpp"
#include "util/signal_cleanup.hpp"
#include "util/stop.hpp"
#include "util/test_stop.hpp"

#ifndef TAMVORO_VERSION
#define TAMVORO_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace tv::workflow {

namespace {

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// What tamvoro writes into a command's folder besides the command itself.
std::vector<std::string> written_by_others(const std::string& command)
{
    // The batch run in sample/: its results and the log users redirect there.
    if (command == "sample") return {"output/", "log_tamvoro.txt"};
    return {};
}

// Staging and set-aside folders of this command's earlier runs: the lock is
// held, so no live run owns them. A result set aside by a run killed in the
// middle of replacing it is put back when no newer one took its place.
void clear_leftovers(const OutputFolder& f, const std::string& keep)
{
    std::error_code ec;
    std::vector<fs::path> partial, aside;
    for (const auto& e : fs::directory_iterator(f.root, ec)) {
        const std::string n = e.path().filename().string();
        if (starts_with(n, "." + f.command + ".partial-") && e.path().string() != keep) partial.push_back(e.path());
        if (starts_with(n, "." + f.command + ".old-")) aside.push_back(e.path());
    }
    std::sort(aside.begin(), aside.end());
    if (!aside.empty() && !fs::exists(fs::symlink_status(f.final_dir, ec))) {
        fs::rename(aside.back(), f.final_dir, ec);
        if (!ec) {
            std::fprintf(stderr, "tamvoro: %s: put back the earlier result, which a stopped run had set aside\n",
                         f.final_dir.c_str());
            aside.pop_back();
        }
    }
    for (const auto& list : {partial, aside})
        for (const auto& d : list) {
            fs::remove_all(d, ec);
            if (!ec) std::fprintf(stderr, "tamvoro: removed %s, left by a run that did not finish\n", d.c_str());
        }
}

// The lock of a command's folder; a second run into the same folder at once
// is refused rather than left to replace the first one's result.
int lock_folder(const OutputFolder& f)
{
    const std::string path = (fs::path(f.root) / ("." + f.command + ".lock")).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail_file(path, "cannot create: " + errno_text());
    if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            fail_file(f.final_dir,
                      "another tamvoro run is writing it now: wait for it to end, or give another --output");
        errno = err;
        fail_file(path, "cannot lock: " + errno_text());
    }
    return fd;
}

// The folder's own lock, taken alone for the rename that puts a new result
// in its place: a command reading the earlier result ends its reading
// first. -1 where the folder cannot be locked.
int wait_for_readers(const OutputFolder& f)
{
    const int fd = ::open(f.final_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return fd;
    if (errno == EWOULDBLOCK) {
        std::fprintf(stderr, "tamvoro: %s: another tamvoro run is reading it: waiting for it to finish\n",
                     f.final_dir.c_str());
        if (retry_eintr([&] { return ::flock(fd, LOCK_EX); }) == 0) return fd;
    }
    ::close(fd);
    return -1;
}

void release_lock(OutputFolder& f)
{
    for (int* fd : {&f.lock_fd, &f.journal_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

const char* const journal_name = ".journal";

// A journal's cases: its first line the key, then a line per finished case.
// A line cut short by the kill ends it; so does one that cannot be read,
// which `problem` then tells of.
struct JournalRead {
    std::string key;
    std::size_t valid_bytes = 0; // the key's line and the cases' lines
    std::vector<CaseOutcome> done;
    std::vector<std::string> files; // in the order written
    std::string problem;
};

JournalRead read_journal(const fs::path& staging)
{
    JournalRead j;
    std::string text, why;
    if (!read_whole((staging / journal_name).string(), text, why)) return j;
    std::size_t at = 0, line_number = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break; // cut short
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (++line_number == 1) {
            j.key = line;
            j.valid_bytes = at;
            continue;
        }
        JournalEntry e;
        if (!read_journal_line(line, e, why)) {
            j.problem = "line " + std::to_string(line_number) + " cannot be read (" + why + ")";
            break;
        }
        std::error_code ec;
        if (!std::all_of(e.files.begin(), e.files.end(),
                         [&](const std::string& r) { return fs::exists(staging / r, ec); }))
            break;
        j.files.insert(j.files.end(), e.files.begin(), e.files.end());
        j.done.push_back(std::move(e.outcome));
        j.valid_bytes = at;
    }
    return j;
}

// The staging folder of this command's interrupted run that has the most
// cases finished, or empty.
std::string interrupted_run(const OutputFolder& f)
{
    std::string best;
    std::size_t most = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f.root, ec)) {
        const std::string n = e.path().filename().string();
        if (!starts_with(n, "." + f.command + ".partial-") || !fs::exists(e.path() / journal_name, ec)) continue;
        const std::size_t done = read_journal(e.path()).done.size();
        if (best.empty() || done > most) {
            best = e.path().string();
            most = done;
        }
    }
    return best;
}

// Continues the interrupted run in `dir`: its finished cases' files and
// the journal kept, everything else in it removed. The journal's bytes up
// to the last finished case.
std::size_t continue_run(OutputFolder& f, const std::string& dir, Resume& resume)
{
    const JournalRead j = read_journal(dir);
    if (j.key != resume.key)
        fail_file(f.final_dir, "--resume: the interrupted run in " + dir +
                                   " was made from another project, mechanism, definitions, options or set of "
                                   "members; run without --resume to start anew (which removes it)");
    if (!j.problem.empty())
        std::fprintf(stderr, "tamvoro: %s: %s: --resume takes the %zu %s before it and runs the others again\n",
                     (fs::path(dir) / journal_name).c_str(), j.problem.c_str(), j.done.size(),
                     j.done.size() == 1 ? "case" : "cases");
    f.staging_dir = dir;
    f.written = j.files;
    f.journaled = j.files.size();
    f.recovered = j.files;
    f.cases_journaled = j.done.size();
    std::sort(f.recovered.begin(), f.recovered.end());
    resume.done = j.done;
    std::error_code ec;
    std::vector<fs::path> stray;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
        const std::string rel = fs::relative(it->path(), dir, ec).generic_string();
        if (rel != journal_name && !std::binary_search(f.recovered.begin(), f.recovered.end(), rel))
            stray.push_back(it->path());
    }
    if (ec) fail_file(dir, "cannot be read: " + ec.message());
    for (const auto& p : stray)
        if (!fs::remove(p, ec) || ec) fail_file(p.string(), "cannot remove: " + ec.message());
    std::fprintf(stderr, "tamvoro: --resume: continuing %s, where %zu %s finished\n", dir.c_str(), j.done.size(),
                 j.done.size() == 1 ? "case was" : "cases were");
    return j.valid_bytes;
}

void append_journal(OutputFolder& f, const std::string& line);

// The journal opened for appending: a new one with the key as its first
// line, or a continued one cut to its good lines.
void start_journal(OutputFolder& f, std::size_t keep_bytes, const std::string& key)
{
    const std::string path = (fs::path(f.staging_dir) / journal_name).string();
    without_signal_cleanup([&] { f.journal_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); });
    if (f.journal_fd < 0) fail_file(path, "cannot create: " + errno_text());
    if (::ftruncate(f.journal_fd, static_cast<off_t>(keep_bytes)) != 0 || ::lseek(f.journal_fd, 0, SEEK_END) < 0)
        fail_file(path, "cannot write: " + errno_text());
    if (keep_bytes == 0) append_journal(f, key + "\n");
}

void append_journal(OutputFolder& f, const std::string& line)
{
    const std::string path = (fs::path(f.staging_dir) / journal_name).string();
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = retry_eintr([&] { return ::write(f.journal_fd, line.data() + done, line.size() - done); });
        if (n <= 0) fail_file(path, "cannot write: " + errno_text());
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

std::string foreign_content(const std::string& dir, const std::vector<std::string>& extra_prefixes)
{
    const std::string not_ours = "holds files tamvoro did not write: move it away";
    std::string text, why;
    if (!read_whole((fs::path(dir) / "run.json").string(), text, why)) return not_ours;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return not_ours;
    }
    if (!j.is_object() || j.value("tool", nlohmann::json()) != "tamvoro") return not_ours;
    // Results of versions that did not list their files: run.json is the
    // only marker there is.
    if (!j.contains("files") || !j["files"].is_array()) return {};
    std::vector<std::string> listed;
    for (const auto& e : j["files"])
        if (e.is_string()) listed.push_back(e.get<std::string>());
    // A report made of the folder, as long as its files are as the report
    // wrote them; and the journal, which a run killed just after putting
    // its result in place had no time to remove.
    for (const std::string& r : unchanged_own_files(dir)) listed.push_back(r);
    listed.push_back(journal_name);
    std::vector<std::string> foreign;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
        const std::string rel = fs::relative(it->path(), dir, ec).generic_string();
        const bool known = std::find(listed.begin(), listed.end(), rel) != listed.end() ||
                           std::any_of(extra_prefixes.begin(), extra_prefixes.end(),
                                       [&](const std::string& p) { return starts_with(rel, p); });
        if (!known) foreign.push_back(rel);
    }
    if (ec) return "cannot be read: " + ec.message();
    if (foreign.empty()) return {};
    std::sort(foreign.begin(), foreign.end());
    std::string names;
    for (std::size_t i = 0; i < foreign.size() && i < 5; ++i) names += (i ? ", " : "") + foreign[i];
    if (foreign.size() > 5) names += ", ... (" + std::to_string(foreign.size()) + " in all)";
    return "holds files tamvoro did not write (" + names + "): move them away";
}

namespace {

// A final folder that holds anything is refused, unless it is an earlier
// result of tamvoro's own and --force is given.
void refuse_final_folder(const OutputFolder& f)
{
    std::error_code ec;
    const auto st = fs::symlink_status(f.final_dir, ec);
    if (!fs::exists(st)) return;
    if (!fs::is_directory(st)) fail_file(f.final_dir, "is not a directory");
    if (fs::is_empty(f.final_dir, ec)) return;
    const std::string why = foreign_content(f.final_dir, written_by_others(f.command));
    if (!why.empty()) fail_file(f.final_dir, why);
    if (!f.force)
        fail_file(f.final_dir,
                  "holds an earlier result of '" + f.command + "': move it away, or give --force to replace it");
}

// A new staging folder: removed by SIGINT and SIGTERM from the moment it
// exists, unless the run is to leave it to the next --resume.
std::string make_staging(const OutputFolder& f)
{
    std::string tmpl = (fs::path(f.root) / ("." + f.command + ".partial-XXXXXX")).string();
    const bool made = f.keep_on_failure ? ::mkdtemp(tmpl.data()) != nullptr : make_folder_removed_on_signal(tmpl);
    if (!made) fail_file(f.root, "cannot create a folder in it: " + errno_text());
    test_stop_point("staging-made");
    // mkdtemp makes the folder private; a result is shared as any other
    // folder the user makes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(tmpl.c_str(), 0777 & ~mask);
    return tmpl;
}

} // namespace

OutputFolder begin_output(const std::string& output_root, const std::string& command, bool force, Resume* resume)
{
    OutputFolder f;
    f.root = output_root;
    f.command = command;
    f.force = force;
    f.final_dir = (fs::path(output_root) / command).string();
    std::error_code ec;
    fs::create_directories(output_root, ec);
    if (ec) fail_file(output_root, "cannot create: " + ec.message());
    f.lock_fd = lock_folder(f);
    // A run that may be resumed leaves its finished cases to the next
    // --resume when it is stopped or fails.
    f.keep_on_failure = resume && resume->wanted;
    try {
        const std::string interrupted = f.keep_on_failure ? interrupted_run(f) : std::string();
        clear_leftovers(f, interrupted);
        refuse_final_folder(f);
        std::size_t journal_kept = 0;
        if (!interrupted.empty()) {
            journal_kept = continue_run(f, interrupted, *resume);
        } else {
            if (f.keep_on_failure)
                std::fprintf(stderr, "tamvoro: --resume: no interrupted run of '%s' in %s: starting anew\n",
                             command.c_str(), output_root.c_str());
            f.staging_dir = make_staging(f);
        }
        if (resume) start_journal(f, journal_kept, resume->key);
    } catch (...) {
        if (!f.keep_on_failure) abandon_output(f);
        release_lock(f);
        throw;
    }
    return f;
}

namespace {

// The staging folder put in place of the final one in one step; 0, or the
// errno of the failure. `exchanged`: f.staging_dir now names the earlier
// result, to be removed.
int swap_in(OutputFolder& f, bool replacing, bool& exchanged)
{
    if (!replacing) return ::rename(f.staging_dir.c_str(), f.final_dir.c_str()) == 0 ? 0 : errno;
    // Both folders swapped in one step: the staging name then holds the
    // earlier result, removed below.
    if (::renameat2(AT_FDCWD, f.staging_dir.c_str(), AT_FDCWD, f.final_dir.c_str(), RENAME_EXCHANGE) == 0) {
        exchanged = true;
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // Without the exchange: the earlier result set aside first, where the
    // next run finds it should this one be killed in between.
    std::string aside = (fs::path(f.root) / ("." + f.command + ".old-XXXXXX")).string();
    if (::mkdtemp(aside.data()) == nullptr) return errno;
    remove_on_signal(aside);
    if (::rename(f.final_dir.c_str(), aside.c_str()) != 0) {
        const int err = errno;
        ::rmdir(aside.c_str());
        return err;
    }
    if (::rename(f.staging_dir.c_str(), f.final_dir.c_str()) != 0) {
        const int err = errno;
        ::rename(aside.c_str(), f.final_dir.c_str());
        return err;
    }
    f.staging_dir = aside;
    exchanged = true;
    return 0;
}

// The swap, and the removal of the journal that went along, with the
// watcher of signals held off: a signal meets the result in place without
// its journal, or not in place.
int put_in_place(OutputFolder& f, bool replacing, bool journaled, bool& exchanged)
{
    int err = 0;
    without_signal_cleanup([&] {
        test_stop_point("replacing");
        err = swap_in(f, replacing, exchanged);
        const std::string journal = (fs::path(f.final_dir) / journal_name).string();
        if (err == 0 && journaled && ::unlink(journal.c_str()) != 0)
            std::fprintf(stderr, "tamvoro: %s: cannot remove: %s\n", journal.c_str(), errno_text().c_str());
    });
    return err;
}

} // namespace

void commit_output(OutputFolder& f, RunRecord rec)
{
    rec.files = f.written;
    rec.files.push_back("run.json");
    rec.simulations_per_rank = cluster::simulations_per_rank();
    const cluster::Traffic t = cluster::traffic();
    rec.messages = t.messages_sent + t.messages_received;
    rec.bytes = t.bytes_sent + t.bytes_received;
    write_output_file(f, "run.json", run_json(rec));
    // The journal goes along until the result is in place: should that
    // fail, a run given --resume still leaves every finished case to the
    // next one.
    const bool journaled = f.journal_fd >= 0;
    if (journaled) ::close(f.journal_fd);
    f.journal_fd = -1;
    const std::string registered = f.staging_dir;
    std::error_code ec;
    const bool replacing = fs::exists(fs::symlink_status(f.final_dir, ec));
    const int held = replacing ? wait_for_readers(f) : -1;
    test_stop_point("before-replace");
    bool exchanged = false;
    const int err = put_in_place(f, replacing, journaled, exchanged);
    if (held >= 0) ::close(held);
    if (err != 0) {
        errno = err;
        fail_file(f.final_dir, "cannot put the result in place: " + errno_text());
    }
    f.committed = true;
    test_stop_point("after-replace");
    if (exchanged) {
        without_signal_cleanup([&] { fs::remove_all(f.staging_dir, ec); });
        if (ec)
            std::fprintf(stderr, "tamvoro: %s: cannot remove the earlier result: %s\n", f.staging_dir.c_str(),
                         ec.message().c_str());
    }
    keep_on_signal(registered);
    keep_on_signal(f.staging_dir);
}

void abandon_output(OutputFolder& f)
{
    std::error_code ec;
    if (!f.staging_dir.empty()) without_signal_cleanup([&] { fs::remove_all(f.staging_dir, ec); });
    keep_on_signal(f.staging_dir);
}

OutputGuard::~OutputGuard()
{
    if (!f.committed && f.keep_on_failure && !f.staging_dir.empty())
        std::fprintf(stderr, "tamvoro: --resume: %s is kept, with the %zu %s finished, for the next --resume\n",
                     f.staging_dir.c_str(), f.cases_journaled, f.cases_journaled == 1 ? "case it" : "cases it");
    else if (!f.committed)
        abandon_output(f);
    release_lock(f);
}

ReadLock::~ReadLock()
{
    if (fd >= 0) ::close(fd);
}

ReadLock lock_for_reading(const std::string& dir)
{
    ReadLock lock;
    bool said = false;
    for (;;) {
        lock.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock.fd < 0) return lock;
        if (retry_eintr([&] { return ::flock(lock.fd, LOCK_SH | LOCK_NB); }) != 0) {
            if (errno != EWOULDBLOCK) break;
            if (!said)
                std::fprintf(stderr,
                             "tamvoro: %s: another tamvoro run is putting a new result in its place: waiting for it\n",
                             dir.c_str());
            said = true;
            if (retry_eintr([&] { return ::flock(lock.fd, LOCK_SH); }) != 0) break;
        }
        // Held, unless the folder was replaced between the opening and the
        // lock: then the new one is locked.
        struct stat held {};
        struct stat now {};
        if (::fstat(lock.fd, &held) == 0 && ::stat(dir.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return lock;
        ::close(lock.fd);
    }
    ::close(lock.fd);
    lock.fd = -1;
    return lock;
}

std::vector<ReadLock> lock_folders_of(const std::vector<std::string>& files)
{
    std::vector<std::string> folders;
    for (const std::string& file : files) {
        const std::string d = fs::path(file).parent_path().string();
        if (std::find(folders.begin(), folders.end(), d.empty() ? "." : d) == folders.end())
            folders.push_back(d.empty() ? "." : d);
    }
    std::vector<ReadLock> held;
    for (const std::string& d : folders) held.push_back(lock_for_reading(d));
    return held;
}

void journal_case(OutputFolder& f, const CaseOutcome& c)
{
    if (f.journal_fd < 0) return;
    const std::vector<std::string> files(f.written.begin() + static_cast<std::ptrdiff_t>(f.journaled), f.written.end());
    append_journal(f, journal_line(c, files));
    f.journaled = f.written.size();
    test_stop_point("after-case-" + std::to_string(++f.cases_journaled));
}

void write_output_file(OutputFolder& f, const std::string& rel, const std::string& bytes)
{
    const fs::path p = fs::path(f.staging_dir) / rel;
    std::error_code ec;
    const std::string shown = (fs::path(f.final_dir) / rel).string();
    const std::string norm = fs::path(rel).lexically_normal().generic_string();
    if (std::binary_search(f.recovered.begin(), f.recovered.end(), norm)) {
        // Written by the interrupted run this one continues: the same bytes.
        std::string there, why;
        if (!read_whole(p.string(), there, why)) fail_file(shown, why);
        if (there != bytes)
            fail_file(shown, "--resume: differs from what the interrupted run wrote; run without --resume");
        return;
    }
    without_signal_cleanup([&] {
        // term-writing: a signal in the middle of a write (a pause here
        // would hold the cleanup off for ever).
        test_stop_point("writing");
        fs::create_directories(p.parent_path(), ec);
        if (ec) fail_file(shown, "cannot create its folder: " + ec.message());
        try {
            create_new(p.string(), bytes, "exists already");
        } catch (const FileError& e) {
            throw FileError{shown, e.reason};
        }
    });
    f.written.push_back(fs::path(rel).lexically_normal().generic_string());
}

std::string result_date()
{
    std::time_t t = std::time(nullptr);
    if (const char* e = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long v = std::strtoll(e, &end, 10);
        if (end != e && *end == '\0' && v >= 0) t = static_cast<std::time_t>(v);
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

namespace {

nlohmann::json inputs_of(const RunRecord& r)
{
    using nlohmann::json;
    auto file_entry = [](const std::string& path) {
        std::string bytes, why;
        json e = {{"path", path}};
        if (read_whole(path, bytes, why))
            e["sha256"] = sha256_hex(bytes);
        else
            e["error"] = why;
        return e;
    };
    json inputs;
    inputs["project"] = file_entry(r.project);
    inputs["mechanism"] = json::array();
    for (const auto& m : r.mechanism) inputs["mechanism"].push_back(file_entry(m));
    inputs["definitions"] = json::array();
    for (const auto& d : r.definitions)
        if (d.rfind("builtin:", 0) == 0) {
            inputs["definitions"].push_back({{"builtin", d}, {"sha256", sha256_hex(kin::load_definitions(d).text)}});
        } else {
            inputs["definitions"].push_back(file_entry(d));
        }
    return inputs;
}

} // namespace

namespace {
std::string stale_reason_of(const nlohmann::json& j, const RunRecord& now);
} // namespace

std::string stale_reason(const std::string& recorded, const RunRecord& now)
{
    using nlohmann::json;
    json j;
    try {
        j = json::parse(recorded);
        return stale_reason_of(j, now);
    } catch (const json::exception&) {
        return "its run.json cannot be read";
    }
}

namespace {

// The comparison itself; a value of the wrong type throws json's own
// exception, which the caller turns into "cannot be read".
std::string stale_reason_of(const nlohmann::json& j, const RunRecord& now)
{
    using nlohmann::json;
    if (!j.is_object() || !j.contains("inputs") || !j.contains("cases") || !j["cases"].is_array())
        return "its run.json is incomplete";
    for (const auto& c : j.at("cases"))
        if (c.value("status", "") != "ok") return "case " + c.value("name", std::string("?")) + " failed there";
    const json then = j.at("inputs"), current = inputs_of(now);
    auto hashes = [](const json& list) {
        std::vector<std::string> h;
        for (const auto& e : list) h.push_back(e.value("sha256", std::string()));
        return h;
    };
    if (then.at("project").value("sha256", "") != current.at("project").value("sha256", "-"))
        return "the project file has changed since";
    if (hashes(then.at("mechanism")) != hashes(current.at("mechanism"))) return "the mechanism has changed since";
    if (hashes(then.at("definitions")) != hashes(current.at("definitions")))
        return "the definitions have changed since";
    return {};
}

} // namespace

std::string recorded_dataset_form(const std::string& recorded)
{
    try {
        const nlohmann::json j = nlohmann::json::parse(recorded);
        const auto ds = j.find("datasets");
        if (ds != j.end() && ds->is_object() && ds->value("form", nlohmann::json()) == "sparse") return "sparse";
    } catch (const nlohmann::json::exception&) {
    }
    return "dense";
}

std::string resume_key(const RunRecord& r, const std::string& settings)
{
    return sha256_hex(inputs_of(r).dump() + "\n" + settings);
}

std::string run_json(const RunRecord& r)
{
    using nlohmann::json;
    json j;
    j["tool"] = "tamvoro";
    j["version"] = TAMVORO_VERSION;
    j["command"] = r.command_line;
    j["date"] = result_date();
    if (r.simulations_per_rank.size() > 1)
        j["ranks"] = {{"count", r.simulations_per_rank.size()},
                      {"simulations", r.simulations_per_rank},
                      {"messages", r.messages},
                      {"bytes", r.bytes}};
    j["inputs"] = inputs_of(r);
    if (!r.method.empty()) j["reduction"]["method"] = r.method;
    if (r.error_limit > 0) j["validation"]["error_limit"] = r.error_limit;
    if (r.simulations > 0) {
        json& t = j["tune"];
        t["simulations"] = r.simulations;
        t["trial_simulations"] = r.trial_simulations;
        t["stage_trials"] = r.stage_trials;
        t["reaction_trials"] = r.reaction_trials;
        t["time"] = json::array();
        for (const auto& [what, s] : r.seconds) t["time"].push_back({{"what", what}, {"seconds", s}});
    }
    if (r.skip > 0) j["validation"]["skip"] = r.skip;
    for (const auto& [name, log] : r.ensemble_ranges)
        j["ensemble"]["ranges"].push_back({{"name", name}, {"scale", log ? "log" : "linear"}});
    if (!r.dataset_form.empty()) j["datasets"]["form"] = r.dataset_form;
    if (r.cases_per_folder > 1)
        j["datasets"]["packing"] = {
            {"cases_per_folder", r.cases_per_folder},
            {"folders", r.folders},
            {"datasets_per_folder", r.sets_per_folder},
            {"map", "datasets.csv"},
            {"repeats", "the last folder is filled up to the same dataset count with repeats of its first dataset; the "
                        "batch run unites the species sets of every dataset, so a repeat changes nothing, and reduce "
                        "reads each case's datasets once"}};
    if (!r.files.empty()) j["files"] = r.files;
    j["cases"] = json::array();
    for (const auto& c : r.cases) {
        json e = {{"name", c.name}, {"status", c.failed ? "failed" : "ok"}};
        if (c.failed) {
            e["time_s"] = c.fail_time;
            e["message"] = c.message;
        }
        e["steps"] = c.steps;
        e["rhs"] = c.rhs;
        e["jacobians"] = c.jacobians;
        e["factorizations"] = c.factorizations;
        e["seconds"] = c.seconds;
        if (c.skeletal_seconds >= 0) e["skeletal_seconds"] = c.skeletal_seconds;
        if (!c.units.empty()) e["units"] = c.units;
        if (!c.retries.empty()) e["retries"] = retries_json(c.retries);
        j["cases"].push_back(e);
    }
    return j.dump(2) + "\n";
}

} // namespace tv::workflow
