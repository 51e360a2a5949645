#pragma once
// Reading [ensemble] from the project's TOML: for the project reader only.
#include <string>
#include <toml++/toml.h>

#include "project/ensemble.hpp"
#include "project/toml_fields.hpp"
#include "util/diagnostic.hpp"

namespace tv::project {

// The [ensemble] table of `file`; findings go to diags with its keys' file,
// line and key. `line` is where the table stands.
EnsembleSpec read_ensemble(const toml::table& t, int line, const std::string& file, Diagnostics& diags);

} // namespace tv::project
