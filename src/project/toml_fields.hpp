#pragma once
// The keys of a TOML table as fields: a value with its dotted path and the
// place of its key, read with a finding at that place when it is not of
// its type.
#include <string>
#include <string_view>
#include <toml++/toml.h>
#include <utility>
#include <vector>

#include "project/findings.hpp"
#include "project/project.hpp"

namespace tv::project {

// A key of a table with its value: where it stands and its dotted path.
struct Field : KeyPlace {
    const toml::node* node = nullptr;
    explicit operator bool() const { return node != nullptr; }
};

// What a TOML value is, for messages: "a string", "an array", ...
std::string type_name(const toml::node& n);

int line_of(const toml::source_region& r);
int col_of(const toml::source_region& r);

// "prefix.key", or the key alone at the top.
std::string join(const std::string& prefix, std::string_view key);

// The entries of a table in the order written (toml++ keeps them sorted by key).
std::vector<std::pair<const toml::key*, const toml::node*>> entries(const toml::table& t);
// The field of one entry of table field f, at its key.
Field entry_field(const Field& f, const toml::key& k, const toml::node* n);
// Key `key` of t; empty when t lacks it.
Field find_field(const toml::table& t, const std::string& prefix, std::string_view key);
// An element of an array as its own field (its position).
Field element(const Field& arr, const toml::node& e);

// Reports every key of t that is not among `known`, with the closest known one.
void check_keys(const toml::table& t, const std::string& prefix, const std::vector<std::string_view>& known,
                Findings& out);
void wrong_type(const Field& f, const std::string& expected, Findings& out);

// A finite integer or float.
bool read_number(const Field& f, double& out, Findings& findings);
bool read_string(const Field& f, std::string& out, Findings& findings);
// A time of day or seconds after midnight.
bool read_time(const Field& f, double& out, Findings& findings);
// A string or a list of strings.
bool read_strings(const Field& f, std::vector<std::pair<std::string, Field>>& out, const std::string& what,
                  Findings& findings);
// A table of species and values of at least 0 ([initial], [emissions], ...).
bool species_table(const Field& f, std::vector<SpeciesValue>& out, Findings& findings);
// A list of species names, each once.
bool name_list(const Field& f, std::vector<SpeciesValue>& out, Findings& findings);
// name -> limit table of validation.error_limit or reduction.targets; each
// limit above 0 (and below 1 if below_one).
bool tolerance_table(const Field& f, std::vector<Target>& out, bool below_one, Findings& findings);

} // namespace tv::project
