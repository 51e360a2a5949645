#pragma once
// The FACSIMILE reader: the MCM's FACSIMILE export (.fac) read into the same
// mechanism model as a KPP file, every problem collected as a Diagnostic.
//
// What it reads: `* ... ;` comments; `VARIABLE names ;` (the species, in
// order; a species that only a reaction names is declared there too);
// `NAME = expression ;` rate definitions (the generic and complex rate
// coefficients), which become the mechanism's F90_RCONST definitions;
// `RO2 = A + B + ... ;` the peroxy radical sum (empty: `RO2 = ;`); and
// `% rate : A + B = C + D ;` reactions. Expressions are written back as the
// definitions language reads them: `@` becomes `**` and `J<n>` `J(n)`; TEMP,
// M, O2, N2, H2O and RO2 are the environment's, EXP and LOG10 functions.
// A column in a message about an expression is counted in that translation,
// one further per `@` before it on its line.
//
// The chunks give each file back byte for byte: one text chunk per
// statement (comments, definitions, the RO2 sum, VARIABLE itself), a
// species chunk per name of the VARIABLE list (the name and the blanks after
// it), a reaction chunk per reaction (its whole line when it has it to
// itself). The definitions' inline block has no chunk of its own.
#include <string>
#include <vector>

#include "kpp/kpp_reader.hpp"

namespace tv::kpp {

// Reads one FACSIMILE file; a file that cannot be read at all is a
// file-layer failure (tv::FileError).
KppReadResult read_fac(const std::string& path);
// Several files read in order, as one mechanism.
KppReadResult read_fac_files(const std::vector<std::string>& paths);
// The same on text in memory named `name`.
KppReadResult read_fac_text(const std::string& name, const std::string& text);

} // namespace tv::kpp
