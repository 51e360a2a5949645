#pragma once
// The mechanism reader: the KPP species and equation files of the detailed
// mechanism, read into the Mechanism, and the decomposition listing.
#include <string>
#include <vector>

namespace tv {

struct Log;
struct TextFile;

inline constexpr int max_reac = 500;
inline constexpr int max_spec = 500;
inline constexpr int reac_width = 800;
inline constexpr int spec_width = 500;

// Texts are held without their trailing blanks; entry i of each table is
// element i - 1 of its vector.
struct Mechanism {
    int nreac = 0;
    int nspec = 0;
    std::vector<std::string> creacnm_f; // reaction text after its label, continuation lines joined
    std::vector<std::string> creacnm_s; // the equation alone, blanks around + = - { }
    std::vector<std::string> cspecnm_f; // species line, left-adjusted
    std::vector<std::string> cspecnm_s; // the species name: the text before the first "="
};

// Replaces every tab of the file by one blank, through a temporary file in
// the same directory renamed over the original. A file without tabs, a
// missing file and a file that cannot be rewritten are left as they are.
void rewrite_tabs(const std::string& path);

void parse_spec(Log& log, TextFile& f, int width, int capacity, Mechanism& m);
void parse_chem(Log& log, TextFile& f, int width, int capacity, Mechanism& m);
void get_reacprod(Log& log, int nspec, int nreac, int name_width, int text_width,
                  const std::vector<std::string>& cspecnm, const std::vector<std::string>& creacnm);

// Rewrites the tabs of both files, reads the equation file, then the species
// file, and writes the decomposition listing.
void read_chem(Log& log, const std::string& dir, const std::string& eqn_name, const std::string& spc_name,
               Mechanism& m);

} // namespace tv
