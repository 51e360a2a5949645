// The bytes between ranks: what one rank writes the other reads back bit
// for bit, and a message cut short is refused instead of read past its end.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/wire.hpp"

using tv::cluster::Reader;
using tv::cluster::Writer;

namespace {

std::uint64_t bits_of(double d)
{
    std::uint64_t b = 0;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

} // namespace

TEST(Wire, NumbersStringsAndVectorsComeBackWithTheirBits)
{
    const double nan_with_payload = std::bit_cast<double>(std::uint64_t{0x7ff8000000000123});
    const std::vector<double> values{-0.0, 1e-310, std::numeric_limits<double>::infinity(), nan_with_payload};
    const std::string with_nul("a\0b", 3);
    Writer w;
    w.put(std::int32_t{-7});
    w.put(with_nul);
    w.put(values);
    w.put(std::vector<std::int32_t>{});
    w.put(std::uint8_t{255});

    Reader r{w.bytes};
    EXPECT_EQ(r.get<std::int32_t>(), -7);
    EXPECT_EQ(r.get_string(), with_nul);
    const std::vector<double> back = r.get_vector<double>();
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(bits_of(back[i]), bits_of(values[i])) << i;
    EXPECT_TRUE(r.get_vector<std::int32_t>().empty());
    EXPECT_EQ(r.get<std::uint8_t>(), 255);
    EXPECT_EQ(r.at, w.bytes.size());
}

TEST(Wire, AMessageCutShortIsRefused)
{
    Writer w;
    w.put(std::string("species"));
    w.put(std::vector<double>{1, 2, 3});
    // Every cut of the message, and a length that claims more than is there
    // (which must not be allocated first).
    for (std::size_t cut = 0; cut < w.bytes.size(); ++cut) {
        const std::string part = w.bytes.substr(0, cut);
        Reader r{part};
        EXPECT_THROW(
            {
                r.get_string();
                r.get_vector<double>();
            },
            std::runtime_error)
            << cut;
    }
    Writer huge;
    huge.put(std::numeric_limits<std::uint64_t>::max() / 2);
    Reader r{huge.bytes};
    EXPECT_THROW(r.get_vector<double>(), std::runtime_error);
    Reader s{huge.bytes};
    EXPECT_THROW(s.get_string(), std::runtime_error);
}
