/*
 * Builds the contents of the batch run's input files as strings; the caller writes them to disk.
 * batch_species comes first: it numbers the variable species without gaps, and the species list,
 * target indices, order file and binary tables all take their numbering from its result, so that
 * result must come from the same mechanism. The text builders work from the mechanism, the project
 * or the packing, while the binary ones spread the chemistry's sparse tables into dense arrays and
 * frame them with fortran_record. Bad targets are reported through the diagnostics, an oversized
 * record by an exception.
 */
#include "storage/batch_dir.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include "model/run_model.hpp"
#include "batch/read_rates.hpp"
#include "util/number_format.hpp"

namespace tv::workflow {

namespace {

// Appends the four bytes as they lie in memory, so 16 becomes 10 00 00 00 in hex.
void put_i32(std::string& s, std::int32_t v)
{
    char b[4];
    std::memcpy(b, &v, 4); // the files are little-endian, as every machine this runs on
    s.append(b, 4);
}

void put_f64(std::string& s, double v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    s.append(b, 8);
}

bool all_digits(const std::string& t)
{
    // Without this test an empty tag would pass the loop and count as a number.
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// The rate text on one line: the batch run reads an equation up to its ':'
// and copies the rest of the line.
std::string one_line(const std::string& rate)
{
    std::string out;
    bool blank = false;
    for (char c : rate) {
        const bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (ws) {
            // A blank is only remembered here and written before the next visible character, so
            // leading and trailing blanks vanish and a run of them becomes one: "  k1 *\n  2 "
            // gives "k1 * 2".
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// The match is exact, case included. The pointer points into ts and lasts only as long as that
// vector is unchanged.
const project::Target* find_target(const std::vector<project::Target>& ts, const std::string& name)
{
    for (const auto& t : ts)
        if (t.name == name) return &t;
    return nullptr;
}

} // namespace

// The two maps are inverses of each other: for A, F (fixed), B, batch_index is {0, -1, 1} and
// mech_index is {0, 2}.
BatchSpecies batch_species(const kpp::KppMechanism& m)
{
    BatchSpecies b;
    b.batch_index.assign(m.species.size(), -1);
    for (std::size_t i = 0; i < m.species.size(); ++i) {
        if (m.species[i].fixed) continue;
        // The size before the push is the new species' number, so this line must stay ahead of the
        // push_back.
        b.batch_index[i] = static_cast<int>(b.mech_index.size());
        b.mech_index.push_back(static_cast<int>(i));
    }
    return b;
}

std::string species_file_text(const kpp::KppMechanism& m, const BatchSpecies& b)
{
    std::string s = "{ fixed species:";
    for (const auto& sp : m.species)
        if (sp.fixed) s += " " + sp.name;
    s += " }\n";
    for (int i : b.mech_index) s += m.species[static_cast<std::size_t>(i)].name + " = IGNORE ;\n";
    return s;
}

// i counts from 0: without a tag, reaction 4 becomes {5.}. Tag 12 gives {12.} and tag R12 gives
// {R12}.
std::string batch_label(const kpp::KppReaction& r, std::size_t i)
{
    if (r.tag.empty()) return "{" + std::to_string(i + 1) + ".}";
    if (all_digits(r.tag)) return "{" + r.tag + ".}";
    return "{" + r.tag + "}";
}

std::string equations_file_text(const kpp::KppMechanism& m)
{
    std::string s = "#EQUATIONS\n";
    auto name = [&](int i) -> const std::string& { return m.species[static_cast<std::size_t>(i)].name; };
    for (std::size_t i = 0; i < m.reactions.size(); ++i) {
        const kpp::KppReaction& r = m.reactions[i];
        std::string lhs, rhs;
        // A reactant of power p is written p times, as the MCM writes NO + NO.
        for (const auto& [sp, power] : r.reactants)
            for (int k = 0; k < power; ++k) lhs += (lhs.empty() ? "" : " + ") + name(sp);
        for (const auto& [sp, coef] : r.products) {
            if (!rhs.empty()) rhs += " + ";
            // A coefficient of exactly 1 is left out; 0.5 is written as "0.5 NO".
            if (coef != 1.0) rhs += shortest(coef) + " ";
            rhs += name(sp);
        }
        // The separators depend on which side is empty, so that blanks never double: "{3.} = NO :
        // k ;" without reactants, "{3.} NO = : k ;" without products.
        s += batch_label(r, i) + " " + lhs + (lhs.empty() ? "= " : " = ") + rhs + (rhs.empty() ? ": " : " : ") +
             one_line(r.rate) + " ;\n";
    }
    return s;
}

// A bad name is reported and left out while the others are still checked, so the text is usable
// only if no error was added to diags. A kept species that is also a target keeps the target's own
// tolerance.
std::string target_file_text(const kpp::KppMechanism& m, const BatchSpecies& b, const project::Project& p, int nsets,
                             Diagnostics& diags, int ncase)
{
    const project::ReductionSpec& red = p.reduction;
    if (red.targets.empty()) {
        diags.push_back({Severity::error, p.path, 0, 0,
                         "reduction.targets: sample writes input/target.txt from the targets; name at least one"});
        return {};
    }
    struct Row {
        int index;
        double tol;
    };
    std::vector<Row> rows;
    std::string names;
    auto add = [&](const std::string& name, double tol, int line, int column, const std::string& key) {
        // A negative s means the name is unknown and must be caught before it indexes batch_index;
        // a -1 found there means a fixed species.
        const int s = m.find_species(name);
        const int j = s < 0 ? -1 : b.batch_index[static_cast<std::size_t>(s)];
        if (j < 0) {
            diags.push_back({Severity::error, p.path, line, column,
                             key + ": " + name +
                                 (s < 0 ? " is not a species of the mechanism"
                                        : " is a fixed species, which the batch run does not reduce")});
            return;
        }
        // The file counts species from 1, batch_index from 0.
        rows.push_back({j + 1, tol});
        names += " " + name;
    };
    for (const auto& t : red.targets)
        add(t.name, t.tolerance, t.line, t.column, t.key_path.empty() ? "reduction.targets" : t.key_path);
    // A kept species is a target of its own with tolerance 1.0: only it enters that set.
    for (const auto& k : red.keep)
        if (!find_target(red.targets, k.name))
            add(k.name, 1.0, k.line, k.column, k.key_path.empty() ? "reduction.keep" : k.key_path);

    // The enumerator's value is written as it is, so the enumeration must keep to the numbers in
    // the title line below.
    const int method = static_cast<int>(red.method);
    std::string s = "TARGETS: NTRG NCASE NSETS METHOD (1 DRG, 2 DRGEP, 3 JAC-DRGEP)\n";
    s += std::to_string(rows.size()) + " " +
         std::to_string(ncase > 0 ? static_cast<std::size_t>(ncase) : p.cases.size()) + " " + std::to_string(nsets) +
         " " + std::to_string(method) + "\n";
    s += "SPECIES INDEX (SPEC_KPP ORDER) AND TOLERANCE, FOR:" + names + "\n";
    for (const Row& r : rows) s += std::to_string(r.index) + " " + shortest(r.tol) + "\n";
    return s;
}

// Both divisions round up. If max_case were 10, 25 cases would give (25 + 9) / 10 = 3 cases a
// folder and (25 + 2) / 3 = 9 folders, the last holding one case. Up to max_case cases, the result
// is one case a folder.
DatasetPacking dataset_packing(int cases, int samples)
{
    DatasetPacking k;
    k.cases = cases;
    k.samples = samples;
    k.per_folder = cases <= max_case ? 1 : (cases + max_case - 1) / max_case;
    k.folders = (cases + k.per_folder - 1) / k.per_folder;
    k.sets = k.per_folder * samples;
    return k;
}

std::string datasets_csv(const DatasetPacking& k, const project::Project& p)
{
    std::string s = "folder,dataset,case,sample,time_s,repeats\n";
    for (int f = 1; f <= k.folders; ++f) {
        // Cuts nine characters at position 12, so it depends on the exact shape of the path
        // case_dir returns.
        const std::string folder = batch::case_dir(f).substr(12, 9); // output_NN
        const int first = (f - 1) * k.per_folder, end = k.end_of(f);
        for (int c = first; c < end; ++c) {
            // k must have been made for this project: neither the case index nor the sample index
            // below is checked against its lists.
            const project::CaseSpec& cs = p.cases[static_cast<std::size_t>(c)];
            for (int d = 0; d < k.samples; ++d)
                s += folder + "," + std::to_string(k.set_of(c, d)) + "," + cs.name + "," + std::to_string(d + 1) + "," +
                     shortest(cs.samples[static_cast<std::size_t>(d)]) + ",\n";
        }
        // Slots left over in a short last folder name dataset 1 as their source. With 3 cases a
        // folder, 4 samples and one case present, these are datasets 5 to 12.
        for (int d = (end - first) * k.samples + 1; d <= k.sets; ++d) s += folder + "," + std::to_string(d) + ",,,,1\n";
    }
    return s;
}

// A name's position is its index: batch species j (0-based) stands on line j + 3.
std::string spec_kpp_text(const kpp::KppMechanism& m, const BatchSpecies& b)
{
    std::string s = "SPECIES IN BOX-MODEL (KPP) ORDER\n" + std::to_string(b.mech_index.size()) + "\n";
    for (int i : b.mech_index) s += m.species[static_cast<std::size_t>(i)].name + "\n";
    return s;
}

std::string fortran_record(const std::string& payload)
{
    // The length must fit the signed 4-byte marker, so it is checked before the casts below.
    if (payload.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("a record of more than 2 GB cannot be framed");
    std::string s;
    s.reserve(payload.size() + 8);
    put_i32(s, static_cast<std::int32_t>(payload.size()));
    s += payload;
    put_i32(s, static_cast<std::int32_t>(payload.size()));
    return s;
}

std::string deltanu_record(const box::Chemistry& ch, const BatchSpecies& b)
{
    const std::size_t ns = b.mech_index.size(), nr = static_cast<std::size_t>(ch.nreac);
    // Starts at zero because the chemistry lists only the species a reaction changes. Entry (j, k)
    // lies at j + ns * k: with 3 species, species 1 of reaction 2 is at 7.
    std::vector<double> dn(ns * nr, 0.0);
    for (std::size_t k = 0; k < nr; ++k)
        for (int e = ch.net_begin[k]; e < ch.net_begin[k + 1]; ++e) {
            const int j = b.batch_index[static_cast<std::size_t>(ch.net_species[static_cast<std::size_t>(e)])];
            if (j >= 0) dn[static_cast<std::size_t>(j) + ns * k] = ch.net_coef[static_cast<std::size_t>(e)];
        }
    std::string payload;
    payload.reserve(8 * dn.size());
    for (double v : dn) put_f64(payload, v);
    return fortran_record(payload);
}

// Reaction rates are divided by the number density of one ppb: at m = 2.5e19, 5e10 molecule cm-3
// s-1 becomes 2 ppb s-1. The Jacobian, in s-1, needs no such factor.
std::string rates_record(const box::Chemistry& ch, const BatchSpecies& b, const box::State& st)
{
    const std::size_t ns = b.mech_index.size(), nr = static_cast<std::size_t>(ch.nreac);
    const std::size_t nall = static_cast<std::size_t>(ch.nspec);
    // Rates in ppb s-1 at this state's number density.
    const double per_ppb = 1.0 / (1e-9 * st.env.m);
    std::vector<double> r(nr), rate(nr);
    box::reaction_rates(ch, st.c, st.k, r);
    for (std::size_t k = 0; k < nr; ++k) rate[k] = r[k] * per_ppb;

    // Here the reaction runs fastest, the reverse of deltanu_record: with 4 reactions, reaction 2
    // of species 1 is at 2 + 4 * 1 = 6.
    std::vector<double> wki(nr * ns, 0.0);
    for (std::size_t k = 0; k < nr; ++k)
        for (int e = ch.net_begin[k]; e < ch.net_begin[k + 1]; ++e) {
            const int j = b.batch_index[static_cast<std::size_t>(ch.net_species[static_cast<std::size_t>(e)])];
            if (j >= 0) wki[k + nr * static_cast<std::size_t>(j)] = ch.net_coef[static_cast<std::size_t>(e)] * rate[k];
        }

    // The whole chemical Jacobian: no row zeroed for held species, whose
    // coupling the graph needs.
    std::vector<double> values(ch.jac_row.size());
    box::jacobian_values(ch, st.c, st.k, {}, values);
    std::vector<double> jac(ns * ns, 0.0);
    // The values are stored by column, jac_col giving each column's range and jac_row the rows.
    // Both indices are mechanism species, so each is translated, and an entry with a fixed species
    // on either side is dropped.
    for (std::size_t col = 0; col < nall; ++col) {
        const int jb = b.batch_index[col];
        if (jb < 0) continue;
        for (auto e = static_cast<std::size_t>(ch.jac_col[col]); e < static_cast<std::size_t>(ch.jac_col[col + 1]);
             ++e) {
            const int ib = b.batch_index[static_cast<std::size_t>(ch.jac_row[e])];
            if (ib >= 0) jac[static_cast<std::size_t>(ib) + ns * static_cast<std::size_t>(jb)] = values[e];
        }
    }

    std::string payload;
    // The 24 bytes are the two 4-byte counts and the two 8-byte numbers. The order of the writes
    // below is the record's layout.
    payload.reserve(24 + 8 * (wki.size() + rate.size() + jac.size()));
    put_i32(payload, static_cast<std::int32_t>(ns));
    put_i32(payload, static_cast<std::int32_t>(nr));
    put_f64(payload, st.time);
    put_f64(payload, st.env.temperature);
    for (double v : wki) put_f64(payload, v);
    for (double v : rate) put_f64(payload, v);
    for (double v : jac) put_f64(payload, v);
    return fortran_record(payload);
}

} // namespace tv::workflow
