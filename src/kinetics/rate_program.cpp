/*
 * Compiles definition texts and a mechanism's rate expressions into one flat RateProgram: the
 * definitions' code first, in the order read, then one code range per reaction. compile_rates
 * drives a Compiler through the definition sources, the mechanism's F90_RCONST blocks and at last
 * the reactions, and this order matters because a name resolves only after a statement that sets
 * it has been compiled. The passes share the symbol table, the J maps and the growing program.
 * Errors in the texts go to the diagnostics and compiling goes on, so one run reports as many as
 * it can. The RateProgram methods at the end translate between J names, indices and slots.
 */
#include "kinetics/rate_program.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>
#include <unordered_map>

#include "kpp/kpp_reader.hpp"
#include "kpp/read_mechanism.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::kin {

namespace builtin {
// Both texts must be zero-terminated, since they are read as C strings. Without extern, a const
// array at namespace scope would be private to its source file.
extern const char mcm331_def[];
extern const char mcm331_ro2[];
} // namespace builtin

namespace {

// Only a to z change, so the result does not depend on the locale.
char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// A digit counts even in first place, so a caller that must tell a name from a number has to look
// at the first character itself.
bool namec(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = up(c);
    return r;
}

// The order must match EnvSlot, since the index is the slot number. The parentheses in the last
// entry keep it from being a name an expression could spell.
const char* const env_names[n_env_slots] = {"TEMP", "M", "O2", "N2", "H2O", "RO2", "ZENITH", "(time)"};

// The state of one compilation. Definition texts and KPP's conventions may be fed in several calls
// and build on each other; reactions() comes once, after them, because it ends the definitions
// phase and lays out the final code ranges.
class Compiler {
public:
    RateProgram p;
    Diagnostics& diags;

    explicit Compiler(Diagnostics& d) : diags(d)
    {
        // The environment's names are pushed before anything else, so that their positions in
        // slot_names equal the EnvSlot values the evaluator writes to.
        for (int i = 0; i < n_env_slots; ++i) {
            p.slot_names.push_back(env_names[i]);
            if (i == s_time) continue; // no name in the language
            Sym s;
            s.kind = Symbol::Kind::slot;
            s.slot = i;
            // Set from the start: the evaluator fills these slots before it runs any definition,
            // so the first statement may already read them.
            s.set = true;
            syms_[env_names[i]] = s;
        }
    }

    void definitions(const DefinitionText& d);
    void kpp_conventions(const kpp::KppMechanism& m);
    void reactions(const kpp::KppMechanism& m);

private:
    // What the table knows of a name: a slot that is read at run time, or an integer whose value
    // is written into the code when it is used. An integer has no slot.
    struct Sym {
        Symbol::Kind kind = Symbol::Kind::none;
        int slot = -1;
        long long ivalue = 0;
        bool set = false; // for slots: assigned by a statement compiled so far
    };
    // Keyed by upper-case name. J(index) values are not here; they have the two J tables below.
    std::unordered_map<std::string, Sym> syms_;
    std::map<long long, int> j_slot_; // J index -> slot
    std::set<long long> j_set_;       // J indices assigned so far
    // Chooses the wording for an unknown name: among the definitions it may still be set further
    // down, in a rate it is missing for good.
    bool in_definitions_ = true;
    bool cfactor_missing_ = false; // builtin:kpp is used and #INITVALUES sets no CFACTOR
    std::vector<std::string> def_ro2_;
    // Kept apart from the list, so that an RO2 statement counts as given whatever names it
    // yielded.
    bool def_has_ro2_ = false;
    std::string def_ro2_source_;
    // `RCONST(n) = ...` statements of the definitions: not run (the
    // equation's own rate gives its constant), each said once the
    // equations are known.
    struct RconstAssignment {
        // The number as written, 1-based; it is compared with the number of equations only in
        // check_rconst_assignments.
        long long n;
        std::string file;
        int line, column;
    };
    std::vector<RconstAssignment> rconst_assigned_;
    // Names that only inline code of another kind (C_RCONST, F77_RCONST,
    // ...) assigns, which is not run: upper-case name -> where.
    std::map<std::string, std::string> set_by_other_inline_;
    std::string rate_label_; // the equation whose rate is being compiled

    // The name is qualified because this class sits in an unnamed namespace, where a plain friend
    // declaration would introduce a different function.
    friend RateProgram tv::kin::compile_rates(const kpp::KppMechanism&, const std::vector<DefinitionText>&,
                                              Diagnostics&);

    void diag(Severity s, const std::string& file, int line, int col, std::string msg)
    {
        diags.push_back(Diagnostic{s, file, line, col, std::move(msg)});
    }

    // The lambdas look into the tables through `this` at the time of each call, so a resolver must
    // not outlive the Compiler. rconst stays unset here; compile_reaction adds it for the rates.
    SymbolResolver resolver()
    {
        SymbolResolver r;
        r.name = [this](const std::string& n) {
            Symbol s;
            auto it = syms_.find(n);
            if (it == syms_.end()) return s;
            const Sym& y = it->second;
            if (y.kind == Symbol::Kind::integer) {
                s.kind = Symbol::Kind::integer;
                s.ivalue = y.ivalue;
            } else if (y.kind == Symbol::Kind::slot && y.set) {
                s.kind = Symbol::Kind::slot;
                s.slot = y.slot;
            }
            return s;
        };
        r.j_slot = [this](long long idx) {
            // Tested first so that at() cannot throw: j_statement enters an index in j_slot_
            // before it enters it in j_set_.
            if (!j_set_.count(idx)) return -1;
            return j_slot_.at(idx);
        };
        return r;
    }

    int cfactor_slot() const
    {
        // An INTEGER named CFACTOR gives -1 too, because the rate laws read CFACTOR from a slot.
        auto it = syms_.find("CFACTOR");
        return (it != syms_.end() && it->second.kind == Symbol::Kind::slot && it->second.set) ? it->second.slot : -1;
    }

    int new_slot(const std::string& name)
    {
        // A slot number is a position in this list, so names are only appended; removing or
        // reordering one would break code already emitted. The evaluator sizes its slot array from
        // the same list.
        p.slot_names.push_back(name);
        return static_cast<int>(p.slot_names.size() - 1);
    }

    // Compiles text (positions through pos); reports errors; true when it compiled.
    bool compile(std::string_view text, const std::string& file, const std::vector<std::pair<int, int>>& pos,
                 std::size_t pos_offset, int line_offset, Compiled& out, const SymbolResolver* symbols = nullptr)
    {
        std::vector<CompileError> errs;
        if (compile_expression(text, symbols ? *symbols : resolver(), cfactor_slot(), out, errs)) return true;
        for (CompileError& e : errs) {
            // pos covers the whole statement while text may be its tail. In `A = B+1` the right
            // side starts at offset 3, so an error at B, offset 1 of the tail, is found at pos[4].
            // An error past the end takes the place of the last character.
            std::size_t k = std::min(pos_offset + e.offset, pos.empty() ? 0 : pos.size() - 1);
            int line = pos.empty() ? 0 : pos[k].first + line_offset;
            int col = pos.empty() ? 0 : pos[k].second;
            // Statements run in the order written, so a name that is unknown here may only come
            // too late, and the message says that instead. The tails must match the expression
            // compiler's wording exactly, or the message passes unchanged.
            if (in_definitions_) {
                const std::string tail = " is not defined by any definition";
                if (e.message.size() > tail.size() && e.message.ends_with(tail))
                    e.message =
                        e.message.substr(0, e.message.size() - tail.size()) + " is used before any definition sets it";
                const std::string jtail = " is not set by any definition";
                if (e.message.ends_with(jtail))
                    e.message =
                        e.message.substr(0, e.message.size() - jtail.size()) + " is used before any definition sets it";
            }
            if (const std::string tail = " is not defined by any definition";
                !in_definitions_ && e.message.ends_with(tail)) {
                // The name is cut out of the message text, being whatever stands before the known
                // tail.
                const std::string name = e.message.substr(0, e.message.size() - tail.size());
                if (auto it = set_by_other_inline_.find(name); it != set_by_other_inline_.end())
                    e.message = rate_label_ + " reads " + name + ", which only the " + it->second +
                                " sets; tamvoro does not run that code: define " + name +
                                " in #INLINE F90_RCONST or a definitions file";
            }
            if (cfactor_missing_ && e.message.find("CFACTOR") != std::string::npos)
                e.message += " (builtin:kpp takes CFACTOR from the mechanism's #INITVALUES, which sets none)";
            diag(Severity::error, file, line, col, e.message);
        }
        return false;
    }

    // Appends the code and records its range, end exclusive: with 10 instructions present and 3
    // added, the range is 10 to 13. A slot assigned twice gets two statements, both run in order,
    // so code between them sees the first value. j marks a value that is multiplied by the J
    // factor and skipped at night or with fixed J.
    void emit_statement(const Compiled& c, int slot, bool j)
    {
        RateProgram::Statement st;
        st.begin = static_cast<std::uint32_t>(p.code.size());
        p.code.insert(p.code.end(), c.code.begin(), c.code.end());
        st.end = static_cast<std::uint32_t>(p.code.size());
        st.slot = slot;
        st.j = j;
        p.definitions.push_back(st);
        // The maximum and not the sum: the programs run one after another on one shared stack.
        p.max_stack = std::max(p.max_stack, c.max_stack);
        if (c.uses_ro2) p.uses_ro2 = true;
    }

    void assign(const std::string& name, const std::string& file, const kpp::FortranStatement& s, std::size_t name_at,
                std::size_t rhs_at, int line_offset, bool integer_decl);
    void statement(const DefinitionText& d, const kpp::FortranStatement& s);
    // The kinds of statement; open is where the `(` after RCONST or J is.
    void rconst_statement(const DefinitionText& d, const kpp::FortranStatement& s, std::size_t open);
    void j_statement(const DefinitionText& d, const kpp::FortranStatement& s, std::size_t open);
    void ro2_statement(const DefinitionText& d, const kpp::FortranStatement& s);
    void declaration(const DefinitionText& d, const kpp::FortranStatement& s, const std::string& type);

    // The equations' rates as they are compiled, those that RCONST(n) reads
    // first.
    struct RateCompilation {
        enum State : char { todo, active, done, failed };
        const kpp::KppMechanism& m;
        bool fac = false; // a FACSIMILE mechanism: no RCONST
        std::vector<State> state;
        // Indexed by equation from 0, like the other vectors here; an entry may be used only when
        // its state is done.
        std::vector<Compiled> rate;
        // Serves both to spell out a cycle and to limit the depth of the recursion.
        std::vector<std::size_t> chain; // the equations being compiled, the first outermost
        std::vector<char> self_read;    // per equation: its rate reads its own RCONST
    };
    void note_other_inline_assignments(const kpp::KppMechanism& m);
    const RconstAssignment* inline_assignment(std::size_t equation) const;
    void compile_reaction(RateCompilation& rc, std::size_t i);
    bool read_rconst(RateCompilation& rc, std::size_t i, long long n, std::size_t& spliced, Compiled& out,
                     std::string& why);
    void lay_out_reactions(const RateCompilation& rc);
    void check_rconst_assignments(const RateCompilation& rc);
};

// Where `=` of an assignment is, after a name (and a parenthesised index
// for J), or npos.
std::size_t assignment_eq(std::string_view t, std::size_t after_name)
{
    std::size_t q = after_name;
    while (q < t.size() && space(t[q])) ++q;
    // `==` is a comparison: `A = B` gives 2, `A == B` gives npos. Anything but blanks between the
    // name and the sign gives npos as well.
    if (q < t.size() && t[q] == '=' && (q + 1 >= t.size() || t[q + 1] != '=')) return q;
    return std::string_view::npos;
}

// A real assignment becomes a statement run at each evaluation; an INTEGER declaration only enters
// a constant in the table and emits no code. The name is marked as set after its right side is
// compiled, so `X = X + 1` is an error for a new X but reads the old value of an X set before.
void Compiler::assign(const std::string& name, const std::string& file, const kpp::FortranStatement& s,
                      std::size_t name_at, std::size_t rhs_at, int line_offset, bool integer_decl)
{
    auto at = [&](std::size_t k) {
        // s.pos must not be empty, or the subtraction wraps round. The positions count lines
        // within the text, and line_offset turns them into lines of the file.
        const auto& ps = s.pos[std::min(k, s.pos.size() - 1)];
        return std::pair<int, int>{ps.first + line_offset, ps.second};
    };
    std::string_view rhs = std::string_view(s.text).substr(rhs_at);
    auto [nl, nc] = at(name_at);
    // The iterator is still used after compile(), which is sound only because compiling reads
    // syms_ and never inserts into it.
    auto it = syms_.find(name);
    // The environment holds the lowest slot numbers. Assigning one would change the temperature or
    // air that every later statement and rate reads.
    if (it != syms_.end() && it->second.kind == Symbol::Kind::slot && it->second.slot < n_env_slots) {
        diag(Severity::error, file, nl, nc, name + " is the environment's and cannot be assigned");
        return;
    }
    Compiled c;
    if (!compile(rhs, file, s.pos, rhs_at, line_offset, c)) return;
    if (integer_decl) {
        if (!c.is_int) {
            diag(Severity::error, file, nl, nc, "the INTEGER " + name + " needs an integer constant value");
            return;
        }
        // The last value wins, but expressions compiled earlier keep the old one, since integers
        // are written into their code as numbers.
        if (it != syms_.end() && it->second.kind == Symbol::Kind::integer && it->second.ivalue != c.ivalue)
            diag(Severity::warning, file, nl, nc,
                 name + " set to " + std::to_string(c.ivalue) + ", was " + std::to_string(it->second.ivalue));
        if (it != syms_.end() && it->second.kind == Symbol::Kind::slot) {
            diag(Severity::error, file, nl, nc, name + " is already a real definition");
            return;
        }
        Sym y;
        y.kind = Symbol::Kind::integer;
        y.ivalue = c.ivalue;
        syms_[name] = y;
        // Constants named J_something double as names of photolysis indices; the length test
        // demands at least one character after the prefix.
        if (name.size() > 2 && name.compare(0, 2, "J_") == 0) {
            p.j_by_name[name] = static_cast<int>(c.ivalue);
            // The first name given to an index stays its label, while j_by_name keeps them all:
            // after J_A = 1 and J_B = 1 both names find index 1, and its label is J_A.
            if (!p.j_names.count(static_cast<int>(c.ivalue))) p.j_names[static_cast<int>(c.ivalue)] = name;
        }
        return;
    }
    // An integer may already stand as a number in compiled code, where an assignment at run time
    // could not reach it.
    if (it != syms_.end() && it->second.kind == Symbol::Kind::integer) {
        diag(Severity::error, file, nl, nc, name + " is an INTEGER constant and cannot be assigned");
        return;
    }
    int slot;
    // The first assignment creates the slot and later ones reuse it, so the last statement run
    // decides the value that the rates read.
    if (it == syms_.end() || it->second.kind != Symbol::Kind::slot) {
        slot = new_slot(name);
        Sym y;
        y.kind = Symbol::Kind::slot;
        y.slot = slot;
        syms_[name] = y;
    } else {
        slot = it->second.slot;
    }
    emit_statement(c, slot, false);
    // Looked up afresh, because `it` may be the end iterator and the insertion above may have
    // rehashed the table.
    syms_[name].set = true;
}

// The place of text offset k of a statement, in its file.
std::pair<int, int> place_of(const DefinitionText& d, const kpp::FortranStatement& s, std::size_t k)
{
    // An offset past the end gives the last character's place; s.pos must not be empty.
    const auto& ps = s.pos[std::min(k, s.pos.size() - 1)];
    return {ps.first + d.line_offset, ps.second};
}

// RCONST(n) = expression: an equation's constant set by inline code.
void Compiler::rconst_statement(const DefinitionText& d, const kpp::FortranStatement& s, std::size_t open)
{
    // Only the equation number is noted. The right side is neither compiled nor checked, because
    // the statement is not run.
    const std::string_view t = s.text;
    const std::size_t q = open;
    std::size_t close = t.find(')', q);
    // Without a closing parenthesis this stays npos; close + 1 would then wrap to 0 and search
    // from the start of the statement.
    std::size_t eq = close == std::string_view::npos ? close : assignment_eq(t, close + 1);
    std::string_view index = close == std::string_view::npos ? std::string_view() : t.substr(q + 1, close - q - 1);
    while (!index.empty() && space(index.front())) index.remove_prefix(1);
    while (!index.empty() && space(index.back())) index.remove_suffix(1);
    long long n = 0;
    auto [ptr, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
    auto [l, c] = place_of(d, s, 0);
    // from_chars stops at the first character that is no digit, so the pointer test is what
    // refuses an index such as `1+2` or `3A`.
    if (eq == std::string_view::npos || index.empty() || ec != std::errc() || ptr != index.data() + index.size()) {
        diag(Severity::error, d.name, l, c, "an assignment to RCONST is `RCONST(n) = expression`, n a number");
        return;
    }
    rconst_assigned_.push_back({n, d.name, l, c});
}

// J(index) = expression
void Compiler::j_statement(const DefinitionText& d, const kpp::FortranStatement& s, std::size_t open)
{
    const std::string_view t = s.text;
    const std::size_t q = open;
    // The index is an expression and may hold parentheses of its own, so the match is found by
    // depth. An unclosed one leaves close at the end of the text, which the next test turns into
    // the error.
    int depth = 0;
    std::size_t close = q;
    for (; close < t.size(); ++close) {
        if (t[close] == '(')
            ++depth;
        else if (t[close] == ')' && --depth == 0)
            break;
    }
    std::size_t eq = close < t.size() ? assignment_eq(t, close + 1) : std::string_view::npos;
    if (eq == std::string_view::npos) {
        auto [l, c] = place_of(d, s, 0);
        diag(Severity::error, d.name, l, c, "a J assignment is `J(index) = expression`");
        return;
    }
    Compiled idx;
    std::string_view itext = t.substr(q + 1, close - q - 1);
    // Compiled like any expression, so `J(J_A)` works once J_A is an INTEGER constant.
    if (!compile(itext, d.name, s.pos, q + 1, d.line_offset, idx)) return;
    if (!idx.is_int) {
        auto [l, c] = place_of(d, s, q + 1);
        diag(Severity::error, d.name, l, c, "the index of J must be an integer constant (a number or a J_NAME)");
        return;
    }
    // The limit also keeps the later casts of the index to int exact. Index 0 is allowed.
    if (idx.ivalue < 0 || idx.ivalue > 100000) {
        auto [l, c] = place_of(d, s, q + 1);
        diag(Severity::error, d.name, l, c, "J index " + std::to_string(idx.ivalue) + " out of range");
        return;
    }
    Compiled c;
    // Compiled before the index is marked as set, so `J(4) = 2*J(4)` is an error unless an earlier
    // statement set J(4).
    if (!compile(t.substr(eq + 1), d.name, s.pos, eq + 1, d.line_offset, c)) return;
    auto it = j_slot_.find(idx.ivalue);
    int slot;
    if (it == j_slot_.end()) {
        // The parentheses keep this label apart from any name of the language; the slot is found
        // through j_slot_, never through syms_.
        slot = new_slot("J(" + std::to_string(idx.ivalue) + ")");
        j_slot_[idx.ivalue] = slot;
    } else {
        slot = it->second;
    }
    emit_statement(c, slot, true);
    j_set_.insert(idx.ivalue);
}

// RO2 = C(ind_A) + ...: the definitions' RO2 list (a mechanism's own block
// was read by the KPP reader).
void Compiler::ro2_statement(const DefinitionText& d, const kpp::FortranStatement& s)
{
    std::vector<std::string> names;
    std::string err;
    int col = 0;
    kpp::parse_ro2_sum(s, names, err, col);
    if (d.mechanism_inline) return; // the KPP reader took it
    if (!err.empty()) {
        auto [l, c] = place_of(d, s, static_cast<std::size_t>(col));
        diag(Severity::error, d.name, l, c, err);
        return;
    }
    // A later RO2 statement replaces the whole list, also across files. The names are matched with
    // the mechanism's species only in compile_rates.
    def_has_ro2_ = true;
    def_ro2_ = names;
    def_ro2_source_ = d.name;
}

// `TYPE :: NAME = expr, ...`: each item with a value an assignment (an
// INTEGER one a constant); `REAL x, y` declares, nothing to do.
void Compiler::declaration(const DefinitionText& d, const kpp::FortranStatement& s, const std::string& type)
{
    const std::string_view t = s.text;
    std::size_t dc = t.find("::");
    if (dc == std::string_view::npos) return;
    // Only INTEGER makes compile-time constants; an item of another type with a value becomes an
    // ordinary slot.
    const bool integer = type == "INTEGER";
    // Items `NAME = expr` separated by commas outside parentheses.
    std::size_t b = dc + 2;
    while (b < t.size()) {
        // A comma inside parentheses separates arguments, not items: `X = MAX(1,2), Y = 3` is two
        // items, not three.
        int depth = 0;
        std::size_t e = b;
        for (; e < t.size(); ++e) {
            if (t[e] == '(')
                ++depth;
            else if (t[e] == ')')
                --depth;
            else if (t[e] == ',' && depth == 0)
                break;
        }
        std::size_t nb = b;
        while (nb < e && space(t[nb])) ++nb;
        std::size_t ne = nb;
        while (ne < e && namec(t[ne])) ++ne;
        std::size_t eq = assignment_eq(t.substr(0, e), ne);
        // An item without a value, or with dimensions after its name, only declares something and
        // is passed over.
        if (ne > nb && eq != std::string_view::npos) {
            kpp::FortranStatement part;
            // The part keeps the statement's text from its very start up to the end of this item,
            // so nb and eq + 1 still index both text and pos. Cutting the front off would shift
            // every reported column.
            part.text = std::string(t.substr(0, e));
            part.pos.assign(s.pos.begin(), s.pos.begin() + static_cast<long>(e));
            part.line = s.line;
            part.column = s.column;
            assign(upper(t.substr(nb, ne - nb)), d.name, part, nb, eq + 1, d.line_offset, integer);
        }
        b = e + 1;
    }
}

// Sorts a statement by its first word. RCONST( and J( come first, as a parenthesis stands between
// their name and the `=`. Assignments come before keywords because Fortran reserves no words, so
// `END = 2` sets a variable.
void Compiler::statement(const DefinitionText& d, const kpp::FortranStatement& s)
{
    const std::string_view t = s.text;
    std::size_t w = 0;
    while (w < t.size() && namec(t[w])) ++w;
    const std::string word = upper(t.substr(0, w));
    if (word.empty()) {
        auto [l, c] = place_of(d, s, 0);
        diag(Severity::error, d.name, l, c, "not a statement of the definitions language: " + std::string(t));
        return;
    }
    std::size_t q = w;
    while (q < t.size() && space(t[q])) ++q;
    if (word == "RCONST" && q < t.size() && t[q] == '(') return rconst_statement(d, s, q);
    // Only J followed by a parenthesis is a photolysis value; `J = 1` assigns an ordinary name.
    if (word == "J" && q < t.size() && t[q] == '(') return j_statement(d, s, q);
    if (std::size_t eq = assignment_eq(t, w); eq != std::string_view::npos) {
        // Must come before assign(), which would refuse RO2 as a name of the environment.
        if (word == "RO2") return ro2_statement(d, s);
        assign(word, d.name, s, 0, eq + 1, d.line_offset, false);
        return;
    }
    // The wrapping of a Fortran module, passed over by first word alone. CALL is among them, so
    // what a called routine would set stays unset.
    static const std::set<std::string> skipped = {"MODULE",   "ENDMODULE",  "END",           "USE",      "IMPLICIT",
                                                  "CONTAINS", "SUBROUTINE", "ENDSUBROUTINE", "FUNCTION", "ENDFUNCTION",
                                                  "PUBLIC",   "PRIVATE",    "CALL",          "SAVE",     "RETURN",
                                                  "PROGRAM",  "ENDPROGRAM"};
    static const std::set<std::string> types = {"REAL",    "INTEGER",   "DOUBLE",  "DOUBLEPRECISION",
                                                "LOGICAL", "CHARACTER", "COMPLEX", "TYPE"};
    if (skipped.count(word)) return;
    if (types.count(word)) return declaration(d, s, word);
    auto [l, c] = place_of(d, s, 0);
    diag(Severity::error, d.name, l, c, "not a statement of the definitions language: " + std::string(t.substr(0, 60)));
}

void Compiler::definitions(const DefinitionText& d)
{
    // Compiled strictly in the order of the text; a statement in error is reported and the next
    // one is still tried.
    for (const kpp::FortranStatement& s : kpp::fortran_statements(d.text)) statement(d, s);
}

// Enters SUN and, when the mechanism gives it, CFACTOR as ordinary slots with hand-written code,
// because neither the time nor the SUN operation can be written in the language. Later definitions
// may assign both again.
void Compiler::kpp_conventions(const kpp::KppMechanism& m)
{
    auto define = [&](const std::string& name, std::vector<Instr> code) {
        auto it = syms_.find(name);
        int slot;
        if (it != syms_.end() && it->second.kind == Symbol::Kind::slot) {
            slot = it->second.slot;
        } else {
            slot = new_slot(name);
            Sym y;
            y.kind = Symbol::Kind::slot;
            y.slot = slot;
            syms_[name] = y;
        }
        Compiled c;
        c.code = std::move(code);
        // Enough for the two programs below, which never hold more than one value; a longer one
        // would need its own depth.
        c.max_stack = 1;
        emit_statement(c, slot, false);
        syms_[name].set = true;
    };
    // Pushes the time, then replaces it on the stack with the diurnal factor.
    define("SUN", {{Op::slot, s_time, 0.0}, {Op::kpp_sun, 0, 0.0}});
    // The mechanism's own value overrides one set by earlier definitions; without it, an earlier
    // one stands. Only when there is neither do CFACTOR errors get the extra explanation.
    if (m.has_cfactor)
        define("CFACTOR", {{Op::konst, 0, m.cfactor}});
    else if (cfactor_slot() < 0)
        cfactor_missing_ = true;
}

// What inline code that is not run assigns: `NAME =` anywhere in it.
void Compiler::note_other_inline_assignments(const kpp::KppMechanism& m)
{
    for (const kpp::KppInline& in : m.inlines) {
        // This kind is compiled as definitions by compile_rates, so its names are really set.
        if (upper(in.language_kind) == "F90_RCONST") continue;
        int line = in.text_line;
        for (std::size_t b = 0; b < in.text.size(); ++line) {
            std::size_t e = in.text.find('\n', b);
            if (e == std::string::npos) e = in.text.size();
            const std::string_view l = std::string_view(in.text).substr(b, e - b);
            for (std::size_t i = 0; i < l.size();) {
                if (!namec(l[i]) || (i > 0 && namec(l[i - 1]))) {
                    ++i;
                    continue;
                }
                const std::size_t w = i;
                while (i < l.size() && namec(l[i])) ++i;
                std::size_t q = i;
                while (q < l.size() && space(l[q])) ++q;
                // Only a name directly before a lone `=` counts: `k = 1` notes K, but `k == 1`, `k
                // <= 1` and `k(2) = 1` do not. The scan knows nothing of comments or strings.
                // emplace keeps the first place found for a name.
                if (q < l.size() && l[q] == '=' && (q + 1 >= l.size() || l[q + 1] != '=') &&
                    !(l[w] >= '0' && l[w] <= '9'))
                    set_by_other_inline_.emplace(upper(l.substr(w, i - w)), "#INLINE " + in.language_kind +
                                                                                " code at " + in.file + ":" +
                                                                                std::to_string(line));
            }
            b = e + 1;
        }
    }
}

// "equation 3 <R3>", "equation 3" without a tag.
std::string equation_label(const kpp::KppMechanism& m, std::size_t j)
{
    // j counts from 0 and the label from 1.
    const kpp::KppReaction& rx = m.reactions[j];
    return "equation " + std::to_string(j + 1) + (rx.tag.empty() ? std::string() : " <" + rx.tag + ">");
}

// The inline statement that assigns the constant of the equation (0-based), or nullptr.
const Compiler::RconstAssignment* Compiler::inline_assignment(std::size_t equation) const
{
    // The first such statement, when several assign the same equation.
    for (const RconstAssignment& a : rconst_assigned_)
        if (a.n == static_cast<long long>(equation + 1)) return &a;
    return nullptr;
}

// The rates that RCONST(n) reads are bounded: a chain of references no
// deeper than this...
constexpr std::size_t max_rconst_chain = 256;
// ... and, since each reference runs the other rate's code in place (so that
// chains of rates read twice would grow without bound), no more operations
// written into one rate than this.
constexpr std::size_t max_rconst_spliced = std::size_t{1} << 16;

// RCONST(n) in the rate of equation i: the compiled rate of equation n
// (compiled now when it is not yet), or false with the reason. spliced
// counts the operations written into rate i so far.
bool Compiler::read_rconst(RateCompilation& rc, std::size_t i, long long n, std::size_t& spliced, Compiled& out,
                           std::string& why)
{
    const kpp::KppMechanism& m = rc.m;
    const std::size_t nr = m.reactions.size();
    const std::string ref = "RCONST(" + std::to_string(n) + ")";
    if (rc.fac) {
        why = ref + " is KPP's array of rate constants; a FACSIMILE rate cannot read another reaction's";
        return false;
    }
    // Tested on the signed value, before the cast below could turn 0 or a negative number into a
    // huge index.
    if (n < 1 || n > static_cast<long long>(nr)) {
        why = ref + ": there is no equation " + std::to_string(n) + ", the mechanism has " + std::to_string(nr);
        return false;
    }
    const std::size_t j = static_cast<std::size_t>(n - 1);
    // Must come before the cycle test: equation i is itself active here and would be reported as a
    // cycle, without the hint about the inline statement.
    if (j == i) {
        rc.self_read[i] = 1;
        why = equation_label(m, i) + " reads its own rate constant " + ref;
        if (const RconstAssignment* a = inline_assignment(i))
            why += ", which the statement at " + a->file + ":" + std::to_string(a->line) +
                   " sets; tamvoro does not run assignments to RCONST: write that expression as the "
                   "equation's rate";
        return false;
    }
    // An active equation is on the chain, and the loop is told from its place there. If equation 2
    // reads 1 while 1 is being compiled, the message runs "equation 1 reads equation 2 reads
    // equation 1".
    if (rc.state[j] == RateCompilation::active) {
        std::string loop;
        for (auto it = std::find(rc.chain.begin(), rc.chain.end(), j); it != rc.chain.end(); ++it)
            loop += equation_label(m, *it) + " reads ";
        why = ref + " makes a cycle: " + loop + equation_label(m, j);
        return false;
    }
    if (rc.state[j] == RateCompilation::todo) {
        // Each level is a real recursion through the expression compiler and back here, so the
        // limit also protects the call stack.
        if (rc.chain.size() >= max_rconst_chain) {
            why = ref + ": rate constants read through more than " + std::to_string(max_rconst_chain) + " equations";
            return false;
        }
        compile_reaction(rc, j);
    }
    // The cause was reported at equation n itself; this message leads the reader there, whether it
    // failed just now or earlier.
    if (rc.state[j] == RateCompilation::failed) {
        why = ref + ": the rate of " + equation_label(m, j) + " (" + m.reactions[j].file + ":" +
              std::to_string(m.reactions[j].rate_line) + ") is in error";
        return false;
    }
    // Counted at each use, with all that rate n took in itself. If rate 1 is one slot and each
    // next rate multiplies the one before by itself, rate k has 2^k - 1 operations: rate 16 still
    // passes with 65534 spliced, rate 17 would need 131070 and is refused.
    spliced += rc.rate[j].code.size();
    if (spliced > max_rconst_spliced) {
        why = ref + ": the rates that " + equation_label(m, i) + " reads through RCONST come to more than " +
              std::to_string(max_rconst_spliced) + " operations";
        return false;
    }
    // A copy, so other equations can still read the stored rate.
    out = rc.rate[j];
    return true;
}

// The rate of equation i compiled into rc.rate[i]; a rate that reads
// another equation's constant runs that equation's code in place.
void Compiler::compile_reaction(RateCompilation& rc, std::size_t i)
{
    const kpp::KppReaction& rx = rc.m.reactions[i];
    // Marked before compiling, so that a reference leading back here is seen as a cycle instead of
    // recursing without end.
    rc.state[i] = RateCompilation::active;
    rc.chain.push_back(i);
    std::vector<std::pair<int, int>> pos;
    int line = rx.rate_line, col = rx.rate_column;
    for (char ch : rx.rate) {
        pos.push_back({line, col});
        if (ch == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    SymbolResolver symbols = resolver();
    std::size_t spliced = 0; // operations of other equations' rates written into this one
    // Holds references to this call's locals, so the resolver must not be kept beyond the
    // compile() below.
    symbols.rconst = [&, i](long long n, Compiled& out, std::string& why) {
        return read_rconst(rc, i, n, spliced, out, why);
    };
    rate_label_ = equation_label(rc.m, i);
    rc.state[i] =
        compile(rx.rate, rx.file, pos, 0, 0, rc.rate[i], &symbols) ? RateCompilation::done : RateCompilation::failed;
    rc.chain.pop_back();
    // compile() words the outer rate's errors only after the nested rates are finished, so the
    // label must name the outer equation again.
    if (!rc.chain.empty()) rate_label_ = equation_label(rc.m, rc.chain.back());
}

// The rates into the program's code, one range per reaction (a rate in
// error as 0), and the J values the reactions use.
void Compiler::lay_out_reactions(const RateCompilation& rc)
{
    std::set<int> used;
    // One entry more than there are reactions, so that reaction i runs from entry i to entry i +
    // 1. With 20 instructions of definitions and rates of 3 and 1, the entries are 20, 23, 24.
    p.reaction_code.push_back(static_cast<std::uint32_t>(p.code.size()));
    for (std::size_t i = 0; i < rc.rate.size(); ++i) {
        const Compiled& c = rc.rate[i];
        if (rc.state[i] == RateCompilation::done) {
            p.code.insert(p.code.end(), c.code.begin(), c.code.end());
            p.max_stack = std::max(p.max_stack, c.max_stack);
            if (c.uses_ro2) p.uses_ro2 = true;
            // Counts J slots read in the rate's own code, spliced rates included; a J that only a
            // definition reads is not added. The set leaves the indices ascending and without
            // duplicates.
            for (const Instr& in : c.code)
                if (in.op == Op::slot)
                    for (auto& [idx, slot] : j_slot_)
                        if (slot == in.a) used.insert(static_cast<int>(idx));
        } else {
            // Keeps a range for the failed rate, so that those after it still match their
            // reactions.
            p.code.push_back({Op::konst, 0, 0.0});
        }
        p.reaction_code.push_back(static_cast<std::uint32_t>(p.code.size()));
    }
    p.j_used.assign(used.begin(), used.end());
    // All assigned J values, used or not, because the evaluator must zero each of their slots at
    // night.
    for (auto& [idx, slot] : j_slot_) p.j_slots.push_back({static_cast<int>(idx), slot});
}

// The inline assignments to RCONST, which are not run: an equation that
// reads its own constant has its error; for any other the equation's rate
// gives the constant.
void Compiler::check_rconst_assignments(const RateCompilation& rc)
{
    // Has to run after the rates are compiled, since self_read is filled only then.
    const std::size_t nr = rc.m.reactions.size();
    for (const RconstAssignment& a : rconst_assigned_) {
        const std::string ref = "RCONST(" + std::to_string(a.n) + ")";
        if (a.n < 1 || a.n > static_cast<long long>(nr)) {
            diag(Severity::error, a.file, a.line, a.column,
                 ref + " = ...: there is no equation " + std::to_string(a.n) + ", the mechanism has " +
                     std::to_string(nr));
            continue;
        }
        const std::size_t j = static_cast<std::size_t>(a.n - 1);
        if (rc.self_read[j]) continue;
        diag(Severity::warning, a.file, a.line, a.column,
             ref + " = ... is not run: " + equation_label(rc.m, j) + " takes the rate written in it");
    }
}

void Compiler::reactions(const kpp::KppMechanism& m)
{
    in_definitions_ = false;
    // Needed before the first rate is compiled, because the error for an unknown name looks up
    // what this collects.
    note_other_inline_assignments(m);
    const std::size_t nr = m.reactions.size();
    // The vectors get their full size here and never grow: compile_reaction holds a reference into
    // rate while it recurses, and a reallocation would leave it dangling.
    RateCompilation rc{m,
                       kpp::is_fac_mechanism(m),
                       std::vector<RateCompilation::State>(nr, RateCompilation::todo),
                       std::vector<Compiled>(nr),
                       {},
                       std::vector<char>(nr, 0)};
    // Each rate compiled once, those that RCONST(n) reads first.
    for (std::size_t i = 0; i < nr; ++i)
        if (rc.state[i] == RateCompilation::todo) compile_reaction(rc, i);
    // Laid out only now, in equation order, because references can make the rates compile in
    // another order.
    lay_out_reactions(rc);
    check_rconst_assignments(rc);
}

// Trims each line and drops the empty ones; a last line without a newline is kept.
std::vector<std::string> split_lines(const char* text)
{
    std::vector<std::string> out;
    std::string_view s = text;
    while (!s.empty()) {
        std::size_t e = s.find('\n');
        std::string_view l = s.substr(0, e);
        while (!l.empty() && space(l.back())) l.remove_suffix(1);
        while (!l.empty() && space(l.front())) l.remove_prefix(1);
        if (!l.empty()) out.emplace_back(l);
        if (e == std::string_view::npos) break;
        s.remove_prefix(e + 1);
    }
    return out;
}

} // namespace

// Takes a number or a J_ name in any case, and gives -1 for an unknown name. A whole number is
// returned as it is, whether or not the program sets that J; `5x` is not a whole number and is
// looked up as a name.
int RateProgram::find_j(const std::string& s) const
{
    int v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && ptr == s.data() + s.size()) return v;
    auto it = j_by_name.find(upper(s));
    return it == j_by_name.end() ? -1 : it->second;
}

// Without a J_ constant for the index the label is made from the number, 7 giving "J7".
std::string RateProgram::j_label(int index) const
{
    auto it = j_names.find(index);
    if (it != j_names.end()) return it->second;
    std::string s = "J";
    s += std::to_string(index);
    return s;
}

// -1 when no definition assigns this J; the evaluator then ignores a fixed value given for it.
int RateProgram::slot_of_j(int index) const
{
    for (auto& [i, s] : j_slots)
        if (i == index) return s;
    return -1;
}

bool is_builtin_definitions(const std::string& spec) { return spec == builtin_mcm331 || spec == builtin_kpp; }

DefinitionText load_definitions(const std::string& spec)
{
    DefinitionText d;
    d.name = spec;
    // The prefix decides before any file is looked for, so a misspelt built-in is reported as such
    // and not as a missing file.
    if (spec.rfind("builtin:", 0) == 0) {
        if (!is_builtin_definitions(spec))
            fail_file(spec, "no such built-in definitions (there are builtin:mcm-3.3.1 and builtin:kpp)");
        if (spec == builtin_mcm331)
            d.text = builtin::mcm331_def;
        else
            d.kpp_conventions = true;
        return d;
    }
    std::string why;
    if (!kpp::read_input_file(spec, d.text, why)) fail_file(spec, why);
    return d;
}

const std::vector<std::string>& mcm331_peroxy_radicals()
{
    // Split once, on the first call; the returned reference stays valid for the rest of the run.
    static const std::vector<std::string> names = split_lines(builtin::mcm331_ro2);
    return names;
}

// A program is returned even when errors were reported, with failed rates as 0, so the caller must
// look at diags before relying on it.
RateProgram compile_rates(const kpp::KppMechanism& m, const std::vector<DefinitionText>& definitions,
                          Diagnostics& diags)
{
    Compiler c(diags);
    for (const DefinitionText& d : definitions) {
        if (d.kpp_conventions)
            c.kpp_conventions(m);
        else
            c.definitions(d);
    }
    // The mechanism's own blocks come after the definitions, so they can read those names and
    // assign them again.
    for (const kpp::KppInline& in : m.inlines) {
        if (upper(in.language_kind) != "F90_RCONST") continue;
        DefinitionText d;
        d.name = in.file;
        d.text = in.text;
        d.line_offset = in.text_line - 1;
        d.mechanism_inline = true;
        c.definitions(d);
    }
    c.reactions(m);
    RateProgram& p = c.p;
    // The mechanism's list replaces that of the definitions; the two are never merged.
    if (m.has_ro2) {
        p.has_ro2_list = true;
        p.ro2_source = "mechanism";
        // Names that are no species of this mechanism are left out without a message, so a long
        // general list can serve a small mechanism.
        for (const std::string& n : m.ro2)
            if (int k = m.find_species(n); k >= 0) p.ro2_species.push_back(k);
    } else if (c.def_has_ro2_) {
        p.has_ro2_list = true;
        p.ro2_source = c.def_ro2_source_;
        for (const std::string& n : c.def_ro2_)
            if (int k = m.find_species(n); k >= 0) p.ro2_species.push_back(k);
    }
    // The move is written out because a member of a local object is not moved from by itself on
    // return.
    return std::move(c.p);
}

} // namespace tv::kin
