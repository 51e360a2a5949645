#pragma once
// `tamvoro check MECHANISM.kpp`: reads a KPP mechanism and its definitions,
// evaluates every rate constant at one condition and reports what it found.
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kinetics/environment.hpp"
#include "kpp/kpp_mechanism.hpp"
#include "util/diagnostic.hpp"

namespace tv::kin {

struct KppCheckOptions {
    // One file, or several read in order as if included.
    std::vector<std::string> mechanism;
    std::vector<std::string> definitions = {"builtin:mcm-3.3.1"};
    std::string rates_csv;       // --rates FILE: `index,tag,k`; empty: none
    std::string environment_csv; // --environment FILE; empty: none
    // The condition (the standard one by default; a project's case plugs in here).
    Conditions conditions;
    // Fixed photolysis rates by the definitions' name or index, resolved
    // once the definitions are compiled; fixed_j_source names where they
    // were written.
    std::vector<std::pair<std::string, double>> fixed_j;
    std::string fixed_j_source;
    double time = 12.0 * 3600.0; // s after 00:00 UTC of the date
    double ro2 = 1.0e8;          // molecule cm-3
};

// What `check` says of a mechanism's equations, whatever the rates, as
// warnings: a reaction without reactants, an empty product side (which KPP
// 3.5 refuses), a tag given twice, a species that no equation uses, an MCM
// v3.3.1 peroxy radical missing from the RO2 sum.
void check_equations(const kpp::KppMechanism& m, Diagnostics& ds);
// Each rate constant of k (one per reaction) that is negative or not finite,
// as an error at its rate text; `when` follows the message (" at the start
// of case `a`"), empty for none.
void check_rate_values(const kpp::KppMechanism& m, std::span<const double> k, const std::string& when, Diagnostics& ds);

// Prints every finding as format_diagnostic lines, then the summary line, on
// out. Returns 0 (no error), 1 (errors), 2 (a file cannot be read at all:
// `tamvoro: FILE: REASON` on stderr; also when a CSV cannot be written).
int check_kpp(const KppCheckOptions& opt, std::FILE* out);

} // namespace tv::kin
