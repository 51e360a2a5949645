#pragma once
// The writer of a skeletal mechanism in the form of its input: the input's
// own files, with the removed species' declarations and the removed equations
// left out, the RO2 sum cut down to the peroxy radicals kept, and a header
// comment saying how it was made. KPP reads it as it is. A comment that only
// lists species names keeps only those declared. A kept rate's RCONST(n)
// stays the same constant: renumbered to equation n's place among the kept
// ones, or, n removed, its rate written in place in parentheses; an inline
// assignment to RCONST(n) is renumbered the same way, or left out with n.
#include <string>
#include <utility>
#include <vector>

#include "kpp/kpp_mechanism.hpp"
#include "util/diagnostic.hpp"

namespace tv::skeletal {

// What made the skeletal mechanism, for its header comment.
struct SkeletalHeader {
    std::string tool = "tamvoro";
    std::string version;                                 // e.g. "0.2.0"
    std::string method;                                  // "DRG", "DRGEP" or "JAC-DRGEP"
    std::string then;                                    // what was done after the method, when anything was
    std::vector<std::pair<std::string, double>> targets; // name, tolerance
    std::vector<std::string> keep;                       // species kept whatever the tolerance
    std::string date;                                    // as given (YYYY-MM-DDTHH:MM:SSZ)
};

struct SkeletalFile {
    std::string name; // file name only: skeletal.kpp, or skeletal_<input file name>
    std::string text;
};

struct SkeletalResult {
    std::vector<SkeletalFile> files;      // one per input file, in KppMechanism::files order; none on error
    std::vector<char> species_written;    // one flag per mechanism species: declared in the files
    std::vector<std::string> removed_ro2; // peroxy radicals dropped from the RO2 sum
    // Errors: the sets given cannot make a mechanism (nothing written).
    // Warnings: tags made unique, inline statements removed, an empty RO2 sum
    // that the rates read.
    Diagnostics warnings;
};

// Whether the kept flags fit the mechanism (one per species, one per
// reaction); when not, the error goes into res.
bool sets_fit(const kpp::KppMechanism& m, const std::vector<char>& species_kept,
              const std::vector<char>& reactions_kept, SkeletalResult& res);

// The lines of the header comment (without the comment's delimiters, no
// brace in them): what made the mechanism and what it keeps of the species
// (those `written`) and reactions.
std::vector<std::string> header_lines(const SkeletalHeader& h, const kpp::KppMechanism& m,
                                      const std::vector<char>& written, const std::vector<char>& reactions_kept);

// The species the skeletal files declare, one flag per mechanism species:
// those kept, and those a kept equation needs that the reduction may not
// count as its own (below). Every count of the skeletal mechanism's species
// starts from these.
std::vector<char> declared_species(const kpp::KppMechanism& m, const std::vector<char>& species_kept,
                                   const std::vector<char>& reactions_kept);

// species_kept: one flag per mechanism species; reactions_kept: one per
// reaction. Besides the species kept, the files declare the species a kept
// equation needs that the reduction may not count as its own: fixed species
// of kept equations, species whose names kept rates or inline code read as
// variables (MCM's H2O), and the label form's `{ fixed species: ... }` list.
// A kept equation with a variable species not kept is an error. uses_ro2:
// some kept rate, or a definition it relies on, reads RO2.
SkeletalResult write_skeletal(const kpp::KppMechanism& m, const std::vector<char>& species_kept,
                              const std::vector<char>& reactions_kept, const SkeletalHeader& h, bool uses_ro2);

} // namespace tv::skeletal
