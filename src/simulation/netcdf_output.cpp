#include "simulation/netcdf_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <netcdf.h>
#include <vector>

#include "util/stop.hpp"

namespace tv::workflow {

namespace {

// HDF5, under the NetCDF library, closes at exit every file still open, and
// so does the library's own close: after a write has failed (a full disk, a
// file size limit), either faults on the file's torn state. A file whose
// write failed is therefore left as it is, and HDF5 is told, before it
// starts, not to close anything at exit. Every file that is finished is
// closed here. The call is looked up at run time in the HDF5 that the
// NetCDF library itself loaded (its flavour, serial or parallel, varies).
void keep_hdf5_from_closing_at_exit()
{
    static const bool done = [] {
        if (auto* dont_atexit = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "H5dont_atexit")))
            (void)dont_atexit();
        return true;
    }();
    (void)done;
}

// A failed call ends the file: it is never used again, not even to close.
void check(NetcdfFile& f, int status)
{
    if (status == NC_NOERR) return;
    f.id = -1;
    std::string why = std::string("cannot write: ") + nc_strerror(status);
    // HDF5 says only "HDF error"; the system's reason for the failed write,
    // when there was one, says what to do about it.
    const int e = errno;
    if (status == NC_EHDFERR && (e == ENOSPC || e == EFBIG || e == EDQUOT || e == EIO))
        why += " (" + errno_text() + ")";
    fail_file(f.shown, why);
}

void text_attribute(NetcdfFile& f, int var, const char* name, const std::string& value)
{
    check(f, nc_put_att_text(f.id, var, name, value.size(), value.c_str()));
}

// A string variable along one dimension, filled with `values`.
void string_variable(NetcdfFile& f, const char* name, int dim, const std::vector<std::string>& values)
{
    int var = -1;
    check(f, nc_def_var(f.id, name, NC_STRING, 1, &dim, &var));
    std::vector<const char*> p;
    for (const auto& v : values) p.push_back(v.c_str());
    const std::size_t start = 0, count = p.size();
    if (count > 0) check(f, nc_put_vara_string(f.id, var, &start, &count, p.data()));
}

} // namespace

const char* netcdf_units(project::Units u)
{
    switch (u) {
    case project::Units::ppb: return "ppb";
    case project::Units::ppt: return "ppt";
    case project::Units::ppm: return "ppm";
    case project::Units::mixing_ratio: return "mol mol-1";
    case project::Units::molecule_cm3: return "molecule cm-3";
    }
    return "1";
}

NetcdfFile netcdf_create(const std::string& path, const std::string& shown, const LoadedProject& lp)
{
    keep_hdf5_from_closing_at_exit();
    NetcdfFile f;
    f.shown = shown;
    check(f, nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &f.id));
    const auto& cases = lp.project.cases;
    bool same = !cases.empty();
    for (const auto& c : cases) same = same && c.units == cases.front().units;
    f.units = same ? cases.front().units : project::Units::molecule_cm3;

    // Runs may differ in length: time is unlimited, as is case.
    int d_case = -1, d_time = -1, d_species = -1;
    check(f, nc_def_dim(f.id, "case", NC_UNLIMITED, &d_case));
    check(f, nc_def_dim(f.id, "time", NC_UNLIMITED, &d_time));
    check(f, nc_def_dim(f.id, "species", lp.mechanism.species.size(), &d_species));
    text_attribute(f, NC_GLOBAL, "title", "box-model concentrations of every case");
    text_attribute(f, NC_GLOBAL, "source", "tamvoro simulate");
    text_attribute(f, NC_GLOBAL, "project", lp.project.path);

    const double fill = std::numeric_limits<double>::quiet_NaN();
    // A chunk is one case's rows in blocks of 64 outputs.
    auto series = [&](const char* name, const char* units, const char* long_name, bool per_species) {
        int var = -1;
        const int dims[3] = {d_case, d_time, d_species};
        check(f, nc_def_var(f.id, name, NC_DOUBLE, per_species ? 3 : 2, dims, &var));
        const std::size_t chunks[3] = {1, 64, std::max<std::size_t>(1, lp.mechanism.species.size())};
        check(f, nc_def_var_chunking(f.id, var, NC_CHUNKED, chunks));
        if (per_species) check(f, nc_def_var_deflate(f.id, var, 1, 1, 1));
        check(f, nc_def_var_fill(f.id, var, 0, &fill));
        text_attribute(f, var, "units", units);
        text_attribute(f, var, "long_name", long_name);
        return var;
    };
    f.time = series("time", "s", "seconds after 00:00 UTC of the case's date", false);
    f.concentration = series("concentration", netcdf_units(f.units), "concentration", true);
    f.temperature = series("temperature", "K", "temperature", false);
    f.pressure = series("pressure", "hPa", "pressure", false);
    f.m = series("M", "molecule cm-3", "number density of air", false);
    f.h2o = series("H2O", "molecule cm-3", "water vapour", false);
    f.cos_zenith = series("cos_zenith", "1", "cosine of the solar zenith angle", false);

    std::vector<std::string> names, species;
    for (const auto& c : cases) names.push_back(c.name);
    for (const auto& s : lp.mechanism.species) species.push_back(s.name);
    string_variable(f, "case_name", d_case, names);
    string_variable(f, "species_name", d_species, species);
    int held = -1;
    check(f, nc_def_var(f.id, "holdout", NC_BYTE, 1, &d_case, &held));
    text_attribute(f, held, "long_name", "1: an ensemble member held out of the datasets");
    std::vector<signed char> flags;
    for (const auto& c : cases) flags.push_back(c.holdout ? 1 : 0);
    const std::size_t start = 0, count = flags.size();
    if (count > 0) check(f, nc_put_vara_schar(f.id, held, &start, &count, flags.data()));
    return f;
}

void netcdf_write_case(NetcdfFile& f, std::size_t index, const box::CaseResult& r)
{
    const std::size_t nt = r.outputs.size();
    if (nt == 0) return;
    const std::size_t ns = r.outputs.front().c.size();
    std::vector<double> c(nt * ns), t(nt), temperature(nt), pressure(nt), m(nt), h2o(nt), cz(nt);
    for (std::size_t k = 0; k < nt; ++k) {
        const box::State& st = r.outputs[k];
        const double to = project::to_molecule_cm3(f.units, st.env.m);
        for (std::size_t s = 0; s < ns; ++s) c[k * ns + s] = st.c[s] / to;
        t[k] = st.time;
        temperature[k] = st.env.temperature;
        pressure[k] = st.env.pressure;
        m[k] = st.env.m;
        h2o[k] = st.env.h2o;
        cz[k] = st.env.cos_zenith;
    }
    const std::size_t start[3] = {index, 0, 0}, count[3] = {1, nt, ns};
    check(f, nc_put_vara_double(f.id, f.concentration, start, count, c.data()));
    for (auto [var, v] : {std::pair{f.time, &t},
                          {f.temperature, &temperature},
                          {f.pressure, &pressure},
                          {f.m, &m},
                          {f.h2o, &h2o},
                          {f.cos_zenith, &cz}})
        check(f, nc_put_vara_double(f.id, var, start, count, v->data()));
}

void netcdf_close(NetcdfFile& f)
{
    if (f.id < 0) return;
    const int id = f.id;
    // Closed once, whether or not the close succeeds.
    f.id = -1;
    check(f, nc_close(id));
}

// A file dropped unfinished but sound (the command failed elsewhere midway)
// is let go of; it is in the staging, which goes with it.
NetcdfFile::~NetcdfFile()
{
    if (id >= 0) (void)nc_abort(id);
}

} // namespace tv::workflow
