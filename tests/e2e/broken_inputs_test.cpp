// Broken and hostile working directories, each made from the small valid one
// by one change, and every way a run stops. Every row states the exit status,
// how the log ends and the whole of standard error; output/ must be unchanged
// after a failed run, and the inputs are left as they were, but for the tabs
// of the two mechanism files.
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "tvt/workdirs.hpp"

using namespace tvt;

namespace {

using Change = std::function<void(const fs::path&)>;

// Relative to the working directory and spelled as the tool prints them in its messages. The
// directory number is the case and the file number the dataset, so this is dataset 1 of case 1.
const char* const rates1 = "input/rates/output_01/RATESWIJ_0001.dat";
const char* const dnu = "input/rates/output_01/DELTANU.dat";
const char* const kpp = "input/rates/output_01/SPEC_KPP.txt";

// The closure keeps the pointer, not a copy of the text, so p must outlive the row; string
// literals and the constants above do.
Change remove_file(const char* p)
{
    return [=](const fs::path& d) { fs::remove(d / p); };
}
// Replaces the whole content, or creates the file where there was none, as the row that plants an
// old result in output/ needs. The text is copied into the closure, so a temporary may be passed.
Change put(const char* p, std::string text)
{
    return [=](const fs::path& d) { write_file(d / p, text); };
}
// The file has to go first, since a directory cannot be created under a name that a file still
// holds.
Change dir_instead(const char* p)
{
    return [=](const fs::path& d) {
        fs::remove(d / p);
        fs::create_directories(d / p);
    };
}
// A size of 100 keeps the first 100 bytes; -2 on the 320-byte rate file keeps 318, which cuts into
// the trailing length. The length is made signed before the sum so that a negative size subtracts.
Change cut_to(const char* p, long size) // negative: bytes off the end
{
    return [=](const fs::path& d) {
        std::string s = read_file(d / p);
        write_file(d / p, s.substr(0, static_cast<std::size_t>(size >= 0 ? size : static_cast<long>(s.size()) + size)));
    };
}
// Reads the whole file, lets f change it in place and writes it back, so a row can damage one
// detail and keep the rest of the valid file.
Change edit(const char* p, std::function<void(std::string&)> f)
{
    return [=](const fs::path& d) {
        std::string s = read_file(d / p);
        f(s);
        write_file(d / p, s);
    };
}
Change targets(const std::string& line2, const std::string& rest = "2 0.1\n1 0.3\n")
{
    return put("input/target.txt", "TARGETS\n" + line2 + "\nINDEX TOL\n" + rest);
}

// The tiny rate file with one array overwritten by not-a-number and infinity.
Change specials(int which)
{
    // which picks the array: 0 for wki, 1 for the rates, any other value for jijw. The file keeps
    // its length and its framing, so only the values are out of the ordinary and the reader has no
    // reason to refuse the record.
    return [=](const fs::path& d) {
        std::string s = read_file(d / rates1);
        const double v[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
        // payload: counts 8, reals 16, wki 16 x 8, rates 4 x 8, jijw 16 x 8
        std::size_t off = 4 + 8 + 16 + (which == 0 ? 0 : which == 1 ? 128 : 160);
        // The first 28 bytes are the leading length, the counts and the two reals; wki starts
        // there, the rates 128 bytes later at 156 and jijw another 32 later at 188. The rates have
        // 4 elements, the other two arrays 16. Every third element is overwritten, in turn with
        // not-a-number and infinity: in the rates elements 0 and 3, in the larger arrays 0, 3, 6,
        // 9, 12 and 15. The bytes are copied because these offsets are not multiples of 8.
        std::size_t n = which == 1 ? 4 : 16;
        for (std::size_t i = 0; i < n; i += 3) std::memcpy(&s[off + 8 * i], &v[i % 2], 8);
        write_file(d / rates1, s);
    };
}

std::string many(int n, const std::string& head, const std::function<std::string(int)>& line)
{
    std::string s = head;
    for (int i = 1; i <= n; ++i) s += line(i);
    return s;
}

// One change to the valid directory and what the run must then show. The log is compared only at
// its end, which tells how far the run came, but standard error is compared whole, so an extra
// message fails the row. A successful row therefore expects an empty err.
struct Row {
    std::string name;
    Change change;
    int status;
    std::string log_tail; // the log ends with this
    std::string err;      // standard error, whole
    // Goes into the tiny directory before the change is applied. The rows with special values use
    // it to pair each array with a method: 1 with wki, 2 with the rates, 3 with jijw.
    int method = 2;
};

// Gives the snapshot as it would look with each tab of the two mechanism files turned into one
// blank, so lengths stay equal. It works on its own copy, and the caller's snapshot remains usable
// for the comparison with untouched inputs. Names must match exactly as snapshot gives them.
std::vector<std::pair<std::string, std::string>> untabbed(std::vector<std::pair<std::string, std::string>> v)
{
    for (auto& [name, text] : v)
        if (name == "SPECIES.spc" || name == "REACTIONS.eqn")
            for (char& c : text)
                if (c == '\t') c = ' ';
    return v;
}

} // namespace

// Runs the tool once per row in a directory of its own. The tail of the log places the failure: "
// MAIN:" for the mechanism files and output/, the heading of the target list for input/target.txt,
// " D IN PRODUCTS" for the KPP list and DELTANU.dat, and the dashed line under a dataset for its
// rate file. A new row needs the tail of the stage that it stops in.
TEST(BrokenInputs, EveryRowEndsCleanly)
{
    const std::string nf = ": cannot open: No such file or directory";
    // Status 2 goes with a message that names a file or directory, status 1 with one that starts
    // "stopped:" and repeats the last log line, at times followed by a second line with the
    // counts. The sizes in the binary rows follow from the 4 by 4 mechanism: DELTANU.dat holds 16
    // reals, 128 bytes, or 136 with its two 4-byte lengths. A rate record holds 8 + 16 + 128 + 32
    // + 128 = 312 bytes, 320 framed; the short one stops after 20 reals, at 8 + 16 + 160 = 184.
    std::vector<Row> rows = {
        // Every input file missing in turn.
        {"no species file", remove_file("input/SPECIES.spc"), 2,
         " MAIN:\n",
         "tamvoro: input/SPECIES.spc: cannot open: No such file or directory\n"},
        {"no equation file", remove_file("input/REACTIONS.eqn"), 2,
         " MAIN:\n",
         "tamvoro: input/REACTIONS.eqn: cannot open: No such file or directory\n"},
        {"no target file", remove_file("input/target.txt"), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: cannot open: No such file or directory\n"},
        {"no KPP list", remove_file(kpp), 2,
         " D IN PRODUCTS\n",
         "tamvoro: input/rates/output_01/SPEC_KPP.txt: cannot open: No such file or directory\n"},
        {"no DELTANU.dat", remove_file(dnu), 2,
         " D IN PRODUCTS\n",
         "tamvoro: input/rates/output_01/DELTANU.dat: cannot open: No such file or directory\n"},
        {"no rate file", remove_file(rates1), 2,
         " -------------------\n",
         "tamvoro: input/rates/output_01/RATESWIJ_0001.dat: cannot open: No such file or directory\n"},
        // Each text file empty.
        {"empty species file", put("input/SPECIES.spc", ""), 1,
         " PARSE_SPEC_KPP ERROR: MISMATCH\n",
         "tamvoro: stopped: PARSE_SPEC_KPP ERROR: MISMATCH\ntamvoro: input/rates/output_01/SPEC_KPP.txt has 4 species; the mechanism has 0\n"},
        {"empty equation file", put("input/REACTIONS.eqn", ""), 1,
         " READ_RATES:ERROR, MISMATCH 4 4 4 0\n",
         "tamvoro: stopped: READ_RATES:ERROR, MISMATCH 4 4 4 0\ntamvoro: input/rates/output_01/RATESWIJ_0001.dat has 4 species and 4 reactions; the mechanism has 4 and 0\n"},
        {"empty target file", put("input/target.txt", ""), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: ends after line 0: a line was expected (title line)\n"},
        {"empty KPP list", put(kpp, ""), 2,
         " D IN PRODUCTS\n",
         "tamvoro: input/rates/output_01/SPEC_KPP.txt: ends after line 0: a line was expected (title line)\n"},
        // A directory where a file should be.
        {"species file a directory", dir_instead("input/SPECIES.spc"), 2,
         " MAIN:\n",
         "tamvoro: input/SPECIES.spc: is a directory, not a file\n"},
        {"DELTANU.dat a directory", dir_instead(dnu), 2,
         " D IN PRODUCTS\n",
         "tamvoro: input/rates/output_01/DELTANU.dat: is a directory, not a file\n"},
        {"rate file a directory", dir_instead(rates1), 2,
         " -------------------\n",
         "tamvoro: input/rates/output_01/RATESWIJ_0001.dat: is a directory, not a file\n"},
        // Binary files cut short, mis-framed, with 8-byte counts or extra data.
        {"DELTANU.dat cut in the data", cut_to(dnu, 100), 2,
         " D IN PRODUCTS\n",
         "tamvoro: input/rates/output_01/DELTANU.dat: record of 128 bytes is cut short: the file holds 100 bytes, 136 needed\n"},
        {"rate file cut in the data", cut_to(rates1, 200), 2,
         " -------------------\n",
         "tamvoro: input/rates/output_01/RATESWIJ_0001.dat: record of 312 bytes is cut short: the file holds 200 bytes, 320 needed\n"},
        {"rate file cut in the trailing length", cut_to(rates1, -2), 2,
         " -------------------\n",
         "tamvoro: input/rates/output_01/RATESWIJ_0001.dat: record of 312 bytes is cut short: the file holds 318 bytes, 320 needed\n"},
        {"rate file trailing length differs", edit(rates1, [](std::string& s) { s.replace(s.size() - 4, 4, Bytes().i32(7).b); }), 2,
         " -------------------\n",
         "tamvoro: input/rates/output_01/RATESWIJ_0001.dat: trailing record length 7 differs from leading length 312\n"},
        {"rate file record shorter than its arrays", put(rates1, framed(Bytes().i32(4).i32(4).f64(0).f64(0).f64s(std::vector<double>(20)).b)), 2,
         " -------------------\n",
         "tamvoro: input/rates/output_01/RATESWIJ_0001.dat: record holds 184 bytes, 312 needed\n"},
        {"rate file with 8-byte counts", edit(rates1,
              [](std::string& s) {
                  // Takes off the 4-byte length at either end, which framed puts back for the new
                  // size. The old counts, 8 bytes, give way to 4, 0, 4, 0, which is how two
                  // little-endian 8-byte fours look to a reader of 4-byte counts: it takes 4
                  // species and 0 reactions. The error lists species of file and mechanism, then
                  // reactions of file and mechanism, hence 4 4 0 4.
                  std::string p = s.substr(4, s.size() - 8);
                  s = framed(Bytes().i32(4).i32(0).i32(4).i32(0).b + p.substr(8));
              }), 1,
         " READ_RATES:ERROR, MISMATCH 4 4 0 4\n",
         "tamvoro: stopped: READ_RATES:ERROR, MISMATCH 4 4 0 4\ntamvoro: input/rates/output_01/RATESWIJ_0001.dat has 4 species and 0 reactions; the mechanism has 4 and 4\n"},
        {"extra data accepted", edit(rates1, [](std::string& s) { s = framed(s.substr(4, s.size() - 8) + "more") + framed("next"); }), 0,
         " RUN COMPLETED SUCCESSFULLY!\n -------------------\n",
         ""},
        // Target files.
        {"letters for numbers", targets("2 two 2 2"), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: line 2: expected an integer (NTRG, NCASE, NSETS, METHOD), found \"two\"\n"},
        {"letters for a tolerance", targets("2 2 2 2", "2 small\n"), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: line 4: expected a real (species index and tolerance of target 1), found \"small\"\n"},
        {"negative target count", targets("-3 2 2 2"), 1,
         " ERROR: NO SKEL MECH CREATED. TERMINATING ...\n",
         "tamvoro: stopped: ERROR: NO SKEL MECH CREATED. TERMINATING ...\n"},
        {"negative case count", targets("2 -1 2 2"), 1,
         " ERROR: NO SKEL MECH CREATED. TERMINATING ...\n",
         "tamvoro: stopped: ERROR: NO SKEL MECH CREATED. TERMINATING ...\n"},
        {"huge target count", targets("2147483647 2 2 2"), 2,
         "  2 1 C 0.3\n",
         "tamvoro: input/target.txt: ends after line 5: expected an integer (species index and tolerance of target 3)\n"},
        {"count beyond 32 bits", targets("99999999999 2 2 2"), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: line 2: expected an integer (NTRG, NCASE, NSETS, METHOD), found \"99999999999\"\n"},
        {"huge case count", targets("2 100 2 2"), 1,
         " READ_TARGETS:ERROR, NCASE= 100 ABOVE 99\n",
         "tamvoro: stopped: READ_TARGETS:ERROR, NCASE= 100 ABOVE 99\n"},
        {"huge dataset count", targets("2 2 10000 2"), 1,
         " READ_TARGETS:ERROR, NSETS= 10000 ABOVE 9999\n",
         "tamvoro: stopped: READ_TARGETS:ERROR, NSETS= 10000 ABOVE 9999\n"},
        {"target index 0", targets("2 2 2 2", "0 0.1\n"), 1,
         " READ_TARGETS:ERROR, TARGET 1 SPECIES INDEX 0 OUTSIDE 1 .. 4\n",
         "tamvoro: stopped: READ_TARGETS:ERROR, TARGET 1 SPECIES INDEX 0 OUTSIDE 1 .. 4\n"},
        {"target index nspec + 1", targets("2 2 2 2", "2 0.1\n5 0.1\n"), 1,
         " READ_TARGETS:ERROR, TARGET 2 SPECIES INDEX 5 OUTSIDE 1 .. 4\n",
         "tamvoro: stopped: READ_TARGETS:ERROR, TARGET 2 SPECIES INDEX 5 OUTSIDE 1 .. 4\n"},
        // Beyond the limits.
        {"501 species", put("input/SPECIES.spc", many(501, "#DEFVAR\n", [](int i) { return "S" + std::to_string(i) + " = IGNORE ;\n"; })), 1,
         " PARSE_SPEC:ERROR, MORE THAN 500 SPECIES IN input/SPECIES.spc AT LINE 502\n",
         "tamvoro: stopped: PARSE_SPEC:ERROR, MORE THAN 500 SPECIES IN input/SPECIES.spc AT LINE 502\n"},
        {"501 reactions", put("input/REACTIONS.eqn", many(501, "", [](int i) { return "{" + std::to_string(i) + ".} A = B : k ;\n"; })), 1,
         " PARSE_CHEM:ERROR, MORE THAN 500 REACTIONS IN input/REACTIONS.eqn AT LINE 501\n",
         "tamvoro: stopped: PARSE_CHEM:ERROR, MORE THAN 500 REACTIONS IN input/REACTIONS.eqn AT LINE 501\n"},
        // Lines of 100,000 characters.
        {"long comment line", edit("input/REACTIONS.eqn", [](std::string& s) { s = "//" + std::string(100000, 'x') + "\n" + s; }), 0,
         " RUN COMPLETED SUCCESSFULLY!\n -------------------\n",
         ""},
        {"long species line", edit("input/SPECIES.spc", [](std::string& s) { s += std::string(100000, 'Q') + " = IGNORE ;\n"; }), 1,
         " PARSE_SPEC:ERROR, NO \"=\" IN LINE 7 OF input/SPECIES.spc\n",
         "tamvoro: stopped: PARSE_SPEC:ERROR, NO \"=\" IN LINE 7 OF input/SPECIES.spc\n"},
        {"long reaction line", edit("input/REACTIONS.eqn", [](std::string& s) { s += "{9.} A = " + std::string(100000, 'B') + " : k ;\n"; }), 2,
         " MAIN:\n",
         "tamvoro: input/REACTIONS.eqn: ends while reaction 5 (line 6) waits for its \":\"\n"},
        {"long reaction line continued", edit("input/REACTIONS.eqn", [](std::string& s) { s += "{9.} A = " + std::string(100000, 'B') + "\nXXXXXXXXXX : k ;\n"; }), 1,
         " PARSE_CHEM:ERROR, NO \":\" IN REACTION 5 OF input/REACTIONS.eqn AT LINE 6\n",
         "tamvoro: stopped: PARSE_CHEM:ERROR, NO \":\" IN REACTION 5 OF input/REACTIONS.eqn AT LINE 6\n"},
        {"long target line", targets("2 2 2 2" + std::string(100000, ' ') + "junk"), 0,
         " RUN COMPLETED SUCCESSFULLY!\n -------------------\n",
         ""},
        // Bytes that are not text.
        {"binary bytes in the species file", edit("input/SPECIES.spc", [](std::string& s) { s.replace(s.find("A = "), 1, std::string("A\0\xff", 3)); }), 1,
         " OUTPUT:ERROR, NO SPECIES LINE FOUND FOR A\n",
         "tamvoro: stopped: OUTPUT:ERROR, NO SPECIES LINE FOUND FOR A\n"},
        {"binary bytes in the target file", put("input/target.txt", std::string("\x7f\x45\x4c\x46\n\x02\x01\x01\0\0\n", 11)), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: line 2: expected an integer (NTRG, NCASE, NSETS, METHOD), found \"\\x02\\x01\\x01\\x00\\x00\"\n"},
        {"binary equation file", put("input/REACTIONS.eqn", std::string("{\xff\xfe}\x80\0 : \x01\n", 11)), 1,
         " READ_RATES:ERROR, MISMATCH 4 4 4 1\n",
         "tamvoro: stopped: READ_RATES:ERROR, MISMATCH 4 4 4 1\ntamvoro: input/rates/output_01/RATESWIJ_0001.dat has 4 species and 4 reactions; the mechanism has 4 and 1\n"},
        // Not-a-number and infinity in every rate array: accepted.
        {"specials in wki, DRG", specials(0), 0,
         " RUN COMPLETED SUCCESSFULLY!\n -------------------\n",
         "", 1},
        {"specials in the rates, DRGEP", specials(1), 0,
         " RUN COMPLETED SUCCESSFULLY!\n -------------------\n",
         "", 2},
        {"specials in jijw, JAC-DRGEP", specials(2), 0,
         " RUN COMPLETED SUCCESSFULLY!\n -------------------\n",
         "", 3},
        {"specials everywhere, JAC-DRGEP", [](const fs::path& d) {
             // The three ranges do not overlap and each call rewrites the file at its old length,
             // so the changes add up in any order.
             specials(0)(d);
             specials(1)(d);
             specials(2)(d);
         }, 0,
         " RUN COMPLETED SUCCESSFULLY!\n -------------------\n",
         "", 3},
        // Stops of the tiny run at each stage, with the log up to them.
        {"kpp count", put(kpp, "KPP\n5\nC\nA\nB\nD\nE\n"), 1,
         " PARSE_SPEC_KPP ERROR: MISMATCH\n",
         "tamvoro: stopped: PARSE_SPEC_KPP ERROR: MISMATCH\n"
         "tamvoro: input/rates/output_01/SPEC_KPP.txt has 5 species; the mechanism has 4\n"},
        {"rate counts of case 2", put("input/rates/output_02/RATESWIJ_0001.dat", rate_record(5, 4, std::vector<double>(20), std::vector<double>(4), std::vector<double>(25))), 1,
         " DATASET 1\n -------------------\n READ_RATES:ERROR, MISMATCH 5 4 4 4\n",
         "tamvoro: stopped: READ_RATES:ERROR, MISMATCH 5 4 4 4\n"
         "tamvoro: input/rates/output_02/RATESWIJ_0001.dat has 5 species and 4 reactions; the mechanism has 4 and 4\n"},
        {"missing second rate file", remove_file("input/rates/output_01/RATESWIJ_0002.dat"), 2,
         " DATASET 2\n -------------------\n",
         "tamvoro: input/rates/output_01/RATESWIJ_0002.dat: cannot open: No such file or directory\n"},
        {"no targets", put("input/target.txt", "T\n0 1 1 2\nH\n"), 1,
         " -------------------\n ERROR: NO SKEL MECH CREATED. TERMINATING ...\n",
         "tamvoro: stopped: ERROR: NO SKEL MECH CREATED. TERMINATING ...\n"},
        {"target index beyond the species", put("input/target.txt", "T\n1 1 1 2\nH\n5 0.1\n"), 1,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n READ_TARGETS:ERROR, TARGET 1 SPECIES INDEX 5 OUTSIDE 1 .. 4\n",
         "tamvoro: stopped: READ_TARGETS:ERROR, TARGET 1 SPECIES INDEX 5 OUTSIDE 1 .. 4\n"},
        {"output missing", [](const fs::path& d) { fs::remove_all(d / "output"); }, 2,
         " MAIN:\n",
         "tamvoro: output/: cannot be used: No such file or directory (the directory must exist before a run)\n"},
        {"result present", put("output/SPECIES.spc", "old\n"), 2,
         " MAIN:\n",
         "tamvoro: output/SPECIES.spc: already exists; a run never overwrites a result\n"},
        // Two signs are no number: a file-layer error, for integers and reals.
        {"two signs in a count", targets("+-1 2 2 2"), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: line 2: expected an integer (NTRG, NCASE, NSETS, METHOD), found \"+-1\"\n"},
        {"two signs in a target index", targets("2 2 2 2", "-+2 0.1\n"), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: line 4: expected an integer (species index and tolerance of target 1), found \"-+2\"\n"},
        {"two signs in a tolerance", targets("2 2 2 2", "2 ++0.1\n"), 2,
         " TARGET SPECIES INDEX, ACTUAL MECH. INDEX, TOL:\n",
         "tamvoro: input/target.txt: line 4: expected a real (species index and tolerance of target 1), found \"++0.1\"\n"},
    };
    // Nothing carries over between rows: the directory is written afresh each time, so a row can
    // be added, moved or dropped without touching the others. The trace puts the row's name beside
    // each failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir("broken");
        const fs::path& d = dir.d;
        Tiny t;
        t.method = row.method;
        // The valid directory must be complete before the change, which may edit, cut or remove
        // what is written here.
        write_tiny(d, t);
        row.change(d);
        // Both snapshots are taken after the change and before the run. Taken earlier, they would
        // count the row's own damage, or the old result it plants in output/, as something the run
        // had done.
        const auto inputs = snapshot(d / "input");
        auto out = snapshot(d / "output");
        RunResult r = run_tool(d);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.err, row.err);
        // Guards the subtraction below: with a log shorter than the tail, the unsigned difference
        // would wrap and substr would throw. Being an ASSERT, it ends the whole test, so the rows
        // after this one are not run.
        ASSERT_GE(r.log.size(), row.log_tail.size());
        EXPECT_EQ(r.log.substr(r.log.size() - row.log_tail.size()), row.log_tail);
        // A successful run is meant to fill output/, so only the failing rows are held to the
        // earlier snapshot. For the row that plants an old result, this also shows that the file
        // kept its text.
        if (r.status != 0) {
            EXPECT_EQ(snapshot(d / "output"), out); // nothing written or copied
        }
        const auto after = snapshot(d / "input");
        // Two whole states pass: no file changed, as when the run stops before it touches the
        // tabs, or the tabs replaced in both mechanism files. Any other difference fails, such as
        // a file added, removed or changed in another byte.
        EXPECT_TRUE(after == inputs || after == untabbed(inputs)) << "an input changed beyond its tabs";
    }
}
