// The mass-action structure of a mechanism and its three evaluations:
// reaction rates, species rates and the analytic Jacobian.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <string>

#include "boxmodel/box_model.hpp"

namespace tv::box {

namespace {

// Flattens a parsed mechanism into index lists once, then evaluates reaction rates, species
// derivatives and Jacobian values by looping over them. build_chemistry fills the reactant and net
// lists; build_pattern derives the Jacobian pattern, the scatter positions and, through
// build_rate_lists, the right-hand-side lists. without_held_rows edits the net lists of a copy and
// derives the rest again. The evaluations only read the Chemistry and write into spans the caller
// has already sized. species_rates sums what reaction_rates wrote, so it runs second, while
// jacobian_values needs only concentrations and rate constants.
std::size_t sz(int i) { return static_cast<std::size_t>(i); }

// Integer powers without std::pow: MCM powers are 1 and 2.
inline double ipow(double x, int p)
{
    // Power 0 arises in jacobian_values, where a reactant of power 1 is differentiated; it gives 1
    // even when x is 0.
    switch (p) {
    case 1: return x;
    case 2: return x * x;
    case 0: return 1.0;
    default: {
        double v = 1.0;
        for (int i = 0; i < p; ++i) v *= x;
        return v;
    }
    }
}

// The length test comes first so that the indexing stays in range, and the casts are there because
// std::toupper is undefined for negative char values.
bool is_h2o(const std::string& name)
{
    return name.size() == 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'H' && name[1] == '2' &&
           std::toupper(static_cast<unsigned char>(name[2])) == 'O';
}

// The lists of the right-hand side's loops (Chemistry::unary_reaction and
// after), from the reactant and net lists.
void build_rate_lists(Chemistry& ch)
{
    // without_held_rows passes a copy whose lists are already filled, so without clearing, the old
    // entries would stay in front of the new ones.
    ch.unary_reaction.clear();
    ch.unary_a.clear();
    ch.binary_reaction.clear();
    ch.binary_a.clear();
    ch.binary_b.clear();
    ch.other_reaction.clear();
    for (int k = 0; k < ch.nreac; ++k) {
        const int e = ch.react_begin[sz(k)], ne = ch.react_begin[sz(k) + 1] - e;
        const int* s = ch.react_species.data() + e;
        const int* p = ch.react_power.data() + e;
        // A + B stores a = A, b = B. A single entry of power 2 has ne = 1, so s[ne - 1] is s[0]
        // again and the product becomes the square. A reaction with no reactants falls through to
        // the general list.
        if (ne == 1 && p[0] == 1) {
            ch.unary_reaction.push_back(k);
            ch.unary_a.push_back(s[0]);
        } else if ((ne == 2 && p[0] == 1 && p[1] == 1) || (ne == 1 && p[0] == 2)) {
            ch.binary_reaction.push_back(k);
            ch.binary_a.push_back(s[0]);
            ch.binary_b.push_back(s[ne - 1]);
        } else {
            ch.other_reaction.push_back(k);
        }
    }
    // Transposes the net lists from by-reaction to by-species. Reactions are visited in ascending
    // order, so each species' sum runs in that order too.
    std::vector<std::vector<std::pair<int, double>>> by_species(sz(ch.nspec));
    for (int k = 0; k < ch.nreac; ++k)
        for (int q = ch.net_begin[sz(k)]; q < ch.net_begin[sz(k) + 1]; ++q)
            by_species[sz(ch.net_species[sz(q)])].emplace_back(k, ch.net_coef[sz(q)]);
    ch.species_begin.assign(1, 0);
    ch.species_reaction.clear();
    ch.species_coef.clear();
    for (const auto& list : by_species) {
        for (auto [k, c] : list) {
            ch.species_reaction.push_back(k);
            ch.species_coef.push_back(c);
        }
        ch.species_begin.push_back(static_cast<int>(ch.species_reaction.size()));
    }
}

// The pattern (every reactant column gets every net row, plus the diagonal)
// and the scatter positions, from the reactant and net lists.
void build_pattern(Chemistry& ch)
{
    std::vector<std::vector<std::int32_t>> rows(sz(ch.nspec));
    // Seeding the diagonal gives even a species that takes part in no reaction a column entry.
    for (int j = 0; j < ch.nspec; ++j) rows[sz(j)].push_back(j);
    for (int k = 0; k < ch.nreac; ++k)
        for (int e = ch.react_begin[sz(k)]; e < ch.react_begin[sz(k) + 1]; ++e)
            for (int q = ch.net_begin[sz(k)]; q < ch.net_begin[sz(k) + 1]; ++q)
                rows[sz(ch.react_species[sz(e)])].push_back(ch.net_species[sz(q)]);
    ch.jac_col.assign(1, 0);
    ch.jac_row.clear();
    for (auto& r : rows) {
        // Several reactions often hit the same row of a column, so duplicates are merged; the
        // sorted order is what the binary search below relies on.
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
        ch.jac_row.insert(ch.jac_row.end(), r.begin(), r.end());
        ch.jac_col.push_back(static_cast<std::int32_t>(ch.jac_row.size()));
    }
    build_rate_lists(ch);
    ch.jac_pos_begin.assign(1, 0);
    ch.jac_pos.clear();
    for (int k = 0; k < ch.nreac; ++k) {
        for (int e = ch.react_begin[sz(k)]; e < ch.react_begin[sz(k) + 1]; ++e) {
            const int col = ch.react_species[sz(e)];
            const auto first = ch.jac_row.begin() + ch.jac_col[sz(col)];
            const auto last = ch.jac_row.begin() + ch.jac_col[sz(col) + 1];
            for (int q = ch.net_begin[sz(k)]; q < ch.net_begin[sz(k) + 1]; ++q) {
                // The search always finds its row, because the first pass put this same pair into
                // the column. Positions count from the start of jac_row, not of the column. For
                // species 0 + 1 -> 2 alone, jac_col is 0, 3, 6, 7 and jac_pos is 0, 1, 2, 3, 4, 5.
                const auto it = std::lower_bound(first, last, ch.net_species[sz(q)]);
                ch.jac_pos.push_back(static_cast<std::int32_t>(it - ch.jac_row.begin()));
            }
        }
        ch.jac_pos_begin.push_back(static_cast<std::int32_t>(ch.jac_pos.size()));
    }
}

} // namespace

Chemistry build_chemistry(const kpp::KppMechanism& m)
{
    Chemistry ch;
    ch.nspec = static_cast<int>(m.species.size());
    ch.nreac = static_cast<int>(m.reactions.size());
    for (int i = 0; i < ch.nspec; ++i) {
        // The first match wins if several species qualify.
        if (ch.h2o < 0 && is_h2o(m.species[sz(i)].name)) ch.h2o = i;
        ch.fixed.push_back(m.species[sz(i)].fixed ? 1 : 0);
    }
    ch.react_begin.push_back(0);
    ch.net_begin.push_back(0);
    for (std::size_t i = 0; i < m.reactions.size(); ++i) {
        const kpp::KppReaction& r = m.reactions[i];
        ch.reaction_names.push_back("reaction " + (r.tag.empty() ? std::to_string(i + 1) : r.tag) + " (" + r.file +
                                    ":" + std::to_string(r.rate_line) + ")");
        // Summing both sides per species lets a catalyst cancel: in A + B -> A + C, A nets -1 + 1
        // = 0 and is left out below, yet it stays in the reactant lists and still drives the rate.
        // The map also orders the net entries by species index.
        std::map<int, double> net;
        for (auto [s, p] : r.reactants) {
            ch.react_species.push_back(s);
            ch.react_power.push_back(p);
            net[s] -= p;
        }
        for (auto [s, c] : r.products) net[s] += c;
        for (auto [s, c] : net)
            if (c != 0.0) {
                ch.net_species.push_back(s);
                ch.net_coef.push_back(c);
            }
        ch.react_begin.push_back(static_cast<int>(ch.react_species.size()));
        ch.net_begin.push_back(static_cast<int>(ch.net_species.size()));
    }
    build_pattern(ch);
    return ch;
}

Chemistry without_held_rows(const Chemistry& ch, std::span<const char> held)
{
    Chemistry out = ch;
    if (held.empty()) return out;
    out.net_species.clear();
    out.net_coef.clear();
    out.net_begin.assign(1, 0);
    for (int k = 0; k < ch.nreac; ++k) {
        for (int q = ch.net_begin[sz(k)]; q < ch.net_begin[sz(k) + 1]; ++q) {
            const int s = ch.net_species[sz(q)];
            // Only net entries go; the reactant lists are untouched, so a held species still
            // enters the rates and keeps its Jacobian column.
            if (held[sz(s)]) continue;
            out.net_species.push_back(s);
            out.net_coef.push_back(ch.net_coef[sz(q)]);
        }
        out.net_begin.push_back(static_cast<int>(out.net_species.size()));
    }
    // Pattern, scatter positions and per-species lists all index the net entries, so they must be
    // rebuilt together.
    build_pattern(out);
    return out;
}

// Each reaction sits in exactly one of the three lists, so the loops together write every rate
// once, and r needs no clearing beforehand.
void reaction_rates(const Chemistry& ch, std::span<const double> c, std::span<const double> k, std::span<double> r)
{
    const double* cc = c.data();
    const double* kk = k.data();
    double* rr = r.data();
    const int* ur = ch.unary_reaction.data();
    const int* ua = ch.unary_a.data();
    const std::size_t nu = ch.unary_reaction.size();
    for (std::size_t x = 0; x < nu; ++x) rr[ur[x]] = kk[ur[x]] * cc[ua[x]];
    const int* br = ch.binary_reaction.data();
    const int* ba = ch.binary_a.data();
    const int* bb = ch.binary_b.data();
    const std::size_t nb = ch.binary_reaction.size();
    for (std::size_t x = 0; x < nb; ++x) rr[br[x]] = kk[br[x]] * cc[ba[x]] * cc[bb[x]];
    const int* rb = ch.react_begin.data();
    const int* rs = ch.react_species.data();
    const int* rp = ch.react_power.data();
    for (const int i : ch.other_reaction) {
        // With no reactants the product is empty and the rate is the constant itself.
        double v = kk[i];
        for (int e = rb[i]; e < rb[i + 1]; ++e) v *= ipow(cc[rs[e]], rp[e]);
        rr[i] = v;
    }
}

// Gathers per species instead of scattering per reaction, so dcdt needs no zeroing first; a
// species no reaction changes gets 0.
void species_rates(const Chemistry& ch, std::span<const double> r, std::span<const char> held, std::span<double> dcdt)
{
    const int* sb = ch.species_begin.data();
    const int* sr = ch.species_reaction.data();
    const double* sc = ch.species_coef.data();
    const double* rr = r.data();
    double* d = dcdt.data();
    for (int i = 0; i < ch.nspec; ++i) {
        double sum = 0;
        for (int q = sb[i]; q < sb[i + 1]; ++q) sum += sc[q] * rr[sr[q]];
        d[i] = sum;
    }
    if (!held.empty())
        for (int i = 0; i < ch.nspec; ++i)
            if (held[sz(i)]) d[i] = 0.0;
}

void jacobian_values(const Chemistry& ch, std::span<const double> c, std::span<const double> k,
                     std::span<const char> held, std::span<double> values)
{
    // Reactions sharing an element add into it, so the values must start from zero.
    std::fill(values.begin(), values.end(), 0.0);
    const int* rb = ch.react_begin.data();
    const int* rs = ch.react_species.data();
    const int* rp = ch.react_power.data();
    const int* nb = ch.net_begin.data();
    const double* nc = ch.net_coef.data();
    const std::int32_t* pb = ch.jac_pos_begin.data();
    const std::int32_t* pos = ch.jac_pos.data();
    const double* cc = c.data();
    double* v = values.data();
    for (int i = 0; i < ch.nreac; ++i) {
        const int e0 = rb[i], e1 = rb[i + 1], q0 = nb[i], nq = nb[i + 1] - q0;
        if (nq == 0) continue;
        const std::int32_t* p = pos + pb[i];
        for (int e = e0; e < e1; ++e) {
            // d r_i / d c_e: the other reactants' factors times p c^(p-1).
            double d = k[sz(i)] * rp[e] * ipow(cc[rs[e]], rp[e] - 1);
            // Multiplying the other factors, rather than dividing the rate by c_e, keeps the
            // derivative right at zero concentration. For 2 A -> B with k = 3 and c_A = 5, d is 3
            // * 2 * 5 = 30, which adds -60 to A's diagonal and 30 to B's row.
            for (int f = e0; f < e1; ++f)
                if (f != e) d *= ipow(cc[rs[f]], rp[f]);
            // p moves on by nq per reactant, the same nesting in which build_pattern stored the
            // positions; changing one loop order means changing the other.
            for (int q = 0; q < nq; ++q) v[p[q]] += nc[q0 + q] * d;
            p += nq;
        }
    }
    if (!held.empty())
        for (int j = 0; j < ch.nspec; ++j)
            for (std::int32_t x = ch.jac_col[sz(j)]; x < ch.jac_col[sz(j) + 1]; ++x)
                if (held[static_cast<std::size_t>(ch.jac_row[static_cast<std::size_t>(x)])]) v[x] = 0.0;
}

} // namespace tv::box
