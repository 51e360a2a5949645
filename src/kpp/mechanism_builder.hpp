#pragma once
// What the KPP and the FACSIMILE reader both do to the mechanism as they
// read: the files and the chunks that give each back, the species and the
// checks of their names, the reactions and their terms, the RO2 sum and the
// #INITVALUES, and once every file is read the terms resolved to species.
// The readers differ in their syntax and in what a name that no declaration
// gives becomes; what they share says its messages here, the same from both.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kpp/kpp_reader.hpp"
#include "kpp/source_lines.hpp"

namespace tv::kpp {

// A species term of an equation as a reader first finds it, by name.
struct PendingTerm {
    std::string name;
    double coef;
    int line, column;
};

struct PendingReaction {
    std::vector<PendingTerm> lhs, rhs;
};

// The names of the mechanism's RO2 sum, each where it stands.
struct PendingRo2 {
    std::vector<std::string> names;
    std::vector<std::pair<int, int>> pos; // line, column of each name
    std::string file;
};

// A term of an equation's side as a reader splits it: the whole term, the
// text and value of its coefficient (1 when it has none) and the name after.
struct TermText {
    std::string_view text;
    std::string_view coefficient;
    double value = 1;
    std::string_view name;
};

// The chunks of one file, cut as a reader goes through it: a text chunk runs
// up to each entry, and what stands after the last one ends the file.
class FileChunks {
public:
    // layout: the file's text, or a copy with its comments blanked, on
    // which an entry is judged to have its lines to itself.
    FileChunks(KppMechanism& m, int file, const SourceLines& lines, const std::string& layout)
        : m_(m), file_(file), lines_(lines), layout_(layout)
    {
    }
    // A text chunk of what stands between the last chunk and upto.
    void text_upto(std::size_t upto);
    // A chunk of [b, e) exactly; its index in the mechanism's chunks.
    int entry(KppChunk::Kind kind, int index, std::size_t b, std::size_t e);
    // The same, widened to whole lines when the entry has them to itself.
    int entry_on_own_lines(KppChunk::Kind kind, int index, std::size_t b, std::size_t e);
    std::size_t cut() const { return cut_; }               // where the last chunk ends
    std::size_t last_begin() const { return last_begin_; } // where the last entry's chunk starts

private:
    KppMechanism& m_;
    int file_;
    const SourceLines& lines_;
    const std::string& layout_;
    std::size_t cut_ = 0;
    std::size_t last_begin_ = 0;
};

class MechanismBuilder {
public:
    KppReadResult result;

    KppMechanism& mechanism() { return result.mechanism; }
    void diag(Severity s, const std::string& file, int line, int column, std::string message);

    // The file's index in the mechanism's files.
    int add_file(const std::string& name);

    // Index of the species of that name, or -1.
    int find(const std::string& name) const;
    // Adds a species no other is named as; its index.
    int add_species(KppSpecies sp);
    // A declaration: its index, or -1 after an error for a name that is not
    // a species name or a warning for one declared before (the first stands),
    // either at sp's line and that column.
    int declare_species(KppSpecies sp, int column);

    // Whether the term can stand, after an error (at file:line:column) for a
    // name that is not a species name, a reactant's coefficient that is not
    // a positive integer or a product's that is not a number.
    bool check_term(const TermText& t, bool lhs, const std::string& file, int line, int column);
    // A reaction and its terms, to be resolved by resolve_terms.
    void add_reaction(KppReaction rx, PendingReaction terms);

    // The mechanism's RO2 sum: a second replaces the first, with a warning
    // at line and column naming the statement ("sum", "assignment").
    void set_ro2(PendingRo2 sum, int line, int column, std::string_view statement);

    // An #INITVALUES entry: CFACTOR, ALL_SPEC or a species' value, the last
    // assignment of a name standing.
    void set_initial_value(KppInitValue v);

    // Gives each reaction its terms: a reactant named twice counts twice (its
    // power), a product's coefficients are summed. A name no species has is
    // undeclared's to settle: the species index it gives, or -1 for a term
    // left out (after saying why).
    using Undeclared = std::function<int(const KppReaction&, const PendingTerm&)>;
    void resolve_terms(const Undeclared& undeclared);
    // An error for each name of the RO2 sum that the mechanism does not declare.
    void check_ro2_declared();
    // A warning for each #INITVALUES species that the mechanism does not declare.
    void check_initial_values_declared();

private:
    std::unordered_map<std::string, int> index_; // species name -> index
    std::vector<PendingReaction> pending_;       // the terms of reactions[i]
    PendingRo2 ro2_pending_;
};

} // namespace tv::kpp
