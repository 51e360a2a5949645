#pragma once
// Dense 2-D table, contiguous, first index fastest (the order of the binary
// input files, so a record reads straight into data()). Indices are 1-based.
#include <cstddef>
#include <vector>

namespace tv {

template <class T>
struct Table {
    int n1 = 0;
    int n2 = 0;
    std::vector<T> v;

    Table() = default;
    Table(int a, int b, T fill = T{}) { resize(a, b, fill); }

    void resize(int a, int b, T fill = T{})
    {
        n1 = a > 0 ? a : 0;
        n2 = b > 0 ? b : 0;
        v.assign(static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2), fill);
    }
    T& operator()(int i, int j) { return v[idx(i, j)]; }
    const T& operator()(int i, int j) const { return v[idx(i, j)]; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
    // Column j (all i) is contiguous.
    T* col(int j) { return v.data() + static_cast<std::size_t>(j - 1) * n1; }
    const T* col(int j) const { return v.data() + static_cast<std::size_t>(j - 1) * n1; }
    std::size_t size() const { return v.size(); }
    std::size_t bytes() const { return v.size() * sizeof(T); }

private:
    std::size_t idx(int i, int j) const
    {
        return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n1);
    }
};

} // namespace tv
