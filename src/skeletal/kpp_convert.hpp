#pragma once
// A mechanism of any form written as one KPP file: the declarations
// (#DEFVAR, #DEFFIX), the equations with tags, and the rate definitions with
// the RO2 sum in #INLINE F90_RCONST, which the KPP reader reads back to the
// same species, reactions and rate constants.
#include <string>

#include "kpp/kpp_mechanism.hpp"

namespace tv::skeletal {

// The KPP text of m. `made_by` is the first line of its header comment
// (e.g. "Converted by tamvoro 0.2.0 from x.fac"). A reaction keeps its tag,
// or is tagged with its number; a tag given twice gets `_2`, `_3`, ... An
// empty product side is written as PROD, KPP's dummy product. The inline
// blocks of a KPP input are written as they are; a FACSIMILE input's
// definitions become F90_RCONST statements after the RO2 sum.
std::string kpp_file_of(const kpp::KppMechanism& m, const std::string& made_by);

} // namespace tv::skeletal
