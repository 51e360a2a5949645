#pragma once
// The rate-expression language: Fortran arithmetic
// compiled once into a flat postfix program (names resolved to slots,
// constant subexpressions folded) that evaluates without allocating or
// looking anything up.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tv::kin {

enum class Op : std::uint8_t {
    konst, // push c
    slot,  // push slots[a]
    add,
    sub,
    mul,
    div,
    neg,
    pow,
    exp,
    log,
    log10,
    sqrt,
    abs,
    cos,
    sin,
    kpp_sun, // KPP's diurnal factor SUN of the time (s); emitted by builtin:kpp, not written in text
    min,
    max, // a = argument count
    // KPP's rate laws; TEMP is slot 0, CFACTOR slot a where used.
    arr_abc,
    arr_ab,
    arr_ac,
    arr2,
    ep2,
    ep3,
    fall,
    k3rd_jpl,
    k3rd_iupac,
};

// The number of arguments a rate law takes off the stack.
constexpr int rate_law_arity(Op op)
{
    switch (op) {
    case Op::arr_ab:
    case Op::arr_ac:
    case Op::arr2: return 2;
    case Op::arr_abc: return 3;
    case Op::ep3: return 4;
    case Op::ep2:
    case Op::k3rd_jpl:
    case Op::k3rd_iupac: return 6;
    default: return 7; // fall
    }
}

struct Instr {
    Op op;
    std::int32_t a = 0;
    double c = 0;
};

// The fixed slots of the environment, first in every slot array.
// s_time (s after 00:00 UTC of the date) has no name in the language: only
// builtin:kpp's SUN reads it.
enum EnvSlot : int { s_temp = 0, s_m, s_o2, s_n2, s_h2o, s_ro2, s_zenith, s_time, n_env_slots };

// What a name in an expression refers to.
struct Symbol {
    enum class Kind { none, slot, integer, real_const } kind = Kind::none;
    int slot = -1;
    long long ivalue = 0;
    double rvalue = 0;
};

struct Compiled {
    std::vector<Instr> code;
    int max_stack = 0;
    bool is_int = false;   // the value is an integer constant
    bool is_const = false; // no slot is read: code is one konst
    long long ivalue = 0;  // when is_int
    double value = 0;      // when is_const
    bool uses_ro2 = false;
};

// Resolves names (given upper-case) and J indices for the compiler.
struct SymbolResolver {
    // A name; Kind::none when nothing defines it (yet).
    std::function<Symbol(const std::string& upper_name)> name;
    // The slot of J(index), or -1 when no definition sets it; `name` is the
    // J_NAME written, empty for a number.
    std::function<int(long long index)> j_slot;
    // RCONST(n), the rate constant of equation n (1-based): its compiled
    // rate, or false with the reason. Unset where no equation's constant can
    // be read (the definitions).
    std::function<bool(long long n, Compiled& rate, std::string& why)> rconst;
};

struct CompileError {
    std::size_t offset = 0; // in the expression text
    std::string message;
};

// Compiles text; false with the errors (all found, in order) when it is not
// an expression of the language. cfactor_slot is the slot of CFACTOR or -1.
bool compile_expression(std::string_view text, const SymbolResolver& symbols, int cfactor_slot, Compiled& out,
                        std::vector<CompileError>& errors);

// KPP's SUN at t seconds after 00:00 UTC: with h the hour of the day,
// x = (2h - 4.5 - 19.5)/15, (1 + cos(pi*x*|x|))/2 between sunrise (4.5 h) and
// sunset (19.5 h), else 0.
double kpp_sun(double t);

// Runs a compiled program; stack needs max_stack entries.
double run_program(const Instr* code, std::size_t n, const double* slots, double* stack);

} // namespace tv::kin
