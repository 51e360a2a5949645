#pragma once
#include <string>

#include "util/vec1.hpp"

namespace tv {

// Insertion sort, largest first; equal values keep their input order. Gives
// the order of the entries: order(p) is the index in vals of the p-th largest.
void sort_order(int n, const Vec1<double>& vals, Vec1<int>& order);

// The sorted values and their names.
void sort(int n, const Vec1<double>& vals, const Vec1<std::string>& names, Vec1<double>& sr_array,
          Vec1<std::string>& srt_names);

} // namespace tv
