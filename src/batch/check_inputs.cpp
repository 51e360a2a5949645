/*
 * Reads the inputs of a batch working directory into one LoadedInputs and turns the objections of
 * the readers into findings. load_inputs takes the mechanism before the coefficient table, whose
 * expected length follows from the mechanism's counts. A loader sets its have_ flag once its table
 * can be used, and tables_of passes a null pointer where a flag is still false. Rate files are
 * handled apart: list_rates finds them, load_rate_head reads the counts of one, and load_rates
 * reads its arrays.
 */
#include "batch/check_inputs.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/driver.hpp"
#include "batch/stoich.hpp"
#include "util/char_util.hpp"
#include "util/log.hpp"
#include "util/record_file.hpp"
#include "util/stop.hpp"
#include "util/file.hpp"
#include "util/text_file.hpp"

namespace tv::batch {

namespace {

inline std::size_t z(int i) { return static_cast<std::size_t>(i); }

std::string join(const std::string& dir, const std::string& rel) { return dir.empty() ? rel : dir + "/" + rel; }

void add(Diagnostics& out, Severity sev, const std::string& file, int line, std::string msg)
{
    out.push_back(Diagnostic{sev, file, line, 0, std::move(msg)});
}

// A reader's failure as a finding: a message that begins "line N: " gives
// the finding its line; any other names its lines itself.
void reader_failure(Diagnostics& out, const TextFile& f, const std::string& reason)
{
    if (reason.rfind("line ", 0) == 0) {
        std::size_t c = reason.find(": ");
        if (c != std::string::npos) {
            add(out, Severity::error, f.path, f.line, reason.substr(c + 2) + " (the run stops here)");
            return;
        }
    }
    add(out, Severity::error, f.path, 0, reason + " (the run stops here)");
}

// The text of a file, read whole; a file that cannot be read is the file
// layer's failure, as in the run.
TextFile text_of(const std::string& dir, const char* rel)
{
    TextFile f;
    f.path = rel;
    std::string why;
    if (!read_whole(join(dir, rel), f.data, why)) fail_file(join(dir, rel), why);
    return f;
}

// The run rewrites every tab of the two mechanism files into a blank before
// it reads them; here the text is changed in memory only.
void untab(TextFile& f, Diagnostics& out)
{
    std::size_t first = f.data.find('\t');
    if (first == std::string::npos) return;
    const int line = 1 + static_cast<int>(std::count(f.data.begin(), f.data.begin() + static_cast<long>(first), '\n'));
    const auto n = std::count(f.data.begin(), f.data.end(), '\t');
    // One character replaces one, so the columns stay put and the cuts at the readers' line widths
    // fall in the same place.
    std::replace(f.data.begin(), f.data.end(), '\t', ' ');
    add(out, Severity::warning, f.path, line,
        "holds " + std::to_string(n) + " tab" + (n == 1 ? "" : "s") +
            ": the batch run rewrites the file in place with a blank for each");
}

// The last message line a reader wrote before it stopped the run.
std::string stop_text(const Log& log)
{
    // The newlines at the end go first, so that the last one left stands before the final message:
    // "a\nb\n" gives "b".
    std::string_view s = rtrim_spaces(log.buf);
    while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    std::size_t nl = s.rfind('\n');
    return std::string(trim_spaces(nl == std::string_view::npos ? s : s.substr(nl + 1)));
}

// True for an empty text too. A tab counts as content here, so untab has to run before the scans.
bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// The species file: the line of every species, and the lines the reader
// would stop on (no "="), found before the reader runs.
bool scan_species(TextFile f, SourceLines& src, Diagnostics& out)
{
    // f is a copy, so this pass does not move the position the reader starts from. A bad line does
    // not end the loop; each gets its own finding.
    bool ok = true;
    std::string_view line;
    while (next_line(f, line)) {
        line = cut(line, static_cast<std::size_t>(spec_width));
        if (line.empty() || line[0] == '#' || line[0] == '{' || blank(line)) continue;
        src.species_line.push_back(f.line);
        if (line.find('=') == std::string_view::npos) {
            add(out, Severity::error, f.path, f.line,
                "a species line must read NAME = IGNORE ; this one has no '=' (the run stops here)");
            ok = false;
        }
    }
    return ok;
}

// The equation file: the line and label of every reaction, found as the
// reader finds them, and the comments that swallow the reaction after them.
void scan_equations(TextFile f, SourceLines& src, Diagnostics& out)
{
    const auto w = static_cast<std::size_t>(reac_width);
    std::string_view line;
    while (next_line(f, line)) {
        std::string_view c = ltrim_spaces(cut(line, w));
        if (c.empty() || c[0] != '{') continue;
        const int at = f.line;
        std::size_t j = c.find('}');
        std::string label(j == std::string_view::npos ? c.substr(0, std::min<std::size_t>(c.size(), 24))
                                                      : c.substr(0, j + 1));
        if (label.size() > 40) label = label.substr(0, 40) + "...";
        src.reaction_line.push_back(at);
        src.reaction_label.push_back(label);
        bool done = (j == std::string_view::npos ? c : c.substr(j + 1)).find(':') != std::string_view::npos;
        while (!done) {
            std::string_view cont;
            if (!next_line(f, cont)) return; // the reader reports it
            cont = cut(cont, w);
            std::string_view lc = ltrim_spaces(cont);
            if (!lc.empty() && lc[0] == '{')
                add(out, Severity::warning, f.path, at,
                    label + " has no ':' on its line, so the run joins line " + std::to_string(f.line) +
                        " to it, and the reaction written there with it: is it a comment? End it on its line or "
                        "write the ':' of the rate");
            done = cont.find(':') != std::string_view::npos;
        }
    }
}

void load_mechanism(const std::string& dir, LoadedInputs& in)
{
    TextFile fe = text_of(dir, equation_file);
    TextFile fs = text_of(dir, species_file);
    // The order matters: tabs must be blanks before the scans look at the text, and the scans work
    // on copies before the parsers move on in fe and fs.
    untab(fe, in.findings);
    untab(fs, in.findings);
    {
        TextFile first = fs;
        std::string_view l;
        if (next_line(first, l)) in.fixed_species = fixed_species_of(l);
    }
    scan_equations(fe, in.source, in.findings);
    const bool species_ok = scan_species(fs, in.source, in.findings);
    // Both readers are given no capacity: a mechanism beyond the run's
    // limits is a warning here, and every other finding is still worth
    // making.
    for (TextFile* f : {&fe, &fs}) {
        Log log;
        try {
            // When scan_species has found a bad line the species parser is left out, since it
            // would stop there and report the same line again.
            if (f == &fe)
                parse_chem(log, fe, reac_width, INT_MAX, in.mech);
            else if (species_ok)
                parse_spec(log, fs, spec_width, INT_MAX, in.mech);
        } catch (const Stop&) {
            add(in.findings, Severity::error, f->path, 0, "the run stops reading it: " + stop_text(log));
            return;
        } catch (const FileError& e) {
            reader_failure(in.findings, *f, e.reason);
            return;
        }
    }
    in.have_mech = species_ok;
    // The entries are kept only if scan and parser agree on the count. With 10 entries for 9
    // reactions an index could point to a neighbour's line, so they are dropped and messages fall
    // back to the reaction number.
    if (static_cast<int>(in.source.reaction_line.size()) != in.mech.nreac) {
        in.source.reaction_line.clear();
        in.source.reaction_label.clear();
    }
    if (static_cast<int>(in.source.species_line.size()) != in.mech.nspec) in.source.species_line.clear();
}

// The file holds a title line, a line with the count, then one name a line, so name i stands on
// line i + 2.
void load_spec_kpp(const std::string& dir, LoadedInputs& in)
{
    TextFile f = text_of(dir, spec_kpp_file);
    try {
        read_list(f, "title line", {});
        read_list(f, "species count", {&in.spec_kpp_count});
        const int count = in.spec_kpp_count;
        for (int i = 1; i <= count; ++i) {
            std::string_view line;
            if (!next_line(f, line)) {
                add(in.findings, Severity::error, f.path, f.line,
                    "the file ends here, but line 2 gives " + std::to_string(count) + " species: name " +
                        std::to_string(i) + " is missing (the run stops here)");
                // The names read so far stay and the flag below is still set, so that a short list
                // can be compared with the mechanism.
                break;
            }
            in.spec_kpp.emplace_back(rtrim_spaces(ltrim_spaces(cut(line, static_cast<std::size_t>(spec_width)))));
        }
        in.have_spec_kpp = true;
    } catch (const FileError& e) {
        reader_failure(in.findings, f, e.reason);
    }
}

void load_deltanu(const std::string& dir, LoadedInputs& in)
{
    const std::string path = join(dir, deltanu_file);
    {
        // This first opening separates two kinds of failure: a missing file or a directory throws
        // to the caller, a bad first record becomes a finding below. A directory can be opened
        // read-only on POSIX systems, hence the fstat.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail_file(path, "cannot open: " + errno_text());
        struct stat st {};
        const bool is_dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        ::close(fd);
        if (is_dir) fail_file(path, "is a directory, not a file");
    }
    try {
        Record r;
        open_record(r, path);
        in.deltanu_record_len = r.len;
    } catch (const FileError& e) {
        add(in.findings, Severity::error, deltanu_file, 0, "record 1: " + e.reason + " (the run stops here)");
        return;
    }
    if (!in.have_mech) return;
    // The product is formed in 64 bits from its first factor on: 20000 species and 20000 reactions
    // need 3200000000 bytes, more than a 32-bit int holds.
    const std::int64_t need = std::int64_t{8} * in.mech.nspec * in.mech.nreac;
    if (in.deltanu_record_len < need) return; // the length check reports it
    read_deltanu(path, in.mech.nspec, in.mech.nreac, in.deltanu);
    in.have_deltanu = true;
}

bool holds_value(std::string_view line) { return line.find_first_not_of(" \t,") != std::string_view::npos; }

void load_targets(const std::string& dir, LoadedInputs& in)
{
    TextFile f = text_of(dir, target_file);
    std::vector<std::string_view> lines; // into f's text, which stays as it is
    {
        const std::string_view d(f.data);
        // A newline at the end of the text adds no empty line: "a\nb\n" gives two. A '\r' is
        // dropped only where a newline follows it.
        for (std::size_t p = 0; p < d.size();) {
            std::size_t e = d.find('\n', p);
            if (e == std::string_view::npos) e = d.size();
            std::string_view l = d.substr(p, e - p);
            if (!l.empty() && l.back() == '\r' && e < d.size()) l.remove_suffix(1);
            lines.push_back(l);
            p = e + 1;
        }
    }
    auto text = [&](int n) { return n >= 1 && z(n) <= lines.size() ? std::string(lines[z(n - 1)]) : std::string(); };
    try {
        read_list(f, "title line", {});
        read_list(f, "NTRG, NCASE, NSETS, METHOD",
                  {&in.targets.ntrg, &in.counts.ncase, &in.counts.nsets, &in.counts.method});
        // Both flags are set before the targets are read, so a failure further down keeps the
        // counts and the targets read until then.
        in.have_counts = true;
        in.have_targets = true;
        read_list(f, "heading line", {});
        in.source.target_titles = text(1) + "\n" + text(f.line);
        for (int k = 1; k <= in.targets.ntrg; ++k) {
            int idx = 0;
            double tol = 0.0;
            const int before = f.line;
            read_list(f, "species index and tolerance of target " + std::to_string(k), {&idx, &tol});
            int first = before + 1;
            while (first < f.line && !holds_value(text(first))) ++first;
            in.targets.indx_trg.push_back(idx);
            in.targets.etol.push_back(tol);
            in.source.targets.push_back(TargetSource{first, text(first), f.line > first});
        }
    } catch (const FileError& e) {
        reader_failure(in.findings, f, e.reason);
    }
}

// Reads exactly n digits from position at, two for a case and four for a dataset. On false, v may
// hold part of a number and must not be used.
bool two_digits(std::string_view s, std::size_t at, std::size_t n, int& v)
{
    if (s.size() < at + n) return false;
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

} // namespace

void load_inputs(const std::string& dir, LoadedInputs& in)
{
    load_mechanism(dir, in);
    load_spec_kpp(dir, in);
    load_deltanu(dir, in);
    load_targets(dir, in);
}

// The pointers lead into in, which must therefore outlive the tables and stay where it is.
CheckTables tables_of(const LoadedInputs& in)
{
    CheckTables t;
    t.mech = in.have_mech ? &in.mech : nullptr;
    t.spec_kpp = in.have_spec_kpp ? &in.spec_kpp : nullptr;
    t.spec_kpp_count = in.spec_kpp_count;
    t.deltanu = in.have_deltanu ? &in.deltanu : nullptr;
    t.targets = in.have_targets ? &in.targets : nullptr;
    t.counts = in.have_counts ? &in.counts : nullptr;
    t.fixed_species = in.fixed_species;
    t.source = &in.source;
    return t;
}

RatesListing list_rates(const std::string& dir)
{
    namespace fs = std::filesystem;
    RatesListing l;
    std::error_code ec;
    const fs::path root = fs::path(join(dir, "input/rates"));
    std::vector<std::pair<int, fs::path>> cases;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int c = 0;
        if (name.size() == 9 && name.rfind("output_", 0) == 0 && two_digits(name, 7, 2, c) && it->is_directory(ec))
            cases.emplace_back(c, it->path());
    }
    std::sort(cases.begin(), cases.end());
    for (auto& [c, p] : cases) {
        std::vector<int> sets;
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            int d = 0;
            // The fixed length pins the pattern down: "RATESWIJ_0012.dat" has 9 characters of
            // prefix, digits at 9 to 12 and the ending at 13, and gives dataset 12.
            if (name.size() == 17 && name.rfind("RATESWIJ_", 0) == 0 && name.compare(13, 4, ".dat") == 0 &&
                two_digits(name, 9, 4, d) && it->is_regular_file(ec))
                sets.push_back(d);
        }
        ec.clear();
        // Directory order is unspecified, and check_rates_listing searches these numbers by
        // bisection, which needs them ascending.
        std::sort(sets.begin(), sets.end());
        l.cases.push_back(c);
        l.sets.push_back(std::move(sets));
    }
    return l;
}

bool load_rate_head(const std::string& dir, const std::string& rel, RateFileHead& h, Diagnostics& out)
{
    h.file = rel;
    const std::string path = join(dir, rel);
    {
        // Tried first so that a file that cannot be opened throws, while an unusable first record
        // gives a finding and false.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail_file(path, "cannot open: " + errno_text());
        ::close(fd);
    }
    try {
        Record r;
        open_record(r, path);
        h.record_len = r.len;
        std::int32_t counts[2] = {0, 0};
        read_bytes(r, counts, sizeof counts);
        h.nspec = counts[0];
        h.nreac = counts[1];
        return true;
    } catch (const FileError& e) {
        add(out, Severity::error, rel, 0, "record 1: " + e.reason + " (the run stops here)");
        return false;
    }
}

// The caller must have compared nspec and nreac with the head of the file. What the reader logs
// goes into a local log and is not passed on.
void load_rates(const std::string& dir, int c, int d, int nspec, int nreac, Rates& r)
{
    Log log;
    read_rates(log, d, join(dir, case_dir(c)), "RATESWIJ", nspec, nreac, r);
}

} // namespace tv::batch
