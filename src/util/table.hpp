#pragma once
// Dense 2-D table, contiguous, first index fastest (the order of the binary
// input files, so a record reads straight into data()). Indices are 1-based.
#include <algorithm>
#include <cstddef>
#include <memory>

#include "util/bounds.hpp"

namespace tv {

template <class T>
struct Table {
    int n1 = 0;
    int n2 = 0;

    Table() = default;
    Table(int a, int b, T fill = T{}) { resize(a, b, fill); }
    Table(const Table& o) : n1(o.n1), n2(o.n2), n_(o.n_), p_(o.n_ ? new T[o.n_] : nullptr)
    {
        std::copy(o.p_.get(), o.p_.get() + n_, p_.get());
    }
    Table& operator=(const Table& o)
    {
        if (this != &o) *this = Table(o);
        return *this;
    }
    Table(Table&&) noexcept = default;
    Table& operator=(Table&&) noexcept = default;

    // Sized a x b, every element set to fill.
    void resize(int a, int b, T fill = T{})
    {
        resize_for_overwrite(a, b);
        std::fill(p_.get(), p_.get() + n_, fill);
    }
    // Sized a x b with the elements left undefined, for a table that is
    // about to be overwritten whole (read from a file); storage of the same
    // size is kept.
    void resize_for_overwrite(int a, int b)
    {
        n1 = a > 0 ? a : 0;
        n2 = b > 0 ? b : 0;
        const std::size_t n = static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2);
        if (n != n_) {
            p_.reset(n ? new T[n] : nullptr);
            n_ = n;
        }
    }
    T& operator()(int i, int j) { return p_[idx(i, j)]; }
    const T& operator()(int i, int j) const { return p_[idx(i, j)]; }
    T* data() { return p_.get(); }
    const T* data() const { return p_.get(); }
    // Column j (all i) is contiguous.
    T* col(int j)
    {
        TV_BOUNDS(j >= 1 && j <= n2, j, n2);
        return p_.get() + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n1);
    }
    const T* col(int j) const
    {
        TV_BOUNDS(j >= 1 && j <= n2, j, n2);
        return p_.get() + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n1);
    }
    std::size_t size() const { return n_; }
    std::size_t bytes() const { return n_ * sizeof(T); }

private:
    std::size_t n_ = 0;
    std::unique_ptr<T[]> p_;

    std::size_t idx(int i, int j) const
    {
        TV_BOUNDS(i >= 1 && i <= n1, i, n1);
        TV_BOUNDS(j >= 1 && j <= n2, j, n2);
        return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n1);
    }
};

} // namespace tv
