/*
 * Builds the names of the rate files and loads one dataset's three arrays from such a file. The
 * counts at its head are compared with the mechanism first, since they fix the size of everything
 * that follows.
 */
#include "batch/read_rates.hpp"

#include <cstdint>
#include <cstdio>

#include "util/log.hpp"
#include "util/record_file.hpp"
#include "util/stop.hpp"

namespace tv::batch {

std::string rates_file_name(int d, const std::string& dir, const std::string& stem)
{
    // The four digits are a minimum: 7 gives "_0007.dat", 12345 would give five digits.
    char num[16];
    std::snprintf(num, sizeof num, "_%04d.dat", d);
    return (dir + stem + num).substr(0, 500);
}

std::string case_dir(int c)
{
    char b[32];
    std::snprintf(b, sizeof b, "input/rates/output_%02d/", c);
    return b;
}

void read_rates(Log& log, int d, const std::string& dir, const std::string& stem, int nspec, int nreac, Rates& r)
{
    Record rec;
    const std::string path = rates_file_name(d, dir, stem);
    open_record(rec, path);
    std::int32_t counts[2] = {0, 0};
    read_bytes(rec, counts, sizeof counts);
    if (counts[0] != nspec || counts[1] != nreac)
        stop_run(
            log, [&](Log& l) { ff(l, "READ_RATES:ERROR, MISMATCH", counts[0], nspec, counts[1], nreac); },
            path + " has " + std::to_string(counts[0]) + " species and " + std::to_string(counts[1]) +
                " reactions; the mechanism has " + std::to_string(nspec) + " and " + std::to_string(nreac));
    r.wki.resize_for_overwrite(nreac, nspec);
    r.rate.assign(nreac, 0.0);
    r.jijw.resize_for_overwrite(nspec, nspec);
    const std::size_t rate_bytes = r.rate.v.size() * sizeof(double);
    // The total is 8 bytes of counts, 16 bytes passed over and the three arrays; it is checked
    // before the reads because wki and jijw were sized without being initialised.
    need_bytes(rec, static_cast<std::int64_t>(8 + 16 + r.wki.bytes() + rate_bytes + r.jijw.bytes()));
    skip_bytes(rec, 16);
    read_bytes(rec, r.wki.data(), r.wki.bytes());
    read_bytes(rec, r.rate.data(), rate_bytes);
    read_bytes(rec, r.jijw.data(), r.jijw.bytes());
}

} // namespace tv::batch
