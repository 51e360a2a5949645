#pragma once
#include <string>
#include <vector>

namespace tv {

// Insertion sort, largest first; equal values keep their input order. Gives
// the order of the entries (0-based positions in vals).
void sort_order(int n, const std::vector<double>& vals, std::vector<int>& order);

// The sorted values and their names.
void sort(int n, const std::vector<double>& vals, const std::vector<std::string>& names, std::vector<double>& sr_array,
          std::vector<std::string>& srt_names);

} // namespace tv
