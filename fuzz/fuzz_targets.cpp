/*
 * Feeds arbitrary bytes to the program's readers, checks, report and batch run, one function per
 * entry point. Input refused with a Stop or a FileError is mostly an expected outcome, and the
 * function returns 0. A result that breaks one of its rules ends in std::abort, and other
 * exceptions escape, so both show up as crashes. Targets that need real files write them under the
 * one directory of scratch(). Some share file names there, and whole_run changes the working
 * directory, so the functions must not run at the same time in one process.
 */
#include "fuzz_targets.hpp"

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "batch/workdir_check.hpp"
#include "batch/driver.hpp"
#include "batch/stoich.hpp"
#include "tvt/workdirs.hpp"
#include "kinetics/expression.hpp"
#include "kinetics/rate_program.hpp"
#include "kpp/kpp_reader.hpp"
#include "batch/parsechem.hpp"
#include "project/project.hpp"
#include "report/report.hpp"
#include "batch/read_rates.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"
#include "storage/output_folder.hpp"
#include "storage/reduction_input.hpp"
#include "storage/sparse_form.hpp"

namespace tvfuzz {

using namespace tv::batch;

namespace fs = std::filesystem;

namespace {

// Wraps the bytes as a text file already in memory. The path is just a label; nothing is opened.
tv::TextFile mem(const std::uint8_t* data, std::size_t size)
{
    tv::TextFile f;
    f.path = "fuzz.txt";
    f.data.assign(reinterpret_cast<const char*>(data), size);
    return f;
}

// Runs fn; the program's own stops and the file layer's failures are
// expected outcomes, anything else propagates.
template <class F>
void expected_outcomes(F fn)
{
    // What fn did before a throw stays done, and the caller is not told of it. Targets that look
    // at the result afterwards therefore set a flag as the last step of fn.
    try {
        fn();
    } catch (const tv::Stop&) {
    } catch (const tv::FileError&) {
    }
}

} // namespace

const fs::path& scratch()
{
    // The path is allocated and never deleted, so the exit handler below can still read it
    // whatever the order in which statics are destroyed.
    static const fs::path* const d = [] {
        std::string t = (fs::temp_directory_path() / "tamvoro-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it needs the string's writable
        // buffer.
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        return new fs::path(t);
    }();
    // The static makes the registration happen once. The error_code form keeps a failed removal
    // from throwing during exit. After std::abort no exit handler runs, so the directory of a
    // crashed run stays on disk.
    static const bool cleanup = std::atexit([] {
                                    std::error_code ec;
                                    fs::remove_all(*d, ec);
                                }) == 0;
    (void)cleanup;
    return *d;
}

// Always returns exactly n parts. With n = 3 and one marker in the text, there are two parts and
// an empty third; markers beyond the first n - 1 stay inside the last part.
std::vector<std::string> split_files(const std::uint8_t* data, std::size_t size, std::size_t n)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (parts.size() + 1 < n) {
        const std::size_t m = text.find(file_marker, at);
        if (m == std::string::npos) break;
        // The + 1 keeps the marker's first character with the part before it; the next part starts
        // after the whole marker.
        parts.push_back(text.substr(at, m + 1 - at)); // its last line's newline kept
        at = m + std::string_view(file_marker).size();
    }
    parts.push_back(text.substr(at));
    parts.resize(n);
    return parts;
}

int species_reader(const std::uint8_t* data, std::size_t size)
{
    tv::TextFile f = mem(data, size);
    tv::Log log;
    tv::batch::Mechanism m;
    // Nothing in m is checked afterwards: the target is about how the parsing ends.
    expected_outcomes([&] { tv::batch::parse_spec(log, f, tv::spec_width, tv::max_spec, m); });
    return 0;
}

int equation_reader(const std::uint8_t* data, std::size_t size)
{
    tv::TextFile f = mem(data, size);
    tv::Log log;
    tv::batch::Mechanism m;
    expected_outcomes([&] {
        tv::batch::parse_chem(log, f, tv::reac_width, tv::max_reac, m);
        // The normalised equations feed the word search and the listing.
        std::vector<std::string> names = {"A", "NO", "", "O3 "};
        // The four names include an empty one and one with a trailing blank, as edge cases of the
        // word search. If parse_chem stops, these calls are skipped with it, so they never see a
        // half-read mechanism.
        tv::Table<int> rspec;
        tv::batch::get_rspec(4, m.nreac, tv::spec_width, tv::reac_width, names, m.creacnm_s, rspec);
        tv::batch::get_reacprod(log, 4, m.nreac, tv::spec_width, tv::reac_width, names, m.creacnm_s);
    });
    return 0;
}

int free_format(const std::uint8_t* data, std::size_t size)
{
    // The first byte chooses the kind of read, so it has to exist; with size 0 the size - 1 below
    // would wrap round.
    if (size == 0) return 0;
    tv::TextFile f = mem(data + 1, size - 1);
    int a = 0, b = 0, c = 0, d = 0;
    double x = 0, y = 0;
    expected_outcomes([&] {
        switch (data[0] % 4) {
        case 0: tv::read_list(f, "four", {&a, &b, &c, &d}); break;
        case 1: tv::read_list(f, "pair", {&a, &x}); break;
        // Two reads in a row from the same file: the second goes on from where the first, which
        // asks for no values, left off.
        case 2:
            tv::read_list(f, "skip", {});
            tv::read_list(f, "reals", {&x, &y});
            break;
        // The loop has no exit of its own: it ends when read_list throws, which expected_outcomes
        // catches.
        default:
            while (true) tv::read_list(f, "many", {&a, &x}); // until the end of the data
        }
    });
    return 0;
}

int record_reader(const std::uint8_t* data, std::size_t size)
{
    // The name has to be the one read_rates puts together from the directory, "RATESWIJ" and the
    // number 1.
    const fs::path p = scratch() / "RATESWIJ_0001.dat";
    {
        std::string s(reinterpret_cast<const char*>(data), size);
        tvt::write_file(p, s);
    }
    tv::Log log;
    tv::Rates r;
    expected_outcomes([&] { tv::batch::read_rates(log, 1, scratch().string() + "/", "RATESWIJ", 3, 2, r); });
    tv::Table<double> dnu;
    // The same bytes go to the second reader, in a call of its own, so a refusal by the first does
    // not skip it. Both are told 3 species and 2 reactions.
    expected_outcomes([&] { tv::batch::read_deltanu(p.string(), 3, 2, dnu); });
    return 0;
}

int whole_run(const std::uint8_t* data, std::size_t size)
{
    // Set up on the first call only. Later inputs replace the target file and the rate file and
    // leave the rest of the small working directory as it is. One thread is set before any run
    // starts.
    static const fs::path work = [] {
        fs::path d = scratch() / "run";
        tvt::write_tiny(d, tvt::Tiny{});
        ::setenv("TAMVORO_THREADS", "1", 1);
        return d;
    }();
    if (size < 2) return 0;
    // The first two bytes are the length of the target file, low byte first: 5 and 1 give 5 + 256
    // = 261. It is capped at the bytes present, and what is left over becomes the rate file.
    const std::size_t n = std::min<std::size_t>(size - 2, data[0] | (std::size_t{data[1]} << 8));
    tvt::write_file(work / "input/target.txt", std::string(reinterpret_cast<const char*>(data + 2), n));
    tvt::write_file(work / "input/rates/output_01/RATESWIJ_0001.dat",
                    std::string(reinterpret_cast<const char*>(data + 2 + n), size - 2 - n));
    // Output of the previous input must not influence this run, or a crash could not be repeated
    // from its input alone.
    for (auto& e : fs::directory_iterator(work / "output")) fs::remove_all(e.path());
    // The run works in the current directory, which belongs to the whole process, so it is put
    // back afterwards.
    const fs::path back = fs::current_path();
    fs::current_path(work);
    tv::Log log;
    expected_outcomes([&] {
        // Running out of memory counts as an expected outcome here, and in no other target of
        // these.
        try {
            tv::batch::run_tamvoro(log, 1);
        } catch (const std::bad_alloc&) {
        }
    });
    fs::current_path(back);
    return 0;
}

int workdir_check(const std::uint8_t* data, std::size_t size)
{
    static const fs::path work = scratch() / "check";
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    // Rebuilt for every input, because the one before may have replaced any of the files.
    fs::remove_all(work);
    tvt::write_tiny(work, tvt::Tiny{});
    const char* const files[] = {"input/target.txt", "input/rates/output_01/SPEC_KPP.txt", "input/SPECIES.spc",
                                 "input/REACTIONS.eqn", "input/rates/output_01/DELTANU.dat"};
    // Each file in turn takes a two-byte length and that many bytes. When fewer than two bytes are
    // left, the remaining files keep their valid contents, so a short input changes only the first
    // ones.
    std::size_t at = 0;
    for (const char* f : files) {
        if (size - at < 2) break;
        // n never exceeds what is left after the length, so at stays within size and the unsigned
        // size - at cannot wrap.
        const std::size_t n = std::min<std::size_t>(size - at - 2, data[at] | (std::size_t{data[at + 1]} << 8));
        tvt::write_file(work / f, std::string(reinterpret_cast<const char*>(data + at + 2), n));
        at += 2 + n;
    }
    // Bytes left after the blocks become the rate file; with none left, the valid one stays.
    if (at < size)
        tvt::write_file(work / "input/rates/output_01/RATESWIJ_0001.dat",
                        std::string(reinterpret_cast<const char*>(data + at), size - at));
    // Called without expected_outcomes: the check has to report bad files through its status of 0,
    // 1 or 2, so a Stop or FileError escaping from it is a failure too.
    const int status = tv::batch::check_workdir(work.string(), sink);
    if (status < 0 || status > 2) std::abort();
    return 0;
}

int kpp_reader(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<tv::kin::DefinitionText> defs = {tv::kin::load_definitions(tv::kin::builtin_mcm331)};
    const std::string text(reinterpret_cast<const char*>(data), size);
    tv::kpp::KppReadResult r = tv::kpp::read_kpp_text((scratch() / "fuzz.kpp").string(), text);
    for (const auto& d : r.diagnostics) (void)tv::format_diagnostic(d);
    // The chunks give the text back.
    std::string back;
    // Chunks with another file number are left out, since the comparison is with the main text
    // alone. It is made even when the reader reported errors.
    for (const auto& c : r.mechanism.chunks)
        if (c.file == 0) back += c.text;
    if (back != text) std::abort();
    // The messages go into the reader's own list, so the one test below covers both reading and
    // compiling.
    tv::kin::RateProgram p = tv::kin::compile_rates(r.mechanism, defs, r.diagnostics);
    if (tv::has_error(r.diagnostics)) return 0;
    tv::kin::RateWorkspace w(p);
    std::vector<double> k(p.reactions());
    tv::kin::Conditions c;
    // 43200 s is 12 h, in daytime, so the J assignments are evaluated as well; at night they are
    // skipped.
    tv::kin::rate_constants(p, c, 43200.0, 1e8, w, k);
    return 0;
}

// The first byte chooses the mode. An odd one compiles the text as a definitions file, an even one
// as a single expression, and a multiple of 4 also gives the expression a cfactor slot.
int expression(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 1) {
        tv::kin::DefinitionText d;
        d.name = "fuzz.f90";
        d.text = text;
        // The smallest mechanism that will do, with one species and one reaction: the definitions
        // under test need a mechanism to be compiled with.
        tv::kpp::KppReadResult m = tv::kpp::read_kpp_text("m.kpp", "#DEFVAR\nA = IGNORE ;\n#EQUATIONS\nA = : TEMP ;\n");
        tv::Diagnostics ds;
        tv::kin::RateProgram p = tv::kin::compile_rates(m.mechanism, {d}, ds);
        if (tv::has_error(ds)) return 0;
        tv::kin::RateWorkspace w(p);
        std::vector<double> k(p.reactions());
        tv::kin::Conditions c;
        tv::kin::rate_constants(p, c, 43200.0, 1e8, w, k);
        return 0;
    }
    // Four names are known here; for others the default Symbol is returned. KX sits in the first
    // slot after the environment's, and J_NO2 is the integer 4, the one index j_slot accepts.
    tv::kin::SymbolResolver res;
    res.name = [](const std::string& n) {
        tv::kin::Symbol s;
        if (n == "TEMP")
            s = {tv::kin::Symbol::Kind::slot, tv::kin::s_temp, 0, 0};
        else if (n == "M")
            s = {tv::kin::Symbol::Kind::slot, tv::kin::s_m, 0, 0};
        else if (n == "KX")
            s = {tv::kin::Symbol::Kind::slot, tv::kin::n_env_slots, 0, 0};
        else if (n == "J_NO2")
            s = {tv::kin::Symbol::Kind::integer, -1, 4, 0};
        return s;
    };
    res.j_slot = [](long long i) { return i == 4 ? static_cast<int>(tv::kin::n_env_slots) + 1 : -1; };
    tv::kin::Compiled c;
    std::vector<tv::kin::CompileError> errs;
    // A first byte of 8 gives the slot that KX also uses, and one of 6 gives -1.
    const int cfactor = data[0] % 4 == 0 ? static_cast<int>(tv::kin::n_env_slots) : -1;
    if (!tv::kin::compile_expression(text, res, cfactor, c, errs)) {
        // An error may point just past the last character, as for an unfinished expression, but no
        // further.
        for (const auto& e : errs)
            if (e.offset > text.size()) std::abort();
        return 0;
    }
    // The environment's slots, then KX, then the one for J(4): hence the + 2, which must match the
    // slots handed out by the resolver above.
    double slots[tv::kin::n_env_slots + 2] = {298.0, 2.5e19, 5e18, 2e19, 3e17, 1e8, 0.5, 3.0, 0.01};
    // The extra element keeps the stack from being empty when max_stack is 0.
    std::vector<double> st(static_cast<std::size_t>(c.max_stack) + 1);
    const double v = tv::kin::run_program(c.code.data(), c.code.size(), slots, st.data());
    // An expression marked constant must give its stored value when run. NaN differs from itself,
    // so v != v detects it, and a NaN on both sides counts as equal.
    if (c.is_const && !(v == c.value || (v != v && c.value != c.value))) std::abort();
    return 0;
}

int project_reader(const std::uint8_t* data, std::size_t size)
{
    struct Small {
        tv::kpp::KppMechanism m;
        tv::kin::RateProgram rates;
    };
    // Built once and shared by all inputs. It has what a project can refer to: variable species, a
    // fixed one, a photolysis rate and a rate using RO2.
    static const Small small = [] {
        Small s;
        s.m = tv::kpp::read_kpp_text("m.kpp", "#DEFVAR\nO3 = IGNORE ;\nNO = IGNORE ;\nNO2 = IGNORE ;\n"
                                              "CH3O2 = IGNORE ;\n#DEFFIX\nEMISS = IGNORE ;\n#EQUATIONS\n"
                                              "<1> O3 + NO = NO2 : 1.4D-12*EXP(-1310/TEMP) ;\n"
                                              "<2> NO2 = NO + O3 : J(4) ;\n<3> CH3O2 + EMISS = NO : 1.0D-13*RO2 ;\n")
                  .mechanism;
        tv::Diagnostics ds;
        s.rates = tv::kin::compile_rates(s.m, {tv::kin::load_definitions(tv::kin::builtin_mcm331)}, ds);
        return s;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    tv::Diagnostics ds;
    tv::project::Project p;
    // FileError is caught here by itself, so a Stop from the project reader would escape as a
    // failure.
    try {
        p = tv::project::read_project_text("fuzz/p.toml", text, ds);
    } catch (const tv::FileError&) {
        return 0; // a series file that cannot be read, as the commands say it
    }
    for (const auto& d : ds) (void)tv::format_diagnostic(d);
    if (tv::has_error(ds)) return 0;
    for (const auto& c : p.cases) {
        // Written as a negation so that a NaN time fails as well. The samples must lie within the
        // case and strictly increase, which rules out duplicates.
        if (!(c.end > c.start)) std::abort();
        for (std::size_t i = 0; i < c.samples.size(); ++i)
            if (c.samples[i] < c.start || c.samples[i] > c.end || (i > 0 && !(c.samples[i] > c.samples[i - 1])))
                std::abort();
    }
    // A copy, so that what the check does to the rates of one project is not carried over to the
    // next input.
    tv::kin::RateProgram rates = small.rates;
    tv::project::check_against_mechanism(p, small.m, rates, ds);
    for (const auto& d : ds) (void)tv::format_diagnostic(d);
    // These are indices from 0 into the species list, so the number of species itself is already
    // out of range.
    for (int k : rates.ro2_species)
        if (k < 0 || k >= static_cast<int>(small.m.species.size())) std::abort();
    return 0;
}

namespace {

// Each row's indices increasing within 1..n.
void expect_rows(const tv::Vec1<tv::SparseRow>& rows, int nrows, int n)
{
    if (rows.size() != nrows) std::abort();
    for (const auto& row : rows) {
        // Starting at 0 makes the first index at least 1. A row 1, 3, 3 aborts at the second 3; an
        // empty row passes.
        int last = 0;
        for (const auto& [i, v] : row) {
            if (i <= last || i > n) std::abort();
            last = i;
        }
    }
}

} // namespace

int sample_reader(const std::uint8_t* data, std::size_t size)
{
    // The same bytes as a rate file of a 3 x 4 mechanism, dense and sparse,
    // as the sparse net coefficients, and as a run.json.
    static const fs::path file = scratch() / "RATESWIJ_0001.dat";
    static const fs::path sparse = scratch() / "RATESWIJ_0001.sparse";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    tvt::write_file(file, bytes);
    // The sizes have to be set before reading, as the readers take them from here.
    tv::workflow::ReductionInput in;
    in.nspec = 3;
    in.nreac = 4;
    expected_outcomes([&] { tv::workflow::read_sparse_dataset(file.string(), 1, 1, in); });
    // A refused file may leave no dataset, and then there is nothing to check. In the dense form
    // zeros are dropped on reading, so a stored zero is an error.
    for (const auto& ds : in.datasets) {
        if (ds.wki.size() != 3 || ds.rate.size() != 4 || ds.jac.size() != 3) std::abort();
        for (const auto& col : ds.wki)
            for (const auto& [k, v] : col)
                if (k < 1 || k > 4 || v == 0.0) std::abort();
    }
    tvt::write_file(sparse, bytes);
    // Removes what the dense reader added, so that the checks below see the sparse form's result
    // alone.
    in.datasets.clear();
    expected_outcomes([&] { tv::workflow::read_dataset_sparse_form(sparse.string(), 1, 1, in); });
    for (const auto& ds : in.datasets) {
        expect_rows(ds.wki, 3, 4);
        expect_rows(ds.jac, 3, 3);
        // The comparison that follows starts at byte 40, so differences in the first 40 bytes go
        // unnoticed.
        if (ds.rate.size() != 4) std::abort();
        // What was read writes back to the same bytes.
        if (tv::workflow::dataset_sparse_form(ds, 3, 4, 0, 0).substr(40) != bytes.substr(40)) std::abort();
    }
    // Set only once the reader has returned; after a refusal the index may be half filled and is
    // not checked.
    bool net = false;
    expected_outcomes([&] {
        tv::workflow::read_net_coefficients_sparse_form(sparse.string(), in);
        net = true;
    });
    if (net) {
        expect_rows(in.reactions_of, 3, 4);
        if (in.net_species_of.size() != 4) std::abort();
    }
    tv::workflow::RunRecord now;
    // The bytes now play the part of a recorded run.json. Both calls stand outside
    // expected_outcomes, so damaged JSON must be handled without throwing.
    now.project = file.string();
    (void)tv::workflow::stale_reason(bytes, now);
    (void)tv::workflow::recorded_dataset_form(bytes);
    return 0;
}

int report_reader(const std::uint8_t* data, std::size_t size)
{
    // A workflow folder with one target, one case, two datasets and a tune.
    static const std::pair<const char*, const char*> small[] = {
        {"reduce/coefficients.csv", "target,case,dataset,species,coefficient,kept\nA,urban,1,A,1,1\nA,urban,1,B,0.5,1\n"
                                    "A,urban,1,C,0.004,0\nA,urban,2,A,1,1\nA,urban,2,B,0.02,1\nA,urban,2,C,1e-9,0\n"},
        {"reduce/decisions.csv", "kind,name,decision,reason,coefficient,target,case,dataset,tolerance,margin\n"
                                 "species,A,kept,target,,,,,,\nspecies,B,kept,above,0.5,A,urban,1,0.01,50\n"
                                 "species,C,removed,below,0.004,A,urban,1,0.01,0.4\nreaction,R1,kept,all,,,,,,\n"},
        {"reduce/run.json", "{\"reduction\": {\"method\": \"drgep\"}}"},
        {"validate/validation.csv", "species,case,error,time_s,pass\nA,urban,0.01,3600,1\nB,urban,0.2,7200,0\n"},
        {"validate/detailed/urban.csv", "time_s,A,B\n0,1,2\n3600,1.5,2.5\n7200,2,3\n"},
        {"validate/skeletal/urban.csv", "time_s,A,B\n0,1,2\n3600,1.6,2.4\n7200,2.1,3.6\n"},
        {"tune/tune.csv", "method,tolerance_factor,species,reactions,worst_error,worst_species,worst_case,pass,chosen\n"
                          "drgep,0.1,3,2,0.001,B,urban,1,0\ndrgep,1,2,1,0.01,B,urban,1,1\n"},
        {"tune/run.json", "{\"validation\": {\"error_limit\": 0.05}}"},
    };
    if (size == 0) return 0;
    const fs::path dir = scratch() / "report";
    fs::remove_all(dir);
    // An odd first byte makes a folder with just a batch log, an even one the workflow folder
    // above.
    if (data[0] % 2 == 1) {
        tvt::write_file(dir / "log_tamvoro.txt", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        std::size_t at = 1;
        for (const auto& [name, text] : small) {
            std::string t = text;
            // A file with a block of its own gets those bytes, possibly none; the others keep
            // their valid text. A single even byte thus gives the complete valid folder.
            if (size - at >= 2) {
                const std::size_t n = std::min<std::size_t>(size - at - 2, data[at] | (std::size_t{data[at + 1]} << 8));
                t.assign(reinterpret_cast<const char*>(data + at + 2), n);
                at += 2 + n;
            }
            tvt::write_file(dir / name, t);
        }
    }
    tv::report::ReportOptions o;
    o.dir = dir.string();
    bool written = false;
    expected_outcomes([&] {
        tv::report::write_report(o);
        written = true;
    });
    // A report over its own earlier report always replaces it.
    if (written) {
        // The folder now also holds the first report. This call is not wrapped in
        // expected_outcomes, so a Stop would fail the target as well.
        try {
            tv::report::write_report(o);
        } catch (const tv::FileError&) {
            std::abort();
        }
    }
    return 0;
}

int net_coefficients(const std::uint8_t* data, std::size_t size)
{
    static const fs::path file = scratch() / "DELTANU.dat";
    // The first byte holds the sizes, so an empty input has nothing to offer.
    if (size == 0) return 0;
    tvt::write_file(file, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    tv::workflow::ReductionInput in;
    // The low two bits give 0 to 3 species and the other six, modulo 5, give 0 to 4 reactions. A
    // byte of 46 means 46 % 4 = 2 species and 11 % 5 = 1 reaction. Sizes of zero are covered on
    // purpose.
    in.nspec = data[0] % 4;
    in.nreac = (data[0] >> 2) % 5;
    bool read = false;
    expected_outcomes([&] {
        tv::workflow::read_net_coefficients(file.string(), in);
        read = true;
    });
    if (!read) return 0;
    // Each species' reactions in order, none twice, none zero; the reverse
    // index holds the same pairs.
    if (in.reactions_of.size() != in.nspec || in.net_species_of.size() != in.nreac) std::abort();
    std::size_t pairs = 0, back = 0;
    for (int a = 1; a <= in.nspec; ++a) {
        // Starting from 0 checks both the lower bound of 1 and the strict order.
        int last = 0;
        for (const auto& [k, nu] : in.reactions_of(a)) {
            if (k <= last || k > in.nreac || nu == 0.0) std::abort();
            last = k;
            ++pairs;
        }
    }
    // The reverse index is compared by its number of entries, counted over all reactions.
    for (int k = 1; k <= in.nreac; ++k) back += in.net_species_of(k).size();
    if (pairs != back) std::abort();
    return 0;
}

} // namespace tvfuzz
