/*
 * Compiles a Fortran-style rate expression into a short stack program and runs it. The Parser
 * reads the text by recursive descent into nodes that refer to each other by index, folding
 * constants as soon as an operation has only constant operands, and asks the SymbolResolver what
 * names, J indices and RCONST positions mean. compile_expression then has emit write the
 * instructions from the root, operands first, while it tracks the stack depth the program needs.
 * run_program executes the result against an array of slots and a stack that the caller supplies,
 * so a compiled rate can be run again with new slot values without parsing.
 */
#include "kinetics/expression.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace tv::kin {

// A daylight factor from 0 at sunrise and sunset to 1 at noon. At 8.25 h x is -0.5, x*|x| is
// -0.25, and the result is (1 + cos(pi/4))/2, about 0.854.
double kpp_sun(double t)
{
    constexpr double sunrise = 4.5, sunset = 19.5, pi = 3.14159265358979323846;
    // fmod keeps the sign of its argument, so 24 is added and the remainder taken again: t = -3600
    // gives hour 23.
    const double h = std::fmod(std::fmod(t / 3600.0, 24.0) + 24.0, 24.0);
    // Written as a negation so that a NaN hour also gives 0.
    if (!(h >= sunrise && h <= sunset)) return 0.0;
    const double x = (2.0 * h - sunrise - sunset) / (sunset - sunrise);
    return (1.0 + std::cos(pi * x * std::fabs(x))) / 2.0;
}

namespace {

// ---- the numeric core shared by folding and running ---------------------

inline double arr_abc(double t, double a0, double b0, double c0)
{
    // b0 is subtracted in the exponent, so a positive b0 makes the rate grow with temperature.
    return a0 * std::exp(-b0 / t) * std::pow(t / 300.0, c0);
}

// Blends a low-pressure limit k0 and a high-pressure limit k1. The first factor equals
// k0*k1/(k0+k1), and cf lowers it most where the limits meet: with k0 = k1, l is 0 and the result
// is k1/2*cf. n sets how wide that dip is.
inline double troe_kpp(double k0, double k1, double cf, double n)
{
    const double r = k0 / k1;
    const double l = std::log10(r) / n;
    return (k0 / (1.0 + r)) * std::pow(cf, 1.0 / (1.0 + l * l));
}

// Evaluates one rate law from its arguments in written order, a[0] being the first. Only EP2, EP3
// and FALL use cfactor; for the others its value is ignored.
inline double law(Op op, const double* a, double t, double cfactor)
{
    switch (op) {
    case Op::arr_abc: return arr_abc(t, a[0], a[1], a[2]);
    case Op::arr_ab: return a[0] * std::exp(-a[1] / t);
    case Op::arr_ac: return a[0] * std::pow(t / 300.0, a[1]);
    // KPP before 3.0: the sign of b0 is opposite to ARR's.
    case Op::arr2: return a[0] * std::exp(a[1] / t);
    case Op::ep2: {
        const double k0 = a[0] * std::exp(-a[1] / t);
        const double k2 = a[2] * std::exp(-a[3] / t);
        const double k3 = a[4] * std::exp(-a[5] / t) * cfactor * 1.0e6;
        // The second part follows k3 while k3 is small against k2, and levels off at k2 when k3 is
        // large.
        return k0 + k3 / (1.0 + k3 / k2);
    }
    case Op::ep3: return a[0] * std::exp(-a[1] / t) + a[2] * std::exp(-a[3] / t) * 1.0e6 * cfactor;
    case Op::fall: {
        // Only the low-pressure limit is scaled by cfactor; the high-pressure limit is used as it
        // is.
        const double k0 = arr_abc(t, a[0], a[1], a[2]) * cfactor * 1.0e6;
        const double k1 = arr_abc(t, a[3], a[4], a[5]);
        return troe_kpp(k0, k1, a[6], 1.0);
    }
    case Op::k3rd_jpl:
    case Op::k3rd_iupac: {
        // The ratio is the inverse of the one in arr_abc, so a positive exponent here makes the
        // limit fall as temperature rises.
        const double z = 300.0 / t;
        // The call's first argument scales the low-pressure limit directly, which is why these two
        // laws need no cfactor.
        const double k0t = a[1] * std::pow(z, a[2]) * a[0];
        const double kinft = a[3] * std::pow(z, a[4]);
        // The two laws differ only in this width: JPL uses 1, IUPAC derives it from the broadening
        // factor, about 1.03 for 0.6.
        const double n = op == Op::k3rd_jpl ? 1.0 : 0.75 - 1.27 * std::log10(a[5]);
        return troe_kpp(k0t, kinft, a[5], n);
    }
    default: return 0;
    }
}

// Used when folding constants. Each case has to compute exactly what run_program does for the same
// op, or a constant expression would differ from the same one fed through slots.
inline double unary(Op op, double x)
{
    switch (op) {
    case Op::neg: return -x;
    case Op::exp: return std::exp(x);
    case Op::log: return std::log(x);
    case Op::log10: return std::log10(x);
    case Op::sqrt: return std::sqrt(x);
    case Op::abs: return std::fabs(x);
    case Op::cos: return std::cos(x);
    case Op::sin: return std::sin(x);
    case Op::kpp_sun: return kpp_sun(x);
    default: return 0;
    }
}

// The two-operand counterpart of unary, bound to run_program in the same way; min and max are
// folded elsewhere since they take any number of operands from two up.
inline double binary(Op op, double x, double y)
{
    switch (op) {
    case Op::add: return x + y;
    case Op::sub: return x - y;
    case Op::mul: return x * y;
    case Op::div: return x / y;
    case Op::pow: return std::pow(x, y);
    default: return 0;
    }
}

// ---- the parser ----------------------------------------------------------

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool namec(char c) { return alpha(c) || digit(c) || c == '_'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One node of the expression tree. k decides which of the other fields mean anything: iv for cint,
// rv for creal, slot for slot, op with a and kids for op, code with code_stack for code.
struct Node {
    // code: another equation's compiled rate (RCONST(n)), run in place.
    enum class K { cint, creal, slot, op, code } k = K::creal;
    long long iv = 0;
    double rv = 0;
    int slot = -1;
    Op op = Op::konst;
    // Copied into the instruction: the operand count for min and max, the cfactor slot (or a
    // negative number) for other function calls.
    int a = 0;
    // Indices into Parser::nodes, in operand order; indices stay good when that vector grows,
    // unlike pointers.
    std::vector<int> kids;
    // Whether the value depends on the RO2 slot; make_op hands it from operands to result.
    bool ro2 = false;
    std::vector<Instr> code;
    // The stack depth that code needs by itself, counted from where it starts.
    int code_stack = 0;
};

// Carries no text because syntax_error has recorded the message before it throws this.
struct SyntaxError {};

// One callable function. cfactor marks the laws that are refused when no definition sets CFACTOR.
struct Fn {
    const char* name;
    Op op;
    int nargs; // -1: two or more
    bool cfactor;
};
// Names stand in capitals because name_or_call raises the text to capitals before the lookup.
// Op::konst marks DBLE and REAL, conversions done while parsing that leave no instruction. The
// argument count of a rate law has to agree with rate_law_arity, which run_program uses to find
// the arguments on the stack.
constexpr Fn functions[] = {
    {"EXP", Op::exp, 1, false},
    {"LOG", Op::log, 1, false},
    {"ALOG", Op::log, 1, false},
    {"LOG10", Op::log10, 1, false},
    {"ALOG10", Op::log10, 1, false},
    {"SQRT", Op::sqrt, 1, false},
    {"ABS", Op::abs, 1, false},
    {"COS", Op::cos, 1, false},
    {"SIN", Op::sin, 1, false},
    {"MIN", Op::min, -1, false},
    {"MAX", Op::max, -1, false},
    {"DBLE", Op::konst, 1, false},
    {"REAL", Op::konst, 1, false},
    {"ARR_ABC", Op::arr_abc, 3, false},
    {"ARR", Op::arr_abc, 3, false},
    {"ARR_AB", Op::arr_ab, 2, false},
    {"ARR_AC", Op::arr_ac, 2, false},
    {"ARR2", Op::arr2, 2, false},
    {"EP2", Op::ep2, 6, true},
    {"EP3", Op::ep3, 4, true},
    {"FALL", Op::fall, 7, true},
    {"K3RD_JPL", Op::k3rd_jpl, 6, false},
    {"K3RD_IUPAC", Op::k3rd_iupac, 6, false},
};

// Recursive-descent parser whose rules return the index of the node they built. It keeps
// references to the resolver and the error list, and a view of the text, so all three must outlive
// it.
class Parser {
public:
    Parser(std::string_view t, const SymbolResolver& s, int cf, std::vector<CompileError>& e)
        : t_(t), sym_(s), cfactor_(cf), errors_(e)
    {
    }

    std::vector<Node> nodes;
    // The reference is lost when a node is added, since the vector may move; fetch it anew after
    // any call that can add one.
    Node& node(int i) { return nodes[static_cast<std::size_t>(i)]; }
    const Node& node(int i) const { return nodes[static_cast<std::size_t>(i)]; }

    // The whole text as one expression: its root node.
    int parse_all();

    // Set by the first error and never cleared; compile_expression then gives no program even
    // though parsing went on.
    bool failed = false;

private:
    std::string_view t_;
    std::size_t p_ = 0;
    const SymbolResolver& sym_;
    // The slot holding CFACTOR, negative when there is none.
    int cfactor_;
    std::vector<CompileError>& errors_;

    // Records an error without stopping. The caller returns a constant 0 in place of the bad part,
    // so one parse can report several errors.
    void error(std::size_t at, std::string msg)
    {
        errors_.push_back({at, std::move(msg)});
        failed = true;
    }
    // An error the parse cannot go on after.
    [[noreturn]] void syntax_error(std::size_t at, std::string msg)
    {
        error(at, std::move(msg));
        throw SyntaxError{};
    }
    void skip()
    {
        while (p_ < t_.size() && space(t_[p_])) ++p_;
    }
    bool eat(char c);
    bool eat_pow();

    int add(Node n)
    {
        nodes.push_back(std::move(n));
        return static_cast<int>(nodes.size() - 1);
    }
    int cint(long long v);
    int creal(double v);
    int slot(int s, bool ro2);
    bool is_const(int i) const { return node(i).k == Node::K::cint || node(i).k == Node::K::creal; }
    double rval(int i) const { return node(i).k == Node::K::cint ? static_cast<double>(node(i).iv) : node(i).rv; }

    // Constant folding: Fortran's integer arithmetic on integer constants,
    // the real arithmetic on other constants.
    int int_result(std::size_t at, long long v);
    int ipow(std::size_t at, long long b, long long e);
    int fold_integer(std::size_t at, Op op, const std::vector<int>& kids);
    int fold_real(Op op, const std::vector<int>& kids);
    int make_op(std::size_t at, Op op, std::vector<int> kids, int a = 0);

    // The grammar, one function a rule.
    int expr();
    int term();
    int signed_factor();
    int factor();
    int primary();
    int parenthesised();
    int name_or_call();
    int number();
    std::string number_exponent();
    int integer_literal(std::size_t at, const std::string& digits);
    std::vector<int> args(std::size_t open);
    int function_call(const std::string& name, std::size_t at, std::size_t open);
    int named_value(const std::string& name, std::size_t at);
    int rconst_call(std::size_t b);
    int j_call(std::size_t b, std::size_t open);
};

int Parser::parse_all()
{
    skip();
    // Without this check, empty text would be reported as a missing operand.
    if (p_ >= t_.size()) syntax_error(p_, "empty expression");
    int r = expr();
    skip();
    // expr stops at the first character it has no use for, so `a b` or a stray `)` is caught only
    // here.
    if (p_ < t_.size()) syntax_error(p_, std::string("unexpected `") + t_[p_] + "` after the expression");
    return r;
}

bool Parser::eat(char c)
{
    skip();
    // A `*` that begins `**` is left alone, otherwise term would take `a**b` for a product. Blanks
    // are skipped even when nothing is eaten.
    if (p_ < t_.size() && t_[p_] == c && !(c == '*' && p_ + 1 < t_.size() && t_[p_ + 1] == '*')) {
        ++p_;
        return true;
    }
    return false;
}

bool Parser::eat_pow()
{
    skip();
    if (p_ + 1 < t_.size() && t_[p_] == '*' && t_[p_ + 1] == '*') {
        p_ += 2;
        return true;
    }
    return false;
}

int Parser::cint(long long v)
{
    Node n;
    n.k = Node::K::cint;
    n.iv = v;
    return add(n);
}

int Parser::creal(double v)
{
    Node n;
    n.k = Node::K::creal;
    n.rv = v;
    return add(n);
}

int Parser::slot(int s, bool ro2)
{
    Node n;
    n.k = Node::K::slot;
    n.slot = s;
    n.ro2 = ro2;
    return add(n);
}

int Parser::int_result(std::size_t at, long long v)
{
    // Integer constants follow the range of a 32-bit Fortran integer although they are computed in
    // long long, so an overflow is seen here and reported instead of wrapping.
    if (v > INT_MAX || v < INT_MIN) {
        error(at, "integer overflow in a constant expression");
        return cint(0);
    }
    return cint(v);
}

// Fortran integer power.
int Parser::ipow(std::size_t at, long long b, long long e)
{
    // A negative power is 1 divided by an integer and truncated: 2**(-1) is 0, and only bases 1
    // and -1 give anything else.
    if (e < 0) {
        if (b == 0) {
            error(at, "zero raised to a negative integer power");
            return cint(0);
        }
        if (b == 1) return cint(1);
        if (b == -1) return cint((e % 2 == 0) ? 1 : -1);
        return cint(0);
    }
    // Bases 0, 1 and -1 never overflow, so they are settled without the loop, which could
    // otherwise run for the whole exponent. Any larger base leaves the range within 32 steps:
    // 2**31 stops at 2147483648. Anything to the power 0 gives 1.
    if (b == 0 || b == 1) return cint(e == 0 ? 1 : b);
    if (b == -1) return cint((e % 2 == 0) ? 1 : -1);
    long long r = 1;
    for (long long i = 0; i < e; ++i) {
        r *= b;
        if (r > INT_MAX || r < INT_MIN) return int_result(at, r);
    }
    return cint(r);
}

int Parser::fold_integer(std::size_t at, Op op, const std::vector<int>& kids)
{
    const long long x = node(kids[0]).iv;
    const long long y = kids.size() > 1 ? node(kids[1]).iv : 0;
    switch (op) {
    case Op::add: return int_result(at, x + y);
    case Op::sub: return int_result(at, x - y);
    case Op::mul: return int_result(at, x * y);
    case Op::div:
        if (y == 0) {
            error(at, "integer division by zero");
            return cint(0);
        }
        // Truncates toward zero as Fortran does: 7/2 is 3, and 1/3 is 0.
        return cint(x / y);
    case Op::pow: return ipow(at, x, y);
    case Op::neg: return int_result(at, -x);
    case Op::abs: return int_result(at, x < 0 ? -x : x);
    // Only min and max arrive here, as folds_as_integer admits no other op; integers can go in and
    // come out unchanged in kind.
    default: {
        long long v = x;
        for (int k : kids) v = op == Op::min ? std::min(v, node(k).iv) : std::max(v, node(k).iv);
        return cint(v);
    }
    }
}

int Parser::fold_real(Op op, const std::vector<int>& kids)
{
    std::vector<double> v;
    for (int k : kids) v.push_back(rval(k));
    double r;
    // Handled before the operand count is looked at, since they may have any number from two up.
    // The comparisons are the same as in run_program, so NaN is treated alike.
    if (op == Op::min || op == Op::max) {
        r = v[0];
        for (double x : v) r = op == Op::min ? (x < r ? x : r) : (x > r ? x : r);
    } else if (v.size() == 1) {
        r = unary(op, v[0]);
    } else {
        r = binary(op, v[0], v[1]);
    }
    return creal(r);
}

// The ops that read the temperature slot when they run; make_op keeps them out of constant
// folding.
bool is_rate_law(Op op)
{
    return op == Op::arr_abc || op == Op::arr_ab || op == Op::arr_ac || op == Op::arr2 || op == Op::ep2 ||
           op == Op::ep3 || op == Op::fall || op == Op::k3rd_jpl || op == Op::k3rd_iupac;
}

// Ops whose result stays an integer when the operands are. EXP, SQRT and the like are left out, so
// SQRT(4) folds to the real 2.0.
bool folds_as_integer(Op op)
{
    return op == Op::add || op == Op::sub || op == Op::mul || op == Op::div || op == Op::pow || op == Op::neg ||
           op == Op::abs || op == Op::min || op == Op::max;
}

// Builds an operation or its folded constant. 2*3 gives the integer 6, 2*3.0 the real 6.0, and an
// operation with a slot in it, or any rate law, becomes an op node. Operand nodes replaced by a
// constant stay in the vector but are no longer reached from the root.
int Parser::make_op(std::size_t at, Op op, std::vector<int> kids, int a)
{
    bool all_const = true, all_int = true, ro2 = false;
    for (int k : kids) {
        all_const = all_const && is_const(k);
        all_int = all_int && node(k).k == Node::K::cint;
        ro2 = ro2 || node(k).ro2;
    }
    if (all_const && all_int && folds_as_integer(op)) return fold_integer(at, op, kids);
    // The rate laws read the temperature: never constant.
    if (all_const && !is_rate_law(op)) return fold_real(op, kids);
    // -(c*x) and -(c/x) as (-c)*x and (-c)/x: the same value, one operation less.
    if (op == Op::neg && node(kids[0]).k == Node::K::op &&
        (node(kids[0]).op == Op::mul || node(kids[0]).op == Op::div)) {
        const int first = node(kids[0]).kids[0];
        if (node(first).k == Node::K::creal) {
            // The new constant is added before the product's node is fetched for the change,
            // because adding may move the nodes. The product can be altered in place: it was just
            // parsed as this operand and nothing else refers to it.
            const int c = creal(-node(first).rv);
            node(kids[0]).kids[0] = c;
            return kids[0];
        }
    }
    Node n;
    n.k = Node::K::op;
    n.op = op;
    n.a = a;
    n.kids = std::move(kids);
    n.ro2 = ro2;
    return add(std::move(n));
}

// expr := [sign] term { (+|-) [sign] term }
int Parser::expr()
{
    skip();
    int left;
    std::size_t at = p_;
    // The sign covers the whole first term: -2**2 is -(2**2) = -4, and -a*b is -(a*b).
    if (eat('-'))
        left = make_op(at, Op::neg, {term()});
    else {
        eat('+');
        left = term();
    }
    // Each result becomes the next left operand, so 10-4-3 is (10-4)-3 = 3.
    for (;;) {
        skip();
        at = p_;
        if (eat('+'))
            left = make_op(at, Op::add, {left, term()});
        else if (eat('-'))
            left = make_op(at, Op::sub, {left, term()});
        else
            return left;
    }
}

// term := factor { (*|/) factor }; a sign after * or / applies to the next factor.
int Parser::term()
{
    // Works from left to right and folds at each step, so 1/3*3.0 is 0*3.0 = 0: the integer
    // division happens before the real number is seen.
    int left = signed_factor();
    for (;;) {
        skip();
        std::size_t at = p_;
        if (eat('*'))
            left = make_op(at, Op::mul, {left, signed_factor()});
        else if (eat('/'))
            left = make_op(at, Op::div, {left, signed_factor()});
        else
            return left;
    }
}

int Parser::signed_factor()
{
    skip();
    std::size_t at = p_;
    // The sign is applied after any power: 2*-3**2 is 2*(-(3**2)) = -18.
    if (eat('-')) return make_op(at, Op::neg, {signed_factor()});
    if (eat('+')) return signed_factor();
    return factor();
}

// factor := primary [ ** signed_factor ]   (right-associative)
int Parser::factor()
{
    int base = primary();
    skip();
    std::size_t at = p_;
    // Reading the exponent as a signed_factor makes powers group from the right and lets them
    // carry a sign: 2**3**2 is 2**9 = 512, and 2.0**-1 is 0.5.
    if (eat_pow()) return make_op(at, Op::pow, {base, signed_factor()});
    return base;
}

// The exponent of a number at p_ (E, D or Q, an optional sign, digits), as
// `E...`; empty when there is none.
std::string Parser::number_exponent()
{
    if (!(p_ < t_.size() && (up(t_[p_]) == 'E' || up(t_[p_]) == 'D' || up(t_[p_]) == 'Q'))) return {};
    std::size_t q = p_ + 1;
    if (q < t_.size() && (t_[q] == '+' || t_[q] == '-')) ++q;
    // A number followed by E, D or Q has to go on as an exponent; the letter is not taken as the
    // start of a name.
    if (q >= t_.size() || !digit(t_[q])) syntax_error(p_, "exponent without digits in a number");
    while (q < t_.size() && digit(t_[q])) ++q;
    // strtod does not know Fortran's D and Q, so the letter becomes E: 1.5D-3 is read as 1.5E-3.
    std::string e = "E";
    e += t_.substr(p_ + 1, q - p_ - 1);
    p_ = q;
    return e;
}

int Parser::integer_literal(std::size_t at, const std::string& digits)
{
    long long v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The sign is not part of the literal, so 2147483647 is the largest accepted and -2147483648
    // is refused.
    if (ec != std::errc() || v > INT_MAX) {
        error(at, "integer literal too large");
        return cint(0);
    }
    return cint(v);
}

int Parser::number()
{
    const std::size_t b = p_;
    bool real = false;
    while (p_ < t_.size() && digit(t_[p_])) ++p_;
    if (p_ < t_.size() && t_[p_] == '.') {
        // `1.EQ.` is not in the language; a dot after digits is a decimal point.
        real = true;
        ++p_;
        while (p_ < t_.size() && digit(t_[p_])) ++p_;
    }
    if (p_ == b + 1 && t_[b] == '.') syntax_error(b, "`.` is not a number");
    std::string num(t_.substr(b, p_ - b));
    if (const std::string e = number_exponent(); !e.empty()) {
        num += e;
        real = true;
    }
    // A kind suffix: 1.0_dp
    if (p_ < t_.size() && t_[p_] == '_') {
        ++p_;
        while (p_ < t_.size() && namec(t_[p_])) ++p_;
        // A suffix makes the number real even without a point: 1_dp is 1.0. The suffix name itself
        // is not looked up.
        real = true;
    }
    // Reports `2x` here, at the letter, instead of as leftover text after the expression.
    if (p_ < t_.size() && alpha(t_[p_])) syntax_error(p_, "unexpected `" + std::string(1, t_[p_]) + "` after a number");
    // Keeping integers apart from reals is what gives 1/2 and 1./2 their different values, 0 and
    // 0.5.
    if (!real) return integer_literal(b, num);
    if (num.back() == '.') num += '0';
    if (num[0] == '.') num = "0" + num;
    char* end = nullptr;
    double v = std::strtod(num.c_str(), &end);
    return creal(v);
}

// Reads up to and including the closing parenthesis; the caller has already consumed the opening
// one at `open`. An empty list is accepted and left to the caller's count check. If the text runs
// out, the error points at the opening parenthesis.
std::vector<int> Parser::args(std::size_t open)
{
    std::vector<int> a;
    skip();
    if (eat(')')) return a;
    for (;;) {
        a.push_back(expr());
        skip();
        if (eat(',')) continue;
        if (eat(')')) return a;
        syntax_error(p_ < t_.size() ? p_ : open, "missing `)` for the `(` here");
    }
}

int Parser::primary()
{
    skip();
    if (p_ >= t_.size()) syntax_error(p_, "expression ends where an operand is expected");
    const char c = t_[p_];
    // A lone point is not a number; it has to be followed by a digit. Signs have been taken by the
    // rules above.
    if (digit(c) || (c == '.' && p_ + 1 < t_.size() && digit(t_[p_ + 1]))) return number();
    if (c == '(') return parenthesised();
    if (!alpha(c)) syntax_error(p_, std::string("unexpected `") + c + "` where an operand is expected");
    return name_or_call();
}

int Parser::parenthesised()
{
    std::size_t open = p_;
    ++p_;
    int e = expr();
    if (!eat(')')) syntax_error(open, "missing `)` for this `(`");
    // Parentheses leave no node of their own, so make_op still recognises -(c*x) as the negation
    // of a product.
    return e;
}

// A name: a function's call when `(` follows, else what the name is.
int Parser::name_or_call()
{
    const std::size_t b = p_;
    while (p_ < t_.size() && namec(t_[p_])) ++p_;
    std::string name(t_.substr(b, p_ - b));
    // Makes names case-insensitive; the resolver receives them in capitals.
    for (char& ch : name) ch = up(ch);
    skip();
    if (p_ < t_.size() && t_[p_] == '(') {
        const std::size_t open = p_;
        ++p_;
        // J and RCONST are picked out before the table because their argument selects something at
        // compile time and is not a value computed at run time.
        if (name == "J") return j_call(b, open);
        if (name == "RCONST") return rconst_call(b);
        return function_call(name, b, open);
    }
    return named_value(name, b);
}

// name(args...) for the functions and rate laws of the table.
int Parser::function_call(const std::string& name, std::size_t b, std::size_t open)
{
    const Fn* fn = nullptr;
    for (const Fn& f : functions)
        if (name == f.name) fn = &f;
    const std::size_t before = errors_.size();
    // The arguments are read even when the function is unknown: that moves p_ past the call, so
    // errors further on can still be found.
    std::vector<int> a = args(open);
    if (fn == nullptr) {
        errors_.resize(before); // the arguments of an unknown function are not looked at
        error(b, "unknown function " + name);
        return creal(0);
    }
    const int na = static_cast<int>(a.size());
    // Checked ahead of the general count so that a call written in the style of ARR gets a message
    // that explains the sign.
    if (fn->op == Op::arr2 && na == 3) {
        error(b, "ARR2 takes 2 arguments, not 3: ARR2(a0, b0) = a0*EXP(+b0/TEMP), with the sign of b0 "
                 "opposite to ARR's (for a0*EXP(-b0/TEMP) write ARR_ab(a0, b0))");
        return creal(0);
    }
    if ((fn->nargs >= 0 && na != fn->nargs) || (fn->nargs < 0 && na < 2)) {
        error(b, name + " takes " + (fn->nargs < 0 ? std::string("two or more") : std::to_string(fn->nargs)) +
                     " arguments, not " + std::to_string(na));
        return creal(0);
    }
    if (fn->op == Op::konst) { // DBLE, REAL: conversion
        // This is how integer division is avoided: DBLE(1)/3 is 0.333..., while DBLE(1/3) is 0
        // because the division was folded first.
        if (node(a[0]).k == Node::K::cint) return creal(static_cast<double>(node(a[0]).iv));
        return a[0];
    }
    if (fn->cfactor && cfactor_ < 0) {
        error(b, name + " needs CFACTOR, which no definition sets");
        return creal(0);
    }
    // EXP, LOG, ... of an integer: taken as of the real value.
    return make_op(b, fn->op, a, (fn->op == Op::min || fn->op == Op::max) ? na : cfactor_);
}

// A name without arguments, as the resolver defines it.
int Parser::named_value(const std::string& name, std::size_t b)
{
    // Integer constants stay integers, so they can serve as J indices and follow integer
    // arithmetic; slots are read at run time. The RO2 slot starts the ro2 flag that ends in
    // Compiled::uses_ro2.
    const Symbol s = sym_.name(name);
    switch (s.kind) {
    case Symbol::Kind::integer: return cint(s.ivalue);
    case Symbol::Kind::real_const: return creal(s.rvalue);
    case Symbol::Kind::slot: return slot(s.slot, s.slot == s_ro2);
    default: break;
    }
    error(b, name + " is not defined by any definition");
    return creal(0);
}

// RCONST(n) with n a number, as KPP writes the rate constants' array.
int Parser::rconst_call(std::size_t b)
{
    skip();
    // Only plain digits are read, not an expression: RCONST(2+1) is a syntax error.
    const std::size_t nb = p_;
    while (p_ < t_.size() && digit(t_[p_])) ++p_;
    const std::string digits(t_.substr(nb, p_ - nb));
    skip();
    if (digits.empty() || p_ >= t_.size() || t_[p_] != ')')
        syntax_error(nb, "the index of RCONST must be a number: the position of the equation, 1-based");
    ++p_;
    long long n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars leaves n at 0 on overflow; the largest value is passed on instead, so a huge
    // index is not mistaken for 0.
    if (ec != std::errc()) n = LLONG_MAX;
    // A resolver with an empty rconst marks a place where equations' rates may not be read.
    if (!sym_.rconst) {
        error(b, "RCONST(" + digits + "), an equation's rate constant, is read only in an equation's rate");
        return creal(0);
    }
    Compiled rate;
    std::string why;
    if (!sym_.rconst(n, rate, why)) {
        error(b, why);
        return creal(0);
    }
    // A constant rate joins in as a real number and can be folded further, even if it was compiled
    // from an integer.
    if (rate.is_const) return creal(rate.value);
    Node nd;
    // A rate that varies is carried as finished instructions, which emit copies into the program;
    // its stack need and RO2 use come along.
    nd.k = Node::K::code;
    nd.code = std::move(rate.code);
    nd.code_stack = rate.max_stack;
    nd.ro2 = rate.uses_ro2;
    return add(std::move(nd));
}

int Parser::j_call(std::size_t b, std::size_t open)
{
    const std::size_t argpos = p_;
    std::vector<int> a = args(open);
    if (a.size() != 1) {
        error(b, "J takes one index");
        return creal(0);
    }
    // The argument may be any expression that folds to an integer, such as 2+1 or a name defined
    // as an integer.
    if (node(a[0]).k != Node::K::cint) {
        // A bad argument, such as an undefined name, has been reported and replaced by a real 0; a
        // second message about the same spot would only confuse.
        if (!failed) error(argpos, "the index of J must be an integer constant (a number or a J_NAME)");
        return creal(0);
    }
    const long long idx = node(a[0]).iv;
    const int js = sym_.j_slot(idx);
    if (js < 0) {
        error(b, "J(" + std::to_string(idx) + ") is not set by any definition");
        return creal(0);
    }
    return slot(js, false);
}

// Writes a node's instructions after those of its operands. depth is the number of values on the
// stack at this point of the program and max_depth the highest it has been: for slots a+b*c the
// order is a, b, c, mul, add, and the maximum is 3.
void emit(const std::vector<Node>& nodes, int i, std::vector<Instr>& code, int& depth, int& max_depth)
{
    const Node& n = nodes[static_cast<std::size_t>(i)];
    switch (n.k) {
    case Node::K::cint: code.push_back({Op::konst, 0, static_cast<double>(n.iv)}); break;
    case Node::K::creal: code.push_back({Op::konst, 0, n.rv}); break;
    case Node::K::slot: code.push_back({Op::slot, n.slot, 0}); break;
    case Node::K::code:
        code.insert(code.end(), n.code.begin(), n.code.end());
        // The copied program runs on top of the values already waiting, so its own need is added
        // to the current depth.
        max_depth = std::max(max_depth, depth + n.code_stack);
        break;
    case Node::K::op: {
        for (int k : n.kids) emit(nodes, k, code, depth, max_depth);
        code.push_back({n.op, n.a, 0});
        // The operation takes its operands off the stack; its single result is counted by the
        // common increment below.
        depth -= static_cast<int>(n.kids.size());
        break;
    }
    }
    ++depth;
    if (depth > max_depth) max_depth = depth;
}

} // namespace

bool compile_expression(std::string_view text, const SymbolResolver& symbols, int cfactor_slot, Compiled& out,
                        std::vector<CompileError>& errors)
{
    // Cleared first, so a failed compilation leaves an empty program and not one from an earlier
    // call.
    out = Compiled{};
    // Deeply nested input is refused before the recursive parser sees it.
    int nest = 0, worst = 0;
    for (char c : text) {
        if (c == '(')
            worst = std::max(worst, ++nest);
        else if (c == ')')
            --nest;
    }
    if (worst > 200 || text.size() > 100000) {
        errors.push_back({0, "expression nested too deeply or too long"});
        return false;
    }
    Parser ps(text, symbols, cfactor_slot, errors);
    int root;
    try {
        root = ps.parse_all();
    } catch (const SyntaxError&) {
        return false;
    }
    // Errors that did not stop the parse end here: the tree holds zeros in place of the bad parts
    // and must not be turned into code.
    if (ps.failed) return false;
    const Node& r = ps.node(root);
    out.uses_ro2 = r.ro2;
    // A constant is given as a value and, below, also as a one-instruction program, so a caller
    // may use either. An integer sets ivalue as well, keeping its kind.
    if (r.k == Node::K::cint) {
        out.is_int = true;
        out.is_const = true;
        out.ivalue = r.iv;
        out.value = static_cast<double>(r.iv);
    } else if (r.k == Node::K::creal) {
        out.is_const = true;
        out.value = r.rv;
    }
    int depth = 0;
    // Starting at the root leaves out the nodes that folding has replaced.
    emit(ps.nodes, root, out.code, depth, out.max_stack);
    return true;
}

// Runs a program as emit wrote it and returns the one value left. It checks no bounds: code must
// hold at least one instruction, st must have room for the program's max_stack values, and s must
// cover the slots it names, including s_temp when a rate law is used.
double run_program(const Instr* code, std::size_t n, const double* s, double* st)
{
    double* sp = st - 1; // top of the stack
    for (std::size_t i = 0; i < n; ++i) {
        const Instr& in = code[i];
        switch (in.op) {
        case Op::konst: *++sp = in.c; break;
        case Op::slot: *++sp = s[in.a]; break;
        case Op::add:
            // The right operand is on top and the left one below it; the result replaces the left
            // one.
            sp[-1] += sp[0];
            --sp;
            break;
        case Op::sub:
            sp[-1] -= sp[0];
            --sp;
            break;
        case Op::mul:
            sp[-1] *= sp[0];
            --sp;
            break;
        case Op::div:
            sp[-1] /= sp[0];
            --sp;
            break;
        case Op::pow:
            sp[-1] = std::pow(sp[-1], sp[0]);
            --sp;
            break;
        case Op::neg: *sp = -*sp; break;
        case Op::exp: *sp = std::exp(*sp); break;
        case Op::log: *sp = std::log(*sp); break;
        case Op::log10: *sp = std::log10(*sp); break;
        case Op::sqrt: *sp = std::sqrt(*sp); break;
        case Op::abs: *sp = std::fabs(*sp); break;
        case Op::cos: *sp = std::cos(*sp); break;
        case Op::sin: *sp = std::sin(*sp); break;
        case Op::kpp_sun: *sp = kpp_sun(*sp); break;
        case Op::min:
        case Op::max: {
            // in.a is the number of operands, so b is the first of them; the result goes there and
            // the rest are dropped.
            double* b = sp - (in.a - 1);
            double v = b[0];
            for (int k = 1; k < in.a; ++k) v = in.op == Op::min ? (b[k] < v ? b[k] : v) : (b[k] > v ? b[k] : v);
            sp = b;
            *sp = v;
            break;
        }
        case Op::arr_abc:
        case Op::arr2:
        case Op::ep2:
        case Op::ep3:
        case Op::fall:
        case Op::k3rd_jpl:
        case Op::k3rd_iupac:
        case Op::arr_ab:
        case Op::arr_ac: {
            // The count is not in the instruction, since in.a holds the cfactor slot for these
            // ops.
            const int na = rate_law_arity(in.op);
            double* b = sp - (na - 1);
            // Temperature is read from its slot at each run, so one program serves every
            // temperature. A negative in.a means no CFACTOR slot; function_call has refused the
            // laws that need one, so the 0 goes unused.
            const double v = law(in.op, b, s[s_temp], in.a >= 0 ? s[in.a] : 0.0);
            sp = b;
            *sp = v;
            break;
        }
        }
    }
    return *sp;
}

} // namespace tv::kin
