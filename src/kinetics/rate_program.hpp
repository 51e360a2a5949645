#pragma once
// Every rate constant of a mechanism, compiled once from its rate expressions
// and the definitions, then evaluated as often
// as the environment changes without allocating or looking a name up.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kinetics/environment.hpp"
#include "kinetics/expression.hpp"
#include "kpp/kpp_mechanism.hpp"
#include "util/diagnostic.hpp"

namespace tv::kin {

// One definitions source: a file, a built-in set or a mechanism's
// F90_RCONST block.
struct DefinitionText {
    std::string name; // as messages name it: the path, or "builtin:mcm-3.3.1"
    std::string text;
    int line_offset = 0;           // added to the lines of text (an inline block's place in its file)
    bool mechanism_inline = false; // its RO2 assignment is the mechanism's, read by the KPP reader
    bool kpp_conventions = false;  // builtin:kpp: defined from the mechanism, no text
};

constexpr const char* builtin_mcm331 = "builtin:mcm-3.3.1";
// KPP's own conventions: SUN, KPP's standard diurnal factor of the time of
// day, and CFACTOR, the value the mechanism's #INITVALUES sets.
constexpr const char* builtin_kpp = "builtin:kpp";
// Whether spec names a built-in definitions set.
bool is_builtin_definitions(const std::string& spec);
// "builtin:NAME" or a file path; a file that cannot be read is a
// file-layer failure (tv::FileError), an unknown built-in too.
DefinitionText load_definitions(const std::string& spec);
// The MCM v3.3.1 peroxy radicals (1224 names), built in.
const std::vector<std::string>& mcm331_peroxy_radicals();

struct RateProgram {
    struct Statement {
        std::uint32_t begin = 0, end = 0; // range in code
        int slot = 0;                     // where its value goes
        bool j = false;                   // a J assignment (skipped at night and with fixed J)
    };
    std::vector<std::string> slot_names;      // first the environment's (EnvSlot order)
    std::vector<Statement> definitions;       // in execution order
    std::vector<Instr> code;                  // definitions' and reactions' code, one array
    std::vector<std::uint32_t> reaction_code; // reaction i: [reaction_code[i], reaction_code[i+1])
    std::vector<std::pair<int, int>> j_slots; // (J index, slot), by index
    std::map<int, std::string> j_names;       // index -> the definitions' name for it
    std::map<std::string, int> j_by_name;     // upper-case name -> index
    std::vector<int> j_used;                  // J indices that the reactions use, sorted
    std::vector<int> ro2_species;             // species summed into RO2
    bool has_ro2_list = false;
    std::string ro2_source; // where the list comes from: "mechanism", a definitions name, or ""
    bool uses_ro2 = false;  // some rate or definition reads RO2
    int max_stack = 1;

    std::size_t reactions() const { return reaction_code.empty() ? 0 : reaction_code.size() - 1; }
    // The index of a J given by name (J_NO2) or number ("4"), or -1.
    int find_j(const std::string& name_or_number) const;
    // "J_NO2", else "J4".
    std::string j_label(int index) const;
    int slot_of_j(int index) const;
};

// Compiles the definitions (in order, then the mechanism's F90_RCONST blocks)
// and every reaction's rate. Errors and warnings go to diags; with an error
// the program is not to be run.
RateProgram compile_rates(const kpp::KppMechanism& m, const std::vector<DefinitionText>& definitions,
                          Diagnostics& diags);

// The scratch state of evaluations: sized once, reused.
struct RateWorkspace {
    std::vector<double> slots;
    std::vector<double> stack;
    Environment env; // of the last evaluation
    explicit RateWorkspace(const RateProgram& p);
};

// Every reaction's rate constant at time t (s after 00:00 UTC of the date)
// under the conditions, with the given RO2 (molecule cm-3): environment,
// definitions (once), then each reaction. k has one entry per reaction.
void rate_constants(const RateProgram& p, const Conditions& c, double t, double ro2, RateWorkspace& w,
                    std::span<double> k);
// The rate constants of one case, split by what they follow. Within a case
// the temperature, pressure, M, O2, N2 and water are fixed (unless they
// follow observed series: then they vary like RO2), so a rate
// constant that reads nothing else is evaluated once; one that is such a
// factor times (or over) one varying value -- RO2, a J, a definition that
// follows them -- costs one multiplication; only the rest run their code at
// every evaluation. The varying definitions run in their order as before.
struct CaseRates {
    RateWorkspace work;               // the fixed slots stay as the split left them
    std::vector<double> k_fixed;      // every reaction at the split; the fixed ones are final
    std::vector<int> scaled_reaction; // k[scaled_reaction[i]] = scaled_factor[i] * slots[scaled_slot[i]]
    std::vector<int> scaled_slot;
    std::vector<double> scaled_factor;
    std::vector<int> coded_reaction;                // reactions whose code runs every time
    std::vector<std::uint32_t> varying_definitions; // into RateProgram::definitions, in order
    explicit CaseRates(const RateProgram& p) : work(p) {}
};

// The split for the conditions c (t: any time of the case).
CaseRates split_case_rates(const RateProgram& p, const Conditions& c, double t);
// What rate_constants gives at (t, ro2) for the conditions of the split, to
// rounding; cr.work.env is the environment at t.
void case_rate_constants(const RateProgram& p, const Conditions& c, double t, double ro2, CaseRates& cr,
                         std::span<double> k);

// RO2 from concentrations (molecule cm-3, one per species).
double ro2_sum(const RateProgram& p, std::span<const double> concentrations);

} // namespace tv::kin
