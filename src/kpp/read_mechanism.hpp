#pragma once
// A mechanism in whichever form it is written: FACSIMILE files (.fac, any
// case) through the FACSIMILE reader, anything else through the KPP reader.
#include <string>
#include <vector>

#include "kpp/kpp_reader.hpp"

namespace tv::kpp {

// Whether the path names a FACSIMILE file: it ends in `.fac`, in any case.
bool is_fac_file(const std::string& path);
// Whether the mechanism was read from FACSIMILE files.
bool is_fac_mechanism(const KppMechanism& m);

// Reads the files, read in order as one mechanism. FACSIMILE and KPP files
// together are a file-layer failure (tv::FileError) naming the first file
// of the other form.
KppReadResult read_mechanism_files(const std::vector<std::string>& paths);

} // namespace tv::kpp
