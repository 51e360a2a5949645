#pragma once
// The writer of a skeletal mechanism read from FACSIMILE files, in their own
// form: every line as it is, but the removed reactions left out, the removed
// species left out of the VARIABLE list, the RO2 sum cut down to the peroxy
// radicals kept, and a header comment saying how it was made. The FACSIMILE
// reader reads it back.
#include <vector>

#include "kpp/kpp_mechanism.hpp"
#include "skeletal/skeletal_kpp.hpp"

namespace tv::skeletal {

// As write_skeletal, for a mechanism of the FACSIMILE reader: the files are
// skeletal.fac (one input file) or skeletal_<input file name>. A kept
// reaction with a species not kept is an error.
SkeletalResult write_skeletal_fac(const kpp::KppMechanism& m, const std::vector<char>& species_kept,
                                  const std::vector<char>& reactions_kept, const SkeletalHeader& h, bool uses_ro2);

// The skeletal mechanism in the form of the input: FACSIMILE or KPP.
SkeletalResult write_skeletal_any(const kpp::KppMechanism& m, const std::vector<char>& species_kept,
                                  const std::vector<char>& reactions_kept, const SkeletalHeader& h, bool uses_ro2);

} // namespace tv::skeletal
