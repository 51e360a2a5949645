#pragma once
// Routines on fixed-width texts. A text is held as a std::string (or view)
// without its trailing blanks, together with the width it stands for; every
// position past the held characters is a blank. A blank is the space only.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace tv {

struct Log;

inline std::string_view cut(std::string_view s, std::size_t w) { return s.substr(0, w < s.size() ? w : s.size()); }

// How often `text` (its trailing blanks not counting) stands as a word in
// `s`, a text of width `width`: at position 1 followed by a blank, elsewhere
// between two blanks. A name ending in the last column does not count.
int nostr(std::string_view s, std::size_t width, std::string_view text);

// Every occurrence of `old` in `s` (width `width`) replaced by `repl`, into a
// workspace of n characters; the result is returned without trailing blanks.
// A result that would not fit writes "RPLTXTE: NOT ENOUGH WORSPACE PROVIDED"
// to the log and stops the run.
std::string rpltxte(Log& log, std::string_view s, std::size_t width, std::string_view old, std::string_view repl,
                    std::size_t n);

// The first n characters of s with every blank removed; count = characters left.
std::string flshl(std::size_t n, std::string_view s, int& count);

// Substring counts (overlapping occurrences all count, no word test).
int indx_txt(std::string_view s, std::string_view text);
int notxt(std::string_view s, std::string_view text);

// A 32-bit real read from the first 12 characters of s, blanks ignored; a
// number without a decimal point has its last five digits taken as decimals.
float str2num(std::string_view s);

// In-place replacement keeping the length of s (its size is its width).
void rpltxt(Log& log, std::string& s, std::string_view old, std::string_view repl);

} // namespace tv
