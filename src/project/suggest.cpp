/*
 * Finds the likely intended name behind a misspelt one. Both lookups first look for a name equal
 * ignoring ASCII case, then fall back on the edit distance, which does tell upper from lower case.
 * The result is the candidate in its own spelling, or an empty string when nothing is close
 * enough.
 */
#include "project/suggest.hpp"

#include <algorithm>

namespace tv::project {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

} // namespace

std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // Optimal string alignment distance, three rows.
    const std::size_t n = b.size();
    // Rows i-2, i-1 and i of the distance table. The two swaps below rotate them, so the last
    // finished row is in prev, and an empty `a` gives b.size().
    std::vector<std::size_t> prev2(n + 1), prev(n + 1), cur(n + 1);
    for (std::size_t j = 0; j <= n; ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            // "ab" to "ba" costs 1 instead of 2. An exchanged pair is not edited again, so "ca" to
            // "abc" costs 3.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                cur[j] = std::min(cur[j], prev2[j - 2] + 1);
        }
        std::swap(prev2, prev);
        std::swap(prev, cur);
    }
    return prev[n];
}

std::string closest_key(std::string_view key, const std::vector<std::string_view>& known)
{
    for (std::string_view k : known)
        if (iequal(k, key)) return std::string(k);
    std::string best;
    std::size_t best_d = 3;
    for (std::string_view k : known) {
        const std::size_t d = edit_distance(key, k);
        // One edit needs a key of at least three letters, two edits at least five. On a tie the
        // earlier known key stays.
        if (d < best_d && 2 * d < key.size()) {
            best_d = d;
            best = std::string(k);
        }
    }
    return best;
}

std::string closest_species(std::string_view name, const std::vector<std::string>& declared)
{
    for (const std::string& s : declared)
        if (iequal(s, name)) return s;
    if (name.size() < 3) return {}; // one edit of two letters is another name altogether
    // A letter changed or two exchanged first, then one added or dropped.
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& s : declared) {
            const bool same = s.size() == name.size();
            if (same != (pass == 0)) continue;
            // The sizes are unsigned, so the smaller is taken from the larger.
            const std::size_t diff =
                same ? 0 : (s.size() > name.size() ? s.size() - name.size() : name.size() - s.size());
            if (diff <= 1 && edit_distance(s, name) == 1) return s;
        }
    return {};
}

} // namespace tv::project
