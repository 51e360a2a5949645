/*
 * Turns simulation work into byte strings, sends it to the ranks of an MPI job and turns the
 * replies back into results. A job carries a model (project, mechanism and file checksums) with
 * case indices and solver settings; ModelCache::simulate decodes it, loads the model, runs the
 * cases and returns their encoded results. The byte strings hold no field names, so each writer
 * and its reader must go through the same fields in the same order and with the same types.
 * simulate_everywhere sends one case per job, while simulate_files_on_one_slot sends all the cases
 * of one mechanism as a single job. The model's bytes are also the key under which a rank keeps
 * its loaded projects.
 */
#include "simulation/distributed.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include "cluster/cluster.hpp"
#include "cluster/wire.hpp"
#include "kinetics/rate_program.hpp"
#include "kpp/kpp_reader.hpp"
#include "util/file.hpp"
#include "util/sha256.hpp"
#include "util/stop.hpp"

namespace fs = std::filesystem;

namespace tv::workflow {

using cluster::Reader;
using cluster::Writer;

namespace {

// A 64-bit count goes ahead of the strings, so an empty list is just a zero and get_strings knows
// where to stop.
void put_strings(Writer& w, const std::vector<std::string>& v)
{
    w.put(static_cast<std::uint64_t>(v.size()));
    for (const auto& s : v) w.put(s);
}

std::vector<std::string> get_strings(Reader& r)
{
    const auto n = r.get<std::uint64_t>();
    std::vector<std::string> v;
    for (std::uint64_t i = 0; i < n; ++i) v.push_back(r.get_string());
    return v;
}

// The rate constants only when the command reads them: an empty list
// stands for them otherwise.
void put_state(Writer& w, const box::State& s, bool rates)
{
    // get_state reads these fields back in this order with nothing to mark them, so a field added
    // or moved here must be added or moved there as well.
    w.put(s.time);
    w.put(s.c);
    // An empty vector is written rather than nothing at all, so that the layout is the same with
    // and without rates and get_state needs no flag.
    w.put(rates ? s.k : std::vector<double>{});
    w.put(s.ro2);
    const kin::Environment& e = s.env;
    // These ten values must stay in the order of the pointer list in get_state: swapping two of
    // them would still decode, but would give, say, a pressure as a temperature.
    for (double v : {e.time, e.temperature, e.pressure, e.m, e.o2, e.n2, e.h2o, e.cos_zenith, e.zenith, e.j_factor})
        w.put(v);
    w.put(static_cast<std::uint8_t>(e.night));
    w.put(s.j);
}

box::State get_state(Reader& r)
{
    box::State s;
    s.time = r.get<double>();
    s.c = r.get_vector<double>();
    s.k = r.get_vector<double>();
    s.ro2 = r.get<double>();
    kin::Environment& e = s.env;
    for (double* v :
         {&e.time, &e.temperature, &e.pressure, &e.m, &e.o2, &e.n2, &e.h2o, &e.cos_zenith, &e.zenith, &e.j_factor})
        *v = r.get<double>();
    e.night = r.get<std::uint8_t>() != 0;
    s.j = r.get_vector<double>();
    return s;
}

// What a job names in messages: "case C of P" (and the mechanism when not
// the project's own).
std::string job_name(const LoadedProject& lp, std::size_t c)
{
    std::string s = "case " + lp.project.cases[c].name + " of " + lp.path_given;
    if (lp.other_mechanism && !lp.mechanism_given.empty()) s += " with " + lp.mechanism_given.front();
    return s;
}

// What a job of every case names in messages.
std::string cases_name(const std::string& project, const std::vector<std::string>& mechanism_given)
{
    std::string s = "the cases of " + project;
    if (!mechanism_given.empty()) s += " with " + mechanism_given.front();
    return s;
}

// The files another rank reads from the shared file system (the project,
// its definitions, its own mechanism when own_mechanism), each with the
// SHA-256 of the bytes rank 0 read. A mechanism that is not the project's
// own travels as text.
std::vector<std::pair<std::string, std::string>> shared_files(const LoadedProject& lp, bool own_mechanism)
{
    // The order is the project, its definitions, then the mechanism; built-in definitions are left
    // out because there is no file to compare.
    std::vector<std::string> names{lp.path_given};
    for (const auto& d : lp.project.definitions)
        if (!kin::is_builtin_definitions(d)) names.push_back(d);
    if (own_mechanism) names.insert(names.end(), lp.mechanism.files.begin(), lp.mechanism.files.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : names) {
        std::string text, why;
        // A file that cannot be read stops the command here, before a job is made from an
        // incomplete list.
        if (!kpp::read_input_file(name, text, why)) fail_file(name, why);
        out.emplace_back(name, sha256_hex(text));
    }
    return out;
}

// A rank that reads other bytes than rank 0 read (a file changed since,
// or another file under the same name on this node) would simulate another
// model: it stops the command, naming the file.
void check_shared_files(const std::vector<std::pair<std::string, std::string>>& files)
{
    // The files are compared by the sum of their content, so one rewritten with the same bytes
    // passes. The first that differs ends the check.
    for (const auto& [name, sum] : files) {
        std::string text, why;
        if (!kpp::read_input_file(name, text, why)) fail_file(name, why);
        if (sha256_hex(text) != sum)
            fail_file(name, "not the bytes rank 0 read (the file differs here or changed since)");
    }
}

// The first error of a failed load, as one line.
std::string first_error(const Diagnostics& ds)
{
    for (const auto& d : ds)
        if (d.severity == Severity::error) return format_diagnostic(d);
    return "the project cannot be read";
}

void put_diagnostics(Writer& w, const Diagnostics& ds)
{
    // Count, then severity, file, line, column and message of each; get_diagnostics counts the
    // same number down to zero.
    w.put(static_cast<std::uint64_t>(ds.size()));
    for (const auto& d : ds) {
        w.put(static_cast<std::uint8_t>(d.severity));
        w.put(d.file);
        w.put(static_cast<std::int32_t>(d.line));
        w.put(static_cast<std::int32_t>(d.column));
        w.put(d.message);
    }
}

Diagnostics get_diagnostics(Reader& r)
{
    Diagnostics ds;
    for (auto n = r.get<std::uint64_t>(); n > 0; --n) {
        Diagnostic& d = ds.emplace_back();
        d.severity = static_cast<Severity>(r.get<std::uint8_t>());
        d.file = r.get_string();
        d.line = r.get<std::int32_t>();
        d.column = r.get<std::int32_t>();
        d.message = r.get_string();
    }
    return ds;
}

// The bytes of a model: the project, the mechanism given (another one's
// files with their text) and the files read from the shared file system
// with their sums.
std::string model_bytes(const std::string& project, bool other, bool training_only,
                        const std::vector<std::string>& given,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        const std::vector<std::pair<std::string, std::string>>& shared)
{
    // Two jobs with equal bytes here share one loaded project in ModelCache, so whatever changes
    // what load_model produces has to be part of them. A shared file edited between two commands
    // has another sum and thus makes another key.
    Writer w;
    w.put(project);
    w.put(static_cast<std::uint8_t>(other));
    w.put(static_cast<std::uint8_t>(training_only)); // ensemble: held-out members left out
    put_strings(w, given);
    // Both lists have the same shape, but the second string is a file's text in the first list and
    // its SHA-256 in the second; load_model relies on files coming before shared.
    for (const auto* list : {&files, &shared}) {
        w.put(static_cast<std::uint64_t>(list->size()));
        for (const auto& [name, text] : *list) {
            w.put(name);
            w.put(text);
        }
    }
    return w.bytes;
}

// Loads the project a job names; false with what the reader said in ds
// when it cannot be read. Another mechanism comes with its files' text:
// read where rank 0 read them when they are there unchanged (the same
// names in messages), else from a copy of them in a folder of this rank's
// own (a temporary folder on another node), the copies' names in ds put
// back to those rank 0 gave.
bool load_model(const std::string& model, LoadedProject& lp, Diagnostics& ds)
{
    Reader r{model};
    const std::string project = r.get_string();
    const bool other = r.get<std::uint8_t>() != 0;
    const bool training_only = r.get<std::uint8_t>() != 0;
    std::vector<std::string> mechanism = get_strings(r);
    const auto nfiles = r.get<std::uint64_t>();
    std::vector<std::pair<std::string, std::string>> files;
    for (std::uint64_t i = 0; i < nfiles; ++i) {
        // The name is read in a statement of its own because C++ leaves the order of evaluating
        // function arguments open: two reads inside one call could swap name and text.
        std::string name = r.get_string();
        files.emplace_back(std::move(name), r.get_string());
    }
    std::vector<std::pair<std::string, std::string>> shared;
    for (auto n = r.get<std::uint64_t>(); n > 0; --n) {
        std::string name = r.get_string();
        shared.emplace_back(std::move(name), r.get_string());
    }
    // Checked before anything is loaded or copied, so that a differing file is reported as such
    // and not as an error of the reader or a different result.
    check_shared_files(shared);
    bool here = true;
    // One missing or changed file is enough to use copies of all of them, so the mechanism is
    // never a mix of files from here and from rank 0. After the first mismatch the && skips the
    // remaining reads.
    for (const auto& [name, text] : files) {
        std::string now, why;
        here = here && kpp::read_input_file(name, now, why) && now == text;
    }
    std::string copy;
    std::vector<std::pair<std::string, std::string>> copy_names; // the copy's name, rank 0's
    if (other && !here) {
        copy = (fs::temp_directory_path() / "tamvoro-rank-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside the string itself, so from here on copy holds the
        // real folder's name.
        if (::mkdtemp(copy.data()) == nullptr)
            fail_file(fs::temp_directory_path().string(), "cannot create a folder in it");
        // The whole absolute path is rebuilt below the folder: /a/b/m.kpp becomes
        // <copy>/a/b/m.kpp. Files of the same name in different folders stay apart, and the files
        // keep their places relative to one another.
        auto copied = [&](const std::string& name) {
            return (fs::path(copy) / fs::absolute(name).relative_path()).string();
        };
        for (const auto& [name, text] : files) {
            const std::string p = copied(name);
            fs::create_directories(fs::path(p).parent_path());
            create_new(p, text, "exists already");
            copy_names.emplace_back(p, name);
        }
        // The names to load go through the same mapping as the files, so that load_project opens
        // the copies.
        for (auto& m : mechanism) m = copied(m);
    }
    const bool ok = load_project(project, other ? mechanism : std::vector<std::string>{}, lp, ds);
    if (!copy.empty()) {
        // The copies are needed only until load_project returns, whether or not it succeeded. The
        // error code keeps a failed removal from throwing and turning a good load into a failed
        // job.
        std::error_code ec;
        fs::remove_all(copy, ec);
    }
    for (auto& d : ds)
        for (const auto& [p, name] : copy_names)
            if (d.file == p) d.file = name;
    // Has to come after the load and before a case is looked up: a job's indices count the cases
    // of rank 0's list, which has the held-out members already left out.
    if (ok && training_only) keep_training_members(lp);
    return ok;
}

} // namespace

std::string model_of(const LoadedProject& lp)
{
    // Another mechanism is sent as text and the project's own only as sums: the flag passed to
    // shared_files is the opposite of the condition here, so a mechanism goes one way or the
    // other.
    std::vector<std::pair<std::string, std::string>> sent;
    if (lp.other_mechanism)
        for (const auto& f : lp.mechanism.files) {
            std::string text, why;
            if (!kpp::read_input_file(f, text, why)) fail_file(f, why);
            sent.emplace_back(f, std::move(text));
        }
    return model_bytes(lp.path_given, lp.other_mechanism, lp.training_only, lp.mechanism_given, sent,
                       shared_files(lp, !lp.other_mechanism));
}

std::string model_of_files(const LoadedProject& project, const MechanismFiles& m)
{
    // The mechanism's text is taken from m, not read again from disk, and the project's own
    // mechanism is left out of the sums because this model does not use it.
    return model_bytes(project.path_given, true, false, m.given, m.files, shared_files(project, false));
}

std::vector<JobCase> job_cases(const LoadedProject& lp, const std::vector<std::size_t>& cases)
{
    // Takes the settings held in lp now, including changes made since the project was read, and
    // keeps the order of the indices given.
    std::vector<JobCase> out;
    for (std::size_t c : cases) out.push_back({c, lp.project.cases[c].solver});
    return out;
}

std::string cases_job(const std::string& model, const ResultParts& parts, const std::vector<JobCase>& cases,
                      bool unread)
{
    Writer w;
    w.put(model);
    w.put(static_cast<std::uint8_t>(parts.output_rates));
    w.put(static_cast<std::uint8_t>(parts.samples));
    w.put(static_cast<std::uint8_t>(parts.outputs));
    put_strings(w, parts.output_species);
    w.put(static_cast<std::uint8_t>(unread));
    w.put(static_cast<std::uint64_t>(cases.size()));
    for (const JobCase& c : cases) {
        w.put(static_cast<std::uint64_t>(c.index));
        w.put(c.solver.rtol);
        w.put(c.solver.atol);
        // max_steps and retries are written in their own types, and job_of_bytes reads them as
        // long and int; changing either type in the settings means changing the reader too.
        w.put(c.solver.max_steps);
        w.put(c.solver.retries);
    }
    return w.bytes;
}

CasesJob job_of_bytes(const std::string& bytes)
{
    // Mirrors cases_job field by field. Flags travel as one byte and are read as true for any
    // nonzero value.
    Reader r{bytes};
    CasesJob job;
    job.model = r.get_string();
    job.parts.output_rates = r.get<std::uint8_t>() != 0;
    job.parts.samples = r.get<std::uint8_t>() != 0;
    job.parts.outputs = r.get<std::uint8_t>() != 0;
    job.parts.output_species = get_strings(r);
    job.unread = r.get<std::uint8_t>() != 0;
    for (auto n = r.get<std::uint64_t>(); n > 0; --n) {
        JobCase& c = job.cases.emplace_back();
        c.index = static_cast<std::size_t>(r.get<std::uint64_t>());
        c.solver.rtol = r.get<double>();
        c.solver.atol = r.get<double>();
        c.solver.max_steps = r.get<long>();
        c.solver.retries = r.get<int>();
    }
    return job;
}

std::string result_bytes(const box::CaseResult& r, const ResultParts& parts)
{
    Writer w;
    // A part the command does not read is written as a count of zero, so get_result needs no
    // ResultParts to decode the reply. Whether rates go along is chosen for the outputs only;
    // samples carry them whenever samples are sent.
    const std::size_t outputs = parts.outputs ? r.outputs.size() : 0;
    w.put(static_cast<std::uint64_t>(outputs));
    for (std::size_t i = 0; i < outputs; ++i) put_state(w, r.outputs[i], parts.output_rates);
    const std::size_t samples = parts.samples ? r.samples.size() : 0;
    w.put(static_cast<std::uint64_t>(samples));
    for (std::size_t i = 0; i < samples; ++i) put_state(w, r.samples[i], true);
    w.put(static_cast<std::uint8_t>(r.failed));
    w.put(r.fail_time);
    w.put(r.message);
    w.put(r.fail_step);
    w.put(static_cast<std::uint8_t>(r.fail_place));
    // Each retry is five doubles, the reason and whether it recovered; the five must keep the
    // order of the pointers in get_result.
    w.put(static_cast<std::uint64_t>(r.retries.size()));
    for (const box::Retry& x : r.retries) {
        for (double v : {x.from, x.to, x.failed_at, x.rtol, x.atol}) w.put(v);
        w.put(x.why);
        w.put(static_cast<std::uint8_t>(x.recovered));
    }
    const box::SolverStats& t = r.stats;
    for (long v : {t.steps, t.rhs, t.jacobians, t.factorizations, t.solves, t.restarts}) w.put(v);
    for (double v : {t.seconds_rates, t.seconds_jacobian, t.seconds_factor, t.seconds_total}) w.put(v);
    return w.bytes;
}

namespace {

box::CaseResult get_result(Reader& r)
{
    // Parts that were not sent simply come back as empty vectors, so a result decoded here can
    // lack outputs or samples that the simulation did make.
    box::CaseResult c;
    for (auto n = r.get<std::uint64_t>(); n > 0; --n) c.outputs.push_back(get_state(r));
    for (auto n = r.get<std::uint64_t>(); n > 0; --n) c.samples.push_back(get_state(r));
    c.failed = r.get<std::uint8_t>() != 0;
    c.fail_time = r.get<double>();
    c.message = r.get_string();
    c.fail_step = r.get<double>();
    c.fail_place = static_cast<box::FailPlace>(r.get<std::uint8_t>());
    for (auto n = r.get<std::uint64_t>(); n > 0; --n) {
        box::Retry& x = c.retries.emplace_back();
        for (double* v : {&x.from, &x.to, &x.failed_at, &x.rtol, &x.atol}) *v = r.get<double>();
        x.why = r.get_string();
        x.recovered = r.get<std::uint8_t>() != 0;
    }
    box::SolverStats& t = c.stats;
    for (long* v : {&t.steps, &t.rhs, &t.jacobians, &t.factorizations, &t.solves, &t.restarts}) *v = r.get<long>();
    for (double* v : {&t.seconds_rates, &t.seconds_jacobian, &t.seconds_factor, &t.seconds_total}) *v = r.get<double>();
    return c;
}

} // namespace

std::vector<box::CaseResult> results_of_bytes(const std::string& bytes)
{
    // No count precedes the results: they are read until the bytes end, which works because each
    // result marks the length of its own lists. An empty reply gives no results, and callers that
    // expect a number must check it.
    Reader r{bytes};
    std::vector<box::CaseResult> out;
    while (r.at < bytes.size()) out.push_back(get_result(r));
    return out;
}

UnreadReply unread_reply(const std::string& bytes)
{
    Reader r{bytes};
    // The first byte decides what follows: diagnostics after a zero, otherwise the species and
    // then results up to the end of the bytes.
    UnreadReply u;
    u.loaded = r.get<std::uint8_t>() != 0;
    if (!u.loaded) {
        u.ds = get_diagnostics(r);
        return u;
    }
    u.species = get_strings(r);
    while (r.at < bytes.size()) u.results.push_back(get_result(r));
    return u;
}

void simulate_everywhere(const LoadedProject& lp, int threads, const std::function<box::CaseResult(std::size_t)>& local,
                         const std::function<void(std::size_t, box::CaseResult&&)>& done, std::size_t from,
                         const ResultParts& parts, const std::function<void(std::size_t, box::CaseResult&)>& prepare)
{
    // The model's bytes once for all its cases, and only in a job of
    // several ranks. Job j is case from + j.
    std::string model;
    // Job callbacks running on different threads share one model string; call_once makes the
    // others wait until it is filled.
    std::once_flag model_made;
    const std::size_t n = lp.project.cases.size();
    // With 10 cases and from = 4 there are 6 jobs: job 0 is case 4 and job 5 is case 9. Callers of
    // done and prepare see case numbers, not job numbers.
    auto case_of = [&](int j) { return from + static_cast<std::size_t>(j); };
    // Both the local path and the reply path go through this, so prepare sees a result once
    // wherever it was simulated, and before done gets it.
    auto prepared = [&](int j, box::CaseResult&& r) {
        if (prepare) prepare(case_of(j), r);
        return std::move(r);
    };
    // The comparison guards an unsigned subtraction: with from = 12 and 10 cases, n - from would
    // wrap to a huge number, whereas zero jobs are wanted.
    cluster::ordered_everywhere(
        static_cast<int>(from < n ? n - from : 0), threads, [&](int j) { return prepared(j, local(case_of(j))); },
        [&](int j) {
            std::call_once(model_made, [&] { model = model_of(lp); });
            return cases_job(model, parts, job_cases(lp, {case_of(j)}));
        },
        [&](int j) { return job_name(lp, case_of(j)); },
        [&](int j, const std::string& reply) {
            std::vector<box::CaseResult> r = results_of_bytes(reply);
            // The job asked for exactly one case, so another number means that the two ranks
            // disagree on the format; it is an error of the program, not of the input.
            if (r.size() != 1)
                throw std::logic_error("a reply of another rank holds " + std::to_string(r.size()) + " results");
            return prepared(j, std::move(r.front()));
        },
        [&](int j, box::CaseResult&& r) { done(case_of(j), std::move(r)); });
}

bool simulate_files_on_one_slot(const LoadedProject& project, const MechanismFiles& m, const ResultParts& parts,
                                LoadedProject& lp, Diagnostics& ds, std::vector<box::CaseResult>& results,
                                double* reading, const std::function<void(std::size_t, box::CaseResult&)>& each)
{
    const std::size_t n = project.project.cases.size();
    // Loads and runs everything on this thread. It serves both the single-rank run and the one
    // that won a slot here, so the two give the same results.
    auto here = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = load_project(project.path_given, m.given, lp, ds);
        // Added before the result of the load is looked at, so the time of a failed reading counts
        // too.
        if (reading) *reading += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) return false;
        // load_project took the solver settings from the project's file; the caller's replace them
        // before the first simulation. For example, tolerances tightened in project would
        // otherwise be lost here.
        for (std::size_t c = 0; c < lp.project.cases.size() && c < n; ++c)
            lp.project.cases[c].solver = project.project.cases[c].solver;
        for (std::size_t c = 0; c < lp.project.cases.size(); ++c) {
            results.push_back(simulate_one(lp, c));
            if (each) each(c, results.back());
        }
        return true;
    };
    if (cluster::ranks() == 1) return here();
    // The slot is handed back by a destructor, so that it is released when the mechanism cannot be
    // read, when a simulation throws and on a normal return alike. give must outlive the call to
    // here().
    if (cluster::take_slot()) {
        struct Give {
            int n;
            ~Give() { cluster::release_here(n); }
        } give{static_cast<int>(n)};
        return here();
    }
    // The remote job names every case with project's own settings, which gives the same
    // replacement of the file's settings as the loop in here().
    std::vector<std::size_t> all(n);
    for (std::size_t c = 0; c < n; ++c) all[c] = c;
    UnreadReply u =
        unread_reply(cluster::run_elsewhere(cases_job(model_of_files(project, m), parts, job_cases(project, all), true),
                                            cases_name(project.path_given, m.given), static_cast<int>(n)));
    // Appended before the check of loaded, so that the caller gets the other rank's messages when
    // the mechanism could not be read.
    ds.insert(ds.end(), u.ds.begin(), u.ds.end());
    if (!u.loaded) return false;
    if (u.results.size() != n)
        throw std::logic_error("a reply of another rank holds " + std::to_string(u.results.size()) + " results");
    lp.path_given = project.path_given;
    lp.mechanism_given = m.given;
    lp.other_mechanism = true;
    // The species' order matters: position i here names entry i of c in the outputs, which the
    // other rank cut down to the same list in the same order.
    for (auto& name : u.species) lp.mechanism.species.emplace_back().name = std::move(name);
    results = std::move(u.results);
    // Here the calls come after all the results have arrived, while in a local run each comes
    // right after its case; in both, lp is filled first and the cases go in order.
    if (each)
        for (std::size_t c = 0; c < results.size(); ++c) each(c, results[c]);
    return true;
}

struct ModelCache::Models {
    // Held by shared_ptr so that an entry pushed out of the list stays alive for a thread still
    // simulating with it.
    struct Entry {
        std::string model;
        // Makes one thread load the model while others with the same model wait. After that the
        // entry is only read, so no lock is held during simulations.
        std::once_flag loaded;
        LoadedProject lp;
        bool read = false;
        Diagnostics ds;    // what the reader said, when it cannot be read
        std::string error; // a file that cannot be read at all
    };
    // Guards the list alone, not the loading, so that a slow load does not hold up jobs of other
    // models.
    std::mutex mu;
    std::list<std::shared_ptr<Entry>> recent; // most recently used first
};

ModelCache::ModelCache() : models_(std::make_unique<Models>()) {}
// Defined here because unique_ptr needs the complete type of Models to delete it, and the header
// only declares it.
ModelCache::~ModelCache() = default;

std::string ModelCache::simulate(const std::string& job)
{
    // When a 17th different model arrives, the one unused for longest is dropped; if it comes
    // again it is read anew.
    constexpr std::size_t kept = 16;
    const CasesJob got = job_of_bytes(job);
    const std::string& model = got.model;
    const ResultParts& parts = got.parts;
    const bool unread = got.unread;
    std::shared_ptr<Models::Entry> e;
    if (unread) {
        // A mechanism rank 0 has not read comes in one job with all its
        // cases: nothing to keep it for.
        e = std::make_shared<Models::Entry>();
        e->model = model;
    } else {
        std::lock_guard lk(models_->mu);
        auto& recent = models_->recent;
        auto it = std::find_if(recent.begin(), recent.end(), [&](const auto& p) { return p->model == model; });
        if (it != recent.end()) {
            // The pointer is copied before the erase, which would otherwise destroy the list's own
            // reference to the entry. Pushing it to the front below is what keeps the list in
            // order of use.
            e = *it;
            recent.erase(it);
        } else {
            e = std::make_shared<Models::Entry>();
            e->model = model;
        }
        recent.push_front(e);
        if (recent.size() > kept) recent.pop_back();
    }
    // An exception leaving call_once would leave the flag unset, and the next job would load the
    // model again. Catching it inside stores the failure, so later jobs of a kept entry get the
    // same error at once.
    std::call_once(e->loaded, [&] {
        try {
            e->read = load_model(model, e->lp, e->ds);
        } catch (const FileError& f) {
            e->error = f.file + ": " + f.reason;
        } catch (const std::exception& x) {
            e->error = x.what();
        }
    });
    // Thrown for unread models too: a file that cannot be opened or differs from rank 0's stops
    // the job, while a mechanism the reader rejects is an ordinary answer, given below.
    if (!e->error.empty()) throw std::runtime_error(e->error);
    std::string reply;
    std::vector<std::size_t> kept_species; // the species of parts.output_species the mechanism has
    if (unread) {
        // A mechanism that cannot be read is the job's result, as when rank
        // 0 reads it itself.
        Writer w;
        w.put(static_cast<std::uint8_t>(e->read));
        if (!e->read) {
            put_diagnostics(w, e->ds);
            return w.bytes;
        }
        std::vector<std::string> species;
        // An empty list of wanted species means all of them, in the mechanism's own order, and
        // then the outputs are left whole.
        if (parts.output_species.empty())
            for (const auto& sp : e->lp.mechanism.species) species.push_back(sp.name);
        for (const auto& name : parts.output_species) {
            // A species the mechanism lacks is skipped rather than reported, so the reply may name
            // fewer than were asked for. Asked for A, B and C with A at 4, B absent and C at 1, it
            // names A and C, and kept_species is {4, 1}.
            const int i = e->lp.mechanism.find_species(name);
            if (i < 0) continue;
            species.push_back(name);
            kept_species.push_back(static_cast<std::size_t>(i));
        }
        put_strings(w, species);
        reply = std::move(w.bytes);
    } else if (!e->read)
        throw std::runtime_error(first_error(e->ds));
    const LoadedProject& lp = e->lp;
    for (const JobCase& jc : got.cases) {
        const std::size_t c = jc.index;
        // Checked before the lookup, since the index comes from another rank and would otherwise
        // read past the end of the list.
        if (c >= lp.project.cases.size()) throw std::runtime_error("the project here has fewer cases than on rank 0");
        // At rank 0's settings, not the file's.
        box::CaseSetup setup = case_setup(lp, lp.project.cases[c]);
        setup.solver = jc.solver;
        box::CaseResult res = box::simulate_case(lp.chemistry, lp.rates, setup);
        // Cuts each output to the species named at the start of the reply: with kept_species {4,
        // 1}, the new c is {c[4], c[1]}. The values are gathered in a new vector because the old
        // one is still being read by index. The photolysis vector j is emptied too, which makes
        // the reply smaller.
        if (unread && !parts.output_species.empty())
            for (box::State& o : res.outputs) {
                std::vector<double> c_kept;
                for (std::size_t i : kept_species) c_kept.push_back(o.c[i]);
                o.c = std::move(c_kept);
                o.j = {};
            }
        // Results are joined with nothing between them, in the order of the job's cases, which is
        // how results_of_bytes and unread_reply take them apart.
        reply += result_bytes(res, parts);
    }
    return reply;
}

} // namespace tv::workflow
