#pragma once
// The mechanism model of a KPP file: what the KPP reader
// builds once and every later stage reads. Not the batch run's Mechanism,
// whose fixed-width tables and word search stay as the batch run reads them.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tv::kpp {

struct KppSpecies {
    std::string name;
    bool fixed = false; // #DEFFIX: held at its concentration for the whole run
    std::string file;   // where it is declared
    int line = 0;
    bool from_comment = false; // named by the label form's `{ fixed species: ... }` line
};

enum class TagForm { none, angle, brace }; // no tag, `<tag>`, `{tag}` (the label form)

struct KppReaction {
    std::string tag; // as written between the delimiters; empty when none
    TagForm tag_form = TagForm::none;
    // Reactants: (species index, power); a species named twice counts twice,
    // so `NO + NO` is one entry of power 2. hv and PROD are dropped.
    std::vector<std::pair<int, int>> reactants;
    // Products: (species index, coefficient), summed over repeats.
    std::vector<std::pair<int, double>> products;
    std::string rate; // the text between `:` and `;`, trimmed, comments blanked
    std::string file; // where the entry starts
    int line = 0;
    int column = 0;
    int rate_line = 0; // where the rate text starts (for messages about it)
    int rate_column = 0;
    // Where the rate text starts in the chunk's text (KPP reader), so that a
    // writer can edit inside it: rate[i] stands at chunk text[rate_begin + i].
    std::size_t rate_begin = 0;
    int chunk = -1; // its chunk in KppMechanism::chunks
    // The product side is written empty (`O + O3 = : k ;`), which KPP 3.5
    // refuses; [products_begin, products_end) in the chunk's text is what
    // stands between `=` and `:`, for the writer to put KPP's PROD there.
    bool empty_products = false;
    bool reactants_written = false; // its left side names a species (declared or not), not only hv
    std::size_t products_begin = 0, products_end = 0;
};

// A value that #INITVALUES assigns: KPP starts the species at value * CFACTOR.
struct KppInitValue {
    std::string name; // as written
    double value = 0;
    std::string file;
    int line = 0;
    int column = 0;
};

struct KppInline {
    std::string language_kind; // e.g. "F90_RCONST"
    std::string text;          // verbatim, between the #INLINE line and #ENDINLINE
    std::string file;
    int line = 0;      // of the #INLINE line
    int text_line = 0; // of the first line of text
    int chunk = -1;
};

// The source, cut into pieces that concatenated per file give back that file
// byte for byte, so that a writer can emit a skeletal file in the input's own
// form: text (comments, commands, blanks) verbatim, and each declaration,
// equation and inline block as its own piece.
struct KppChunk {
    // skipped: text the reader passed over with a warning (a declaration
    // with an empty name), which a writer leaves out.
    enum class Kind { text, species, reaction, inline_block, skipped };
    Kind kind = Kind::text;
    int file = 0;   // index into KppMechanism::files
    int index = -1; // species, reaction or inline index for those kinds
    std::string text;
};

struct KppMechanism {
    std::vector<std::string> files;     // every file read, in the order first opened
    std::vector<KppSpecies> species;    // declaration order
    std::vector<KppReaction> reactions; // file order
    // The RO2 list of the mechanism's own `RO2 = C(ind_X) + ...` assignment.
    bool has_ro2 = false;
    std::vector<std::string> ro2;
    std::string ro2_file;
    int ro2_line = 0;
    std::vector<KppInline> inlines;
    std::vector<KppChunk> chunks;
    // #INITVALUES: CFACTOR, ALL_SPEC (every species not named) and the
    // species' own values, the last assignment of a name standing.
    bool has_cfactor = false;
    double cfactor = 1.0; // KPP's default when none is set
    bool has_all_spec = false;
    double all_spec = 0.0;
    std::vector<KppInitValue> initial_values;

    // Index of the species of that name, or -1.
    int find_species(const std::string& name) const;
};

} // namespace tv::kpp
