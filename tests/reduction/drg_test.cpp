#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "batch/run_inputs.hpp"
#include "reduction/drg.hpp"
#include "tvt/reference.hpp"
#include "reduction/sort.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"

using namespace tv;
using namespace tv::batch;

namespace {

const double nan_v = std::numeric_limits<double>::quiet_NaN();
const double inf_v = std::numeric_limits<double>::infinity();

bool same_bits(const Table<double>& a, const Table<double>& b)
{
    return a.n1 == b.n1 && a.n2 == b.n2 && std::memcmp(a.data(), b.data(), a.bytes()) == 0;
}

std::vector<std::string> names_of(int n)
{
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back("S" + std::to_string(i));
    return v;
}

// A random sparse mechanism: net coefficients, rates, wki and incidence,
// with zeros, negative values, and (when asked) not-a-number and infinity.
struct Mech {
    int ns, nr;
    Table<double> dnu, wki;
    Table<int> idb;
    Vec1<double> rate;
};

Mech random_mech(std::mt19937_64& g, int ns, int nr, bool specials)
{
    Mech m{ns, nr, Table<double>(ns, nr), Table<double>(nr, ns), Table<int>(nr, ns), Vec1<double>(nr)};
    std::uniform_real_distribution<double> u(0, 1);
    auto special = [&](double v) {
        if (!specials) return v;
        double x = u(g);
        return x < 0.01 ? nan_v : x < 0.02 ? inf_v : x < 0.03 ? -inf_v : v;
    };
    for (int k = 1; k <= nr; ++k) {
        m.rate(k) = special(u(g) < 0.1 ? 0.0 : std::pow(10.0, -8 * u(g)) * (u(g) < 0.2 ? -1 : 1));
        for (int s = 1; s <= ns; ++s) {
            if (u(g) < 0.15) {
                m.idb(k, s) = 1;
                double c = std::floor(u(g) * 5) - 2; // -2..2, 0 included
                m.dnu(s, k) = special(c);
                m.wki(k, s) = special(c * m.rate(k));
            } else if (u(g) < 0.02) {
                m.wki(k, s) = special(u(g)); // a rate where the species is not recognised
            }
        }
    }
    return m;
}

} // namespace

TEST(Rij, EqualsPairLoopsBitForBit)
{
    std::mt19937_64 g(11);
    for (int trial = 0; trial < 60; ++trial) {
        int ns = 1 + static_cast<int>(g() % 30), nr = static_cast<int>(g() % 40);
        Mech m = random_mech(g, ns, nr, trial % 2 == 1);
        Table<double> a, b;
        get_rij(ns, nr, m.wki, m.idb, a);
        ref::get_rij(ns, nr, m.wki, m.idb, b);
        EXPECT_TRUE(same_bits(a, b)) << "trial " << trial;
    }
}

TEST(Rij, EdgeCases)
{
    Table<double> wki(2, 3, 0.0), r;
    Table<int> idb(2, 3, 0);
    // No reactions: identity.
    get_rij(3, 0, wki, idb, r);
    EXPECT_EQ(r(1, 1), 1.0);
    EXPECT_EQ(r(1, 2), 0.0);
    // Species 2 has an all-zero column: identity row. Species 1 and 3 share reaction 1.
    wki(1, 1) = 2.0;
    wki(2, 1) = 6.0;
    wki(1, 3) = 5e-21; // below the single-precision 1e-20: identity row kept
    idb(1, 1) = idb(1, 3) = 1;
    idb(2, 1) = 1;
    get_rij(3, 2, wki, idb, r);
    EXPECT_EQ(r(1, 1), 1.0);
    EXPECT_EQ(r(1, 3), 0.25);
    EXPECT_EQ(r(1, 2), 0.0);
    EXPECT_EQ(r(2, 2), 1.0);
    EXPECT_EQ(r(3, 3), 1.0);
    EXPECT_EQ(r(3, 1), 0.0);
}

TEST(Dicep, EqualsPairLoopsBitForBit)
{
    std::mt19937_64 g(5);
    int stops = 0;
    for (int trial = 0; trial < 200; ++trial) {
        int ns = 1 + static_cast<int>(g() % 25), nr = static_cast<int>(g() % 30);
        Mech m = random_mech(g, ns, nr, trial % 3 == 2);
        if (trial % 5 == 4) // rates large enough for the checksum to matter
            for (auto& r : m.rate) r *= 1e12;
        auto names = names_of(ns);
        Log la, lb;
        Table<double> da, db;
        Neighbours na, nb;
        bool sa = false, sb = false;
        try {
            get_dicep(la, ns, nr, m.rate, m.dnu, names, da, na);
        } catch (const Stop&) {
            sa = true;
        }
        try {
            ref::get_dicep(lb, ns, nr, m.rate, m.dnu, names, db, nb);
        } catch (const Stop&) {
            sb = true;
        }
        ASSERT_EQ(sa, sb) << "trial " << trial << "\n" << la.buf << "\n" << lb.buf;
        EXPECT_EQ(la.buf, lb.buf) << "trial " << trial;
        stops += sa;
        if (sa) continue;
        EXPECT_TRUE(same_bits(da, db)) << "trial " << trial;
        EXPECT_EQ(na, nb) << "trial " << trial;
    }
    EXPECT_EQ(stops, 0); // with finite rates no check can fail
}

TEST(Dicep, ChecksumFailureFirstInLoopOrder)
{
    // P + C overflows while S does not: -max first, then two terms of 0.4 ulp
    // that vanish one by one in S but not when P adds them together. Species
    // 3 and 2 both fail; the first pair in loop order, (2, 1), is reported.
    const double mx = std::numeric_limits<double>::max(), tiny = 0.4 * std::ldexp(1.0, 971);
    Table<double> dnu(3, 7, 0.0);
    for (int a : {2, 3})
        for (int k = 1; k <= 3; ++k) dnu(a, k + (a == 3 ? 3 : 0)) = k == 1 ? -1.0 : 1.0;
    dnu(1, 7) = 1.0;
    std::vector<double> rate = {mx, tiny, tiny, mx, tiny, tiny, 1.0};
    auto names = names_of(3);
    for (int impl = 0; impl < 2; ++impl) {
        Log log;
        Table<double> dic;
        Neighbours nb;
        auto call = [&] {
            if (impl == 0)
                get_dicep(log, 3, 7, rate, dnu, names, dic, nb);
            else
                ref::get_dicep(log, 3, 7, rate, dnu, names, dic, nb);
        };
        EXPECT_THROW(call(), Stop);
        EXPECT_EQ(log.buf, " GET_DICEP:ERROR, CHECKSUM\n S2  S1 CHECKSUM  inf 1.7976931348623157e+308 inf\n");
    }
}

TEST(Dicep, EdgeCases)
{
    // Reactions: 1: S1 -> S2 (rate 0), 2: S1 -> S2 + S3, 3: S3 on both sides (net 0).
    Table<double> dnu(4, 3, 0.0);
    dnu(1, 1) = -1;
    dnu(2, 1) = 1;
    dnu(1, 2) = -1;
    dnu(2, 2) = 1;
    dnu(3, 2) = 1;
    std::vector<double> rate = {0.0, 2.0, 5.0};
    Log log;
    Table<double> dic;
    Neighbours nb;
    get_dicep(log, 4, 3, rate, dnu, names_of(4), dic, nb);
    EXPECT_EQ(nb(1), (std::vector<int>{2, 3}));
    EXPECT_EQ(nb(2), (std::vector<int>{1, 3}));
    EXPECT_EQ(nb(3), (std::vector<int>{1, 2}));
    EXPECT_TRUE(nb(4).empty()); // never changes: no neighbours, zero row
    EXPECT_EQ(dic(1, 2), 1.0);  // B in every reaction of A, all in one direction
    EXPECT_EQ(dic(1, 1), 0.0);
    EXPECT_EQ(dic(4, 1), 0.0);
    EXPECT_TRUE(log.buf.empty());
    // No reactions: no links, all zero.
    get_dicep(log, 4, 0, rate, dnu, names_of(4), dic, nb);
    EXPECT_TRUE(nb(1).empty());
    EXPECT_EQ(dic(1, 2), 0.0);
}

TEST(Dicep, ChecksumIsRelativeToTheMagnitude)
{
    // P + C - S of a rounding size with very large rates passes; a real
    // mismatch (a not-a-number coefficient would not do it) fails.
    Table<double> dnu(2, 2, 0.0);
    dnu(1, 1) = -1;
    dnu(2, 1) = 1;
    dnu(1, 2) = 1;
    dnu(2, 2) = -1;
    Log log;
    Table<double> dic;
    Neighbours nb;
    std::vector<double> big = {1e15 + 3, 1e15 / 3};
    EXPECT_NO_THROW(get_dicep(log, 2, 2, big, dnu, names_of(2), dic, nb));
    // An infinite rate makes S infinite and P + C - S not a number: no failure.
    std::vector<double> inf = {inf_v, 1.0};
    EXPECT_NO_THROW(get_dicep(log, 2, 2, inf, dnu, names_of(2), dic, nb));
    EXPECT_TRUE(log.buf.empty());
}

TEST(Seta, ChainToleranceAndEarlyEnd)
{
    // rab(i, j): coefficient of i on j.
    Table<double> rab(4, 4, 0.0);
    for (int i = 1; i <= 4; ++i) rab(i, i) = 1.0;
    rab(1, 2) = 0.5; // T -> A
    rab(2, 3) = 0.5; // A -> B
    rab(1, 3) = 0.05;
    rab(3, 4) = 0.1; // exactly the tolerance: not flagged
    Vec1<int> res;
    get_seta(1, 4, 0.1, rab, res);
    EXPECT_EQ(res, (std::vector<int>{1, 1, 1, 0}));
    get_seta(1, 4, 1.0, rab, res); // nothing exceeds 1
    EXPECT_EQ(res, (std::vector<int>{0, 0, 0, 0}));
    // rab(T, T) not above the tolerance and one species flagged: d = 0 and
    // the search ends without expanding it.
    rab(1, 1) = 0.0;
    get_seta(1, 4, 0.1, rab, res);
    EXPECT_EQ(res, (std::vector<int>{0, 1, 0, 0}));
}

TEST(Sort, LargestFirstStable)
{
    Vec1<double> v = {0.2, 0.5, 0.2, 1.0}, sr;
    Vec1<std::string> n = {"W", "X", "Y", "Z"}, sn;
    sort(4, v, n, sr, sn);
    EXPECT_EQ(sr, (std::vector<double>{1.0, 0.5, 0.2, 0.2}));
    EXPECT_EQ(sn, (std::vector<std::string>{"Z", "X", "W", "Y"}));
    sort(1, v, n, sr, sn);
    EXPECT_EQ(sn, (std::vector<std::string>{"W"}));
}

TEST(Sort, EqualsTheInsertionSort)
{
    std::mt19937_64 g(23);
    for (int trial = 0; trial < 200; ++trial) {
        int n = static_cast<int>(g() % 60);
        std::vector<double> v(static_cast<std::size_t>(n));
        for (auto& x : v) {
            unsigned r = static_cast<unsigned>(g() % 10);
            x = r < 3                     ? 0.0
                : r < 4                   ? -0.0
                : r < 6                   ? 0.5
                : r < 7 && trial % 4 == 3 ? nan_v
                                          : static_cast<double>(g() % 1000) / 1000;
        }
        Vec1<int> a;
        std::vector<int> b;
        sort_order(n, v, a);
        ref::sort_order(n, v, b);
        for (int& i : b) ++i; // positions from 1
        EXPECT_EQ(a, b) << "trial " << trial;
    }
}

TEST(JacWeights, RowMaximumPassesOverNaN)
{
    Table<double> j(2, 2, 0.0), dic;
    j(1, 1) = -4.0;
    j(1, 2) = nan_v;
    j(2, 1) = 0.0;
    j(2, 2) = 0.0;
    jac_weights(2, j, dic);
    EXPECT_EQ(dic(1, 1), 1.0);
    EXPECT_TRUE(std::isnan(dic(1, 2)));
    EXPECT_EQ(dic(2, 1), 0.0); // an all-zero row stays zero
}

TEST(GetSets, FlagsReactionsInsideTheSet)
{
    Table<int> idb(2, 3, 0);
    idb(1, 1) = idb(1, 2) = 1;
    idb(2, 2) = idb(2, 3) = 1;
    Vec1<int> set = {1, 0, 0}, upd = {0, 1, 0}, flags = {0, 0};
    get_sets(3, 2, idb, set, upd, flags);
    EXPECT_EQ(upd, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(flags, (std::vector<int>{1, 0}));
}

TEST(Selection, PathRuleIsStrictAndKeepsTheTarget)
{
    const Vec1<double> pic = {0.1, 1.0, 0.2, 0.05}; // species 2 is the target
    Table<int> set(1, 4, 0);
    select_by_path(1, 2, 0.1, pic, set);
    EXPECT_EQ((std::vector<int>{set(1, 1), set(1, 2), set(1, 3), set(1, 4)}), (std::vector<int>{0, 1, 1, 0}));
    select_by_path(1, 2, 1.0, pic, set); // nothing is above 1: the target alone
    EXPECT_EQ((std::vector<int>{set(1, 1), set(1, 2), set(1, 3), set(1, 4)}), (std::vector<int>{0, 1, 0, 0}));
}

TEST(Selection, EveryMethodKeepsItsTargetWhateverTheTolerance)
{
    // A = B at rate 1; target A with tolerance 1, which no coefficient exceeds.
    RunModel rm;
    rm.nspec = 2;
    rm.nreac = 1;
    rm.deltanu = Table<double>(2, 1);
    rm.deltanu(1, 1) = -1;
    rm.deltanu(2, 1) = 1;
    rm.rspec = Table<int>(1, 2, 1);
    rm.cspec = {"A", "B"};
    rm.creac = {"A = B"};
    rm.trg.ntrg = 1;
    rm.trg.indx_trg = {1};
    rm.trg.etol = {1.0};
    Rates r;
    r.wki = Table<double>(1, 2);
    r.wki(1, 1) = -1;
    r.wki(1, 2) = 1;
    r.rate = {1.0};
    r.jijw = Table<double>(2, 2, 0.0);
    r.jijw(1, 1) = -1;
    r.jijw(2, 1) = 1;
    for (int method : {1, 2, 3}) {
        rm.rc.method = method;
        Log log;
        Table<int> set;
        driver_drg(log, rm, r, set);
        EXPECT_EQ(set(1, 1), 1) << "method " << method;
        EXPECT_EQ(set(1, 2), 0) << "method " << method;
    }
}
