#pragma once
// A field of a CSV file: quoted, with its quotes doubled, when it holds a
// comma, a quote or a line end (either half of CR LF).
#include <string>

namespace tv {

inline std::string csv_field(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string r = "\"";
    for (char c : s) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

} // namespace tv
