#pragma once
// The two run-wide tables that relate species to reactions.
#include <string>

#include "model/run_model.hpp"

namespace tv::batch {

// deltanu(j, i): net coefficient of species j in reaction i, from the first
// record of the file (species index fastest).
void read_deltanu(const std::string& path, int nspec, int nreac, Table<double>& deltanu);

// rspec(i, j) = 1 when species name cspec(j) stands as a word in creac(i).
void get_rspec(int nspec, int nreac, int name_width, int text_width, const Vec1<std::string>& cspec,
               const Vec1<std::string>& creac, Table<int>& rspec);

} // namespace tv::batch
