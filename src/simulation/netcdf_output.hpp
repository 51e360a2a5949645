#pragma once
// simulate's NetCDF-4 output: one file with dimensions (case, time, species),
// written case by case as the results arrive, so that an ensemble's results
// are never all held at once.
#include <cstddef>
#include <string>
#include <utility>

#include "boxmodel/box_model.hpp"
#include "simulation/simulation.hpp"

namespace tv::workflow {

// An open file; one that is dropped before netcdf_close (a command that
// failed midway) is abandoned, never left to the library to finish at exit.
struct NetcdfFile {
    NetcdfFile() = default;
    NetcdfFile(NetcdfFile&& o) noexcept { *this = std::move(o); }
    NetcdfFile& operator=(NetcdfFile&& o) noexcept
    {
        std::swap(id, o.id);
        shown = std::move(o.shown);
        concentration = o.concentration;
        time = o.time;
        temperature = o.temperature;
        pressure = o.pressure;
        m = o.m;
        h2o = o.h2o;
        cos_zenith = o.cos_zenith;
        units = o.units;
        return *this;
    }
    ~NetcdfFile();

    int id = -1;
    std::string shown; // the path messages name
    int concentration = -1, time = -1, temperature = -1, pressure = -1, m = -1, h2o = -1, cos_zenith = -1;
    project::Units units = project::Units::molecule_cm3; // of the concentrations
};

// Creates the file at `path` (named `shown` in messages) with its
// dimensions, variables and attributes and every case's name and the
// species' names. The concentrations are in the cases' units when they
// share one, else in molecule cm-3; outputs a case does not have (a shorter
// run, a failure) are NaN. A failure of this or of any call below is a
// file-layer failure ("FILE: cannot write: ...") that abandons the file.
NetcdfFile netcdf_create(const std::string& path, const std::string& shown, const LoadedProject& lp);
// The outputs of case `index`.
void netcdf_write_case(NetcdfFile& f, std::size_t index, const box::CaseResult& r);
void netcdf_close(NetcdfFile& f);

// The `units` attribute text of a unit.
const char* netcdf_units(project::Units u);

} // namespace tv::workflow
