#pragma once
// Merging [defaults] into each case: a case takes each key it does not set
// itself, its species values merged over the defaults' by name. No
// findings here: what the merged case says is checked in project_checks.
#include <string>
#include <vector>

#include "project/project.hpp"
#include "project/project_toml.hpp"

namespace tv::project {

// The case's setting if written there, else the defaults'.
template <class T>
const Opt<T>& pick(const Opt<T>& c, const Opt<T>& d)
{
    return c.set ? c : d;
}

// The table that gives a case's water: a case that writes
// relative_humidity or h2o replaces both of the defaults'.
inline const Settings& water_settings(const Settings& d, const Settings& c) { return (c.rh.set || c.h2o.set) ? c : d; }

// A run with a valid end after a valid (or the default) start: only then
// are its samples and series measured against it.
bool run_is_valid(const Settings& d, const Settings& c, const CaseSpec& cs);

// " of case `name`", for a finding at a key of the case.
std::string of_case(const std::string& name);

// The species values of a case: the defaults' with the case's merged over them by name.
std::vector<SpeciesValue> merged(const std::vector<SpeciesValue>& d, const std::vector<SpeciesValue>& c);

// H2O (any case of its letters): the case's water, not a species value.
bool is_water(const std::string& name);
// The value of H2O in [constant] or [initial] (the last written there), or null.
const SpeciesValue* water_value(const std::vector<SpeciesValue>& constant, const std::vector<SpeciesValue>& initial);

// The [constrain] entries of a case: the defaults' with its own merged over them by key.
std::vector<ConstrainEntry> merged_constrain(const ExchangeSettings& d, const ExchangeSettings& c);

// The case `name` of settings c over the defaults d over the project's
// [solver] (top). Its series are not read yet (case_series).
CaseSpec merge_case(const Settings& top, const Settings& d, const Settings& c, const std::string& name, int line);

// The validated species with their limits: those of `species` (a limit of
// the table, else the single one), else the table's, else the targets'.
void merge_validation(const ValidationTable& v, Project& p);

} // namespace tv::project
