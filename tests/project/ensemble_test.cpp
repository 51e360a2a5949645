// Ensembles: the Latin hypercube's strata and seed, members drawn around a
// base case, one member as the base itself, and broken [ensemble] tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "project/project.hpp"
#include "project/latin_hypercube.hpp"

namespace {

using namespace tv::project;

// Turns the findings into their printed lines, in the order they were collected. Comparing this
// whole list with the expected one checks the text, the count and the order at once, and a failure
// prints readable messages.
std::vector<std::string> messages(const tv::Diagnostics& ds)
{
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(tv::format_diagnostic(d));
    return out;
}

// Reads a project text that must give no finding at all; a warning fails it as much as an error.
// The check is an EXPECT because gtest's ASSERT macros need a function that returns void, so a
// test goes on with the project even after a failure here.
Project project_of(const std::string& text)
{
    tv::Diagnostics ds;
    Project p = read_project_text("p.toml", text, ds);
    EXPECT_EQ(messages(ds), std::vector<std::string>{});
    return p;
}

// Which of n strata of [0, 1) each value falls in, sorted: 0 .. n-1 once
// each when the values are stratified.
std::vector<long> strata(const std::vector<double>& u)
{
    std::vector<long> s;
    // The stratum is the whole part of x times the number of values. With u = {0.7, 0.1, 0.4}, the
    // products 2.1, 0.3 and 1.2 give 2, 0 and 1, sorted to 0, 1, 2. A value of exactly 1.0 would
    // give n, which zero_to(n) does not hold, so the comparison also rejects the open end.
    for (double x : u) s.push_back(static_cast<long>(std::floor(x * static_cast<double>(u.size()))));
    std::sort(s.begin(), s.end());
    return s;
}

// The answer strata() gives for stratified values, 0 to n-1 in order. A stratum hit twice or left
// empty makes the two vectors differ.
std::vector<long> zero_to(long n)
{
    std::vector<long> v;
    for (long i = 0; i < n; ++i) v.push_back(i);
    return v;
}

// The order of the tables matters. The case named "base" comes second, so it is cases[1] when read
// without an ensemble, and the text ends inside that case, so a [case.emissions] table appended by
// a test belongs to "base". Its NO2 is its own, while O3 comes from [defaults].
const std::string base_project = R"(mechanism = "m.kpp"
[defaults]
pressure = 990
date = 2013-06-21
start = 06:00:00
end = 18:00:00
samples = [12:00:00]
[defaults.initial]
O3 = 40.0
[[case]]
name = "first"
temperature = 290
[[case]]
name = "base"
temperature = 300
relative_humidity = 55
latitude = 10
j_factor = 0.8
[case.initial]
NO2 = 2.0
[case.constant]
H2 = 550
)";

} // namespace

TEST(LatinHypercube, OnePointInEveryStratumOfEveryCoordinateTheSameFromASeed)
{
    // From the single point, where the one stratum is the whole of [0, 1), up to 100 points,
    // enough for the comparison of two coordinates below.
    for (std::size_t n : {1u, 2u, 7u, 100u}) {
        std::mt19937_64 g(42);
        const auto pts = tv::latin_hypercube(g, n, 3);
        ASSERT_EQ(pts.size(), n);
        for (std::size_t d = 0; d < 3; ++d) {
            std::vector<double> u;
            // Stratification holds for each coordinate by itself, so the points are taken apart
            // into one list per coordinate before strata() sorts it.
            for (const auto& p : pts) u.push_back(p[d]);
            EXPECT_EQ(strata(u), zero_to(static_cast<long>(n))) << n << " points, coordinate " << d;
        }
        // The coordinates' strata in independent orders: not one diagonal.
        if (n == 100) {
            std::size_t same = 0;
            // Each comparison adds 0 or 1. Two unrelated orders of 100 strata agree in one place
            // on average, while a diagonal would agree in all 100, so the limit of 10 separates
            // the two clearly.
            for (const auto& p : pts) same += std::floor(p[0] * 100) == std::floor(p[1] * 100);
            EXPECT_LT(same, 10u);
        }
        // Fresh generators are needed because g has already been advanced by the first call. The
        // same seed must give equal points to the last bit.
        std::mt19937_64 again(42), other(43);
        EXPECT_EQ(tv::latin_hypercube(again, n, 3), pts);
        if (n > 1) {
            EXPECT_NE(tv::latin_hypercube(other, n, 3), pts);
        }
    }
    // The generator's output mapped by the code's own arithmetic, not by a
    // library distribution: mt19937_64's first output at its default seed is
    // fixed by the standard.
    std::mt19937_64 g;
    // Shifting the 64-bit output right by 11 leaves its top 53 bits, as many as a double holds
    // exactly, and the factor 2^-53 maps them to [0, 1). The comparison is therefore exact, not
    // within a tolerance.
    EXPECT_EQ(tv::unit_uniform(g), static_cast<double>(14514284786278117030ull >> 11) * 0x1.0p-53);
    std::mt19937_64 h;
    // A second generator at the default seed starts from the same first output. Its remainder by
    // 1000 is the last three digits, so the draw is 30.
    EXPECT_EQ(tv::uniform_below(h, 1000), 14514284786278117030ull % 1000);
}

TEST(LatinHypercube, ShuffleDrawsEveryOrderEvenly)
{
    // 6000 shuffles of three: each of the six orders about 1000 times (a
    // shuffle that never leaves an element in place draws only two).
    std::mt19937_64 g(7);
    std::map<std::vector<std::size_t>, int> count;
    for (int i = 0; i < 6000; ++i) ++count[tv::shuffled_indices(g, 3)];
    // An order that was never drawn has no entry in the map, and the loop below would not notice
    // it, so the number of orders is checked first.
    ASSERT_EQ(count.size(), 6u);
    // With a chance of 1/6 in 6000 draws the standard deviation is about 29, so 150 is some five
    // deviations: wide enough for chance, narrow enough to catch a biased shuffle.
    for (const auto& [order, k] : count) EXPECT_NEAR(k, 1000, 150);
}

TEST(Ensemble, MembersStratifiedAroundTheBaseSomeHeldOut)
{
    // The three ranges differ in kind: a plain linear one, one in whole days, and a log one that
    // is a factor on the base's initial NO2, not a concentration.
    const std::string ens = base_project + R"([ensemble]
members = 10
seed = 3
holdout = 0.2
base = "base"
temperature = [270, 310]
day_of_year = [150, 159]
initial.NO2 = { range = [0.1, 10], scale = "log" }
)";
    const Project p = project_of(ens);
    ASSERT_EQ(p.cases.size(), 10u);
    // Each drawn quantity is mapped back to [0, 1) by undoing its range, so that strata() can
    // judge all three in the same way.
    std::vector<double> t, no2, doy;
    int held = 0;
    for (std::size_t i = 0; i < p.cases.size(); ++i) {
        const CaseSpec& c = p.cases[i];
        // The number counts from 1 and is padded to four digits: i = 0 gives member_0001 and i = 9
        // gives member_0010.
        EXPECT_EQ(c.name, "member_" + std::string(i + 1 < 10 ? "000" : "00") + std::to_string(i + 1));
        held += c.holdout ? 1 : 0;
        // What no range varies is the base's.
        EXPECT_EQ(c.conditions.pressure, 990);
        EXPECT_EQ(c.conditions.relative_humidity, 55);
        EXPECT_EQ(c.conditions.latitude, 10);
        EXPECT_EQ(c.conditions.j_factor, 0.8);
        // The one constant is the base case's H2.
        ASSERT_EQ(c.constant.size(), 1u);
        EXPECT_EQ(c.samples, std::vector<double>{43200});
        // Undoes the range [270, 310]: 270 K becomes 0 and 290 K becomes 0.5.
        t.push_back((c.conditions.temperature - 270) / 40);
        ASSERT_EQ(c.initial.size(), 2u);
        // O3 from [defaults] comes first and the case's NO2 after it, which is why the NO2 below
        // is read from index 1.
        EXPECT_EQ(c.initial[0].name, "O3");
        EXPECT_EQ(c.initial[0].value, 40.0);
        // Dividing by the base's 2.0 gives the scale factor, whose log10 runs from -1 to 1 over
        // [0.1, 10]. A factor of 0.1 becomes 0 and a factor of 1 becomes 0.5, so the strata are
        // equal in the logarithm, not in the factor itself.
        no2.push_back((std::log10(c.initial[1].value / 2.0) + 1) / 2);
        EXPECT_EQ(c.conditions.year, 2013);
        // Days 150 to 159 of 2013 are 30 May to 8 June. A day of the month below 22 can then only
        // be in June, and 30 or 31 only in May.
        EXPECT_EQ(c.conditions.month, 5 + (c.conditions.day < 22 ? 1 : 0)) << c.conditions.day;
        // 30 May is day 150 of 2013.
        doy.push_back((c.conditions.month == 5 ? c.conditions.day - 30 : c.conditions.day + 1) / 10.0);
        // One entry per range of the [ensemble] table, holding the range's key and the value drawn
        // for this member.
        ASSERT_EQ(c.ensemble_values.size(), 3u);
        EXPECT_EQ(c.ensemble_values[0].first, "temperature");
        EXPECT_EQ(c.ensemble_values[0].second, c.conditions.temperature);
    }
    // A holdout of 0.2 of ten members is exactly two, whichever members they are.
    EXPECT_EQ(held, 2);
    EXPECT_EQ(strata(t), zero_to(10));
    EXPECT_EQ(strata(no2), zero_to(10));
    // Ten whole days over ten members: every day once.
    EXPECT_EQ(strata(doy), zero_to(10));

    // The same from the same seed; another seed, other members.
    const Project again = project_of(ens);
    std::string seed4 = ens;
    // Overwrites the eight characters of "seed = 3" in place, so the two texts differ in the seed
    // alone.
    seed4.replace(seed4.find("seed = 3"), 8, "seed = 4");
    const Project other = project_of(seed4);
    for (std::size_t i = 0; i < p.cases.size(); ++i) {
        EXPECT_EQ(again.cases[i].conditions.temperature, p.cases[i].conditions.temperature);
        EXPECT_EQ(again.cases[i].holdout, p.cases[i].holdout);
    }
    EXPECT_NE(other.cases[0].conditions.temperature, p.cases[0].conditions.temperature);
}

TEST(Ensemble, DrawnHumidityReplacesTheBasesWater)
{
    // A base that gives water as h2o: a drawn relative humidity is the
    // member's water, not the base's h2o.
    std::string text =
        base_project + "[ensemble]\nmembers = 4\nseed = 2\nbase = \"base\"\nrelative_humidity = [10, 90]\n";
    // The 22 characters are those of "relative_humidity = 55" in the base case. The ensemble's own
    // range has a bracket after the equals sign, so the search does not match it.
    text.replace(text.find("relative_humidity = 55"), 22, "h2o = 3.0e17");
    const Project p = project_of(text);
    ASSERT_EQ(p.cases.size(), 4u);
    for (const CaseSpec& c : p.cases) {
        // The inherited h2o has to be emptied, not just accompanied by a humidity, because a given
        // h2o would otherwise still set the water.
        EXPECT_FALSE(c.conditions.h2o.has_value()) << c.name;
        EXPECT_GE(c.conditions.relative_humidity, 10);
        EXPECT_LT(c.conditions.relative_humidity, 90);
    }
}

TEST(Ensemble, OneMemberIsThePlainCase)
{
    const Project plain = project_of(base_project);
    // The first round draws around [defaults], the second around the case named "base".
    for (const std::string base : {"", "base = \"base\"\n"}) {
        tv::Diagnostics ds;
        // The range [300, 300] has no width, so the drawn temperature is exactly the base case's
        // 300 K and the member can be compared field by field.
        const Project p = read_project_text("p.toml",
                                            base_project + "[ensemble]\nmembers = 1\nseed = 9\nholdout = 0.5\n" + base +
                                                "temperature = [300, 300]\n",
                                            ds);
        // Drawn around [defaults], the members replace the cases, which is said.
        EXPECT_EQ(ds.size(), base.empty() ? 1u : 0u) << (ds.empty() ? "" : ds.front().message);
        EXPECT_FALSE(tv::has_error(ds));
        ASSERT_EQ(p.cases.size(), 1u);
        const CaseSpec& m = p.cases[0];
        EXPECT_EQ(m.name, "member_0001");
        EXPECT_FALSE(m.holdout); // a held-out share never takes every member
        CaseSpec want;
        // No plain case stands for [defaults] alone, so this branch checks the member directly.
        // Setting want to the member lets the shared comparisons below run in both rounds.
        if (base.empty()) {
            // [defaults] alone: the base case's own settings are not taken.
            want = m;
            EXPECT_EQ(m.conditions.relative_humidity, tv::kin::Conditions{}.relative_humidity);
            // Only the O3 of [defaults] is there; the NO2 belongs to the case "base".
            EXPECT_EQ(m.initial.size(), 1u);
            EXPECT_EQ(m.conditions.pressure, 990);
        } else {
            want = plain.cases[1];
        }
        const auto& a = m.conditions;
        const auto& b = want.conditions;
        // std::tie compares the fields as one tuple without copying them, and includes longitude
        // and declination, which neither text sets.
        EXPECT_EQ(std::tie(a.temperature, a.pressure, a.relative_humidity, a.latitude, a.longitude, a.year, a.month,
                           a.day, a.j_factor, a.h2o, a.declination),
                  std::tie(b.temperature, b.pressure, b.relative_humidity, b.latitude, b.longitude, b.year, b.month,
                           b.day, b.j_factor, b.h2o, b.declination));
        EXPECT_EQ(std::tie(m.start, m.end, m.output_every, m.samples, m.solver.rtol, m.solver.atol),
                  std::tie(want.start, want.end, want.output_every, want.samples, want.solver.rtol, want.solver.atol));
        ASSERT_EQ(m.initial.size(), want.initial.size());
        for (std::size_t i = 0; i < m.initial.size(); ++i)
            EXPECT_EQ(std::tie(m.initial[i].name, m.initial[i].value),
                      std::tie(want.initial[i].name, want.initial[i].value));
        EXPECT_EQ(m.constant.size(), want.constant.size());
    }
}

// Emissions scaled per member as initial values are, stratified, the
// base's other emissions as they are.
TEST(Ensemble, EmissionsScaledPerMember)
{
    // The appended [case.emissions] follows the text of the case "base" and so becomes part of it.
    const Project p = project_of(base_project + R"([case.emissions]
NO2 = 1.0e5
O3 = 2.0e5
[ensemble]
members = 8
seed = 5
base = "base"
emissions.NO2 = [0.5, 1.5]
)");
    ASSERT_EQ(p.cases.size(), 8u);
    std::vector<double> f;
    for (const CaseSpec& c : p.cases) {
        ASSERT_EQ(c.emissions.size(), 2u);
        EXPECT_EQ(c.emissions[0].name, "NO2");
        EXPECT_EQ(c.emissions[1].value, 2.0e5);
        // The factor less 0.5 covers [0, 1) because the range [0.5, 1.5] is one wide. A factor of
        // 0.8 gives 0.3, which is stratum 2 of 8.
        f.push_back(c.emissions[0].value / 1.0e5 - 0.5);
        ASSERT_EQ(c.ensemble_values.size(), 1u);
        EXPECT_EQ(c.ensemble_values[0].first, "emissions.NO2");
        // The recorded value is the factor, not the scaled emission. It went through a
        // multiplication and a division, so it is compared within rounding.
        EXPECT_DOUBLE_EQ(c.ensemble_values[0].second, c.emissions[0].value / 1.0e5);
        EXPECT_EQ(c.initial[1].value, 2.0); // initial values untouched
    }
    EXPECT_EQ(strata(f), zero_to(8));
}

TEST(Ensemble, BrokenEnsembles)
{
    const std::string head = "mechanism = \"m.kpp\"\n[defaults]\nend = 3600\n[defaults.initial]\nNO2 = 1\n[ensemble]\n";
    struct Bad {
        const char* what;
        std::string text;
        std::vector<std::string> expected;
    };
    // For a dotted key the column is that of its last part: `initial.NO2` is reported at column 9
    // and `emissions.NO2` at column 11. A mistyped key inside an inline table is reported at its
    // own column, as `scael` at 33. Both ends of a range are printed when one is out of bounds,
    // and the one warning among the errors shows that a [defaults] base still yields members.
    const std::vector<Bad> rows = {
        {"no members",
         head + "seed = 1\n",
         {"error: p.toml:6:1: ensemble: give `members`, the number of members (members = 50)"}},
        {"members = 0", head + "members = 0\n", {"error: p.toml:7:1: ensemble.members: must be at least 1, found 0"}},
        {"members not whole",
         head + "members = 2.5\n",
         {"error: p.toml:7:1: ensemble.members: expected an integer, found a float"}},
        {"too many members",
         head + "members = 100001\n",
         {"error: p.toml:7:1: ensemble.members: at most 100000, found 100001"}},
        {"holdout of 1",
         head + "members = 4\nholdout = 1\n",
         {"error: p.toml:8:1: ensemble.holdout: must be at least 0 and below 1, found 1"}},
        {"negative holdout",
         head + "members = 4\nholdout = -0.1\n",
         {"error: p.toml:8:1: ensemble.holdout: must be at least 0 and below 1, found -0.1"}},
        {"negative seed",
         head + "members = 4\nseed = -1\n",
         {"error: p.toml:8:1: ensemble.seed: must be at least 0, found -1"}},
        {"low above high",
         head + "members = 4\ntemperature = [310, 270]\n",
         {"error: p.toml:8:1: ensemble.temperature: the range's low end 310 is above its high end 270"}},
        {"low above high in a table",
         head + "members = 4\ninitial.NO2 = { range = [10, 0.1], scale = \"log\" }\n",
         {"error: p.toml:8:9: ensemble.initial.NO2: the range's low end 10 is above its high end 0.1"}},
        {"scale factor of 0",
         head + "members = 4\ninitial.NO2 = [0, 2]\n",
         {"error: p.toml:8:9: ensemble.initial.NO2: a scale factor must be above 0, found 0"}},
        {"log scale through 0",
         head + "members = 4\nj_factor = { range = [0, 2], scale = \"log\" }\n",
         {"error: p.toml:8:1: ensemble.j_factor: a log scale needs a range above 0, found [0, 2]"}},
        {"unknown scale",
         head + "members = 4\nlatitude = { range = [0, 2], scale = \"ln\" }\n",
         {"error: p.toml:8:1: ensemble.latitude: unknown scale `ln`; use \"linear\" or \"log\""}},
        {"relative humidity above 100",
         head + "members = 4\nrelative_humidity = [50, 120]\n",
         {"error: p.toml:8:1: ensemble.relative_humidity: must be within 0..100 %, found [50, 120]"}},
        {"a day of no year",
         head + "members = 4\nday_of_year = [0, 10]\n",
         {"error: p.toml:8:1: ensemble.day_of_year: must be within 1..366, found [0, 10]"}},
        {"no whole day",
         head + "members = 4\nday_of_year = [10.2, 10.8]\n",
         {"error: p.toml:8:1: ensemble.day_of_year: the range holds no whole day, found [10.2, 10.8]"}},
        {"not a range",
         head + "members = 4\ntemperature = 280\n",
         {"error: p.toml:8:1: ensemble.temperature: expected a range of two numbers, [low, high], or { range = "
          "[low, high], scale = \"log\" }, found an integer"}},
        {"three numbers",
         head + "members = 4\ntemperature = [270, 280, 290]\n",
         {"error: p.toml:8:1: ensemble.temperature: expected a range of two numbers, [low, high], or { range = "
          "[low, high], scale = \"log\" }, found an array of 3"}},
        // What is wrong is named, not the shape of the range or the other end.
        {"a NaN end",
         head + "members = 4\ntemperature = [nan, 300]\nlatitude = { range = [0, inf] }\n",
         {"error: p.toml:8:1: ensemble.temperature: the range's low end must be a finite number, found [nan, 300]",
          "error: p.toml:9:1: ensemble.latitude: the range's high end must be a finite number, found [0, inf]"}},
        {"a high end out of range",
         head + "members = 4\ntemperature = [280, 1e308]\nj_factor = [0.5, 1e308]\n",
         {"error: p.toml:8:1: ensemble.temperature: must be at most 1e+300 K, found [280, 1e+308]",
          "error: p.toml:9:1: ensemble.j_factor: must be at most 1e+300, found [0.5, 1e+308]"}},
        {"a NaN holdout",
         head + "members = 4\nholdout = nan\n",
         {"error: p.toml:8:1: ensemble.holdout: must be a finite number, found nan"}},
        {"unknown key with a suggestion",
         head + "members = 4\ntemprature = [270, 280]\n",
         {"error: p.toml:8:1: ensemble.temprature: unknown key; did you mean `temperature`?"}},
        {"unknown key in a range",
         head + "members = 4\ninitial.NO2 = { range = [1, 2], scael = \"log\" }\n",
         {"error: p.toml:8:33: ensemble.initial.NO2.scael: unknown key; did you mean `scale`?"}},
        {"a species without an initial value",
         head + "members = 4\ninitial.O3 = [1, 2]\n",
         {"error: p.toml:8:9: ensemble.initial.O3: `O3` has no initial value in the ensemble's base ([defaults]) "
          "to scale"}},
        {"a species without an emission",
         head + "members = 4\nemissions.NO2 = [1, 2]\n",
         {"error: p.toml:8:11: ensemble.emissions.NO2: `NO2` has no emission in the ensemble's base ([defaults]) "
          "to scale"}},
        {"an emission's scale factor of 0",
         head + "members = 4\nemissions.NO2 = [0, 2]\n",
         {"error: p.toml:8:11: ensemble.emissions.NO2: a scale factor must be above 0, found 0"}},
        {"cases that a [defaults] base leaves out",
         head + "members = 4\n[[case]]\nname = \"forest\"\n",
         {"warning: p.toml:6:2: ensemble: the members, drawn around [defaults], replace the project's 1 case; to "
          "draw them around a case, name it: base = \"forest\""}},
        {"no such base",
         head + "members = 4\nbase = \"bsae\"\n[[case]]\nname = \"base\"\n",
         {"error: p.toml:8:1: ensemble.base: no case named `bsae`; did you mean `base`?"}},
    };
    for (const Bad& b : rows) {
        tv::Diagnostics ds;
        read_project_text("p.toml", b.text, ds);
        // The whole list is compared, so a second finding caused by the first mistake fails the
        // row too.
        EXPECT_EQ(messages(ds), b.expected) << b.what;
    }
}
