/*
 * Builds the two species-by-reaction tables of a run: stoichiometric data read straight from a
 * binary record, and flags telling which species names occur in which reaction text.
 */
#include "driver/stoich.hpp"

#include "util/char_util.hpp"
#include "util/record_file.hpp"

namespace tv {

void read_deltanu(const std::string& path, int nspec, int nreac, Table<double>& deltanu)
{
    Record r;
    open_record(r, path);
    deltanu.resize(nspec, nreac);
    // The size is requested before reading: 3 species and 5 reactions need 15 doubles, 120 bytes.
    need_bytes(r, static_cast<std::int64_t>(deltanu.bytes()));
    read_bytes(r, deltanu.data(), deltanu.bytes());
}

void get_rspec(int nspec, int nreac, int name_width, int text_width, const std::vector<std::string>& cspec,
               const std::vector<std::string>& creac, Table<int>& rspec)
{
    // Rows are reactions and columns species, the reverse of deltanu.
    rspec.resize(nreac, nspec, 0);
    const auto tw = static_cast<std::size_t>(text_width);
    for (int j = 1; j <= nspec; ++j) {
        std::string_view name = cut(cspec[static_cast<std::size_t>(j - 1)], static_cast<std::size_t>(name_width));
        for (int i = 1; i <= nreac; ++i)
            rspec(i, j) = nostr(creac[static_cast<std::size_t>(i - 1)], tw, name) > 0 ? 1 : 0;
    }
}

} // namespace tv
