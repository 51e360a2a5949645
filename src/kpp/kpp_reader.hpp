#pragma once
// The KPP reader: real KPP input as modellers have it,
// every problem collected as a Diagnostic.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kpp/kpp_mechanism.hpp"
#include "util/diagnostic.hpp"

namespace tv::kpp {

struct KppReadResult {
    KppMechanism mechanism;
    Diagnostics diagnostics; // errors and warnings, in the order found
};

// The deepest chain of #INCLUDE files read, the top file counted: deeper is
// an error at the #INCLUDE that goes beyond (a cycle is reported as one).
constexpr std::size_t max_include_depth = 64;

// The whole text of an input file (mechanism, definitions, project), or false
// with the reason: "cannot open: ...", "is a directory, not a file", "is not
// a regular file", "cannot read: ...". A FIFO or a device is refused without
// waiting on it or reading from it.
bool read_input_file(const std::string& path, std::string& text, std::string& why);

// Reads a mechanism file and what it includes. A top file that cannot be read
// at all is a file-layer failure (tv::FileError); everything else, missing
// include files too, is a diagnostic.
KppReadResult read_kpp(const std::string& path);
// Several files read in order as if included one after the other (a project's
// ["SPECIES.spc", "REACTIONS.eqn"]).
KppReadResult read_kpp_files(const std::vector<std::string>& paths);
// The same on text in memory named `name` (includes relative to its folder).
KppReadResult read_kpp_text(const std::string& name, const std::string& text);

// Where `#MODEL name` in including_file finds name.def, in KPP's order: the
// including file's folder, then models/ beside it, then $KPP_HOME/models
// (when KPP_HOME is set). A name ending in .def is taken as it is.
std::vector<std::string> model_candidates(const std::string& including_file, const std::string& model);
// The reason given when none of them can be read: every place looked in.
std::string model_not_found(const std::string& including_file, const std::string& model);

// Splits Fortran source into statements: `!` comments removed, `&`
// continuations joined, `;` separating. Shared with the definitions reader.
struct FortranStatement {
    std::string text; // the statement, continuation lines joined
    int line = 0;     // of its first line, 1-based, relative to the text given
    int column = 0;   // of its first character
    // For each character of text, its line and column in the source.
    std::vector<std::pair<int, int>> pos;
};
std::vector<FortranStatement> fortran_statements(const std::string& source);

// When statement s is `RO2 = C(ind_X) + C(ind_Y) + ...` (or `RO2 = 0`), the
// names; false when it assigns no RO2. A malformed sum sets `error` (with
// its column in s.text in `column`).
bool parse_ro2_sum(const FortranStatement& s, std::vector<std::string>& names, std::string& error, int& column);

// The references `RCONST(n)` of a rate text, as KPP's Fortran reads the array
// of rate constants: the rate constant of equation n, 1-based in the order
// the equations are read. `RCONST`, in any case, as a whole word, then
// `(`, a number and `)` with blanks between allowed.
struct RconstReference {
    std::size_t begin = 0, end = 0; // [begin, end) in the text
    long long n = 0;
};
std::vector<RconstReference> rconst_references(std::string_view rate);

} // namespace tv::kpp
