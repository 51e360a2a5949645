#pragma once
// The run model, below every subsystem: the batch run's limits and text
// widths, the reduction methods, what the target file holds, the run-wide
// tables and one dataset's rate arrays.
#include <optional>
#include <string>
#include <string_view>

#include "util/table.hpp"
#include "util/vec1.hpp"

namespace tv {

inline constexpr int max_spec = 500;   // species the mechanism's tables hold
inline constexpr int max_reac = 500;   // reactions the mechanism's tables hold
inline constexpr int spec_width = 500; // species names and species lines
inline constexpr int reac_width = 800; // reaction texts
inline constexpr int max_case = 99;    // cases: two digits in the case folder's name
inline constexpr int max_sets = 9999;  // datasets: four digits in the rate file's name

// The method codes of the target file.
enum class ReductionMethod { drg = 1, drgep = 2, jac_drgep = 3 };

// The method a code stands for; none for any other code, which makes the
// reduction select nothing.
inline std::optional<ReductionMethod> reduction_method(int code)
{
    if (code >= 1 && code <= 3) return static_cast<ReductionMethod>(code);
    return std::nullopt;
}

// The names of the methods: as a project and the command line write them
// ("drg", "drgep", "jac-drgep"), and as titles ("DRG", "DRGEP", "JAC-DRGEP").
inline const char* method_key(ReductionMethod m)
{
    return m == ReductionMethod::drg ? "drg" : m == ReductionMethod::drgep ? "drgep" : "jac-drgep";
}
inline const char* method_title(ReductionMethod m)
{
    return m == ReductionMethod::drg ? "DRG" : m == ReductionMethod::drgep ? "DRGEP" : "JAC-DRGEP";
}
inline std::optional<ReductionMethod> method_of_key(std::string_view key)
{
    for (auto m : {ReductionMethod::drg, ReductionMethod::drgep, ReductionMethod::jac_drgep})
        if (key == method_key(m)) return m;
    return std::nullopt;
}

struct TargetList {
    int ntrg = 0;
    Vec1<int> indx_trg; // species index of each target, 1..nspec
    Vec1<double> etol;  // tolerance of each target
};

// What the target file holds besides the targets.
struct RunCounts {
    int ncase = 0;
    int nsets = 0;
    int method = 0; // the code as read; see reduction_method
};

// One dataset's rate arrays.
struct Rates {
    Table<double> wki;  // nreac x nspec
    Vec1<double> rate;  // nreac
    Table<double> jijw; // nspec x nspec
};

// Everything the dataset loop reads; fixed before the first dataset.
struct RunModel {
    int nspec = 0;
    int nreac = 0;
    TargetList trg;
    RunCounts rc;
    Table<double> deltanu;   // nspec x nreac
    Table<int> rspec;        // nreac x nspec
    Vec1<std::string> cspec; // species names, KPP order
    Vec1<std::string> creac; // equations, short form
};

} // namespace tv
