// Running a compiled rate program: every rate constant at a time, and the
// split of one case's constants by what they follow.
#include "kinetics/rate_program.hpp"

#include <algorithm>

namespace tv::kin {

RateWorkspace::RateWorkspace(const RateProgram& p)
    : slots(p.slot_names.size(), 0.0), stack(static_cast<std::size_t>(std::max(p.max_stack, 1)) + 1, 0.0)
{
}

namespace {

// The environment's slots at t, and the J slots as night or fixed J set them;
// true when the J definitions are to be skipped.
bool set_environment_slots(const RateProgram& p, const Conditions& c, double t, double ro2, RateWorkspace& w)
{
    w.env = environment_at(c, t);
    double* s = w.slots.data();
    s[s_temp] = w.env.temperature;
    s[s_m] = w.env.m;
    s[s_o2] = w.env.o2;
    s[s_n2] = w.env.n2;
    s[s_h2o] = w.env.h2o;
    s[s_ro2] = ro2;
    s[s_zenith] = w.env.zenith;
    s[s_time] = t;
    const bool skip_j = c.fixed_j || w.env.night;
    if (skip_j) {
        for (auto& js : p.j_slots) s[js.second] = 0.0;
        if (c.fixed_j)
            for (auto& [idx, v] : c.j_values)
                if (int sl = p.slot_of_j(idx); sl >= 0) s[sl] = v * w.env.j_factor;
    }
    return skip_j;
}

} // namespace

void rate_constants(const RateProgram& p, const Conditions& c, double t, double ro2, RateWorkspace& w,
                    std::span<double> k)
{
    const bool skip_j = set_environment_slots(p, c, t, ro2, w);
    double* s = w.slots.data();
    double* st = w.stack.data();
    const Instr* code = p.code.data();
    for (const RateProgram::Statement& d : p.definitions) {
        if (d.j && skip_j) continue;
        const double v = run_program(code + d.begin, d.end - d.begin, s, st);
        s[d.slot] = d.j ? v * w.env.j_factor : v;
    }
    const std::size_t n = std::min(k.size(), p.reactions());
    const std::uint32_t* rc = p.reaction_code.data();
    for (std::size_t i = 0; i < n; ++i) k[i] = run_program(code + rc[i], rc[i + 1] - rc[i], s, st);
}

namespace {

// What a value of a program follows within a case: nothing (fixed), one
// varying slot as a factor, or anything else.
struct Follows {
    enum class Kind { fixed, one_slot, other } kind = Kind::fixed;
    int slot = -1;
};

// What the program's value follows, from its code: products and quotients
// of fixed values with one varying slot as a factor (not a divisor) follow
// that slot; any other use of a varying slot follows it in no simple way.
Follows follows_of(const Instr* code, std::size_t n, const std::vector<char>& varying, std::vector<Follows>& stack)
{
    using K = Follows::Kind;
    stack.clear();
    auto pop_args = [&](int count) {
        Follows r;
        for (int i = 0; i < count; ++i) {
            if (stack.back().kind != K::fixed) r.kind = K::other;
            stack.pop_back();
        }
        stack.push_back(r);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Instr& in = code[i];
        switch (in.op) {
        case Op::konst: stack.push_back({}); break;
        case Op::slot:
            stack.push_back(varying[static_cast<std::size_t>(in.a)] ? Follows{K::one_slot, in.a} : Follows{});
            break;
        case Op::mul:
        case Op::div: {
            const Follows b = stack.back();
            stack.pop_back();
            Follows& a = stack.back();
            if (b.kind == K::fixed) break; // a stays what it was
            a = (a.kind == K::fixed && in.op == Op::mul) ? b : Follows{K::other, -1};
            break;
        }
        case Op::neg: break;
        case Op::add:
        case Op::sub:
        case Op::pow: pop_args(2); break;
        case Op::exp:
        case Op::log:
        case Op::log10:
        case Op::sqrt:
        case Op::abs:
        case Op::cos:
        case Op::sin:
        case Op::kpp_sun: pop_args(1); break;
        case Op::min:
        case Op::max: pop_args(in.a); break;
        default: {
            // The rate laws read the temperature (fixed) and CFACTOR's slot.
            pop_args(rate_law_arity(in.op));
            if ((in.a >= 0 && varying[static_cast<std::size_t>(in.a)]) || varying[s_temp]) stack.back().kind = K::other;
            break;
        }
        }
    }
    return stack.empty() ? Follows{} : stack.back();
}

} // namespace

CaseRates split_case_rates(const RateProgram& p, const Conditions& c, double t)
{
    CaseRates cr(p);
    cr.k_fixed.assign(p.reactions(), 0.0);
    rate_constants(p, c, t, 0.0, cr.work, cr.k_fixed);

    // Varying slots: RO2, the zenith angle, the time, every J, and every
    // definition that reads one. A slot that more than one definition
    // assigns is varying, each of them running every time, so that their
    // order holds.
    std::vector<char> varying(p.slot_names.size(), 0);
    varying[s_ro2] = varying[s_zenith] = varying[s_time] = 1;
    // Air that follows observations: temperature, M, O2, N2 and water vary.
    if (air_varies(c)) varying[s_temp] = varying[s_m] = varying[s_o2] = varying[s_n2] = varying[s_h2o] = 1;
    for (auto& js : p.j_slots) varying[static_cast<std::size_t>(js.second)] = 1;
    std::vector<int> writers(p.slot_names.size(), 0);
    for (const RateProgram::Statement& d : p.definitions) ++writers[static_cast<std::size_t>(d.slot)];
    for (const RateProgram::Statement& d : p.definitions)
        if (writers[static_cast<std::size_t>(d.slot)] > 1) varying[static_cast<std::size_t>(d.slot)] = 1;
    const Instr* code = p.code.data();
    for (std::size_t i = 0; i < p.definitions.size(); ++i) {
        const RateProgram::Statement& d = p.definitions[i];
        bool reads_varying = d.j || varying[static_cast<std::size_t>(d.slot)];
        for (std::uint32_t x = d.begin; x < d.end && !reads_varying; ++x)
            if (code[x].op == Op::slot && varying[static_cast<std::size_t>(code[x].a)])
                reads_varying = true;
            else if (code[x].op >= Op::arr_abc &&
                     ((code[x].a >= 0 && varying[static_cast<std::size_t>(code[x].a)]) || varying[s_temp]))
                reads_varying = true;
        if (!reads_varying) continue;
        varying[static_cast<std::size_t>(d.slot)] = 1;
        cr.varying_definitions.push_back(static_cast<std::uint32_t>(i));
    }

    std::vector<Follows> stack;
    std::vector<double> unit_slots;
    const std::uint32_t* rc = p.reaction_code.data();
    for (std::size_t i = 0; i < p.reactions(); ++i) {
        const Follows f = follows_of(code + rc[i], rc[i + 1] - rc[i], varying, stack);
        if (f.kind == Follows::Kind::fixed) continue;
        if (f.kind == Follows::Kind::other) {
            cr.coded_reaction.push_back(static_cast<int>(i));
            continue;
        }
        // The factor: the code with that slot at 1.
        unit_slots = cr.work.slots;
        unit_slots[static_cast<std::size_t>(f.slot)] = 1.0;
        cr.scaled_reaction.push_back(static_cast<int>(i));
        cr.scaled_slot.push_back(f.slot);
        cr.scaled_factor.push_back(
            run_program(code + rc[i], rc[i + 1] - rc[i], unit_slots.data(), cr.work.stack.data()));
    }
    return cr;
}

void case_rate_constants(const RateProgram& p, const Conditions& c, double t, double ro2, CaseRates& cr,
                         std::span<double> k)
{
    RateWorkspace& w = cr.work;
    const bool skip_j = set_environment_slots(p, c, t, ro2, w);
    double* s = w.slots.data();
    double* st = w.stack.data();
    const Instr* code = p.code.data();
    for (const std::uint32_t i : cr.varying_definitions) {
        const RateProgram::Statement& d = p.definitions[i];
        if (d.j && skip_j) continue;
        const double v = run_program(code + d.begin, d.end - d.begin, s, st);
        s[d.slot] = d.j ? v * w.env.j_factor : v;
    }
    const std::size_t n = std::min(k.size(), p.reactions());
    std::copy(cr.k_fixed.begin(), cr.k_fixed.begin() + static_cast<std::ptrdiff_t>(n), k.begin());
    const std::size_t ns = cr.scaled_reaction.size();
    for (std::size_t x = 0; x < ns; ++x) {
        const auto i = static_cast<std::size_t>(cr.scaled_reaction[x]);
        if (i < n) k[i] = cr.scaled_factor[x] * s[cr.scaled_slot[x]];
    }
    const std::uint32_t* rc = p.reaction_code.data();
    for (const int r : cr.coded_reaction) {
        const auto i = static_cast<std::size_t>(r);
        if (i < n) k[i] = run_program(code + rc[i], rc[i + 1] - rc[i], s, st);
    }
}

double ro2_sum(const RateProgram& p, std::span<const double> conc)
{
    double r = 0;
    for (int i : p.ro2_species)
        if (static_cast<std::size_t>(i) < conc.size()) r += conc[static_cast<std::size_t>(i)];
    return r;
}

} // namespace tv::kin
