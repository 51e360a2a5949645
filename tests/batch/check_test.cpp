// `check` on broken copies of the shipped example, each made by one change:
// every row states the exit status and fragments of the lines it must
// print. The check never changes a file, and its last line sums up the
// error and warning lines above it. The batch run then runs on the same
// copy: when it completes, it warns on standard error exactly when the
// check found an error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "batch/check_tables.hpp"
#include "batch/workdir_check.hpp"
#include "model/run_model.hpp"
#include "batch/run_inputs.hpp"
#include "tvt/workdirs.hpp"
#include "batch/parsechem.hpp"
#include "workdir_gen.hpp"

using namespace tvt;

namespace {

using Change = std::function<void(const fs::path&)>;

const char* const kpp = "input/rates/output_01/SPEC_KPP.txt";
const char* const dnu = "input/rates/output_01/DELTANU.dat";
const char* const rates1 = "input/rates/output_01/RATESWIJ_0001.dat";
const char* const eqn = "input/REACTIONS.eqn";
const char* const spc = "input/SPECIES.spc";
const char* const trg = "input/target.txt";

// What one check leaves to compare. The default status -1 is none that a row expects, so an
// Outcome that was never filled cannot pass for a result.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// `tamvoro check DIR`, run from the directory above, as a user would.
Outcome check(const fs::path& dir)
{
    // The directory is named by its last component because the command runs in its parent; the
    // single quotes keep the name one argument.
    const RunResult r = run_args(dir.parent_path(), "check '" + dir.filename().string() + "'");
    return Outcome{r.status, r.log, r.err};
}

// The summary must count the lines it sums up.
void expect_summary_fits(const std::string& out)
{
    // The summary is recomputed from the printed lines instead of being compared with a fixed
    // text, so it holds for a row whatever number of findings its change causes.
    auto lines = lines_of(out);
    // A fatal assertion leaves this function but not the calling test, which goes on with its next
    // step. It also protects the use of the last line below.
    ASSERT_FALSE(lines.empty());
    int e = 0, w = 0;
    // The last line is the summary itself and is left out. Writing i + 1 < size avoids subtracting
    // from an unsigned size.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // rfind with position 0 can match at the start of the line and nowhere else, so a message
        // that merely quotes "error: " further on is not counted.
        e += lines[i].rfind("error: ", 0) == 0;
        w += lines[i].rfind("warning: ", 0) == 0;
    }
    // One takes the singular and other numbers, zero included, the plural: 1 and 0 give "1 error,
    // 0 warnings".
    auto count = [](int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
    EXPECT_EQ(lines.back(), count(e, "error") + ", " + count(w, "warning"));
}

// Builds a change that passes the whole content of one file through f and writes it back. Nothing
// is touched until the change is called with a directory. Binary files go through it too, which is
// how rows cut them short or add bytes.
Change edit(const char* p, std::function<void(std::string&)> f)
{
    // The capture by value copies f but of p just the pointer, so the path text must live until
    // the change is called. The path constants and literals in the table do.
    return [=](const fs::path& d) {
        std::string s = read_file(d / p);
        f(s);
        write_file(d / p, s);
    };
}
// Swaps the first occurrence of a text for another. Rows put a newline on either side of a name so
// that the match is a whole line: "\nCH4\n" cannot hit inside a longer name.
Change replace(const char* p, std::string from, std::string to)
{
    return edit(p, [=](std::string& s) {
        auto at = s.find(from);
        // Without this a fixture that has moved on would leave the copy unbroken, and the row
        // would fail later with a misleading message or, if it expects status 0, might even pass.
        if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
        s.replace(at, from.size(), to);
    });
}
// Takes a file or a whole directory. remove_all does not complain about a path that is absent, so
// unlike replace this gives no sign when the name is misspelt.
Change remove_path(const char* p)
{
    return [=](const fs::path& d) { fs::remove_all(d / p); };
}
// The recursive option lets the same helper duplicate a single rate file or a complete case
// directory.
Change copy_path(const char* from, const char* to)
{
    return [=](const fs::path& d) { fs::copy(d / from, d / to, fs::copy_options::recursive); };
}
// Applies a first and b second, on the same copy. The order matters where b needs the result of a:
// the target file must be gone before a directory can be made under its name.
Change both(Change a, Change b)
{
    return [=](const fs::path& d) {
        a(d);
        b(d);
    };
}

// The arrays of a rate file, to be changed and written back.
struct RateFile {
    // The counts are four bytes wide because they are copied byte for byte from the file.
    std::int32_t ns = 0, nr = 0;
    std::vector<double> wki, rate, jac;
};
// Picks the counts and the three arrays out of the single record of a rate file. The lengths are
// not tested, so the file must be whole; rows that want a damaged file cut it with edit instead.
RateFile read_rate_file(const fs::path& p)
{
    std::string s = read_file(p);
    RateFile r;
    // Bytes 0 to 3 hold the length marker in front of the record, so the two counts sit at 4 and
    // 8.
    std::memcpy(&r.ns, &s[4], 4);
    std::memcpy(&r.nr, &s[8], 4);
    // Copies n doubles starting at byte off. memcpy is needed because an offset such as 28 is not
    // a multiple of eight, and reading doubles in place could be misaligned.
    auto take = [&](std::size_t off, std::size_t n) {
        std::vector<double> v(n);
        std::memcpy(v.data(), &s[off], 8 * n);
        return v;
    };
    // Widened before multiplying, so that the sizes and offsets below are computed as std::size_t
    // and not as 32-bit integers.
    const auto ns = static_cast<std::size_t>(r.ns), nr = static_cast<std::size_t>(r.nr);
    // The arrays start at byte 28, after the 4-byte marker and a 24-byte head. With 56 species and
    // 159 reactions wki has 8904 values, the rates begin at 71260 and the Jacobian at 72532. The
    // record is then 24 + 8 * (8904 + 159 + 3136) = 97616 bytes, the size the expected messages
    // quote.
    r.wki = take(28, nr * ns);
    r.rate = take(28 + 8 * nr * ns, nr);
    r.jac = take(28 + 8 * nr * (ns + 1), ns * ns);
    return r;
}
// The counterpart of edit for rate files: unpacks the arrays, lets f change them and writes the
// record anew. The arrays keep the size they were read with, so a row that sets ns to 57 produces
// a head that disagrees with its data.
Change rates(const char* p, std::function<void(RateFile&)> f)
{
    return [=](const fs::path& d) {
        RateFile r = read_rate_file(d / p);
        f(r);
        write_file(d / p, rate_record(r.ns, r.nr, r.wki, r.rate, r.jac));
    };
}
// Repeats one change over the 2 cases and 3 datasets of the example, six files in all, for a fault
// that is meant to show in the last file as well as the first.
Change every_rate_file(std::function<void(RateFile&)> f)
{
    return [=](const fs::path& d) {
        for (const char* c : {"01", "02"})
            for (const char* s : {"0001", "0002", "0003"}) {
                std::string p = std::string("input/rates/output_") + c + "/RATESWIJ_" + s + ".dat";
                // The change made by rates keeps just the pointer from c_str(), so it is called in
                // the same statement, while p still exists.
                rates(p.c_str(), f)(d);
            }
    };
}

// The net coefficients of another, larger mechanism.
Change deltanu_of_size(int ns, int nr)
{
    // The size is what counts here: 149 x 474 values of 8 bytes make the 565008 bytes of the
    // expected warning, against 71232 for 56 x 159.
    return [=](const fs::path& d) {
        std::vector<double> v(static_cast<std::size_t>(ns) * static_cast<std::size_t>(nr), 0.0);
        // Puts a nonzero value in each seventh place. The index is by turns even and odd, so the
        // signs alternate: -1 at 0, +1 at 7, -1 at 14.
        for (std::size_t i = 0; i < v.size(); i += 7) v[i] = i % 2 ? 1.0 : -1.0;
        write_file(d / dnu, framed(Bytes().f64s(v).b));
    };
}

// One broken copy and what the check must say of it. Status 0 goes with warnings at most, 1 with
// at least one error, 2 with an input that cannot be read. The fragments are searched for one by
// one, so other findings may appear beside them.
struct Row {
    // Besides labelling failures the name is a key: the loop compares it with the set of runs that
    // must complete and with "the example itself".
    std::string name;
    Change change;
    int status;
    std::vector<std::string> fragments; // in the output, or on standard error for status 2
};

} // namespace

// Runs each row on a fresh copy of the example: change, check, comparison, then the batch run. The
// comparison of the files has to come before the run, which may rewrite an input and writes into
// output/.
TEST(Check, BrokenCopiesOfTheShippedExample)
{
    // Declared ahead of the table because the lambda of one row captures it by reference and is
    // called later, from the loop.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string pattern = "the pattern fits two names swapped in input/rates/output_01/SPEC_KPP.txt: ";
    std::vector<Row> rows = {
        {"the example itself",
         [](const fs::path&) {},
         0,
         {"input/target.txt:4: target 1 is species 51, O3, tolerance 0.001\n",
          "input/target.txt:7: target 4 is species 1, C2H4, tolerance 0.001\n", "\n0 errors, 0 warnings\n"}},

        // The names of the KPP list.
        {"two names swapped",
         edit(kpp,
              [](std::string& s) {
                  s.replace(s.find("\nC2H4\n"), 6, "\nXXXX\n");
                  s.replace(s.find("\nCH3O2\n"), 7, "\nC2H4\n");
                  s.replace(s.find("\nXXXX\n"), 6, "\nCH3O2\n");
              }),
         1,
         {"error: input/rates/output_01/DELTANU.dat: record 1: reaction {46.} (line 54): CH3O2 is +1 in the equation, "
          "0 here; C2H4 is 0 in the equation, +1 here\n",
          "record 1: 30 net coefficients in 15 of 159 reactions differ from the equations of input/REACTIONS.eqn; " +
              pattern + "CH3O2 (line 3) and C2H4 (line 8)"}},
        {"a name not declared",
         replace(kpp, "\nHCOCO2H\n", "\nhcoco2h\n"),
         1,
         {"error: input/rates/output_01/SPEC_KPP.txt:25: hcoco2h is not declared in input/SPECIES.spc: it differs "
          "only in case from HCOCO2H, write it the same way",
          "error: input/SPECIES.spc:59: HCOCO2H is not in input/rates/output_01/SPEC_KPP.txt",
          "warning: input/rates/output_02/SPEC_KPP.txt: differs from input/rates/output_01/SPEC_KPP.txt",
          "\n2 errors, 1 warning\n"}},
        {"a name twice",
         replace(kpp, "\nHCOCO2H\n", "\nCH4\n"),
         1,
         {"error: input/rates/output_01/SPEC_KPP.txt:25: CH4 is listed twice (first on line 12)"}},
        {"a name with a comment after it",
         replace(kpp, "\nHCOCO2H\n", "\nHCOCO2H   ! glyoxylic acid\n"),
         1,
         {"HCOCO2H   ! glyoxylic acid is not declared in input/SPECIES.spc: the whole line is taken as the name"}},
        {"a count that differs",
         replace(kpp, "\n56\n", "\n57\n"),
         1,
         {"error: input/rates/output_01/SPEC_KPP.txt:2: the species count is 57 but input/SPECIES.spc declares 56",
          "error: input/rates/output_01/SPEC_KPP.txt:58: the file ends here, but line 2 gives 57 species: name 57 is "
          "missing"}},

        // The equations.
        {"a typo in an equation",
         replace(eqn, "{57.} CH3NO3 + OH", "{57.} CH3N03 + OH"),
         1,
         {"error: input/REACTIONS.eqn:65: reaction {57.}: 'CH3N03' is not a declared species; did you mean CH3NO3?",
          "\n1 error, 0 warnings\n"}},
        {"a glued coefficient",
         replace(eqn, "= CH3NO3 : 2.3E", "= 1.0CH3NO3 : 2.3E"),
         1,
         {"error: input/REACTIONS.eqn:56: reaction {48.}: '1.0CH3NO3' is not a declared species; a coefficient glued "
          "to CH3NO3: write it apart, '1.0 CH3NO3'"}},
        {"a fixed species not named",
         replace(eqn, "{1.} O = O3", "{1.} O + O2 = O3"),
         1,
         {"error: input/REACTIONS.eqn:9: reaction {1.}: 'O2' is not a declared species"}},
        {"a fixed species named in the first line",
         both(replace(eqn, "{1.} O = O3", "{1.} O + O2 = O3"),
              edit(spc, [](std::string& s) { s = "{ fixed species: O2 N2 M }\n" + s; })),
         0,
         {"\n0 errors, 0 warnings\n"}},
        {"a coefficient that differs from DELTANU.dat",
         replace(eqn, "{9.} NO + NO = NO2 + NO2", "{9.} NO + NO = NO2"),
         1,
         {"record 1: reaction {9.} (line 17): NO2 is +1 in the equation, +2 here\n"}},
        {"a comment without its end on its line",
         replace(eqn, "{1.} O = O3", "{ ozone }\n{1.} O = O3"),
         0,
         {"warning: input/REACTIONS.eqn:9: { ozone } has no ':' on its line, so the run joins line 10 to it"}},
        {"a species line without '='",
         replace(spc, "O3 = IGNORE ;", "O3 IGNORE ;"),
         1,
         {"error: input/SPECIES.spc:5: a species line must read NAME = IGNORE ; this one has no '='"}},
        {"a tab in the species file",
         replace(spc, "O3 = IGNORE ;", "O3\t= IGNORE ;"),
         0,
         {"warning: input/SPECIES.spc:5: holds 1 tab: the batch run rewrites the file in place with a blank for each"}},

        // The binary files.
        {"the DELTANU.dat of a larger mechanism",
         deltanu_of_size(149, 474),
         1,
         {"warning: input/rates/output_01/DELTANU.dat: record 1: holds 565008 bytes, 56 species x 159 reactions need "
          "71232: is this the file of another mechanism?",
          "error: input/rates/output_01/DELTANU.dat: record 1: reaction {1.} (line 9): "}},
        {"a DELTANU.dat cut short",
         edit(dnu, [](std::string& s) { s.resize(100); }),
         1,
         {"error: input/rates/output_01/DELTANU.dat: record 1: record of 71232 bytes is cut short: the file holds 100 "
          "bytes"}},
        {"a rate file of another mechanism",
         rates(rates1, [](RateFile& r) { r.ns = 57; }),
         1,
         {"error: input/rates/output_01/RATESWIJ_0001.dat: record 1: counts 57 species and 159 reactions, the "
          "mechanism has 56 and 159"}},
        {"a rate file with more data",
         edit(rates1, [](std::string& s) { s = framed(s.substr(4, s.size() - 8) + "12345678"); }),
         0,
         {"warning: input/rates/output_01/RATESWIJ_0001.dat: record 1: holds 97624 bytes, 56 species x 159 "
          "reactions need 97616: is this the file of another mechanism?"}},
        {"a rate file cut short",
         edit(rates1, [](std::string& s) { s.resize(5000); }),
         1,
         {"error: input/rates/output_01/RATESWIJ_0001.dat: record 1: record of 97616 bytes is cut short"}},
        {"not-a-number and infinity",
         rates(rates1,
               [&](RateFile& r) {
                   // One value of each kind goes into the rates and one into wki, so the separate
                   // counts for the two arrays, and for not-a-number and infinity, can be told
                   // apart.
                   r.rate[3] = nan;
                   r.rate[4] = std::numeric_limits<double>::infinity();
                   // In wki the reaction index runs fastest, so this is reaction 4 of species 11,
                   // both counted from 1.
                   r.wki[3 + 159 * 10] = nan;
               }),
         0,
         {"warning: input/rates/output_01/RATESWIJ_0001.dat: record 1: the reaction rates: 1 not a number, 1 "
          "infinite, of 159 values; the reduction takes them as they are\n",
          "record 1: wki: 1 not a number, 0 infinite, of 8904 values"}},
        {"an all-zero dataset",
         rates(rates1,
               [](RateFile& r) {
                   // All three arrays must go to zero together. Zero rates beside the old wki
                   // would no longer fit DELTANU times the rates, and the row expects a single
                   // warning.
                   std::fill(r.wki.begin(), r.wki.end(), 0.0);
                   std::fill(r.rate.begin(), r.rate.end(), 0.0);
                   std::fill(r.jac.begin(), r.jac.end(), 0.0);
               }),
         0,
         {"warning: input/rates/output_01/RATESWIJ_0001.dat: record 1: every value is 0", "\n0 errors, 1 warning\n"}},
        {"an all-zero Jacobian for JAC-DRGEP",
         both(replace(trg, "4 2 3 2", "4 2 3 3"),
              rates(rates1, [](RateFile& r) { std::fill(r.jac.begin(), r.jac.end(), 0.0); })),
         1,
         {"error: input/rates/output_01/RATESWIJ_0001.dat: record 1: the Jacobian is all zero: JAC-DRGEP"}},
        {"an all-zero Jacobian for DRGEP",
         rates(rates1, [](RateFile& r) { std::fill(r.jac.begin(), r.jac.end(), 0.0); }),
         0,
         {"\n0 errors, 0 warnings\n"}},
        {"wki not DELTANU times the rates",
         every_rate_file([](RateFile& r) {
             // Element 159 * i is reaction 1 of species i + 1. Doubling leaves zeros as they are,
             // so just the entries of O and O3 change, hence 2 of 8904.
             for (int i = 0; i < 56; ++i) r.wki[static_cast<std::size_t>(159 * i)] *= 2; // reaction 1: O = O3
         }),
         0,
         {"warning: input/rates/output_02/RATESWIJ_0003.dat: record 1: wki differs from "
          "input/rates/output_01/DELTANU.dat times the reaction rates in 2 of 8904 entries (first: reaction {1.}, O)"}},

        // The targets.
        {"an index counted in SPECIES.spc order",
         replace(trg, "\n52 1.0E-03", "\n8 1.0E-03"),
         0,
         {"warning: input/target.txt:5: target 2 (CH3OH): index 8 is CH3OH in input/rates/output_01/SPEC_KPP.txt, the "
          "order the run uses, but OH in input/SPECIES.spc order"}},
        {"a negative tolerance",
         replace(trg, "\n52 1.0E-03", "\n52 -1e-3"),
         1,
         {"error: input/target.txt:5: target 2 (OH): tolerance -0.001 is negative"}},
        {"a tolerance of 2",
         replace(trg, "\n52 1.0E-03", "\n52 2"),
         0,
         {"warning: input/target.txt:5: target 2 (OH): tolerance 2.0 is 1 or more: no coefficient exceeds it, the run "
          "keeps only OH itself"}},
        {"a tolerance of 0",
         replace(trg, "\n52 1.0E-03", "\n52 0.0"),
         0,
         {"warning: input/target.txt:5: target 2 (OH): tolerance 0 keeps every species reachable from the target at "
          "all"}},
        {"a decimal comma",
         replace(trg, "\n52 1.0E-03", "\n52 1,0E-03"),
         0,
         {"warning: input/target.txt:5: target 2 (OH): the tolerance '1,0E-03' has a decimal comma, which separates "
          "values: it is read as 1.0; write 1.0E-03\n",
          "\n0 errors, 1 warning\n"}},
        {"the same species twice",
         both(replace(trg, "4 2 3 2", "5 2 3 2"), edit(trg, [](std::string& s) { s += "51 1.0E-02\n"; })),
         0,
         {"warning: input/target.txt:8: target 5 (O3): the same species as target 1"}},
        {"an index beyond the list",
         replace(trg, "\n52 1.0E-03", "\n57 1.0E-03"),
         1,
         {"error: input/target.txt:5: target 2: species index 57 is outside 1..56"}},
        {"a tolerance on the next line",
         replace(trg, "\n52 1.0E-03", "\n52\n1.0E-03"),
         0,
         {"warning: input/target.txt:5: target 2 (OH): the line holds only the index"}},
        {"letters for a tolerance",
         replace(trg, "\n52 1.0E-03", "\n52 small"),
         1,
         {"error: input/target.txt:5: expected a real (species index and tolerance of target 2), found \"small\""}},
        {"a method that does not exist",
         replace(trg, "4 2 3 2", "4 2 3 4"),
         0,
         {"warning: input/target.txt:2: METHOD is 4, none of 1 (DRG), 2 (DRGEP), 3 (JAC-DRGEP)"}},

        // The counts against the rate files.
        {"a case directory missing",
         remove_path("input/rates/output_02"),
         1,
         {"error: input/rates/output_02/: missing: NCASE is 2 in input/target.txt"}},
        {"a dataset missing",
         remove_path("input/rates/output_02/RATESWIJ_0003.dat"),
         1,
         {"error: input/rates/output_02/RATESWIJ_0003.dat: missing: NSETS is 3 in input/target.txt"}},
        {"a dataset beyond NSETS",
         copy_path("input/rates/output_02/RATESWIJ_0003.dat", "input/rates/output_02/RATESWIJ_0004.dat"),
         0,
         {"warning: input/rates/output_02/: 1 rate file beyond NSETS = 3 (from RATESWIJ_0004.dat): the run ignores "
          "it"}},
        {"a case beyond NCASE",
         copy_path("input/rates/output_02", "input/rates/output_03"),
         0,
         {"warning: input/rates/output_03/: case 3 is beyond NCASE = 2: the run ignores it"}},

        {"another KPP list beside case 2",
         replace("input/rates/output_02/SPEC_KPP.txt", "\nHCOCO2H\n", "\nhcoco2h\n"),
         0,
         {"warning: input/rates/output_02/SPEC_KPP.txt: differs from input/rates/output_01/SPEC_KPP.txt: the run uses "
          "case 1's for every case"}},

        // output/.
        {"no output directory", remove_path("output"), 1, {"error: output/: missing: create the directory"}},
        {"a previous result",
         [](const fs::path& d) { write_file(d / "output/SPECIES.spc", "O3 = IGNORE ;\n"); },
         1,
         {"error: output/SPECIES.spc: a result of an earlier run: move it away"}},

        // Files that cannot be read at all.
        {"no species file",
         remove_path(spc),
         2,
         {"tamvoro: input/SPECIES.spc: cannot open: No such file or directory\n"}},
        {"no DELTANU.dat",
         remove_path(dnu),
         2,
         {"tamvoro: input/rates/output_01/DELTANU.dat: cannot open: No such file or directory\n"}},
        {"a target file that is a directory",
         both(remove_path(trg), [](const fs::path& d) { fs::create_directories(d / trg); }),
         2,
         {"tamvoro: input/target.txt: is a directory, not a file\n"}},
    };
    // The inputs that make a result wrong although the run completes.
    const std::set<std::string> completes_with_warning = {
        "two names swapped",     "a name not declared", "a name twice",        "the DELTANU.dat of a larger mechanism",
        "a typo in an equation", "a glued coefficient", "a negative tolerance"};
    const fs::path root = temp_dir("check");
    // Numbers the copies 1, 2, 3 and so on under the root, so no row sees files left by another.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path d = root / std::to_string(++n);
        fs::copy(TAMVORO_EXAMPLE, d, fs::copy_options::recursive);
        row.change(d);
        // Taken after the change and before the check, so that a difference found later can come
        // from the check alone.
        const auto before = snapshot(d);
        const Outcome o = check(d);
        EXPECT_EQ(o.status, row.status) << o.out << o.err;
        for (const auto& f : row.fragments) {
            // With status 2 the message goes to standard error; in the other cases the findings
            // are on standard output.
            const std::string& where = row.status == 2 ? o.err : o.out;
            EXPECT_NE(where.find(f), std::string::npos) << "missing: " << f << "\n--- in:\n" << where;
        }
        if (row.status != 2) {
            expect_summary_fits(o.out);
        } else {
            // An input that cannot be read ends the check before it prints findings, so there is
            // no summary line to count either.
            EXPECT_EQ(o.out, "");
        }
        EXPECT_EQ(snapshot(d), before) << "the check changed a file";

        // Started inside the copy, unlike the check, which gets the directory as an argument.
        const RunResult run = run_args(d, "run");
        const bool warned = run.err.find(tv::batch::inputs_warning) != std::string::npos;
        if (run.status == 0) {
            // The equality works both ways: a completed run must warn if the check exited with 1
            // and must stay silent if it found warnings alone.
            EXPECT_EQ(warned, o.status == 1) << run.err;
        } else {
            // A run that stops reports its own failure, and the warning about the inputs must not
            // be added to it.
            EXPECT_FALSE(warned) << run.err;
        }
        // Without this a listed run that began to stop would slip into the branch above and pass.
        // The names must match the table exactly: a row renamed there and not in the set loses
        // this test without notice.
        if (completes_with_warning.count(row.name) != 0) {
            EXPECT_EQ(run.status, 0) << run.err;
        }
        if (row.name == "the example itself") {
            EXPECT_EQ(run.err, "");
        }
    }
    // Failed EXPECTs still get here, so the copies are removed then too; an exception thrown by a
    // change skips it.
    fs::remove_all(root);
}

// The opposite of the broken copies: directories made by the generator, covering the three methods
// and several sizes, must give no error, so a finding here is a false alarm.
TEST(Check, GeneratedWorkingDirectoriesCheckClean)
{
    const fs::path root = temp_dir("check-gen");
    struct Case {
        tvgen::GenSpec g;
        // The whole summary line, which fixes the number of warnings as well as that of errors.
        std::string last;
    };
    // The fourth case has exactly 500 species and 500 reactions and must stay without a warning;
    // the last one, with 510 and 520, is past the limit and gets one.
    const std::vector<Case> cases = {
        {{.nspec = 20, .nreac = 30, .ntrg = 3, .method = 2, .ncase = 1, .nsets = 2, .seed = 1}, "0 errors, 0 warnings"},
        {{.nspec = 60, .nreac = 90, .ntrg = 6, .method = 1, .ncase = 3, .nsets = 2, .seed = 7}, "0 errors, 0 warnings"},
        {{.nspec = 200, .nreac = 300, .ntrg = 10, .method = 3, .ncase = 2, .nsets = 1, .seed = 3},
         "0 errors, 0 warnings"},
        {{.nspec = 500, .nreac = 500, .ntrg = 10, .method = 2, .ncase = 1, .nsets = 1, .seed = 5},
         "0 errors, 0 warnings"},
        // Beyond the batch run's limits: one warning, and every other check still made.
        {{.nspec = 510, .nreac = 520, .ntrg = 4, .method = 2, .ncase = 1, .nsets = 1, .seed = 2},
         "0 errors, 1 warning"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("nspec " + std::to_string(c.g.nspec) + ", seed " + std::to_string(c.g.seed));
        const fs::path d = root / std::to_string(++n);
        tvgen::write_workdir(d, c.g);
        const Outcome o = check(d);
        // A mechanism beyond the batch limit is a warning for the check, so status 0 is expected
        // of the oversized case as well.
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(lines_of(o.out).back(), c.last) << o.out;
        // The text below spells out 510 and 520, so a further oversized case needs its own numbers
        // here.
        if (c.g.nspec > 500) {
            EXPECT_NE(
                o.out.find("warning: input/SPECIES.spc: the mechanism has 510 species and 520 reactions: the batch "
                           "run refuses more than 500 of either; the workflow's in-process reduce takes any size"),
                std::string::npos)
                << o.out;
        }
    }
    fs::remove_all(root);
}

// The batch run holds the tables but no file lines: the findings then name
// reactions by number, and the check needs nothing else.
TEST(Check, TablesWithoutTheirFiles)
{
    tv::batch::Mechanism m;
    m.nspec = 3;
    m.nreac = 2;
    m.cspecnm_s = {"A", "B", "C"};
    m.creacnm_s = {"A  =  B", "B  +  C  =  2 A"};
    // The rows of the table are taken in this order, B A C, while the mechanism lists A B C. That
    // disagreement is the fault under test.
    const std::vector<std::string> kpp = {"B", "A", "C"};
    tv::Table<double> nu(3, 2, 0.0);
    nu(1, 1) = -1, nu(2, 1) = 1; // written in the order A B C: rows of A and B swapped
    // The equation B + C = 2 A asks for B -1 and A +2, but row 1, read as B, holds 2 and row 2,
    // read as A, holds -1. C is right in row 3, so each reaction differs in two entries, 4 in all.
    nu(1, 2) = 2, nu(2, 2) = -1, nu(3, 2) = -1;
    tv::TargetList t{1, {3}, {-0.5}};
    tv::RunCounts rc{1, 1, 2};
    // Holds pointers to the locals above, which therefore have to outlive the call of
    // check_tables.
    tv::batch::CheckTables ct;
    ct.mech = &m;
    ct.spec_kpp = &kpp;
    ct.deltanu = &nu;
    ct.targets = &t;
    ct.counts = &rc;
    std::string all;
    for (const auto& d : tv::batch::check_tables(ct)) all += tv::format_diagnostic(d) + "\n";
    EXPECT_EQ(all,
              "error: input/rates/output_01/DELTANU.dat: record 1: reaction 1: B is +1 in the equation, -1 here; A is "
              "-1 in the equation, +1 here\n"
              "error: input/rates/output_01/DELTANU.dat: record 1: reaction 2: B is -1 in the equation, +2 here; A is "
              "+2 in the equation, -1 here\n"
              "error: input/rates/output_01/DELTANU.dat: record 1: 4 net coefficients in 2 of 2 reactions differ from "
              "the equations of input/REACTIONS.eqn; the pattern fits two names swapped in "
              "input/rates/output_01/SPEC_KPP.txt: B (line 3) and A (line 4). Put them in the order of the model that "
              "wrote the binary files\n"
              "error: input/target.txt: target 1 (C): tolerance -0.5 is negative: every coefficient passes it and the "
              "run keeps every species it can reach; write a small positive value such as 1.0E-03\n");
}

// The names are found with or without blanks after the brace and the colon. A first line that is
// another comment, or no comment at all, gives an empty list and not an error.
TEST(Check, FixedSpeciesOfTheFirstLine)
{
    EXPECT_EQ(tv::batch::fixed_species_of("{ fixed species: O2 N2 M }"), (std::vector<std::string>{"O2", "N2", "M"}));
    EXPECT_EQ(tv::batch::fixed_species_of("{fixed species:H2O}"), (std::vector<std::string>{"H2O"}));
    EXPECT_TRUE(tv::batch::fixed_species_of("{ MCM v3.3.1 methane + ethene subset }").empty());
    EXPECT_TRUE(tv::batch::fixed_species_of("O2 = IGNORE ;").empty());
}
