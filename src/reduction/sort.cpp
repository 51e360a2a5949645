#include "reduction/sort.hpp"

#include <algorithm>
#include <cmath>

namespace tv {

// Largest first, equal values in input order: the result of an insertion
// sort that moves an entry back past strictly smaller values only, for
// values that are all numbers (path coefficients always are).
void sort_order(int n, const std::vector<double>& vals, std::vector<int>& order)
{
    order.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    bool numbers = true;
    for (int i = 0; i < n; ++i) numbers = numbers && !std::isnan(vals[static_cast<std::size_t>(i)]);
    if (!numbers) {
        // Not-a-number values block the moves of the insertion sort: do it literally.
        for (int i = 1; i < n; ++i) {
            int taken = order[static_cast<std::size_t>(i)];
            double v = vals[static_cast<std::size_t>(taken)];
            int p = i;
            while (p > 0 && vals[static_cast<std::size_t>(order[static_cast<std::size_t>(p - 1)])] < v) {
                order[static_cast<std::size_t>(p)] = order[static_cast<std::size_t>(p - 1)];
                --p;
            }
            order[static_cast<std::size_t>(p)] = taken;
        }
        return;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return vals[static_cast<std::size_t>(a)] > vals[static_cast<std::size_t>(b)]; });
}

void sort(int n, const std::vector<double>& vals, const std::vector<std::string>& names, std::vector<double>& sr_array,
          std::vector<std::string>& srt_names)
{
    std::vector<int> order;
    sort_order(n, vals, order);
    sr_array.clear();
    srt_names.clear();
    for (int i : order) {
        sr_array.push_back(vals[static_cast<std::size_t>(i)]);
        srt_names.push_back(names[static_cast<std::size_t>(i)]);
    }
}

} // namespace tv
