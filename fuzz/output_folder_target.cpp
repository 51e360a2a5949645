// The fuzz entry point of the output folder's readers: the resume journal
// (what --resume reads) and run.json (what decides what --force may
// replace). Kept apart from fuzz_targets.cpp, linked into its fuzzer and
// into the replay test.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_targets.hpp"
#include "storage/output_folder.hpp"
#include "tvt/support.hpp"
#include "util/stop.hpp"

namespace tvfuzz {

namespace fs = std::filesystem;

namespace {

// The files of a small result: the ones a journal line or run.json names
// (or not), and one in the batch run's output/ that sample/ may hold.
const char* const result_files[] = {"a.csv", "sub/b.csv", "output/x.dat"};

std::vector<std::string> files_below(const fs::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) v.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(v.begin(), v.end());
    return v;
}

struct Resumed {
    bool ok = false;
    std::vector<std::string> written;
    std::size_t cases = 0;
    std::vector<std::string> names;
};

// --resume of `simulate` into root, its lock released afterwards but the
// staging folder kept for the next one.
Resumed resume_once(const fs::path& root, const std::string& key)
{
    Resumed r;
    tv::workflow::Resume resume;
    resume.key = key;
    resume.wanted = true;
    try {
        tv::workflow::OutputFolder f = tv::workflow::begin_output(root.string(), "simulate", false, &resume);
        r.ok = true;
        r.written = f.written;
        r.cases = f.cases_journaled;
        if (f.journaled != f.written.size() || resume.done.size() != f.cases_journaled) std::abort();
        for (const auto& c : resume.done) r.names.push_back(c.name);
        ::close(f.lock_fd);
        ::close(f.journal_fd);
    } catch (const tv::FileError&) {
    } catch (const tv::Stop&) {
    }
    return r;
}

} // namespace

int output_folder(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> parts = split_files(data, size, 2);
    const std::string& journal = parts[0];
    const std::string& recorded = parts[1];
    const fs::path root = scratch() / "out";
    fs::remove_all(root);

    // A run killed midway: its staging folder, its journal and the files it
    // wrote. The key is the journal's first line, so that its cases are read.
    const fs::path staging = root / ".simulate.partial-fuzz";
    for (const char* f : result_files) tvt::write_file(staging / f, f);
    tvt::write_file(staging / ".journal", journal);
    const std::string key = journal.substr(0, journal.find('\n'));
    const Resumed first = resume_once(root, key);
    if (first.ok) {
        // What was kept: the journal cut to its good lines (a journal
        // without a whole key line is started anew).
        const std::string kept = tvt::read_file(staging / ".journal");
        const bool anew = journal.find('\n') == std::string::npos;
        if (anew ? kept != key + "\n" : journal.compare(0, kept.size(), kept) != 0) std::abort();
        if (kept.empty() || kept.back() != '\n') std::abort();
        // Read again, the same cases and files: a second --resume (after a
        // second kill) goes on from where the first one did.
        const Resumed again = resume_once(root, key);
        if (!again.ok || again.written != first.written || again.names != first.names) std::abort();
    }

    // An earlier result of `sample`: is it tamvoro's, may it be replaced,
    // what did it record? Nothing in it is touched.
    const fs::path result = root / "sample";
    for (const char* f : result_files) tvt::write_file(result / f, f);
    tvt::write_file(result / "run.json", recorded);
    const std::vector<std::string> before = files_below(result);
    const std::string why = tv::workflow::foreign_content(result.string(), {"output/", "log_tamvoro.txt"});
    // A result that is tamvoro's says so in its run.json.
    if (why.empty() && recorded.find("tamvoro") == std::string::npos) std::abort();
    if (files_below(result) != before) std::abort();
    tv::workflow::RunRecord now;
    now.project = (result / "a.csv").string();
    now.mechanism = {(result / "sub/b.csv").string()};
    (void)tv::workflow::stale_reason(recorded, now);
    const std::string form = tv::workflow::recorded_dataset_form(recorded);
    if (form != "dense" && form != "sparse") std::abort();
    return 0;
}

} // namespace tvfuzz
