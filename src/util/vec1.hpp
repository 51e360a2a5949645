#pragma once
// A vector indexed from 1, as every species, reaction and target is numbered,
// so that v(i) reads like the numbering instead of v[i - 1].
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "util/bounds.hpp"

namespace tv {

template <class T>
struct Vec1 {
    std::vector<T> v; // element i is v[i - 1]

    Vec1() = default;
    explicit Vec1(int n, const T& fill = T{}) : v(n > 0 ? static_cast<std::size_t>(n) : 0, fill) {}
    Vec1(std::initializer_list<T> il) : v(il) {}
    // Implicit, so that a table can be written as a list where it is built.
    Vec1(std::vector<T> x) : v(std::move(x)) {}

    void assign(int n, const T& fill = T{}) { v.assign(n > 0 ? static_cast<std::size_t>(n) : 0, fill); }
    T& operator()(int i)
    {
        TV_BOUNDS(i >= 1 && i <= size(), i, size());
        return v[static_cast<std::size_t>(i - 1)];
    }
    const T& operator()(int i) const
    {
        TV_BOUNDS(i >= 1 && i <= size(), i, size());
        return v[static_cast<std::size_t>(i - 1)];
    }
    int size() const { return static_cast<int>(v.size()); }
    bool empty() const { return v.empty(); }
    void clear() { v.clear(); }
    void push_back(const T& x) { v.push_back(x); }
    void push_back(T&& x) { v.push_back(std::move(x)); }
    template <class... A>
    T& emplace_back(A&&... a)
    {
        return v.emplace_back(std::forward<A>(a)...);
    }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
    auto begin() { return v.begin(); }
    auto end() { return v.end(); }
    auto begin() const { return v.begin(); }
    auto end() const { return v.end(); }
    bool operator==(const Vec1&) const = default;
    friend bool operator==(const Vec1& a, const std::vector<T>& b) { return a.v == b; }
};

// The number of elements equal to 1 (members of a flag set).
inline int count_ones(const Vec1<int>& set)
{
    int n = 0;
    for (int x : set) n += x == 1 ? 1 : 0;
    return n;
}

} // namespace tv
