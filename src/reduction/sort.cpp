#include "reduction/sort.hpp"

namespace tv {

void sort_order(int n, const std::vector<double>& vals, std::vector<int>& order)
{
    order.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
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
