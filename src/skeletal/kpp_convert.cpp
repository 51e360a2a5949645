/*
 * Writes a mechanism held in memory as the text of one KPP file: a comment header, the inline
 * code, the species declarations and the equations, in that order. kpp_file_of builds the whole
 * string and returns it, leaving the writing to the caller. Species and reactions keep their order
 * within each section, and reaction tags are made unique before the equations are written.
 */
#include "skeletal/kpp_convert.hpp"

#include <charconv>
#include <set>

#include "kpp/kpp_reader.hpp"
#include "kpp/kpp_text.hpp"
#include "kpp/read_mechanism.hpp"
#include "util/number_format.hpp"

namespace tv::skeletal {

namespace {

// Text on one line: newlines and tabs as blanks.
std::string one_line(std::string s)
{
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

// The RO2 sum as the KPP reader takes it, a few names to a line.
std::string ro2_statement(const std::vector<std::string>& names)
{
    if (names.empty()) return "  RO2 = 0.0_dp\n";
    std::string out = "  RO2 = ";
    std::size_t width = out.size();
    // Breaks before a term that would pass column 100, the 3 being " + ". A 12-character term fits
    // after width 85 (100) but wraps after 86 (101). The new line starts with six blanks and "+ ",
    // hence width 8.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string term = "C(ind_" + names[i] + ")";
        if (i > 0) {
            if (width + term.size() + 3 > 100) {
                out += " &\n      + ";
                width = 8;
            } else {
                out += " + ";
                width += 3;
            }
        }
        out += term;
        width += term.size();
    }
    return out + "\n";
}

} // namespace

std::string kpp_file_of(const kpp::KppMechanism& m, const std::string& made_by)
{
    std::string out = "// " + one_line(made_by) + "\n// " + std::to_string(m.species.size()) + " species, " +
                      std::to_string(m.reactions.size()) + " reactions\n\n";

    // Here the inline blocks are merged into one, with the RO2 sum first so that it is set before
    // the statements that follow. Otherwise each block is copied under its own kind.
    if (kpp::is_fac_mechanism(m)) {
        out += "#INLINE F90_RCONST\n";
        if (m.has_ro2) out += ro2_statement(m.ro2);
        for (const kpp::KppInline& in : m.inlines)
            for (const kpp::FortranStatement& s : kpp::fortran_statements(in.text)) out += "  " + s.text + "\n";
        out += "#ENDINLINE\n\n";
    } else {
        for (const kpp::KppInline& in : m.inlines) {
            std::string text = in.text;
            // Without the newline, #ENDINLINE would be joined to the last line of code.
            if (!text.empty() && text.back() != '\n') text += '\n';
            out += "#INLINE " + in.language_kind + "\n" + text + "#ENDINLINE\n\n";
        }
    }

    // Variable species first, then fixed ones; a group without species gets no heading.
    for (const bool fixed : {false, true}) {
        std::string decl;
        for (const kpp::KppSpecies& s : m.species)
            if (s.fixed == fixed) decl += s.name + " = IGNORE ;\n";
        if (!decl.empty()) out += std::string(fixed ? "#DEFFIX\n" : "#DEFVAR\n") + decl + "\n";
    }

    // Tags: the input's own, else the reaction's number; each given once.
    std::vector<std::string> tags(m.reactions.size());
    // Holds the input's tags from the start, so an invented one cannot take a tag that comes
    // later. With two reactions tagged R5 the second becomes R5_2, or R5_3 if R5_2 is itself in
    // the input.
    std::set<std::string> used;
    for (const kpp::KppReaction& rx : m.reactions)
        if (!rx.tag.empty()) used.insert(rx.tag);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < m.reactions.size(); ++i) {
        std::string t = m.reactions[i].tag.empty() ? std::to_string(i + 1) : m.reactions[i].tag;
        if (!seen.insert(t).second || (m.reactions[i].tag.empty() && used.count(t))) {
            for (int k = 2;; ++k)
                if (const std::string c = t + "_" + std::to_string(k); !used.count(c) && !seen.count(c)) {
                    t = c;
                    break;
                }
            seen.insert(t);
        }
        used.insert(t);
        tags[i] = t;
    }

    out += "#EQUATIONS\n";
    for (std::size_t i = 0; i < m.reactions.size(); ++i) {
        const kpp::KppReaction& rx = m.reactions[i];
        std::string lhs, rhs;
        // A power is written by repeating the name: NO with power 2 gives "NO + NO".
        for (const auto& [s, power] : rx.reactants)
            for (int k = 0; k < power; ++k)
                lhs += (lhs.empty() ? "" : " + ") + m.species[static_cast<std::size_t>(s)].name;
        // The sign goes into the separator and the magnitude follows, so A with 1 and B with -0.5
        // give "A - 0.5 B". A coefficient of 1 is left out.
        for (const auto& [s, c] : rx.products) {
            const std::string& nm = m.species[static_cast<std::size_t>(s)].name;
            if (rhs.empty())
                rhs = c < 0 ? "- " : "";
            else
                rhs += c < 0 ? " - " : " + ";
            const double a = c < 0 ? -c : c;
            rhs += a == 1 ? nm : shortest(a) + " " + nm;
        }
        // Keeps the right-hand side from being empty when a reaction has no products.
        if (rhs.empty()) rhs = "PROD";
        out += "<" + tags[i] + "> " + lhs + " = " + rhs + " : " + one_line(rx.rate) + " ;\n";
    }
    return out;
}

} // namespace tv::skeletal
