#pragma once
// Suggestions for misspelt names: the closest known key, or a declared
// species that differs only in case or by one edit.
#include <string>
#include <string_view>
#include <vector>

namespace tv::project {

// Levenshtein distance (insertions, deletions, substitutions; an exchange of
// two neighbours counts as one edit).
std::size_t edit_distance(std::string_view a, std::string_view b);
// The known key closest to `key` when it is close (same letters ignoring
// case, or at most two edits and fewer than half of its letters); else "".
std::string closest_key(std::string_view key, const std::vector<std::string_view>& known);
// The first declared name equal ignoring case, else (for names of three or
// more letters) the first one edit away, a change of a letter or an exchange
// before an added or dropped letter; else "".
std::string closest_species(std::string_view name, const std::vector<std::string>& declared);

} // namespace tv::project
