/*
 * Fills a ReductionInput from the mechanism or from dense binary files, and turns a sampled state
 * into a dataset of the same shape. reduction_input comes first: it sets nspec and nreac, by which
 * the two readers size and check their records. read_net_coefficients can then replace the
 * coefficients, and read_sparse_dataset appends a dataset per call. Batch species and reactions
 * count from 1 here, the mechanism's and the chemistry's arrays from 0, hence the conversions by
 * 1.
 */
#include "storage/reduction_input.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/file.hpp"
#include "util/stop.hpp"
#include "storage/batch_dir.hpp"

namespace tv::workflow {

namespace {

// A file read front to back in blocks, so that a dense rate file of any size
// passes through a fixed buffer.
struct BlockReader {
    std::string path;
    int fd = -1;
    std::vector<char> buf = std::vector<char>(std::size_t{1} << 20);
    std::size_t at = 0, end = 0;
    std::int64_t left = 0; // bytes of the record not yet taken

    explicit BlockReader(const std::string& p) : path(p)
    {
        fd = retry_eintr([&] { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); });
        if (fd < 0) fail_file(p, "cannot open: " + errno_text());
    }
    ~BlockReader()
    {
        if (fd >= 0) ::close(fd);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Reads a new block only when the last one is used up, so no unread byte is overwritten; false
    // means the end of the file.
    bool fill()
    {
        if (at < end) return true;
        const ssize_t r = retry_eintr([&] { return ::read(fd, buf.data(), buf.size()); });
        if (r < 0) fail_file(path, "cannot read: " + errno_text());
        at = 0;
        end = static_cast<std::size_t>(r);
        return r > 0;
    }
    // Copies piece by piece, since a value may lie across two blocks. The 4-byte length in front
    // puts the doubles 4 bytes off, so with full blocks of 1048576 bytes one double has 4 bytes in
    // each of two blocks.
    void take(void* out, std::size_t n, const char* what)
    {
        auto* o = static_cast<char*>(out);
        while (n > 0) {
            if (!fill()) fail_file(path, std::string("ends inside its first record, in ") + what);
            const std::size_t k = std::min(n, end - at);
            std::memcpy(o, buf.data() + at, k);
            o += k;
            at += k;
            n -= k;
        }
    }
    double f64(const char* what)
    {
        double v;
        take(&v, 8, what);
        return v;
    }
    std::int32_t i32(const char* what)
    {
        std::int32_t v;
        take(&v, 4, what);
        return v;
    }
};

} // namespace

// Turns the lists per species into lists per reaction: reactions_of(1) = {(2, -1)} and
// reactions_of(3) = {(2, 1)} give net_species_of(2) = {1, 3}. It must run again after a change to
// reactions_of, or the two disagree.
void set_net_species(ReductionInput& in)
{
    in.net_species_of.assign(in.nreac);
    for (int a = 1; a <= in.nspec; ++a)
        for (const auto& [k, nu] : in.reactions_of(a)) in.net_species_of(k).push_back(a);
}

ReductionInput reduction_input(const kpp::KppMechanism& m, const box::Chemistry& ch)
{
    const BatchSpecies b = batch_species(m);
    ReductionInput in;
    in.nspec = static_cast<int>(b.mech_index.size());
    in.nreac = static_cast<int>(m.reactions.size());
    for (int i : b.mech_index) {
        in.names.push_back(m.species[static_cast<std::size_t>(i)].name);
        in.mech_index.push_back(i);
    }
    in.species_of.assign(in.nreac);
    for (int k = 1; k <= in.nreac; ++k) {
        const kpp::KppReaction& r = m.reactions[static_cast<std::size_t>(k - 1)];
        auto& sp = in.species_of(k);
        // batch_index is 0-based with -1 for a fixed species, so adding 1 gives the batch number,
        // or a 0 to be erased.
        for (const auto& [s, power] : r.reactants) sp.push_back(b.batch_index[static_cast<std::size_t>(s)] + 1);
        for (const auto& [s, coef] : r.products) sp.push_back(b.batch_index[static_cast<std::size_t>(s)] + 1);
        std::erase(sp, 0); // fixed species are not batch species
        std::sort(sp.begin(), sp.end());
        // unique drops equal neighbours only, hence the sort before it: 3, 1, 3 becomes 1, 3, 3
        // and then 1, 3.
        sp.erase(std::unique(sp.begin(), sp.end()), sp.end());
    }
    in.reactions_of.assign(in.nspec);
    for (int k = 1; k <= in.nreac; ++k)
        for (int e = ch.net_begin[static_cast<std::size_t>(k - 1)]; e < ch.net_begin[static_cast<std::size_t>(k)];
             ++e) {
            const int j = b.batch_index[static_cast<std::size_t>(ch.net_species[static_cast<std::size_t>(e)])];
            if (j >= 0) in.reactions_of(j + 1).emplace_back(k, ch.net_coef[static_cast<std::size_t>(e)]);
        }
    set_net_species(in);
    return in;
}

void read_net_coefficients(const std::string& path, ReductionInput& in)
{
    BlockReader r(path);
    // Starting from a 64-bit 8 keeps the product from overflowing int. For 2 species and 3
    // reactions it is 48; a longer record is accepted and its rest left unread.
    const std::int64_t need = std::int64_t{8} * in.nspec * in.nreac;
    const std::int32_t len = r.i32("its length");
    if (len < need)
        fail_file(path, "its first record holds " + std::to_string(len) + " bytes; " + std::to_string(in.nspec) +
                            " species x " + std::to_string(in.nreac) + " reactions need " + std::to_string(need));
    in.reactions_of.assign(in.nspec);
    for (int k = 1; k <= in.nreac; ++k)
        for (int a = 1; a <= in.nspec; ++a) {
            const double v = r.f64("the net coefficients");
            // A NaN compares unequal to 0 and is kept.
            if (v != 0.0) in.reactions_of(a).emplace_back(k, v);
        }
    set_net_species(in);
}

void read_sparse_dataset(const std::string& path, int c, int d, ReductionInput& in)
{
    BlockReader r(path);
    const std::int64_t ns = in.nspec, nr = in.nreac;
    // The 24 bytes are the two counts (8) and the time and temperature (16). With 2 species and 3
    // reactions: 24 + 8 * (6 + 3 + 4) = 128.
    const std::int64_t need = 24 + 8 * (nr * ns + nr + ns * ns);
    const std::int32_t len = r.i32("its length");
    const std::int32_t fs = r.i32("the species count"), fr = r.i32("the reaction count");
    if (fs != in.nspec || fr != in.nreac)
        fail_file(path, "has " + std::to_string(fs) + " species and " + std::to_string(fr) +
                            " reactions; the mechanism has " + std::to_string(in.nspec) + " and " +
                            std::to_string(in.nreac));
    if (len < need)
        fail_file(path, "its first record holds " + std::to_string(len) + " bytes; " + std::to_string(ns) +
                            " species x " + std::to_string(nr) + " reactions need " + std::to_string(need));
    // Not kept, but read to bring the position to wki.
    r.f64("the time");
    r.f64("the temperature");
    SparseDataset ds;
    ds.case_no = c;
    ds.set_no = d;
    ds.wki.assign(in.nspec);
    for (int a = 1; a <= in.nspec; ++a)
        for (int k = 1; k <= in.nreac; ++k) {
            const double v = r.f64("wki");
            if (v != 0.0) ds.wki(a).emplace_back(k, v);
        }
    ds.rate.assign(in.nreac);
    for (int k = 1; k <= in.nreac; ++k) ds.rate(k) = r.f64("the rates");
    ds.jac.assign(in.nspec);
    // The Jacobian lies in the file column by column, so the rows fill side by side, each with b
    // increasing.
    for (int b = 1; b <= in.nspec; ++b)
        for (int a = 1; a <= in.nspec; ++a) {
            const double v = r.f64("the Jacobian");
            if (v != 0.0) ds.jac(a).emplace_back(b, v);
        }
    // Added last, so a record that fails part way leaves no half-filled dataset in `in`.
    in.datasets.push_back(std::move(ds));
}

// `in` must come from the same mechanism as ch: its mech_index points into an array sized by
// ch.nspec, and ds.rate, sized by in.nreac, is filled for ch.nreac reactions.
SparseDataset dataset_of_state(const box::Chemistry& ch, const ReductionInput& in, const box::State& st, int c, int d)
{
    SparseDataset ds;
    ds.case_no = c;
    ds.set_no = d;
    const std::size_t nr = static_cast<std::size_t>(ch.nreac);
    std::vector<double> r(nr);
    box::reaction_rates(ch, st.c, st.k, r);
    // 1 ppb is 1e-9 of env.m: with m = 2.5e19 that is 2.5e10, so a rate of 5e10 becomes 2 ppb s-1.
    const double per_ppb = 1.0 / (1e-9 * st.env.m);
    ds.rate.assign(in.nreac);
    for (std::size_t k = 0; k < nr; ++k) ds.rate(static_cast<int>(k) + 1) = r[k] * per_ppb;
    // Batch index of each mechanism species.
    std::vector<int> batch(static_cast<std::size_t>(ch.nspec), 0);
    for (int j = 1; j <= in.nspec; ++j) batch[static_cast<std::size_t>(in.mech_index(j))] = j;
    ds.wki.assign(in.nspec);
    for (std::size_t k = 0; k < nr; ++k)
        for (int e = ch.net_begin[k]; e < ch.net_begin[k + 1]; ++e) {
            const int j = batch[static_cast<std::size_t>(ch.net_species[static_cast<std::size_t>(e)])];
            // The rate is already in ppb here: coefficient -2 and rate 3 give -6.
            const double v = ch.net_coef[static_cast<std::size_t>(e)] * ds.rate(static_cast<int>(k) + 1);
            if (j > 0 && v != 0.0) ds.wki(j).emplace_back(static_cast<int>(k) + 1, v);
        }
    std::vector<double> values(ch.jac_row.size());
    box::jacobian_values(ch, st.c, st.k, {}, values);
    // Not scaled by per_ppb: a change of rate per change of concentration has the concentration
    // unit above and below, so it cancels.
    ds.jac.assign(in.nspec);
    for (std::size_t col = 0; col < static_cast<std::size_t>(ch.nspec); ++col) {
        const int jb = batch[col];
        if (jb == 0) continue;
        for (auto e = static_cast<std::size_t>(ch.jac_col[col]); e < static_cast<std::size_t>(ch.jac_col[col + 1]);
             ++e) {
            const int ib = batch[static_cast<std::size_t>(ch.jac_row[e])];
            if (ib > 0 && values[e] != 0.0) ds.jac(ib).emplace_back(jb, values[e]);
        }
    }
    return ds;
}

} // namespace tv::workflow
