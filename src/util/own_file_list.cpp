/*
 * Writes and reads back a text list of files with their checksums, and works out from it which
 * files still hold what was put there. own_list_text puts a head line before one line per file,
 * and read_own_list accepts only a text that opens with that same head. unchanged_own_files loads
 * the list from a folder, hashes each listed file and keeps the names whose sum is among those
 * recorded.
 */
#include "util/own_file_list.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "util/file.hpp"

namespace tv {

namespace {

const std::string_view own_list_head =
    "# Written by tamvoro report: the files it wrote in this folder, each with the checksums of what it put there. "
    "It replaces or removes these files only.";

std::string hex16(std::uint64_t v)
{
    // Sixteen digits and the closing null fill the 17 bytes: 255 gives 00000000000000ff.
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// The words of a line, between spaces, tabs and carriage returns.
std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> w;
    const char* const blanks = " \t\r";
    for (std::size_t b = line.find_first_not_of(blanks); b != std::string_view::npos;
         b = line.find_first_not_of(blanks, b)) {
        // The last word may have no blank after it: npos is then cut to the line's size, and the
        // search from there ends the loop.
        const std::size_t e = std::min(line.find_first_of(blanks, b), line.size());
        w.push_back(line.substr(b, e - b));
        b = e;
    }
    return w;
}

} // namespace

std::uint64_t content_checksum(std::string_view s)
{
    std::uint64_t h = 14695981039346656037ull;
    for (char c : s) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // give another sum there.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

bool report_file_name(std::string_view n)
{
    if (n == "report.html") return true;
    // report_.csv has 11 characters, so a longer name has an id of at least one. Refusing slashes
    // keeps a listed name inside the folder it is later joined to.
    return n.size() > 11 && n.substr(0, 7) == "report_" && n.substr(n.size() - 4) == ".csv" &&
           n.find('/') == std::string_view::npos && n.find('\\') == std::string_view::npos;
}

bool read_own_list(const std::string& text, std::vector<OwnFile>& files)
{
    // The head starts with # itself, so the loop below passes over it like any other comment line.
    if (text.compare(0, own_list_head.size(), own_list_head) != 0) return false;
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        const std::string_view line(text.data() + b, e - b);
        b = e + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto w = words_of(line);
        if (w.empty() || !report_file_name(w[0])) continue; // never a file the report would not write
        OwnFile f{std::string(w[0]), {}};
        for (std::size_t i = 1; i < w.size(); ++i) {
            std::uint64_t v = 0;
            const auto [end, err] = std::from_chars(w[i].data(), w[i].data() + w[i].size(), v, 16);
            // The whole word must be hexadecimal and fit 64 bits: 1fz stops at z and is dropped. A
            // file left without sums stays listed but matches nothing.
            if (err == std::errc() && end == w[i].data() + w[i].size()) f.sums.push_back(v);
        }
        files.push_back(std::move(f));
    }
    return true;
}

std::string own_list_text(const std::vector<OwnFile>& files)
{
    std::string text = std::string(own_list_head) + "\n";
    for (const OwnFile& f : files) {
        text += f.name;
        for (std::uint64_t v : f.sums) text += " " + hex16(v);
        text += "\n";
    }
    return text;
}

std::vector<std::string> unchanged_own_files(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path list = dir / own_list_name;
    std::string text, why;
    std::vector<OwnFile> listed;
    if (!fs::is_regular_file(fs::symlink_status(list, ec)) || !read_whole(list.string(), text, why) ||
        !read_own_list(text, listed))
        return {};
    // The list carries no sum of itself; its head was proof enough.
    std::vector<std::string> own{own_list_name};
    for (const OwnFile& f : listed) {
        std::string content;
        // symlink_status does not follow links, so a link put in a file's place is left out.
        if (!fs::is_regular_file(fs::symlink_status(dir / f.name, ec)) ||
            !read_whole((dir / f.name).string(), content, why))
            continue;
        if (std::find(f.sums.begin(), f.sums.end(), content_checksum(content)) != f.sums.end()) own.push_back(f.name);
    }
    return own;
}

} // namespace tv
