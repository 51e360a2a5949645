/*
 * Picks the reader for the whole list from the first path alone and checks the other paths against
 * that choice before calling it, so a mixed list fails with nothing read. An empty list goes to
 * the KPP reader.
 */
#include "kpp/read_mechanism.hpp"

#include "kpp/fac_reader.hpp"
#include "kpp/kpp_text.hpp"
#include "util/stop.hpp"

namespace tv::kpp {

bool is_fac_file(const std::string& path)
{
    // The length test keeps the start of substr from wrapping below zero; it also means a path
    // that is just ".fac" does not count, while "mech.Fac" does.
    return path.size() > 4 && to_upper(std::string_view(path).substr(path.size() - 4)) == ".FAC";
}

bool is_fac_mechanism(const KppMechanism& m) { return !m.files.empty() && is_fac_file(m.files[0]); }

KppReadResult read_mechanism_files(const std::vector<std::string>& paths)
{
    if (paths.empty() || !is_fac_file(paths[0])) {
        for (const std::string& p : paths)
            if (is_fac_file(p))
                fail_file(p, "a FACSIMILE file cannot be read together with KPP files (" + paths[0] +
                                 "); give the mechanism in one form");
        return read_kpp_files(paths);
    }
    for (const std::string& p : paths)
        if (!is_fac_file(p))
            fail_file(p, "a KPP file cannot be read together with FACSIMILE files (" + paths[0] +
                             "); give the mechanism in one form");
    return read_fac_files(paths);
}

} // namespace tv::kpp
