/*
 * Writes a skeletal mechanism by copying the input's chunks, in order, into one text per input
 * file and leaving out those of removed species and reactions. The two keep lists are checked
 * against the mechanism first, and an error there returns a result with messages but no files. The
 * RO2 sum is split into kept and removed radicals before the copying, because that split decides
 * whether its statement is copied or rebuilt. A dispatcher at the end picks this writer or the KPP
 * one by the form of the input.
 */
#include "skeletal/skeletal_fac.hpp"

#include <algorithm>
#include <filesystem>

#include "kpp/kpp_text.hpp"
#include "kpp/read_mechanism.hpp"

namespace tv::skeletal {

namespace fs = std::filesystem;
using kpp::KppChunk;
using kpp::KppMechanism;

namespace {

// Whether a text chunk is the RO2 sum statement (the reader gives it a
// chunk of its own): `RO2`, blanks, `=`.
bool is_ro2_statement(const std::string& t)
{
    // The chunk may start with line ends or blanks left from the text before it.
    std::size_t i = 0;
    while (i < t.size() && kpp::is_space(t[i])) ++i;
    if (t.size() < i + 3 || kpp::to_upper(std::string_view(t).substr(i, 3)) != "RO2") return false;
    i += 3;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    // Requiring the "=" right after the blanks keeps longer names out: `RO2 = A` matches, `RO2B =
    // A` stops at the B.
    return i < t.size() && t[i] == '=';
}

} // namespace

SkeletalResult write_skeletal_fac(const KppMechanism& m, const std::vector<char>& species_kept,
                                  const std::vector<char>& reactions_kept, const SkeletalHeader& h, bool uses_ro2)
{
    SkeletalResult res;
    const std::size_t nr = m.reactions.size();
    // Must come first: the loops below index both lists by the mechanism's species and reaction
    // numbers.
    if (!sets_fit(m, species_kept, reactions_kept, res)) return res;
    res.species_written = species_kept;
    for (std::size_t r = 0; r < nr; ++r) {
        if (!reactions_kept[r]) continue;
        const kpp::KppReaction& rx = m.reactions[r];
        std::vector<int> used;
        for (const auto& [s, p] : rx.reactants) used.push_back(s);
        for (const auto& [s, c] : rx.products) used.push_back(s);
        // The loop goes on after an error, so one call reports the missing species of all kept
        // reactions.
        for (int s : used)
            if (!species_kept[static_cast<std::size_t>(s)])
                res.warnings.push_back({Severity::error, rx.file, rx.line, rx.column,
                                        "the reaction is kept but its species " +
                                            m.species[static_cast<std::size_t>(s)].name + " is not"});
    }
    if (has_error(res.warnings)) return res;

    std::vector<std::string> ro2_kept;
    if (m.has_ro2) {
        for (const std::string& nm : m.ro2) {
            // A name that is no species of the mechanism counts as removed too.
            const int k = m.find_species(nm);
            (k >= 0 && species_kept[static_cast<std::size_t>(k)] ? ro2_kept : res.removed_ro2).push_back(nm);
        }
        if (ro2_kept.empty() && uses_ro2)
            res.warnings.push_back({Severity::warning, m.ro2_file, m.ro2_line, 0,
                                    "the kept rates read RO2, but no peroxy radical of the RO2 sum is kept: RO2 is "
                                    "written as the empty sum"});
    }

    const std::size_t nf = m.files.size();
    std::vector<std::string> out(nf);
    for (const KppChunk& ch : m.chunks) {
        std::string& o = out[static_cast<std::size_t>(ch.file)];
        const std::size_t idx = static_cast<std::size_t>(ch.index);
        if (ch.kind == KppChunk::Kind::species && !species_kept[idx]) continue;
        if (ch.kind == KppChunk::Kind::reaction && !reactions_kept[idx]) continue;
        // With no radical removed, the statement falls through and is copied as it stands.
        if (ch.kind == KppChunk::Kind::text && !res.removed_ro2.empty() && is_ro2_statement(ch.text) &&
            m.files[static_cast<std::size_t>(ch.file)] == m.ro2_file) {
            // The sum that counts (the last one) written anew, one line,
            // where the input has it.
            std::size_t lead = 0;
            while (lead < ch.text.size() && kpp::is_space(ch.text[lead])) ++lead;
            std::string sum = "RO2 =";
            for (std::size_t i = 0; i < ro2_kept.size(); ++i) sum += (i == 0 ? " " : " + ") + ro2_kept[i];
            // The leading blanks and line ends are kept so the statement stays at its place. Kept
            // radicals A and B give `RO2 = A + B ;`, and none gives `RO2 = ;`.
            o += ch.text.substr(0, lead) + sum + " ;";
            continue;
        }
        o += ch.text;
    }

    std::string head;
    for (std::string l : header_lines(h, m, species_kept, reactions_kept)) {
        // A semicolon inside the text would end the comment line before its closing " ;".
        std::replace(l.begin(), l.end(), ';', ',');
        head += "* " + l + " ;\n";
    }
    for (std::size_t i = 0; i < nf; ++i) {
        const std::string base = fs::path(m.files[i]).filename().string();
        std::string nm = nf == 1 ? "skeletal.fac" : "skeletal_" + base;
        // Inputs a/x.fac and b/x.fac give skeletal_x.fac and skeletal_2_x.fac: the file's place,
        // counted from 1, tells equal names apart.
        for (const SkeletalFile& f : res.files)
            if (f.name == nm) nm = "skeletal_" + std::to_string(i + 1) + "_" + base;
        // Only the first file carries the header.
        res.files.push_back({nm, i == 0 ? head + "\n" + out[i] : out[i]});
    }
    return res;
}

// Both writers take the same arguments and fill the same result, but species_written differs: the
// FACSIMILE writer returns species_kept unchanged, while the KPP writer can add species, such as
// fixed ones used by kept reactions.
SkeletalResult write_skeletal_any(const KppMechanism& m, const std::vector<char>& species_kept,
                                  const std::vector<char>& reactions_kept, const SkeletalHeader& h, bool uses_ro2)
{
    return kpp::is_fac_mechanism(m) ? write_skeletal_fac(m, species_kept, reactions_kept, h, uses_ro2)
                                    : write_skeletal(m, species_kept, reactions_kept, h, uses_ro2);
}

} // namespace tv::skeletal
