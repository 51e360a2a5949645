#include "batch/stoich.hpp"

#include <unordered_map>

#include "util/char_util.hpp"
#include "util/record_file.hpp"

namespace tv::batch {

void read_deltanu(const std::string& path, int nspec, int nreac, Table<double>& deltanu)
{
    Record r;
    open_record(r, path);
    deltanu.resize_for_overwrite(nspec, nreac);
    need_bytes(r, static_cast<std::int64_t>(deltanu.bytes()));
    read_bytes(r, deltanu.data(), deltanu.bytes());
}

// A name without blanks stands as a word exactly where it equals a maximal
// run of non-blanks that does not end in the last column, so the reactions
// of such a name come from one look-up in an index of the words; other names
// (empty, or with blanks inside) are searched text by text.
void get_rspec(int nspec, int nreac, int name_width, int text_width, const Vec1<std::string>& cspec,
               const Vec1<std::string>& creac, Table<int>& rspec)
{
    rspec.resize(nreac, nspec, 0);
    const auto tw = static_cast<std::size_t>(text_width);
    std::unordered_map<std::string_view, std::vector<int>> where;
    for (int i = 1; i <= nreac; ++i) {
        std::string_view t = cut(creac(i), tw);
        std::size_t p = 0;
        while (p < t.size()) {
            if (t[p] == ' ') {
                ++p;
                continue;
            }
            std::size_t e = t.find(' ', p);
            if (e == std::string_view::npos) e = t.size();
            if (e < tw) {
                auto& v = where[t.substr(p, e - p)];
                if (v.empty() || v.back() != i) v.push_back(i);
            }
            p = e;
        }
    }
    for (int j = 1; j <= nspec; ++j) {
        std::string_view name = rtrim_spaces(cut(cspec(j), static_cast<std::size_t>(name_width)));
        if (name.empty() || name.find(' ') != std::string_view::npos) {
            for (int i = 1; i <= nreac; ++i) rspec(i, j) = nostr(creac(i), tw, name) > 0 ? 1 : 0;
            continue;
        }
        auto it = where.find(name);
        if (it == where.end()) continue;
        for (int i : it->second) rspec(i, j) = 1;
    }
}

} // namespace tv::batch
