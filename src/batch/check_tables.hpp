#pragma once
// The checks of a batch working directory, as pure functions over the tables
// a run reads. They are shared by `check` (which reads the files itself) and
// by the batch run, which calls them on the tables it already holds to warn
// when a finished run rests on inputs that make its result doubtful.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/diagnostic.hpp"
#include "util/table.hpp"
#include "model/run_model.hpp"

namespace tv::batch {

struct Mechanism;

// The input files as the user sees them, relative to the working directory.
inline constexpr const char* species_file = "input/SPECIES.spc";
inline constexpr const char* equation_file = "input/REACTIONS.eqn";
inline constexpr const char* target_file = "input/target.txt";
inline constexpr const char* spec_kpp_file = "input/rates/output_01/SPEC_KPP.txt";
inline constexpr const char* deltanu_file = "input/rates/output_01/DELTANU.dat";

// The largest mechanism the batch run takes.
inline constexpr int batch_max_size = 500;

// One target as it stands in the target file.
struct TargetSource {
    int line = 0;             // the line its index was read from
    std::string text;         // that line as written
    bool spans_lines = false; // its two values came from more than one line
};

// Where the tables came from, for messages that point into the files. The
// batch run has none of it: every vector may be empty, and the messages then
// name species and reactions by their numbers.
struct SourceLines {
    std::vector<int> species_line;           // SPECIES.spc line of species j, file order
    std::vector<int> reaction_line;          // REACTIONS.eqn line of the label of reaction i
    std::vector<std::string> reaction_label; // the label, braces included
    std::vector<TargetSource> targets;       // target k
    std::string target_titles;               // the two title lines of the target file
};

// The run-wide tables; a null pointer is a table that could not be read
// (the finding that says why is made where it was read).
struct CheckTables {
    const Mechanism* mech = nullptr;
    const std::vector<std::string>* spec_kpp = nullptr; // names in KPP order
    int spec_kpp_count = -1;                            // the count its line 2 gives; -1: as many as names
    const Table<double>* deltanu = nullptr;             // nspec x nreac, KPP order
    const TargetList* targets = nullptr;
    const RunCounts* counts = nullptr;
    std::vector<std::string> fixed_species; // named in the species file's first line
    const SourceLines* source = nullptr;
};

// The counts and length a rate file's first record holds.
struct RateFileHead {
    std::string file;
    std::int64_t record_len = -1; // -1: not known (the batch run does not keep it)
    std::int32_t nspec = 0;
    std::int32_t nreac = 0;
};

// The case directories and rate files found below input/rates/.
struct RatesListing {
    std::vector<int> cases;             // case numbers whose directory exists, ascending
    std::vector<std::vector<int>> sets; // per entry of `cases`: dataset numbers of its rate files, ascending
};

// The fixed species a first line "{ fixed species: O2 N2 M }" names; none
// for any other line.
std::vector<std::string> fixed_species_of(std::string_view first_line);

// Every finding about the run-wide tables: species lists, equation words,
// DELTANU.dat against the equations, targets, counts and the size.
Diagnostics check_tables(const CheckTables& t);

// A file's first record against the bytes it must hold: too short is an
// error, longer a warning (the data of another mechanism?).
void check_record_length(const std::string& file, std::int64_t record_len, std::int64_t needed,
                         const std::string& shape, Diagnostics& out);

// The counts of a rate file against the mechanism; false when they differ
// (its arrays cannot then be read).
bool check_rate_head(const CheckTables& t, const RateFileHead& h, Diagnostics& out);

// One dataset's arrays: values that are not numbers, an all-zero dataset, an
// all-zero Jacobian for JAC-DRGEP, and wki against DELTANU.dat times the rates.
// It reads every array once or twice (about 1 ms at 500 x 500).
void check_rates(const CheckTables& t, const std::string& file, const Rates& r, Diagnostics& out);
// Whether check_rates would find an error: the one question the batch run
// asks of each dataset, answered at the first nonzero value of the Jacobian.
bool rates_have_error(const CheckTables& t, const Rates& r);

// The line the batch run writes on standard error after a run that
// finished but rests on inputs with errors.
inline constexpr const char* inputs_warning =
    "tamvoro: warning: the inputs have problems that may make this result wrong; run 'tamvoro check'";

// The counts of the target file against the case directories and rate files.
void check_rates_listing(const RunCounts& rc, const RatesListing& l, Diagnostics& out);

// One line per target: its index, name and tolerance.
std::vector<std::string> target_listing(const CheckTables& t);

// The edit distance of a and b in half steps: an insertion, a deletion or a
// change costs 2, a change of case or an O for a 0 (and the reverse) 1. It
// picks the declared name a typo most resembles.
int name_distance(std::string_view a, std::string_view b);

} // namespace tv::batch
