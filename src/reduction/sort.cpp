#include "reduction/sort.hpp"

#include <algorithm>
#include <cmath>

namespace tv {

// Largest first, equal values in input order: the result of an insertion
// sort that moves an entry back past strictly smaller values only, for
// values that are all numbers (path coefficients always are).
void sort_order(int n, const Vec1<double>& vals, Vec1<int>& order)
{
    order.assign(n);
    for (int i = 1; i <= n; ++i) order(i) = i;
    bool numbers = true;
    for (int i = 1; i <= n; ++i) numbers = numbers && !std::isnan(vals(i));
    if (!numbers) {
        // Not-a-number values block the moves of the insertion sort: do it literally.
        for (int i = 2; i <= n; ++i) {
            const int taken = order(i);
            const double v = vals(taken);
            int p = i;
            while (p > 1 && vals(order(p - 1)) < v) {
                order(p) = order(p - 1);
                --p;
            }
            order(p) = taken;
        }
        return;
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return vals(a) > vals(b); });
}

void sort(int n, const Vec1<double>& vals, const Vec1<std::string>& names, Vec1<double>& sr_array,
          Vec1<std::string>& srt_names)
{
    Vec1<int> order;
    sort_order(n, vals, order);
    sr_array.clear();
    srt_names.clear();
    for (int i : order) {
        sr_array.push_back(vals(i));
        srt_names.push_back(names(i));
    }
}

} // namespace tv
