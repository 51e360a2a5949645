#pragma once
// Synthetic working directories: a consistent mechanism, run inputs and
// mass-action rate datasets, reproducible from a seed.
#include <filesystem>
#include <string>

namespace tvgen {

struct GenSpec {
    int nspec = 20;
    int nreac = 30;
    int ntrg = 3;
    int method = 2;
    int ncase = 1;
    int nsets = 2;
    double tol = 1e-3;
    unsigned seed = 1;
};

// Writes input/ (species and equation files, target file, the KPP list,
// DELTANU.dat and every rate file) and an empty output/ below dir.
void write_workdir(const std::filesystem::path& dir, const GenSpec& g);

} // namespace tvgen
