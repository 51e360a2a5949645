#pragma once
// Text input files read whole, then taken line by line, and the free-format
// number reader shared by the run's text inputs.
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tv {

struct TextFile {
    std::string path;
    std::string data;
    std::size_t pos = 0;
    int line = 0; // number of the line last taken
};

// Reads the whole file; a missing or unreadable file (or a directory) is a
// file-layer failure.
TextFile open_text(const std::string& path);
// The next line, without its line feed and without a carriage return right
// before it; false at the end of the file. A last line without a line feed
// is a line.
bool next_line(TextFile& f, std::string_view& out);

// Free-format read: values separated by blanks or a comma; a read starts on a
// new line, ignores what a line holds beyond the values asked for, and goes
// on to the next line when a line holds fewer. A read that asks for nothing
// skips one line. A value that is not a number, or the end of the file, is a
// file-layer failure naming the file, the line and what was expected; `what`
// names the values in that message.
using Slot = std::variant<int*, double*>;
void read_list(TextFile& f, std::string_view what, std::initializer_list<Slot> slots);

// The strict number forms of the reader, exposed for their tests.
bool parse_int(std::string_view t, int& v);
bool parse_real(std::string_view t, double& v);

} // namespace tv
