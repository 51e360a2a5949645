#pragma once
// The mechanism reader: the KPP species and equation files of the detailed
// mechanism, read into the Mechanism, and the decomposition listing.
#include <string>
#include <string_view>
#include <vector>

#include "model/run_model.hpp"
#include "util/log.hpp"
#include "util/text_file.hpp"

namespace tv::batch {

// Texts are held without their trailing blanks.
struct Mechanism {
    int nreac = 0;
    int nspec = 0;
    Vec1<std::string> creacnm_f; // reaction text after its label, continuation lines joined
    Vec1<std::string> creacnm_s; // the equation alone, blanks around + = - { }
    Vec1<std::string> cspecnm_f; // species line, left-adjusted
    Vec1<std::string> cspecnm_s; // the species name: the text before the first "="
    std::string spec_first_line; // the species file's first line, where a sampled directory names its fixed species
};

// Replaces every tab of the file by one blank, through a temporary file in
// the same directory renamed over the original. A file without tabs, a
// missing file and a file that cannot be rewritten are left as they are.
void rewrite_tabs(const std::string& path);

void parse_spec(Log& log, TextFile& f, int width, int capacity, Mechanism& m);
void parse_chem(Log& log, TextFile& f, int width, int capacity, Mechanism& m);

// What the decomposition listing repeats for every species, built once: one
// block per reaction (the full-width equation line and, when it has an "=",
// its two trimmed sides), all blocks in one text.
struct ReactionBlocks {
    struct Sides {
        std::string_view reac, prod; // the two sides, views into the equation texts
        std::size_t prod_width = 0;
        bool has_eq = false;
    };
    std::string text;
    Vec1<Sides> sides;
    Vec1<std::size_t> block_end; // offset in text just after reaction k's block
};
void build_reaction_blocks(int nreac, int text_width, const Vec1<std::string>& creacnm, ReactionBlocks& rb);

// The decomposition listing: for every species its name line, then the
// blocks with the species' occurrence lines spliced in after the blocks of
// the reactions it takes part in.
void get_reacprod(Log& log, int nspec, int nreac, int name_width, int text_width, const Vec1<std::string>& cspecnm,
                  const Vec1<std::string>& creacnm);

// Rewrites the tabs of both files, reads the equation file, then the species
// file, and writes the decomposition listing.
void read_chem(Log& log, const std::string& dir, const std::string& eqn_name, const std::string& spc_name,
               Mechanism& m);

} // namespace tv::batch
