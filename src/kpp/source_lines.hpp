#pragma once
// The lines of a file's text, for the readers' messages (line and column,
// 1-based) and for cutting the text into whole-line chunks.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tv::kpp {

struct SourceLines {
    const std::string& text;
    std::vector<std::size_t> starts; // offset of each line's first character

    explicit SourceLines(const std::string& t) : text(t)
    {
        starts.push_back(0);
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] == '\n') starts.push_back(i + 1);
    }
    // The line and column of text[off].
    std::pair<int, int> pos(std::size_t off) const
    {
        auto it = std::upper_bound(starts.begin(), starts.end(), off);
        return {static_cast<int>(it - starts.begin()), static_cast<int>(off - *(it - 1) + 1)};
    }
    std::size_t line_start(std::size_t off) const { return *(std::upper_bound(starts.begin(), starts.end(), off) - 1); }
    std::size_t line_end(std::size_t off) const // at '\n' or the end
    {
        const std::size_t e = text.find('\n', off);
        return e == std::string::npos ? text.size() : e;
    }
};

} // namespace tv::kpp
