/*
 * Builds a KppMechanism in two stages, because an equation may name a species before it is
 * declared. While input is read, species get their index at once, but reaction terms and the RO2
 * sum are kept by name. Once the last species is in, resolve_terms turns the terms into species
 * indices, and the two declared-checks look up the RO2 and initial-value names. Separately,
 * FileChunks slices a file's source, front to back, into recognised entries and the plain text
 * between them.
 */
#include "kpp/mechanism_builder.hpp"

#include <algorithm>
#include <cmath>

#include "kpp/kpp_text.hpp"

namespace tv::kpp {

int KppMechanism::find_species(const std::string& name) const
{
    for (std::size_t i = 0; i < species.size(); ++i)
        if (species[i].name == name) return static_cast<int>(i);
    return -1;
}

// cut_ marks how far the source has been emitted. It never moves back here, and an empty gap adds
// no chunk.
void FileChunks::text_upto(std::size_t upto)
{
    if (upto > cut_) m_.chunks.push_back({KppChunk::Kind::text, file_, -1, lines_.text.substr(cut_, upto - cut_)});
    cut_ = std::max(cut_, upto);
}

// Entries must come in source order: a b below cut_ would store the overlap twice. The result is
// the position in m_.chunks, not the index passed in.
int FileChunks::entry(KppChunk::Kind kind, int index, std::size_t b, std::size_t e)
{
    text_upto(b);
    last_begin_ = b;
    m_.chunks.push_back({kind, file_, index, lines_.text.substr(b, e - b)});
    cut_ = e;
    return static_cast<int>(m_.chunks.size() - 1);
}

// Widens an entry to whole lines when only blanks surround it: in "  A;\n" the range [2, 4)
// becomes [0, 5). Offsets are found in layout_ and applied to lines_.text, so the two must
// correspond byte for byte.
int FileChunks::entry_on_own_lines(KppChunk::Kind kind, int index, std::size_t b, std::size_t e)
{
    const std::size_t n = lines_.text.size();
    const std::size_t ls = lines_.line_start(b);
    // The cut_ test keeps a second entry on a line from reaching back over the first.
    if (ls >= cut_ && trim_whitespace(std::string_view(layout_).substr(ls, b - ls)).empty()) b = ls;
    const std::size_t le = lines_.line_end(e);
    if (trim_whitespace(std::string_view(layout_).substr(e, le - e)).empty()) e = le < n ? le + 1 : n;
    return entry(kind, index, b, e);
}

void MechanismBuilder::diag(Severity s, const std::string& file, int line, int column, std::string message)
{
    result.diagnostics.push_back(Diagnostic{s, file, line, column, std::move(message)});
}

int MechanismBuilder::add_file(const std::string& name)
{
    result.mechanism.files.push_back(name);
    return static_cast<int>(result.mechanism.files.size() - 1);
}

int MechanismBuilder::find(const std::string& name) const
{
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
}

// emplace keeps an existing entry, so a repeated name would be appended yet still resolve to the
// first index; declare_species rules that out beforehand.
int MechanismBuilder::add_species(KppSpecies sp)
{
    const int k = static_cast<int>(result.mechanism.species.size());
    index_.emplace(sp.name, k);
    result.mechanism.species.push_back(std::move(sp));
    return k;
}

// Returns -1 for a bad name and for a repeat alike, though only the first is an error.
int MechanismBuilder::declare_species(KppSpecies sp, int column)
{
    if (!valid_name(sp.name)) {
        diag(Severity::error, sp.file, sp.line, column, "`" + sp.name + "` is not a species name");
        return -1;
    }
    if (const int k = find(sp.name); k >= 0) {
        const KppSpecies& first = result.mechanism.species[static_cast<std::size_t>(k)];
        diag(Severity::warning, sp.file, sp.line, column,
             "species " + sp.name + " declared again (first at " + first.file + ":" + std::to_string(first.line) +
                 "); the first declaration stands");
        return -1;
    }
    return add_species(std::move(sp));
}

bool MechanismBuilder::check_term(const TermText& t, bool lhs, const std::string& file, int line, int column)
{
    if (!valid_name(t.name)) {
        diag(Severity::error, file, line, column, "`" + std::string(t.text) + "` is not a species term");
        return false;
    }
    // Written as !(>= 1) so that NaN fails too. The upper bound also rejects infinity and keeps
    // the later cast to int in range: 2 passes, 0.5 and 1.5 do not.
    if (lhs && (!(t.value >= 1) || t.value != std::floor(t.value) || t.value > 1e6)) {
        diag(Severity::error, file, line, column,
             "reactant coefficient `" + std::string(t.coefficient) + "` is not a positive integer");
        return false;
    }
    // Products may be fractional, zero or negative; only NaN and infinity are refused.
    if (!std::isfinite(t.value)) {
        diag(Severity::error, file, line, column,
             "product coefficient `" + std::string(t.coefficient) + "` is not a number");
        return false;
    }
    return true;
}

// Both lists grow together, so pending_[i] holds the terms of reactions[i].
void MechanismBuilder::add_reaction(KppReaction rx, PendingReaction terms)
{
    result.mechanism.reactions.push_back(std::move(rx));
    pending_.push_back(std::move(terms));
}

void MechanismBuilder::set_ro2(PendingRo2 sum, int line, int column, std::string_view statement)
{
    KppMechanism& m = result.mechanism;
    if (m.has_ro2)
        diag(Severity::warning, sum.file, line, column,
             "a second RO2 " + std::string(statement) + " replaces the one of " + m.ro2_file + ":" +
                 std::to_string(m.ro2_line));
    m.has_ro2 = true;
    m.ro2 = sum.names;
    m.ro2_file = sum.file;
    m.ro2_line = line;
    // Moved last, since the names and file are copied from sum above.
    ro2_pending_ = std::move(sum);
}

void MechanismBuilder::set_initial_value(KppInitValue v)
{
    KppMechanism& m = result.mechanism;
    if (iequal(v.name, "CFACTOR")) {
        m.has_cfactor = true;
        m.cfactor = v.value;
    } else if (iequal(v.name, "ALL_SPEC")) {
        m.has_all_spec = true;
        m.all_spec = v.value;
    } else {
        // The last value for a name wins and takes its place at the end of the list; names match
        // here by exact case.
        std::erase_if(m.initial_values, [&](const KppInitValue& x) { return x.name == v.name; });
        m.initial_values.push_back(std::move(v));
    }
}

// Call once: a second run would add every coefficient again. A negative result from undeclared
// drops the term. The callback must not add reactions, as rx refers into that vector.
void MechanismBuilder::resolve_terms(const Undeclared& undeclared)
{
    std::vector<KppReaction>& reactions = result.mechanism.reactions;
    auto species_of = [&](const KppReaction& rx, const PendingTerm& term) {
        const int k = find(term.name);
        return k >= 0 ? k : undeclared(rx, term);
    };
    for (std::size_t i = 0; i < reactions.size() && i < pending_.size(); ++i) {
        KppReaction& rx = reactions[i];
        for (const PendingTerm& term : pending_[i].lhs) {
            const int k = species_of(rx, term);
            if (k < 0) continue;
            // Repeated species merge into one entry, so A + A gives A with coefficient 2.
            auto it = std::find_if(rx.reactants.begin(), rx.reactants.end(), [&](auto& x) { return x.first == k; });
            if (it == rx.reactants.end())
                rx.reactants.push_back({k, static_cast<int>(term.coef)});
            else
                it->second += static_cast<int>(term.coef);
        }
        for (const PendingTerm& term : pending_[i].rhs) {
            const int k = species_of(rx, term);
            if (k < 0) continue;
            auto it = std::find_if(rx.products.begin(), rx.products.end(), [&](auto& x) { return x.first == k; });
            if (it == rx.products.end())
                rx.products.push_back({k, term.coef});
            else
                it->second += term.coef;
        }
    }
}

// Covers only the sum that stands, at the position kept for each name.
void MechanismBuilder::check_ro2_declared()
{
    const PendingRo2& ro2 = ro2_pending_;
    for (std::size_t i = 0; i < ro2.names.size() && i < ro2.pos.size(); ++i)
        if (find(ro2.names[i]) < 0)
            diag(Severity::error, ro2.file, ro2.pos[i].first, ro2.pos[i].second,
                 "the RO2 sum names " + ro2.names[i] + ", which the mechanism does not declare");
}

// CFACTOR and ALL_SPEC never reach this list, so they are not reported. An undeclared name stays
// in it.
void MechanismBuilder::check_initial_values_declared()
{
    for (const KppInitValue& v : result.mechanism.initial_values)
        if (find(v.name) < 0)
            diag(Severity::warning, v.file, v.line, v.column,
                 "#INITVALUES sets " + v.name + ", which the mechanism does not declare; the value is not used");
}

} // namespace tv::kpp
