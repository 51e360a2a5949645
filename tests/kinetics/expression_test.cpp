// The expression language against hand-computed values, Fortran's corner
// cases included, and its errors with their columns.
#include <gtest/gtest.h>

#include <cmath>

#include "kinetics/expression.hpp"

namespace {

using namespace tv::kin;

// Compiles short Fortran-style expressions against a small made-up symbol table and runs the
// resulting code over an array of slots, so that values can be compared with ones worked out by
// hand. The fixture owns both the slots and the resolver that hands out their indices, and the two
// must agree. Value tests go text to compile to run_program through eval, error tests take the
// first reported error through error, and tests of folding or flags call compile and inspect the
// Compiled result.
struct Env {
    double slots[n_env_slots + 3] = {};
    SymbolResolver res;
    // Slot index of CFACTOR, with -1 meaning that none is defined. KppRateLaws sets it after
    // construction; ErrorsWithColumns relies on the -1 to get FALL refused.
    int cfactor = -1;
    Env()
    {
        slots[s_temp] = 250.0;
        slots[s_m] = 2.5e19;
        slots[s_ro2] = 1e8;
        slots[n_env_slots] = 7.0;     // J(4)
        slots[n_env_slots + 1] = 3.0; // KX
        slots[n_env_slots + 2] = 2.0; // CFACTOR
        // Comparison here is exact and in upper case, yet `temp` and `Temp*kx` must evaluate, so
        // names have to arrive already upper-cased. A name outside this list comes back as a
        // default Symbol, which the compiler must report as undefined, as for KMT99.
        res.name = [](const std::string& n) {
            Symbol s;
            if (n == "TEMP")
                s = {Symbol::Kind::slot, s_temp, 0, 0};
            else if (n == "M")
                s = {Symbol::Kind::slot, s_m, 0, 0};
            else if (n == "RO2")
                s = {Symbol::Kind::slot, s_ro2, 0, 0};
            else if (n == "KX")
                s = {Symbol::Kind::slot, n_env_slots + 1, 0, 0};
            else if (n == "J_NO2")
                s = {Symbol::Kind::integer, -1, 4, 0};
            return s;
        };
        // J number 4 alone has a slot; -1 makes any other constant index the "not set by any
        // definition" error, as for J(5).
        res.j_slot = [](long long i) { return i == 4 ? static_cast<int>(n_env_slots) : -1; };
    }
    // Reads cfactor at the moment of the call, so a test may change it between two compilations on
    // the same fixture.
    bool compile(const std::string& t, Compiled& c, std::vector<CompileError>& e) const
    {
        return compile_expression(t, res, cfactor, c, e);
    }
    double eval(const std::string& t) const
    {
        Compiled c;
        std::vector<CompileError> e;
        if (!compile(t, c, e)) {
            // A text that does not compile fails the test here, and the NAN returned then fails
            // the caller's comparison too, since NAN equals nothing.
            ADD_FAILURE() << t << ": " << (e.empty() ? "?" : e[0].message);
            return NAN;
        }
        // One element more than max_stack, so the buffer is not empty even if the program reports
        // a depth of 0.
        std::vector<double> st(static_cast<std::size_t>(c.max_stack) + 1);
        return run_program(c.code.data(), c.code.size(), slots, st.data());
    }
    // "column: message" of the first error.
    std::string error(const std::string& t) const
    {
        Compiled c;
        std::vector<CompileError> e;
        if (compile(t, c, e)) return "compiled";
        // Offsets count from 0 and columns from 1, hence the + 1. Reading e[0] requires that a
        // failed compile leaves at least one error.
        return std::to_string(e[0].offset + 1) + ": " + e[0].message;
    }
};

// Operands without a decimal point stay integers through each operation, although eval returns a
// double. Thus 7/2*2 is 3*2 = 6, and 2**(-1) is 1/2 truncated to 0, while a base of 1 or -1
// survives a negative power. MAX and ABS of integers are integers as well, so MAX(1, 2)/3 is 2/3 =
// 0.
TEST(Expression, FortranIntegerArithmetic)
{
    Env env;
    EXPECT_EQ(env.eval("1/2"), 0.0);
    EXPECT_EQ(env.eval("1./2"), 0.5);
    EXPECT_EQ(env.eval("1/2."), 0.5);
    EXPECT_EQ(env.eval("7/2*2"), 6.0);
    EXPECT_EQ(env.eval("-7/2"), -3.0); // truncation toward zero
    EXPECT_EQ(env.eval("2**(-1)"), 0.0);
    EXPECT_EQ(env.eval("2.**(-1)"), 0.5);
    EXPECT_EQ(env.eval("1**(-3)"), 1.0);
    EXPECT_EQ(env.eval("(-1)**(-3)"), -1.0);
    EXPECT_EQ(env.eval("(-2)**3"), -8.0);
    EXPECT_EQ(env.eval("2**10"), 1024.0);
    EXPECT_DOUBLE_EQ(env.eval("360/TEMP"), 360.0 / 250.0);
    EXPECT_DOUBLE_EQ(env.eval("(1/2)*TEMP"), 0.0);
    EXPECT_DOUBLE_EQ(env.eval("10**(1/2)"), 1.0);
    EXPECT_DOUBLE_EQ(env.eval("MAX(1, 2)/3"), 0.0);
    EXPECT_DOUBLE_EQ(env.eval("ABS(-3)/2"), 1.0);
}

// The chosen numbers tell the possible groupings apart: 2**3**2 is 2**9 = 512, where grouping from
// the left would give 64, and 2.**-1**2 is 0.5, where (2.**-1)**2 would give 0.25.
TEST(Expression, PowerPrecedenceAndSigns)
{
    Env env;
    EXPECT_EQ(env.eval("-2**2"), -4.0);
    EXPECT_EQ(env.eval("2**3**2"), 512.0);   // right-associative
    EXPECT_EQ(env.eval("2.**-2.*3."), 0.75); // a**-b*c is (a**(-b))*c
    EXPECT_EQ(env.eval("2**-1*4"), 0.0);     // the same in integers
    EXPECT_EQ(env.eval("2.**-1**2"), 0.5);   // the sign takes the next power operand: 2.**(-(1**2))
    EXPECT_EQ(env.eval("-3.*-2."), 6.0);
    EXPECT_EQ(env.eval("1.-2.-3."), -4.0);
    EXPECT_EQ(env.eval("8./2./2."), 2.0);
    EXPECT_EQ(env.eval("+1.+(+2.)"), 3.0);
    EXPECT_EQ(env.eval("2.*3.**2"), 18.0);
}

TEST(Expression, LiteralsAndNames)
{
    Env env;
    EXPECT_EQ(env.eval("2.7D-12"), 2.7e-12);
    EXPECT_EQ(env.eval("2.7d-12"), 2.7e-12);
    EXPECT_EQ(env.eval("5.6E-34"), 5.6e-34);
    EXPECT_EQ(env.eval("300."), 300.0);
    EXPECT_EQ(env.eval(".5"), 0.5);
    EXPECT_EQ(env.eval("1.0E+06"), 1e6);
    EXPECT_EQ(env.eval("1.5_dp"), 1.5);
    EXPECT_EQ(env.eval("4.2D+19"), 4.2e19);
    EXPECT_EQ(env.eval("3.3333333333333333D-1"), 3.3333333333333333e-1); // double, not single precision
    EXPECT_EQ(env.eval("temp"), 250.0);
    EXPECT_EQ(env.eval("Temp*kx"), 750.0);
    EXPECT_EQ(env.eval("J(4)"), 7.0);
    // J_NO2 resolves to the integer 4, j_slot turns that into the slot holding 7.0, and 7.0*0.5
    // gives 3.5. The index is settled during compilation, so J(2+2) in the next check works by
    // constant folding.
    EXPECT_EQ(env.eval("j(J_NO2)*0.5"), 3.5);
    EXPECT_EQ(env.eval("J(2+2)"), 7.0);
}

TEST(Expression, Functions)
{
    Env env;
    EXPECT_DOUBLE_EQ(env.eval("EXP(1.)"), std::exp(1.0));
    EXPECT_DOUBLE_EQ(env.eval("exp(-2060./TEMP)"), std::exp(-2060.0 / 250.0));
    EXPECT_DOUBLE_EQ(env.eval("LOG(10.)"), std::log(10.0));
    EXPECT_DOUBLE_EQ(env.eval("LOG10(1000.)"), 3.0);
    EXPECT_DOUBLE_EQ(env.eval("SQRT(TEMP)"), std::sqrt(250.0));
    EXPECT_DOUBLE_EQ(env.eval("ABS(-TEMP)"), 250.0);
    EXPECT_DOUBLE_EQ(env.eval("MIN(3., KX, 5.)"), 3.0);
    EXPECT_DOUBLE_EQ(env.eval("MAX(1, 1.5, KX)"), 3.0);
    EXPECT_DOUBLE_EQ(env.eval("MIN(4, 2)"), 2.0);
    EXPECT_DOUBLE_EQ(env.eval("COS(0.5)+SIN(0.5)"), std::cos(0.5) + std::sin(0.5));
    // DBLE turns the integer into a real before the division; without it 1/2 would be 0.
    EXPECT_DOUBLE_EQ(env.eval("DBLE(1)/2"), 0.5);
}

TEST(Expression, KppRateLaws)
{
    Env env;
    // EP2, EP3 and FALL multiply by CFACTOR, so its slot must be known before they are compiled.
    env.cfactor = n_env_slots + 2; // CFACTOR = 2
    const double t = 250.0, cf = 2.0;
    EXPECT_DOUBLE_EQ(env.eval("ARR_abc(1.0E-12, 300., 2.)"), 1e-12 * std::exp(-300 / t) * std::pow(t / 300, 2.0));
    EXPECT_DOUBLE_EQ(env.eval("ARR(1.0E-12, 300., 2.)"), 1e-12 * std::exp(-300 / t) * std::pow(t / 300, 2.0));
    EXPECT_DOUBLE_EQ(env.eval("ARR_ab(1.0E-12, -300.)"), 1e-12 * std::exp(300 / t));
    EXPECT_DOUBLE_EQ(env.eval("ARR_ac(1.0E-12, -1.5)"), 1e-12 * std::pow(t / 300, -1.5));
    // ARR2 has the opposite sign convention to ARR_ab: a positive second argument raises the rate,
    // exp(+300/T).
    EXPECT_DOUBLE_EQ(env.eval("ARR2(1.0E-12, 300.)"), 1e-12 * std::exp(300 / t));
    {
        const double k0 = 1e-14 * std::exp(-100 / t), k2 = 2e-30 * std::exp(-200 / t),
                     k3 = 3e-32 * std::exp(-300 / t) * cf * 1e6;
        EXPECT_DOUBLE_EQ(env.eval("EP2(1e-14, 100., 2e-30, 200., 3e-32, 300.)"), k0 + k3 / (1 + k3 / k2));
    }
    EXPECT_DOUBLE_EQ(env.eval("EP3(1e-13, 100., 2e-33, 200.)"),
                     1e-13 * std::exp(-100 / t) + 2e-33 * std::exp(-200 / t) * 1e6 * cf);
    {
        const double k0 = 9e-32 * std::exp(-0 / t) * std::pow(t / 300, -2.0) * cf * 1e6;
        const double k1 = 3e-11 * std::exp(-10 / t) * std::pow(t / 300, 0.5);
        const double r = k0 / k1;
        EXPECT_DOUBLE_EQ(env.eval("FALL(9e-32, 0., -2., 3e-11, 10., 0.5, 0.6)"),
                         (k0 / (1 + r)) * std::pow(0.6, 1 / (1 + std::pow(std::log10(r), 2))));
    }
    {
        // Here the ratio is 300/T, not T/300 as in FALL, so a positive exponent means a rate that
        // falls with temperature. M is passed as an argument and comes from its slot, 2.5e19.
        const double z = 300 / t, k0t = 1.3e-31 * std::pow(z, 1.5) * 2.5e19, kt = 2.3e-11 * std::pow(z, -0.24);
        // The width n enters the IUPAC form alone; the JPL form divides log10(r) by nothing, which
        // is the whole difference between the two results.
        const double r = k0t / kt, n = 0.75 - 1.27 * std::log10(0.6);
        EXPECT_DOUBLE_EQ(env.eval("k3rd_jpl(M, 1.3E-31, 1.5, 2.3E-11, -0.24, 0.6)"),
                         (k0t / (1 + r)) * std::pow(0.6, 1 / (1 + std::pow(std::log10(r), 2))));
        EXPECT_DOUBLE_EQ(env.eval("K3RD_IUPAC(M, 1.3E-31, 1.5, 2.3E-11, -0.24, 0.6)"),
                         (k0t / (1 + r)) * std::pow(0.6, 1 / (1 + std::pow(std::log10(r) / n, 2))));
    }
}

// An expression without slots must shrink to one instruction: 2*3 folds to 6, EXP(0.) to 1, and
// 1*4.0E-12/2 to 2e-12. With TEMP present, folding stops at the parts that do not depend on it.
TEST(Expression, ConstantsFolded)
{
    Env env;
    Compiled c;
    std::vector<CompileError> e;
    ASSERT_TRUE(env.compile("2*3+EXP(0.)*4.0E-12/2", c, e));
    EXPECT_TRUE(c.is_const);
    ASSERT_EQ(c.code.size(), 1u);
    EXPECT_DOUBLE_EQ(c.value, 6 + 2e-12);
    ASSERT_TRUE(env.compile("8.0E-12*EXP(-2060./TEMP)", c, e));
    EXPECT_EQ(c.code.size(), 6u); // 8.0E-12, -2060. (folded), TEMP, /, EXP, *
}

TEST(Expression, UsesRO2)
{
    Env env;
    Compiled c;
    std::vector<CompileError> e;
    ASSERT_TRUE(env.compile("2.*KX*RO2", c, e));
    EXPECT_TRUE(c.uses_ro2);
    // The same Compiled is used again, so compile must clear the RO2 flag left by the previous
    // expression.
    ASSERT_TRUE(env.compile("2.*KX", c, e));
    EXPECT_FALSE(c.uses_ro2);
}

// Columns count from 1, so in `1.0 +`, five characters long, column 6 is just past the end.
// Operator faults such as 1/0 point at the operator, while argument-count faults point at the
// function's name. A missing parenthesis is placed where another token stands instead, or at the
// opening one if the text ends.
TEST(Expression, ErrorsWithColumns)
{
    Env env;
    EXPECT_EQ(env.error("1.0 +"), "6: expression ends where an operand is expected");
    EXPECT_EQ(env.error("(1.0 + 2"), "1: missing `)` for this `(`");
    EXPECT_EQ(env.error("1.0 2.0"), "5: unexpected `2` after the expression");
    EXPECT_EQ(env.error("2.0 * * 3"), "7: unexpected `*` where an operand is expected");
    EXPECT_EQ(env.error("FOO(1.)"), "1: unknown function FOO");
    EXPECT_EQ(env.error("3.*KMT99"), "4: KMT99 is not defined by any definition");
    EXPECT_EQ(env.error("J(5)"), "1: J(5) is not set by any definition");
    EXPECT_EQ(env.error("J(4.0)"), "3: the index of J must be an integer constant (a number or a J_NAME)");
    EXPECT_EQ(env.error("EXP(1., 2.)"), "1: EXP takes 1 arguments, not 2");
    EXPECT_EQ(env.error("FALL(1.,1.,1.,1.,1.,1.,1.)"), "1: FALL needs CFACTOR, which no definition sets");
    EXPECT_EQ(env.error("1/0"), "2: integer division by zero");
    EXPECT_EQ(env.error("2**40"), "2: integer overflow in a constant expression");
    EXPECT_EQ(env.error("1.0E"), "4: exponent without digits in a number");
    EXPECT_EQ(env.error("2.0X"), "4: unexpected `X` after a number");
    EXPECT_EQ(env.error("99999999999"), "1: integer literal too large");
    EXPECT_EQ(env.error("0**(-1)"), "2: zero raised to a negative integer power");
    EXPECT_EQ(env.error("MAX(1.0 2.0)"), "9: missing `)` for the `(` here");
    EXPECT_EQ(env.error("MAX(1.0, 2.0"), "4: missing `)` for the `(` here");
    EXPECT_EQ(env.error("J(1, 2)"), "1: J takes one index");
    EXPECT_EQ(env.error(""), "1: empty expression");
    EXPECT_EQ(env.error("C(ind_NO)"), "1: unknown function C");
    EXPECT_EQ(env.error("1.0 ; 2.0"), "5: unexpected `;` after the expression");
    // 300 nested parentheses must end in an ordinary error at column 1, not in unbounded
    // recursion.
    EXPECT_EQ(env.error(std::string(300, '(') + "1" + std::string(300, ')')),
              "1: expression nested too deeply or too long");
}

// An undefined name or function does not stop the compiler: the errors come in text order, and the
// last one proves that scanning reached KB at offset 11.
TEST(Expression, SeveralErrorsAllReported)
{
    Env env;
    Compiled c;
    std::vector<CompileError> e;
    EXPECT_FALSE(env.compile("KA*FOO(1.)+KB", c, e));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].message, "KA is not defined by any definition");
    EXPECT_EQ(e[1].message, "unknown function FOO");
    EXPECT_EQ(e[2].offset, 11u);
}

} // namespace
