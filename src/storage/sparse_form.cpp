/*
 * Turns datasets and net coefficients into the bytes of a sparse file and reads them back. The
 * writers start with header and append values to one string. The readers load the whole file into
 * a Cursor, check the header against the mechanism, take the values in the same order and demand
 * that nothing is left over. That order alone fixes the layout, so a change in a writer needs the
 * same change in its reader.
 */
#include "storage/sparse_form.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/file.hpp"
#include "util/stop.hpp"

namespace tv::workflow {

namespace {

constexpr std::int32_t kind_dataset = 1, kind_net_coefficients = 2;
// Index and value are written one after the other, without the padding a struct of both could
// have.
constexpr std::size_t pair_bytes = 12; // an int32 index and a float64 value

void put_i32(std::string& s, std::int32_t v)
{
    char b[4];
    std::memcpy(b, &v, 4); // little-endian, as every machine this runs on
    s.append(b, 4);
}

void put_f64(std::string& s, double v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    s.append(b, 8);
}

// Gives 24 bytes: 8 of magic and four int32. The length 8 leaves out the terminating null of
// sparse_magic.
std::string header(std::int32_t kind, int nspec, int nreac)
{
    std::string s(sparse_magic, 8);
    put_i32(s, sparse_version);
    put_i32(s, kind);
    put_i32(s, nspec);
    put_i32(s, nreac);
    return s;
}

// Pairs go out in the order they are held, and read_rows refuses a row whose indices do not
// increase. An empty row still writes its count 0, since rows are told apart by position.
void put_rows(std::string& s, const Vec1<SparseRow>& rows)
{
    for (const SparseRow& row : rows) {
        put_i32(s, static_cast<std::int32_t>(row.size()));
        for (const auto& [i, v] : row) {
            put_i32(s, i);
            put_f64(s, v);
        }
    }
}

// Must match what put_rows writes: rows of 2 and 0 pairs take 4 + 24 + 4 = 32 bytes.
std::size_t rows_bytes(const Vec1<SparseRow>& rows)
{
    std::size_t n = 0;
    for (const SparseRow& row : rows) n += 4 + pair_bytes * row.size();
    return n;
}

// The whole file, taken front to back; every failure names the file.
struct Cursor {
    std::string path, data;
    std::size_t at = 0;

    explicit Cursor(const std::string& p) : path(p)
    {
        std::string why;
        if (!read_whole(p, data, why)) fail_file(p, why);
    }
    std::size_t left() const { return data.size() - at; }
    void take(void* out, std::size_t n, const std::string& what)
    {
        // Tested before the copy, so `at` never passes the end and left() cannot wrap below 0.
        if (left() < n)
            fail_file(path, "is cut short: it ends inside " + what + " (" + std::to_string(data.size()) + " bytes)");
        std::memcpy(out, data.data() + at, n);
        at += n;
    }
    std::int32_t i32(const std::string& what)
    {
        std::int32_t v;
        take(&v, 4, what);
        return v;
    }
    double f64(const std::string& what)
    {
        double v;
        take(&v, 8, what);
        return v;
    }
};

// The header, checked against what the reader expects and the mechanism.
void read_header(Cursor& r, std::int32_t kind, const ReductionInput& in)
{
    if (r.data.size() < 8 || r.data.compare(0, 8, sparse_magic, 8) != 0)
        fail_file(r.path, "is not a sparse dataset file: it does not begin with " + std::string(sparse_magic));
    r.at = 8;
    const std::int32_t version = r.i32("the header");
    // Checked before the later fields are read, as another version may lay them out differently.
    if (version != sparse_version)
        fail_file(r.path, "is of sparse form version " + std::to_string(version) + "; this tamvoro reads version " +
                              std::to_string(sparse_version));
    const std::int32_t k = r.i32("the header");
    if (k != kind) {
        const char* is = k == kind_dataset ? "a dataset" : k == kind_net_coefficients ? "net coefficients" : nullptr;
        fail_file(r.path, std::string("holds ") + (is ? is : ("kind " + std::to_string(k)).c_str()) + ", not " +
                              (kind == kind_dataset ? "a dataset" : "net coefficients"));
    }
    const std::int32_t ns = r.i32("the header"), nr = r.i32("the header");
    if (ns != in.nspec || nr != in.nreac)
        fail_file(r.path, "has " + std::to_string(ns) + " species and " + std::to_string(nr) +
                              " reactions; the mechanism has " + std::to_string(in.nspec) + " and " +
                              std::to_string(in.nreac));
}

// Per species its non-zeros of `what`, indices 1..n increasing.
void read_rows(Cursor& r, const char* what, int nspec, int n, Vec1<SparseRow>& rows)
{
    rows.assign(nspec);
    for (int a = 1; a <= nspec; ++a) {
        const std::string where = std::string(what) + " of species " + std::to_string(a);
        const std::int32_t count = r.i32("the count of " + where);
        // Checked before the row is sized: a count the rest of the file
        // cannot hold is a damaged file, not a request for memory.
        if (count < 0) fail_file(r.path, "the count of " + where + " is " + std::to_string(count) + ", below 0");
        // Division rounds down to whole pairs: with 100 bytes left, a count of 8 passes and 9
        // fails.
        if (static_cast<std::size_t>(count) > r.left() / pair_bytes)
            fail_file(r.path, "is cut short or damaged: the count of " + where + " is " + std::to_string(count) + " (" +
                                  std::to_string(pair_bytes * static_cast<std::size_t>(count)) + " bytes), but only " +
                                  std::to_string(r.left()) + " are left");
        SparseRow& row = rows(a);
        row.reserve(static_cast<std::size_t>(count));
        int last = 0;
        for (std::int32_t e = 0; e < count; ++e) {
            const std::int32_t i = r.i32(where);
            const double v = r.f64(where);
            // With n = 5 and last = 3, indices 4 and 5 pass, 3 is refused as not above the one
            // before and 6 as outside 1..5. As last starts at 0, the first index must be at least
            // 1.
            if (i <= last || i > n)
                fail_file(r.path, "index " + std::to_string(i) + " in " + where +
                                      (i > n || i < 1 ? " is outside 1.." + std::to_string(n)
                                                      : " is not above the one before, " + std::to_string(last)));
            last = i;
            row.emplace_back(i, v);
        }
    }
}

// Bytes left over mean that the counts and the file disagree, so they are refused rather than
// ignored.
void expect_end(const Cursor& r)
{
    if (r.left() != 0) fail_file(r.path, "has " + std::to_string(r.left()) + " bytes after its end");
}

} // namespace

// dir is put in front as it stands, so it must bring its own separator. Set 12 gives
// RATESWIJ_0012.sparse.
std::string sparse_rates_file_name(int d, const std::string& dir)
{
    char num[24];
    std::snprintf(num, sizeof num, "RATESWIJ_%04d.sparse", d);
    return dir + num;
}

std::string sampled_state_sparse_form(const box::Chemistry& ch, const ReductionInput& in, const box::State& st)
{
    // The file has no place for case and set numbers, so 0, 0 will do; the reader is given its
    // own.
    return dataset_sparse_form(dataset_of_state(ch, in, st, 0, 0), in.nspec, in.nreac, st.time, st.env.temperature);
}

// ds must have nspec rows in wki and in jac, and nreac rates: the reader takes these totals from
// the header.
std::string dataset_sparse_form(const SparseDataset& ds, int nspec, int nreac, double time, double temperature)
{
    std::string s = header(kind_dataset, nspec, nreac);
    s.reserve(s.size() + 16 + rows_bytes(ds.wki) + 8 * static_cast<std::size_t>(nreac) + rows_bytes(ds.jac));
    put_f64(s, time);
    put_f64(s, temperature);
    put_rows(s, ds.wki);
    for (double v : ds.rate) put_f64(s, v);
    put_rows(s, ds.jac);
    return s;
}

std::string net_coefficients_sparse_form(const ReductionInput& in)
{
    // As DELTANU.dat gives them: no zero, one value per species and reaction.
    Vec1<SparseRow> rows(in.nspec);
    for (int a = 1; a <= in.nspec; ++a)
        for (const auto& [k, nu] : in.reactions_of(a)) {
            SparseRow& row = rows(a);
            // A later entry for the same reaction replaces the one before: (3, 1.0) then (3, 0.5)
            // leaves (3, 0.5), and (3, 0.0) would leave none. Only the last entry is compared, so
            // entries of one reaction must be neighbours.
            if (!row.empty() && row.back().first == k) row.pop_back();
            if (nu != 0.0) row.emplace_back(k, nu);
        }
    std::string s = header(kind_net_coefficients, in.nspec, in.nreac);
    s.reserve(s.size() + rows_bytes(rows));
    put_rows(s, rows);
    return s;
}

void read_dataset_sparse_form(const std::string& path, int c, int d, ReductionInput& in)
{
    Cursor r(path);
    read_header(r, kind_dataset, in);
    r.f64("the time");
    r.f64("the temperature");
    SparseDataset ds;
    ds.case_no = c;
    ds.set_no = d;
    read_rows(r, "wki", in.nspec, in.nreac, ds.wki);
    ds.rate.assign(in.nreac);
    for (int k = 1; k <= in.nreac; ++k) ds.rate(k) = r.f64("the rates");
    read_rows(r, "the Jacobian", in.nspec, in.nspec, ds.jac);
    // Comes before the push_back, so a file with bytes to spare adds no dataset.
    expect_end(r);
    in.datasets.push_back(std::move(ds));
}

void read_net_coefficients_sparse_form(const std::string& path, ReductionInput& in)
{
    Cursor r(path);
    read_header(r, kind_net_coefficients, in);
    read_rows(r, "the net coefficients", in.nspec, in.nreac, in.reactions_of);
    expect_end(r);
    // reactions_of was filled anew above, so the lists per reaction have to be rebuilt from it.
    set_net_species(in);
}

} // namespace tv::workflow
