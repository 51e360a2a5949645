#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tvt/support.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

using namespace tv;

TEST(Log, FreeFormatLines)
{
    Log l;
    ff(l, "MAIN:");
    ff(l, "CASE", 7);
    ff(l, 1, 51, "O3", 0.001);
    ff(l, "TARGET=", "O3", ",", "NO OF CONNECTIONS=", 5);
    ff(l, "A", "->", "B", 1.0);
    ff(l, "NUNION SPEC=", 41);
    ff(l);
    EXPECT_EQ(l.buf, " MAIN:\n"
                     " CASE 7\n"
                     "  1 51 O3 0.001\n"
                     " TARGET=O3,NO OF CONNECTIONS= 5\n"
                     " A->B 1.0\n"
                     " NUNION SPEC= 41\n"
                     "\n");
}

TEST(Log, RealsReadBackExactly)
{
    std::mt19937_64 g(3);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t b = bits(g);
        double v;
        std::memcpy(&v, &b, 8);
        if (!std::isfinite(v)) continue;
        std::string t = real_text(v);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
    }
    EXPECT_EQ(real_text(1.0), "1.0");
    EXPECT_EQ(real_text(-3.0), "-3.0");
    EXPECT_EQ(real_text(0.1), "0.1");
}

namespace {

// Text that tells every position apart, so a block written twice, dropped or
// out of order shows; the texts are of sizes that put block ends inside them.
std::string filler(int k, std::size_t n)
{
    std::string s;
    while (s.size() < n) s.append(std::to_string(k)).append(s.size() % 97 == 0 ? "\n" : " ");
    s.resize(n);
    return s;
}

// A run of text made behind the caller, several blocks long, while the caller writes
// more than it may hold; the same as one thread writing it all in order.
void write_mixed(Log& l)
{
    ff(l, "MAIN:");
    write_behind(l, [](Log& early) {
        for (int k = 0; k < 9; ++k) {
            put_text(early, filler(k, log_block / 3 + 1234 * static_cast<std::size_t>(k)));
            ff(early, "EARLY", k);
        }
    });
    for (int k = 0; k < 6; ++k) {
        put_text(l, filler(100 + k, log_block - 77));
        ff(l, "AFTER", k);
    }
}

} // namespace

TEST(Log, BlocksWrittenBehindComeOutInOrder)
{
    tvt::TempDir t("log-blocks");
    Log mem;
    write_mixed(mem);
    const std::string path = (t.d / "log.txt").string();
    {
        Log l;
        l.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(l.fd, 0);
        write_mixed(l);
        drain(l);
        EXPECT_TRUE(l.buf.empty());
        ::close(l.fd);
    }
    const std::string got = tvt::read_file(path);
    ASSERT_EQ(got.size(), mem.buf.size());
    EXPECT_TRUE(got == mem.buf);
}

TEST(Log, FailedWriteBehindIsRaisedOnceAtTheNextDrain)
{
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    Log l;
    l.fd = fd;
    try {
        write_mixed(l);
        drain(l);
        ADD_FAILURE() << "no failure raised";
    } catch (const FileError& e) {
        EXPECT_EQ(e.file, "standard output");
        EXPECT_EQ(e.reason, "cannot write the log: No space left on device");
    }
    EXPECT_EQ(l.fd, -1);
    EXPECT_NO_THROW(drain(l)); // the failure was told; the run's last flush is silent
    ::close(fd);
}
