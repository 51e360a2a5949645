#pragma once
// Plain data as bytes for messages between ranks: numbers in this machine's
// own representation (every rank runs the same executable on the same kind
// of machine), so that a double comes back with the same bits.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tv::cluster {

struct Writer {
    std::string bytes;
    template <class T>
    requires std::is_arithmetic_v<T>
    void put(T v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void put(const std::string& s)
    {
        put(static_cast<std::uint64_t>(s.size()));
        bytes += s;
    }
    template <class T>
    requires std::is_arithmetic_v<T>
    void put(const std::vector<T>& v)
    {
        put(static_cast<std::uint64_t>(v.size()));
        bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    }
};

// Reads what a Writer wrote, in the same order; a message cut short is a
// logic error of the sender.
struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
    void need(std::size_t n)
    {
        if (n > bytes.size() - at) throw std::runtime_error("a message from another rank is cut short");
    }
    template <class T>
    requires std::is_arithmetic_v<T> T get()
    {
        T v;
        need(sizeof v);
        std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string get_string()
    {
        const auto n = static_cast<std::size_t>(get<std::uint64_t>());
        need(n);
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
    template <class T>
    std::vector<T> get_vector()
    {
        const auto n = static_cast<std::size_t>(get<std::uint64_t>());
        if (n > (bytes.size() - at) / sizeof(T)) throw std::runtime_error("a message from another rank is cut short");
        std::vector<T> v(n);
        if (n > 0) std::memcpy(v.data(), bytes.data() + at, n * sizeof(T));
        at += n * sizeof(T);
        return v;
    }
};

} // namespace tv::cluster
