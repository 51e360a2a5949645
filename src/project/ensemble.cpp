/*
 * Turns a base case into member cases: each is a copy of the base with one point of a Latin
 * hypercube written over it, one dimension per range. Ranges that scale a species are first
 * checked against the base, and one with nothing to scale gives an error and no members. A single
 * seeded generator draws the points and then the held-out choice, so the order of those draws
 * decides what a seed gives. The holdout mark set here is what the project functions below test
 * and filter by.
 */
#include "project/ensemble.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "project/latin_hypercube.hpp"

namespace tv::project {

namespace {

// The value at u in [0, 1) of a range.
double value_at(const EnsembleRange& r, double u)
{
    // Equal ends come back exactly, without the rounding of exp(log(x)).
    if (r.low == r.high) return r.low;
    // Even steps of u are even ratios: for 0.1 to 10, u = 0.5 gives 1, where the linear scale
    // gives 5.05.
    if (r.log) return std::exp(std::log(r.low) + u * (std::log(r.high) - std::log(r.low)));
    return r.low + u * (r.high - r.low);
}

// The date of day `doy` (1 = 1 January) of `year`.
void set_day_of_year(kin::Conditions& k, int doy)
{
    using namespace std::chrono;
    // Counting in days from 1 January takes care of leap years: day 60 is 29 February in 2024 and
    // 1 March in 2023. Day 366 of a 365-day year runs on to 1 January of the next, which is why
    // the year is written back too.
    const year_month_day d{sys_days{year{k.year} / January / 1} + days{doy - 1}};
    k.year = static_cast<int>(d.year());
    k.month = static_cast<int>(static_cast<unsigned>(d.month()));
    k.day = static_cast<int>(static_cast<unsigned>(d.day()));
}

} // namespace

std::vector<CaseSpec> ensemble_members(const EnsembleSpec& e, const CaseSpec& base, const std::string& file,
                                       Diagnostics& diags)
{
    bool ok = true;
    for (const EnsembleRange& r : e.ranges) {
        if (r.key != "initial" && r.key != "emissions") continue;
        const std::vector<SpeciesValue>& given = r.key == "initial" ? base.initial : base.emissions;
        auto named = [&](const SpeciesValue& v) { return v.name == r.species; };
        if (std::none_of(given.begin(), given.end(), named)) {
            diags.push_back({Severity::error, file, r.place.line, r.place.column,
                             r.place.path + ": `" + r.species + "` has no " +
                                 (r.key == "initial" ? "initial value" : "emission") + " in the ensemble's base (" +
                                 (e.base.empty() ? std::string("[defaults]") : "case `" + e.base + "`") +
                                 ") to scale"});
            ok = false;
        }
    }
    // Stops only after the loop, so that every range without a base value has its error. At least
    // one member is also what keeps n - 1 below from wrapping round.
    if (!ok || e.members < 1) return {};
    const auto n = static_cast<std::size_t>(e.members);
    std::mt19937_64 g(e.seed);
    const std::vector<std::vector<double>> u = latin_hypercube(g, n, e.ranges.size());
    // Held out: drawn after the points, from the same generator.
    auto held = static_cast<std::size_t>(std::llround(e.holdout * static_cast<double>(n)));
    // Leaves at least one member for training: 1 member with holdout 0.5 rounds to 1 held out and
    // is cut to 0.
    held = std::min(held, n - 1);
    const std::vector<std::size_t> order = shuffled_indices(g, n);
    std::vector<char> holdout(n, 0);
    for (std::size_t i = 0; i < held; ++i) holdout[order[i]] = 1;

    std::vector<CaseSpec> members;
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        CaseSpec c = base;
        char name[32];
        std::snprintf(name, sizeof name, "member_%04zu", i + 1);
        c.name = name;
        c.line = e.line;
        c.holdout = holdout[i] != 0;
        kin::Conditions& k = c.conditions;
        for (std::size_t d = 0; d < e.ranges.size(); ++d) {
            const EnsembleRange& r = e.ranges[d];
            const double v = value_at(r, u[i][d]);
            if (r.key == "temperature")
                k.temperature = v;
            else if (r.key == "relative_humidity") {
                k.relative_humidity = v;
                // The base's h2o must not stand beside the drawn humidity as a second statement of
                // the water.
                k.h2o.reset();
            } else if (r.key == "latitude")
                k.latitude = v;
            else if (r.key == "day_of_year") {
                // Whole days, each of the range's days an equal share of [0, 1).
                const double first = std::ceil(r.low), last = std::floor(r.high);
                // For a range of 10.5 to 13.2 the days are 11 to 13, and u = 0.5 gives 11 +
                // floor(1.5) = 12. The min keeps a product rounded up to the full count from
                // giving a day past the last.
                const double day = std::min(last, first + std::floor(u[i][d] * (last - first + 1)));
                set_day_of_year(k, static_cast<int>(day));
                k.declination.reset();
                c.ensemble_values.emplace_back(r.key, day);
                continue;
            } else if (r.key == "j_factor")
                k.j_factor = v;
            else if (r.key == "initial" || r.key == "emissions") {
                // The draw is a factor on the base's value, and the factor, not the product, is
                // what ensemble_values records.
                for (SpeciesValue& s : r.key == "initial" ? c.initial : c.emissions)
                    if (s.name == r.species) s.value *= v;
            }
            c.ensemble_values.emplace_back(r.species.empty() ? r.key : r.key + "." + r.species, v);
        }
        members.push_back(std::move(c));
    }
    return members;
}

bool has_holdout(const Project& p)
{
    return std::any_of(p.cases.begin(), p.cases.end(), [](const CaseSpec& c) { return c.holdout; });
}

void keep_training_cases(Project& p)
{
    std::erase_if(p.cases, [](const CaseSpec& c) { return c.holdout; });
}

} // namespace tv::project
