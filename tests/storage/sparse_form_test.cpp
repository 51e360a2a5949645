// The sparse form of the datasets: what is written reads back bit for bit,
// and a file that is cut short, damaged or of another kind is refused with
// a message naming what is wrong, before anything is sized from its counts.
#include <cstring>

#include <gtest/gtest.h>

#include "tvt/support.hpp"
#include "util/stop.hpp"
#include "storage/batch_dir.hpp"
#include "storage/sparse_form.hpp"

using namespace tv;
using namespace tv::workflow;

namespace {

// Compares the bytes, since == takes 0.0 and -0.0 as equal and a NaN as unequal to itself; the
// -0.0 rate in dataset_3x4 could otherwise lose its sign unnoticed.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Rows match only with the same number of entries, the same indices in the same order and the same
// value bits. Vec1 counts from 1, the entries inside a row from 0.
bool same_rows(const Vec1<SparseRow>& a, const Vec1<SparseRow>& b)
{
    if (a.size() != b.size()) return false;
    for (int i = 1; i <= a.size(); ++i) {
        // Checked before the entries, so that b(i)[e] cannot run past a shorter row.
        if (a(i).size() != b(i).size()) return false;
        for (std::size_t e = 0; e < a(i).size(); ++e)
            if (a(i)[e].first != b(i)[e].first || !same_bits(a(i)[e].second, b(i)[e].second)) return false;
    }
    return true;
}

// Sets just the two counts that a file's header is checked against, so whatever else a test finds
// in the input came from the reader or from the test itself.
ReductionInput mechanism_3x4()
{
    ReductionInput in;
    in.nspec = 3;
    in.nreac = 4;
    return in;
}

// A dataset of 3 species and 4 reactions, 168 bytes: the header (24), the
// time and temperature (16), wki rows of 2, 0 and 1 entries (from byte 40),
// the rates (from 88), Jacobian rows of 1, 2 and 0 entries (from 120).
SparseDataset dataset_3x4()
{
    SparseDataset ds;
    // Row 2 of wki and row 3 of jac stay empty; in the file each is a bare count of 0, 4 bytes
    // long.
    ds.wki.assign(3);
    ds.wki(1) = {{1, 1.5}, {3, -2.0}};
    ds.wki(3) = {{4, 1e-300}};
    ds.rate.assign(4);
    ds.rate(1) = 0.1;
    ds.rate(2) = -0.0;
    ds.rate(3) = 4.9e-324; // the smallest subnormal
    ds.rate(4) = 1.0 / 3.0;
    ds.jac.assign(3);
    ds.jac(1) = {{1, -0.1}};
    // 5e-324 rounds to the same double as rate(3), so a form that flushed subnormals to zero would
    // fail in the rows as well as in the rates.
    ds.jac(2) = {{1, 0.5}, {2, 5e-324}};
    return ds;
}

// Works on its own copy, so one good file serves every case. It overwrites four bytes in the
// host's byte order and keeps the length, so `at` + 4 must not pass the end.
std::string with_i32(std::string s, std::size_t at, std::int32_t v)
{
    std::memcpy(s.data() + at, &v, 4);
    return s;
}

// The file layer's reason for refusing `bytes` as what `read` reads.
template <class Read>
std::string refusal(const tvt::fs::path& file, const std::string& bytes, Read read)
{
    tvt::write_file(file, bytes);
    ReductionInput in = mechanism_3x4();
    try {
        read(file.string(), in);
    } catch (const FileError& e) {
        EXPECT_EQ(e.file, file.string());
        // A refused file must not leave a half-read dataset in the input.
        EXPECT_TRUE(in.datasets.empty());
        return e.reason;
    }
    // No expected reason equals this word, so a damaged file that is accepted shows as a mismatch
    // in the caller.
    return "read";
}

} // namespace

TEST(SparseForm, ReadsBackBitForBit)
{
    tvt::TempDir w("sparse-roundtrip");
    const SparseDataset ds = dataset_3x4();
    // The time and temperature count here only through their 16 bytes; their values are not
    // compared below.
    const std::string bytes = dataset_sparse_form(ds, 3, 4, 43200.5, 298.15);
    EXPECT_EQ(bytes.size(), 168u);
    EXPECT_EQ(bytes.substr(0, 8), "TVSPARSE");
    tvt::write_file(w.d / "RATESWIJ_0002.sparse", bytes);
    ReductionInput in = mechanism_3x4();
    read_dataset_sparse_form((w.d / "RATESWIJ_0002.sparse").string(), 2, 2, in);
    ASSERT_EQ(in.datasets.size(), 1u);
    const SparseDataset& back = in.datasets[0];
    EXPECT_EQ(back.case_no, 2);
    EXPECT_EQ(back.set_no, 2);
    EXPECT_TRUE(same_rows(back.wki, ds.wki));
    EXPECT_TRUE(same_rows(back.jac, ds.jac));
    ASSERT_EQ(back.rate.size(), 4);
    for (int k = 1; k <= 4; ++k) EXPECT_TRUE(same_bits(back.rate(k), ds.rate(k))) << k;

    // The net coefficients as DELTANU.dat gives them: a zero is no entry.
    ReductionInput net = mechanism_3x4();
    net.reactions_of.assign(3);
    net.reactions_of(1) = {{1, -2.0}, {2, 0.5}};
    net.reactions_of(2) = {{1, 1.0}, {3, 0.0}};
    tvt::write_file(w.d / "DELTANU.sparse", net_coefficients_sparse_form(net));
    ReductionInput read = mechanism_3x4();
    read_net_coefficients_sparse_form((w.d / "DELTANU.sparse").string(), read);
    ASSERT_EQ(read.reactions_of.size(), 3);
    EXPECT_EQ(read.reactions_of(1), (SparseRow{{1, -2.0}, {2, 0.5}}));
    EXPECT_EQ(read.reactions_of(2), (SparseRow{{1, 1.0}}));
    EXPECT_TRUE(read.reactions_of(3).empty());
    // The reader also fills the opposite view, from reaction to species: reaction 1 has entries in
    // rows 1 and 2, reaction 2 only in row 1.
    ASSERT_EQ(read.net_species_of.size(), 4);
    EXPECT_EQ(read.net_species_of(1), (std::vector<int>{1, 2}));
    EXPECT_EQ(read.net_species_of(2), (std::vector<int>{1}));
}

TEST(SparseForm, DamagedFilesAreRefused)
{
    tvt::TempDir w("sparse-damaged");
    const std::string good = dataset_sparse_form(dataset_3x4(), 3, 4, 43200.5, 298.15);
    ReductionInput none = mechanism_3x4();
    // Three rows without entries: the 24-byte header and three 4-byte counts make up the size
    // given below.
    none.reactions_of.assign(3);
    const std::string net = net_coefficients_sparse_form(none); // 36 bytes: three empty rows
    // The offsets patch known fields: version at 8, kind at 12, species count at 16, first wki
    // count at 40. An entry is a 4-byte index and then an 8-byte value, so the indices of wki row
    // 1 sit at 44 and 56, and the first Jacobian index at 124. Cut at 50, the file has 6 bytes
    // after the first count, where two entries need 24. The reasons are compared whole, so a
    // change of wording in the reader shows here too.
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"empty", "", "is not a sparse dataset file: it does not begin with TVSPARSE"},
        {"a dense rate file", fortran_record(std::string(64, '\0')),
         "is not a sparse dataset file: it does not begin with TVSPARSE"},
        {"another version", with_i32(good, 8, 2), "is of sparse form version 2; this tamvoro reads version 1"},
        {"net coefficients", net, "holds net coefficients, not a dataset"},
        {"an unknown kind", with_i32(good, 12, 9), "holds kind 9, not a dataset"},
        {"other counts", with_i32(good, 16, 4), "has 4 species and 4 reactions; the mechanism has 3 and 4"},
        {"cut in the header", good.substr(0, 10), "is cut short: it ends inside the header (10 bytes)"},
        {"cut in the time", good.substr(0, 30), "is cut short: it ends inside the time (30 bytes)"},
        {"cut in a row", good.substr(0, 50),
         "is cut short or damaged: the count of wki of species 1 is 2 (24 bytes), but only 6 are left"},
        {"cut in the rates", good.substr(0, 100), "is cut short: it ends inside the rates (100 bytes)"},
        {"cut in the last count", good.substr(0, 166),
         "is cut short: it ends inside the count of the Jacobian of species 3 (166 bytes)"},
        {"a hostile count", with_i32(good, 40, 0x7fffffff),
         "is cut short or damaged: the count of wki of species 1 is 2147483647 (25769803764 bytes), but only 124 "
         "are left"},
        {"a negative count", with_i32(good, 40, -1), "the count of wki of species 1 is -1, below 0"},
        {"a reaction beyond nreac", with_i32(good, 44, 5), "index 5 in wki of species 1 is outside 1..4"},
        {"index 0", with_i32(good, 44, 0), "index 0 in wki of species 1 is outside 1..4"},
        {"an index repeated", with_i32(good, 56, 1), "index 1 in wki of species 1 is not above the one before, 1"},
        {"a species beyond nspec", with_i32(good, 124, 4), "index 4 in the Jacobian of species 1 is outside 1..3"},
        {"bytes after the end", good + "xyz", "has 3 bytes after its end"},
    };
    // Binds the case and set numbers, so that the reader fits the two-argument call in refusal().
    auto read_dataset = [](const std::string& p, ReductionInput& in) { read_dataset_sparse_form(p, 1, 1, in); };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(w.d / "RATESWIJ_0001.sparse", c.bytes, read_dataset), c.reason) << c.what;

    auto read_net = [](const std::string& p, ReductionInput& in) { read_net_coefficients_sparse_form(p, in); };
    EXPECT_EQ(refusal(w.d / "DELTANU.sparse", good, read_net), "holds a dataset, not net coefficients");
    // The header ends at byte 24 and the count of species 1 at 28, so 30 bytes stop halfway
    // through the next count.
    EXPECT_EQ(refusal(w.d / "DELTANU.sparse", net.substr(0, 30), read_net),
              "is cut short: it ends inside the count of the net coefficients of species 2 (30 bytes)");
}
