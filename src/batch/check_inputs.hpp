#pragma once
// Reading a batch working directory for `check`: the same readers as the
// batch run, with every stop of theirs turned into a finding and nothing
// written (the tabs of the mechanism files are replaced in memory only).
#include <cstdint>
#include <string>
#include <vector>

#include "batch/check_tables.hpp"
#include "batch/run_inputs.hpp"
#include "batch/parsechem.hpp"
#include "batch/read_rates.hpp"
#include "util/diagnostic.hpp"
#include "util/table.hpp"

namespace tv::batch {

struct LoadedInputs {
    Mechanism mech;
    bool have_mech = false;
    std::vector<std::string> spec_kpp;
    int spec_kpp_count = -1;
    bool have_spec_kpp = false;
    Table<double> deltanu;
    std::int64_t deltanu_record_len = -1; // -1: no usable record
    bool have_deltanu = false;
    TargetList targets;
    bool have_targets = false;
    RunCounts counts;
    bool have_counts = false;
    std::vector<std::string> fixed_species;
    SourceLines source;
    Diagnostics findings; // what reading found: tabs, and where a reader stopped
};

// Reads every run-wide input below dir. A file that cannot be read at all
// (missing, unreadable, a directory) throws the file layer's FileError,
// naming the file as dir + "/" + its path.
void load_inputs(const std::string& dir, LoadedInputs& in);

// The tables of what was read.
CheckTables tables_of(const LoadedInputs& in);

// The case directories and rate files below dir/input/rates/.
RatesListing list_rates(const std::string& dir);

// The head of the rate file `rel` below dir; false, with a finding, when its
// first record is unusable. A file that cannot be opened throws FileError.
bool load_rate_head(const std::string& dir, const std::string& rel, RateFileHead& h, Diagnostics& out);

// The arrays of dataset d of case c, whose head has been checked.
void load_rates(const std::string& dir, int c, int d, int nspec, int nreac, Rates& r);

} // namespace tv::batch
