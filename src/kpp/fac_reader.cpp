/*
 * Reads mechanisms written as FACSIMILE statements and passes their species, reactions, RO2 sum
 * and rate definitions to a MechanismBuilder, whose result the entry functions return. Each file
 * is walked once: the first character of a statement selects its reader, which returns the offset
 * where reading goes on. A malformed statement is reported to the builder and reading continues
 * after it. Reaction terms and RO2 names are only collected on the way, since a species may be
 * declared further on or in a later file; finish() settles them and must run after the last file.
 * A file's rate definitions are gathered into one text that becomes an F90_RCONST block at the
 * file's end.
 */
#include "kpp/fac_reader.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "kpp/kpp_text.hpp"
#include "kpp/mechanism_builder.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::kpp {

namespace {

// A newline does not count, so scans using this stay on their line; `\r` does, so a CRLF line end
// looks like a trailing blank.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// An expression in the definitions language: `@` as `**`, `J<n>` as `J(n)`.
std::string translate(std::string_view e)
{
    std::string out;
    out.reserve(e.size() + 8);
    // Remembering the one matching `>` keeps every other `<` and `>` as written; a `<` met while
    // one is open is copied too.
    std::size_t close = std::string_view::npos; // the `>` of the J<n> being translated
    for (std::size_t i = 0; i < e.size(); ++i) {
        const char c = e[i];
        if (c == '@') {
            out += "**";
        } else if (c == '<' && close == std::string_view::npos) {
            // After a word J standing alone (blanks between allowed).
            std::size_t k = out.size();
            while (k > 0 && is_blank(out[k - 1])) --k;
            // The J has to be a whole word: `J<4>` becomes `J(4)`, but `KJ<4>` stays as it is
            // because K is a name character. k == 1 is a J at the very start, with nothing before
            // it to test.
            const bool after_j = k > 0 && upper(out[k - 1]) == 'J' && (k == 1 || !is_name_char(out[k - 2]));
            const std::size_t gt = e.find('>', i + 1);
            if (after_j && gt != std::string_view::npos) {
                out += '(';
                close = gt;
            } else {
                out += c;
            }
        } else if (i == close) {
            out += ')';
            close = std::string_view::npos;
        } else {
            out += c;
        }
    }
    return out;
}

// The next `+` separating terms in body[q, se), or se; not one in a
// coefficient's exponent (2.5E+1 X).
std::size_t next_plus(std::string_view body, std::size_t q, std::size_t se)
{
    std::size_t plus = q;
    for (; plus < se; ++plus) {
        if (body[plus] != '+') continue;
        std::string_view before = trim_whitespace(body.substr(q, plus - q));
        // In `2.5E+1 X + Y` the first `+` follows `2.5E`, digits and a point up to the E, so it is
        // passed over; the second follows `2.5E+1 X` and ends the term. The size test keeps a lone
        // `E` or `D` a name, so `E + X` still splits.
        if (before.size() >= 2 && (upper(before.back()) == 'E' || upper(before.back()) == 'D') &&
            std::all_of(before.begin(), before.end() - 1, [](char ch) { return is_digit(ch) || ch == '.'; }))
            continue;
        break;
    }
    return plus;
}

// The MCM's citation block has a `;` inside some of its comment lines
// ("* 1997; Saunders et al., ... * ;"): when what follows the comment's
// first `;` (at semi) on the line starts no statement and a later `;` ends
// the line, the comment runs to that `;`. Where the comment ends.
std::size_t comment_end(const std::string& text, std::size_t semi)
{
    const std::size_t n = text.size();
    const std::size_t eol = std::min(text.find('\n', semi), n);
    // The search runs backward from the line's end, or from the last character when the text ends
    // without a newline. It finds at least the `;` at semi itself, so last > semi means there is a
    // second one on the line.
    const std::size_t last = text.rfind(';', eol == n ? n - 1 : eol);
    std::size_t q = semi + 1;
    while (q < eol && is_blank(text[q])) ++q;
    // With `* a; Saunders et al. ;` the word after the first `;` is followed by neither `=` nor
    // anything else that opens a statement, so the comment runs to the last `;`. With `* a; K = 1
    // ;` it ends at the first, and K is read as a definition. Nothing left on the line also counts
    // as a start, which keeps the first `;`.
    auto starts_statement = [&](std::size_t at) {
        if (at >= eol || text[at] == '%' || text[at] == '*') return true;
        std::size_t w = at;
        while (w < eol && (std::isalnum(static_cast<unsigned char>(text[w])) || text[w] == '_')) ++w;
        if (w == at) return false;
        if (std::string_view(text).substr(at, w - at) == "VARIABLE") return true;
        while (w < eol && is_blank(text[w])) ++w;
        return w < eol && text[w] == '=';
    };
    if (last != std::string::npos && last > semi && last < eol && !starts_statement(q)) return last;
    return semi;
}

// The rate definitions of a file as the definitions language reads them,
// each at its own line and column, everything else blank.
struct Definitions {
    std::string text;
    // An offset into the file, not into text: translate can lengthen text, as one `@` becomes two
    // characters.
    std::size_t cursor = 0; // how far the file's text is laid out
    bool any = false;
};

// One file as the reader goes through it.
struct FacFile {
    // Both strings are held by reference and must outlive this object. Views cut from text, such
    // as FacReaction::body, are turned back into file offsets by their address, so they must not
    // be replaced by copies.
    const std::string& name;
    const std::string& text;
    // Stands before chunks because members are built in declaration order and the constructor of
    // chunks is given lines.
    SourceLines lines;
    FileChunks chunks; // cut lazily: text runs up to the next entry
    Definitions defs;

    FacFile(KppMechanism& m, int file_index, const std::string& n, const std::string& t)
        : name(n), text(t), lines(t), chunks(m, file_index, lines, t)
    {
    }
    std::pair<int, int> pos(std::size_t off) const { return lines.pos(off); }
    std::size_t size() const { return text.size(); }

    // Where a statement from b ends: at its `;` (true), or (not terminated)
    // at the end of the line before one that starts a reaction (or, with
    // stop_at_star, a comment).
    std::pair<std::size_t, bool> statement_end(std::size_t b, bool stop_at_star) const
    {
        const std::size_t n = size();
        for (std::size_t i = b; i < n; ++i) {
            if (text[i] == ';') return {i, true};
            if (text[i] != '\n') continue;
            std::size_t k = i + 1;
            while (k < n && is_blank(text[k])) ++k;
            // For `% 1 : A = B` with no `;` and a line `% 2 : C = D ;` below it, the result is the
            // newline between them and false. The caller resumes there, so one missing `;` does
            // not swallow the next reaction.
            if (k < n && (text[k] == '%' || (stop_at_star && text[k] == '*'))) return {i, false};
        }
        return {n, false};
    }
};

// A reaction being read: its text between `%` and `;` and what it gives so far.
struct FacReaction {
    std::string_view body;
    std::size_t b; // at its `%`
    KppReaction rx;
    PendingReaction terms;
    // Cleared by any part that fails; the other parts are still read, so one pass can report
    // several errors of a reaction.
    bool ok = true;
};

// One reader takes all files of a mechanism: read_top or read_file for each, in order, then
// finish() once, after which builder.result can be taken.
class FacReader {
public:
    MechanismBuilder builder;

    void read_top(const std::string& path)
    {
        std::string text, why;
        if (!read_input_file(path, text, why)) fail_file(path, why);
        read_file(path, text);
    }
    void read_file(const std::string& name, const std::string& text);
    void finish();

private:
    // Set by a VARIABLE statement in any of the files, and looked at only in finish(), so the
    // order of the files does not matter to it.
    bool has_variable_ = false;

    // Each reads the statement that starts at p; where reading goes on.
    std::size_t read_statement(FacFile& f, std::size_t p);
    std::size_t read_comment(const FacFile& f, std::size_t p);
    std::size_t read_reaction(FacFile& f, std::size_t p);
    void read_side(const FacFile& f, FacReaction& q, std::size_t sb, std::size_t se, bool lhs);
    void read_term(const FacFile& f, FacReaction& q, std::string_view tt, bool lhs, int tl, int tc);
    std::size_t not_a_statement(const FacFile& f, std::size_t p);
    std::size_t read_variable(FacFile& f, std::size_t p, std::size_t w);
    std::size_t read_assignment(FacFile& f, std::size_t p, std::size_t w, const std::string& word);
    void read_ro2_sum(FacFile& f, std::size_t p, std::size_t eq, std::size_t e);
    static void add_definition(FacFile& f, std::size_t p, std::size_t e);
    void add_definitions_inline(FacFile& f);
};

void FacReader::read_file(const std::string& name, const std::string& text)
{
    FacFile f(builder.mechanism(), builder.add_file(name), name, text);
    const std::size_t n = text.size();
    std::size_t p = 0;
    for (;;) {
        while (p < n && is_space(text[p])) ++p;
        if (p >= n) break;
        // The loop relies on each reader returning an offset beyond p; one that returned p would
        // be called again without end.
        p = read_statement(f, p);
    }
    // Chunks are cut only when an entry comes, so the text after the last entry still has to be
    // laid out here.
    f.chunks.text_upto(n);
    add_definitions_inline(f);
}

std::size_t FacReader::read_statement(FacFile& f, std::size_t p)
{
    const std::string& text = f.text;
    const char c = text[p];
    if (c == '*') return read_comment(f, p);
    if (c == '%') return read_reaction(f, p);
    if (!is_alpha(c) && c != '_') return not_a_statement(f, p);
    std::size_t w = p;
    while (w < f.size() && is_name_char(text[w])) ++w;
    // Upper-cased, so `variable` and `ro2` are recognised in any case.
    const std::string word = to_upper(std::string_view(text).substr(p, w - p));
    if (word == "VARIABLE") return read_variable(f, p, w);
    return read_assignment(f, p, w, word);
}

// A comment, to its `;`.
std::size_t FacReader::read_comment(const FacFile& f, std::size_t p)
{
    const std::string& text = f.text;
    const auto [bl, bc] = f.pos(p);
    std::size_t semi = text.find(';', p);
    if (semi == std::string::npos) {
        builder.diag(Severity::warning, f.name, bl, bc,
                     "comment without `;`: the rest of the file is read as a comment");
        return f.size();
    }
    semi = comment_end(text, semi);
    // A reaction line inside: the comment's `;` is missing.
    for (std::size_t k = text.find('\n', p); k != std::string::npos && k < semi; k = text.find('\n', k + 1)) {
        // A line that opens with `%` within the comment only earns a warning, once per comment;
        // that reaction stays part of the comment and is not read.
        std::size_t q = k + 1;
        while (q < semi && is_blank(text[q])) ++q;
        if (q < semi && text[q] == '%') {
            builder.diag(Severity::warning, f.name, bl, bc,
                         "this comment runs on to the `;` of line " + std::to_string(f.pos(semi).first) +
                             " and takes in the reaction of line " + std::to_string(f.pos(q).first) +
                             "; end the comment with `;`");
            break;
        }
    }
    return semi + 1;
}

// % rate : reactants = products ;
std::size_t FacReader::read_reaction(FacFile& f, std::size_t p)
{
    const std::string& name = f.name;
    const auto [bl, bc] = f.pos(p);
    const auto [e, terminated] = f.statement_end(p + 1, false);
    const std::size_t next = terminated ? e + 1 : e;
    if (!terminated) {
        builder.diag(Severity::error, name, bl, bc, "reaction without `;`");
        return next;
    }
    // The body leaves out the `%` and the `;`, so index i in it is offset p + 1 + i in the file,
    // which every position below relies on.
    FacReaction q{std::string_view(f.text).substr(p + 1, e - p - 1), p, {}, {}, true};
    const std::size_t colon = q.body.find(':');
    if (colon == std::string_view::npos) {
        builder.diag(Severity::error, name, bl, bc, "reaction without `:` between its rate and its equation");
        return next;
    }
    // Searched for from the colon on, so an `=` within the rate is not taken for the equation's.
    const std::size_t eqs = q.body.find('=', colon);
    if (eqs == std::string_view::npos) {
        builder.diag(Severity::error, name, bl, bc, "reaction without `=` between its reactants and products");
        return next;
    }
    KppReaction& rx = q.rx;
    rx.file = name;
    rx.line = bl;
    rx.column = bc;
    std::size_t lead = 0;
    while (lead < colon && is_space(q.body[lead])) ++lead;
    std::tie(rx.rate_line, rx.rate_column) = f.pos(p + 1 + lead);
    rx.rate = translate(trim_whitespace(q.body.substr(0, colon)));
    if (rx.rate.empty()) {
        builder.diag(Severity::error, name, bl, bc, "reaction without a rate before its `:`");
        q.ok = false;
    }
    read_side(f, q, colon + 1, eqs, true);
    read_side(f, q, eqs + 1, q.body.size(), false);
    if (!q.ok) return next;
    // The index is the reaction count before add_reaction, that is, the place this reaction is
    // about to take. The chunk therefore has to be made first, and only for a reaction without
    // errors.
    rx.chunk = f.chunks.entry_on_own_lines(KppChunk::Kind::reaction,
                                           static_cast<int>(builder.mechanism().reactions.size()), p, e + 1);
    builder.add_reaction(std::move(rx), std::move(q.terms));
    return f.chunks.cut();
}

// The terms of body[sb, se), one side of the reaction.
void FacReader::read_side(const FacFile& f, FacReaction& q, std::size_t sb, std::size_t se, bool lhs)
{
    const std::string_view body = q.body;
    // A blank side is allowed and gives no terms; a blank term between or after `+` signs is an
    // error.
    if (trim_whitespace(body.substr(sb, se - sb)).empty()) return; // an empty side
    for (std::size_t i = sb;;) {
        const std::size_t plus = next_plus(body, i, se);
        const std::string_view term = body.substr(i, plus - i);
        std::size_t lead = 0;
        while (lead < term.size() && is_space(term[lead])) ++lead;
        const auto [tl, tc] = f.pos(q.b + 1 + i + lead);
        const std::string_view tt = trim_whitespace(term);
        if (tt.empty()) {
            builder.diag(Severity::error, f.name, tl, tc,
                         std::string("empty term in the reaction's ") + (lhs ? "left" : "right") + " side");
            q.ok = false;
        } else {
            read_term(f, q, tt, lhs, tl, tc);
        }
        // Tested after the term is handled, so in `A +` the nothing behind the `+` is still
        // visited and reported as an empty term.
        if (plus >= se) break;
        i = plus + 1;
    }
}

// One term `[coefficient] NAME`, at line tl and column tc.
void FacReader::read_term(const FacFile& f, FacReaction& q, std::string_view tt, bool lhs, int tl, int tc)
{
    std::size_t k = 0;
    double coef = 1;
    bool readable = true;
    // `2 NO2` gives coefficient 2 and name `NO2`; a term that starts with neither digit nor point
    // keeps coefficient 1 and is all name.
    if (is_digit(tt[0]) || tt[0] == '.') {
        while (k < tt.size() && (is_digit(tt[k]) || tt[k] == '.')) ++k;
        k = exponent_end(tt, k);
        const std::string num = fortran_number(tt.substr(0, k));
        // The second try serves a number ending in its point: `2.` is tried as `2.0`.
        readable = parse_real(num, coef) || parse_real(num + "0", coef);
    }
    // A coefficient that cannot be read leaves no species term.
    const std::string_view nm = readable ? trim_whitespace(tt.substr(k)) : std::string_view();
    if (!builder.check_term({tt, tt.substr(0, k), coef, nm}, lhs, f.name, tl, tc)) {
        q.ok = false;
        return;
    }
    // nm is a view into the file's text, so the address difference is its offset. An unreadable
    // coefficient leaves a view of nothing, so this may run only once check_term has accepted the
    // term.
    const auto [nl, nc] = f.pos(static_cast<std::size_t>(nm.data() - f.text.data()));
    (lhs ? q.terms.lhs : q.terms.rhs).push_back({std::string(nm), coef, nl, nc});
}

std::size_t FacReader::not_a_statement(const FacFile& f, std::size_t p)
{
    const std::string& text = f.text;
    const std::size_t n = f.size();
    const auto [bl, bc] = f.pos(p);
    // Reading resumes after the next `;`, giving one error for the whole stretch, while the
    // message quotes no more than its first line. Without a `;`, min turns npos into the end of
    // the file.
    const std::size_t semi = std::min(text.find(';', p), n);
    builder.diag(
        Severity::error, f.name, bl, bc,
        "`" + std::string(trim_whitespace(std::string_view(text).substr(p, std::min(semi, f.lines.line_end(p)) - p))) +
            "` is not a statement of a FACSIMILE mechanism (a `* comment ;`, VARIABLE, `NAME = ... ;` or "
            "`% rate : equation ;`)");
    return semi < n ? semi + 1 : n;
}

// VARIABLE names ;  its word ending at w.
std::size_t FacReader::read_variable(FacFile& f, std::size_t p, std::size_t w)
{
    const std::string& text = f.text;
    has_variable_ = true;
    const auto [bl, bc] = f.pos(p);
    // Unlike a reaction, an unterminated list also stops before a line that opens with `*`;
    // otherwise the words of that comment would be declared as species.
    const auto [e, terminated] = f.statement_end(w, true);
    if (!terminated) builder.diag(Severity::error, f.name, bl, bc, "VARIABLE list without `;`");
    std::size_t q = w;
    while (q < e) {
        while (q < e && (is_space(text[q]) || text[q] == ',')) ++q;
        if (q >= e) break;
        std::size_t t = q;
        while (t < e && !is_space(text[t]) && text[t] != ',') ++t;
        // The blanks and commas behind a name belong to its chunk, up to the line's end: in `NO,
        // NO2` the chunk of NO covers `NO, `.
        std::size_t after = t;
        while (after < e && (is_blank(text[after]) || text[after] == ',')) ++after;
        const auto [nl, nc] = f.pos(q);
        const int k = builder.declare_species({text.substr(q, t - q), false, f.name, nl}, nc);
        // A negative index gets no chunk of its own, and its characters stay in the running text.
        if (k >= 0) f.chunks.entry(KppChunk::Kind::species, k, q, after);
        q = after;
    }
    return terminated ? e + 1 : e;
}

// `NAME = expression ;`, a rate definition, or the RO2 sum; NAME ending at w.
std::size_t FacReader::read_assignment(FacFile& f, std::size_t p, std::size_t w, const std::string& word)
{
    const std::string& text = f.text;
    std::size_t eq = w;
    while (eq < f.size() && is_blank(text[eq])) ++eq;
    // The `=` has to be on the same line as the name, because is_blank does not pass a newline.
    if (eq >= f.size() || text[eq] != '=') return not_a_statement(f, p);
    const auto [e, terminated] = f.statement_end(eq + 1, false);
    const std::size_t next = terminated ? e + 1 : e;
    if (!terminated) {
        const auto [bl, bc] = f.pos(p);
        // An unterminated assignment is reported and dropped; neither a definition nor an RO2 sum
        // comes of it.
        builder.diag(Severity::error, f.name, bl, bc, word + " = ... without `;`");
    } else if (word != "RO2") {
        add_definition(f, p, e);
    } else {
        read_ro2_sum(f, p, eq, e);
    }
    return next;
}

// RO2 = A + B + ... ; (empty: no peroxy radicals), its `=` at eq, its `;` at e.
void FacReader::read_ro2_sum(FacFile& f, std::size_t p, std::size_t eq, std::size_t e)
{
    PendingRo2 ro2{{}, {}, f.name};
    bool ok = true;
    const std::string_view sum = std::string_view(f.text).substr(eq + 1, e - eq - 1);
    if (!trim_whitespace(sum).empty()) {
        for (std::size_t q = 0;;) {
            // A plain search for `+` is enough here, unlike in next_plus, as the names of this sum
            // carry no coefficients and so no exponents.
            const std::size_t plus = std::min(sum.find('+', q), sum.size());
            const std::string_view nm = trim_whitespace(sum.substr(q, plus - q));
            if (!valid_name(nm)) {
                std::size_t at = q;
                while (at < plus && is_space(sum[at])) ++at;
                const auto [l, col] = f.pos(eq + 1 + at);
                builder.diag(Severity::error, f.name, l, col, "the RO2 sum is not of the form RO2 = A + B + ... ;");
                ok = false;
                break;
            }
            ro2.names.emplace_back(nm);
            // pos runs parallel to names: entry i is the line and column of name i.
            ro2.pos.push_back(f.pos(static_cast<std::size_t>(nm.data() - f.text.data())));
            if (plus >= sum.size()) break;
            q = plus + 1;
        }
    }
    // The sum is a chunk of its own, for the skeletal writer to cut down.
    f.chunks.entry(KppChunk::Kind::text, -1, p, e + 1);
    // A malformed sum keeps its chunk but sets no list, so names read before the error are not
    // used. An empty sum does reach set_ro2, with no names.
    if (!ok) return;
    const auto [bl, bc] = f.pos(p);
    builder.set_ro2(std::move(ro2), bl, bc, "sum");
}

void FacReader::add_definition(FacFile& f, std::size_t p, std::size_t e)
{
    Definitions& d = f.defs;
    for (; d.cursor < p; ++d.cursor) d.text += f.text[d.cursor] == '\n' ? '\n' : ' ';
    d.text += translate(std::string_view(f.text).substr(p, e - p));
    // The range [p, e) ends before the `;`, so it is put back, and cursor then steps past the one
    // in the file.
    d.text += ';';
    d.cursor = std::min(e + 1, f.size());
    d.any = true;
}

// The file's definitions, as the mechanism's F90_RCONST block.
void FacReader::add_definitions_inline(FacFile& f)
{
    if (!f.defs.any) return;
    KppInline in;
    in.language_kind = "F90_RCONST";
    in.text = std::move(f.defs.text);
    in.file = f.name;
    in.line = 1;
    in.text_line = 1;
    builder.mechanism().inlines.push_back(std::move(in));
}

void FacReader::finish()
{
    // Runs after all files, so a name declared further on is found. One that is in no declaration
    // becomes a species at the reaction that names it, with a warning only if some file had a
    // VARIABLE list.
    builder.resolve_terms([&](const KppReaction& rx, const PendingTerm& term) {
        // As the MCM's files name their species: where a reaction first does.
        if (has_variable_)
            builder.diag(Severity::warning, rx.file, term.line, term.column,
                         "species " + term.name + " is not in the VARIABLE list; it is declared here");
        return builder.add_species({term.name, false, rx.file, term.line});
    });
    // Comes after resolve_terms, so the species added there from reactions already exist when the
    // RO2 names are checked.
    builder.check_ro2_declared();
}

} // namespace

KppReadResult read_fac(const std::string& path) { return read_fac_files({path}); }

// The files share one builder, so a reaction in one may use species that another declares.
KppReadResult read_fac_files(const std::vector<std::string>& paths)
{
    FacReader rd;
    for (const std::string& p : paths) rd.read_top(p);
    rd.finish();
    return std::move(rd.builder.result);
}

// Reads nothing from disk; name stands in for the path in messages and recorded positions.
KppReadResult read_fac_text(const std::string& name, const std::string& text)
{
    FacReader rd;
    rd.read_file(name, text);
    rd.finish();
    return std::move(rd.builder.result);
}

} // namespace tv::kpp
