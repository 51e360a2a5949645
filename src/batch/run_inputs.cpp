/*
 * Reads the species names and the target file, both line by line in a fixed order. The names must
 * come first, because read_targets takes the valid index range from their number and writes the
 * matching name beside each target.
 */
#include "batch/run_inputs.hpp"

#include "util/char_util.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::batch {

void parse_spec_kpp(Log& log, int nspec, const std::string& dir, const std::string& name, Vec1<std::string>& cspec_kpp)
{
    TextFile f = open_text(dir + name);
    int count = 0;
    read_list(f, "title line", {});
    read_list(f, "species count", {&count});
    if (count != nspec)
        stop_run(
            log, [](Log& l) { ff(l, "PARSE_SPEC_KPP ERROR: MISMATCH"); },
            f.path + " has " + std::to_string(count) + " species; the mechanism has " + std::to_string(nspec));
    cspec_kpp.clear();
    for (int i = 1; i <= nspec; ++i) {
        std::string_view line;
        if (!next_line(f, line))
            fail_file(f.path, "ends after line " + std::to_string(f.line) + ": species name " + std::to_string(i) +
                                  " of " + std::to_string(nspec) + " was expected");
        // The cut precedes the trims, so leading blanks use up part of the width.
        cspec_kpp.emplace_back(rtrim_spaces(ltrim_spaces(cut(line, spec_width))));
    }
}

void read_targets(Log& log, const std::string& path, const Vec1<std::string>& cspec_kpp, TargetList& t, RunCounts& rc)
{
    TextFile f = open_text(path);
    read_list(f, "title line", {});
    read_list(f, "NTRG, NCASE, NSETS, METHOD", {&t.ntrg, &rc.ncase, &rc.nsets, &rc.method});
    read_list(f, "heading line", {});
    const int nspec = cspec_kpp.size();
    t.indx_trg.clear();
    t.etol.clear();
    for (int k = 1; k <= t.ntrg; ++k) {
        int idx = 0;
        double tol = 0.0;
        std::string what = "species index and tolerance of target " + std::to_string(k);
        read_list(f, what, {&idx, &tol});
        // Must precede the look-up of cspec_kpp(idx) below. With 50 species, 1 and 50 pass while 0
        // and 51 stop the run.
        if (idx < 1 || idx > nspec)
            stop_run(log, [&](Log& l) {
                ff(l, "READ_TARGETS:ERROR, TARGET", k, "SPECIES INDEX", idx, "OUTSIDE 1 ..", nspec);
            });
        t.indx_trg.push_back(idx);
        t.etol.push_back(tol);
        ff(log, k, idx, trim_spaces(cspec_kpp(idx)), tol);
    }
    // A negative count ran no loop above; zero makes ntrg agree with the empty lists.
    if (t.ntrg < 0) t.ntrg = 0;
    // These limits keep case and dataset numbers within the two and four digits used in the rate
    // file paths.
    if (rc.ncase > max_case)
        stop_run(log, [&](Log& l) { ff(l, "READ_TARGETS:ERROR, NCASE=", rc.ncase, "ABOVE", max_case); });
    if (rc.nsets > max_sets)
        stop_run(log, [&](Log& l) { ff(l, "READ_TARGETS:ERROR, NSETS=", rc.nsets, "ABOVE", max_sets); });
}

} // namespace tv::batch
