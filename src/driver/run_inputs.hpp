#pragma once
// The run's two small text inputs: the KPP species list and the target file.
#include <string>
#include <vector>

namespace tv {

struct Log;

inline constexpr int max_case = 99;
inline constexpr int max_sets = 9999;

struct TargetList {
    int ntrg = 0;
    std::vector<int> indx_trg; // species index of each target, 1..nspec
    std::vector<double> etol;  // tolerance of each target
};

// What the target file holds besides the targets.
struct RunCounts {
    int ncase = 0;
    int nsets = 0;
    int method = 0;
};

// Reads the KPP species list from dir + name into cspec_kpp (names without
// leading or trailing blanks, cut at 500 characters); stops the run on a
// count that differs from nspec.
void parse_spec_kpp(Log& log, int nspec, const std::string& dir, const std::string& name,
                    std::vector<std::string>& cspec_kpp);

// Reads the target file, writing one line per target. A target index outside
// 1..nspec, more than 99 cases or more than 9999 datasets stop the run.
void read_targets(Log& log, const std::string& path, const std::vector<std::string>& cspec_kpp, TargetList& t,
                  RunCounts& rc);

} // namespace tv
