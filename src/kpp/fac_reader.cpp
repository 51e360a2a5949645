#include "kpp/fac_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "kpp/kpp_text.hpp"
#include "kpp/pending_terms.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::kpp {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool valid_name(std::string_view s)
{
    if (s.empty() || !(is_alpha(s[0]) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(), is_name_char);
}

// An expression in the definitions language: `@` as `**`, `J<n>` as `J(n)`.
std::string translate(std::string_view e)
{
    std::string out;
    out.reserve(e.size() + 8);
    std::size_t close = std::string_view::npos; // the `>` of the J<n> being translated
    for (std::size_t i = 0; i < e.size(); ++i) {
        const char c = e[i];
        if (c == '@') {
            out += "**";
        } else if (c == '<' && close == std::string_view::npos) {
            // After a word J standing alone (blanks between allowed).
            std::size_t k = out.size();
            while (k > 0 && is_blank(out[k - 1])) --k;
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

class FacReader {
public:
    KppReadResult r;

    void read_top(const std::string& path)
    {
        std::string text, why;
        if (!read_input_file(path, text, why)) fail_file(path, why);
        read_file(path, text);
    }
    void read_file(const std::string& name, const std::string& text);
    void finish();

private:
    bool has_variable_ = false;
    std::unordered_map<std::string, int> index_;
    std::vector<PendingReaction> pending_;
    PendingRo2 ro2_pending_;

    int find(const std::string& nm) const
    {
        auto it = index_.find(nm);
        return it == index_.end() ? -1 : it->second;
    }
    int declare(KppSpecies sp)
    {
        const int k = static_cast<int>(r.mechanism.species.size());
        index_.emplace(sp.name, k);
        r.mechanism.species.push_back(std::move(sp));
        return k;
    }
    void diag(Severity s, const std::string& file, int line, int col, std::string msg)
    {
        r.diagnostics.push_back(Diagnostic{s, file, line, col, std::move(msg)});
    }
};

void FacReader::read_file(const std::string& name, const std::string& text)
{
    KppMechanism& m = r.mechanism;
    const int file_index = static_cast<int>(m.files.size());
    m.files.push_back(name);
    const std::size_t n = text.size();
    std::vector<std::size_t> line_starts{0};
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] == '\n') line_starts.push_back(i + 1);
    auto pos = [&](std::size_t off) {
        auto it = std::upper_bound(line_starts.begin(), line_starts.end(), off);
        return std::pair<int, int>{static_cast<int>(it - line_starts.begin()), static_cast<int>(off - *(it - 1) + 1)};
    };
    auto line_start = [&](std::size_t off) { return *(std::upper_bound(line_starts.begin(), line_starts.end(), off) - 1); };
    auto line_end = [&](std::size_t off) {
        std::size_t e = text.find('\n', off);
        return e == std::string::npos ? n : e;
    };

    // The chunks, cut lazily: text runs up to the next entry.
    std::size_t cut = 0;
    auto emit_text = [&](std::size_t upto) {
        if (upto > cut) m.chunks.push_back({KppChunk::Kind::text, file_index, -1, text.substr(cut, upto - cut)});
        cut = std::max(cut, upto);
    };
    auto emit = [&](KppChunk::Kind kind, int index, std::size_t b, std::size_t e) {
        emit_text(b);
        m.chunks.push_back({kind, file_index, index, text.substr(b, e - b)});
        cut = e;
        return static_cast<int>(m.chunks.size() - 1);
    };

    // The definitions, each at its own line and column, everything else blank.
    std::string defs;
    std::size_t def_cursor = 0;
    bool has_defs = false;
    auto add_definition = [&](std::size_t b, std::size_t e) {
        for (; def_cursor < b; ++def_cursor) defs += text[def_cursor] == '\n' ? '\n' : ' ';
        defs += translate(std::string_view(text).substr(b, e - b));
        defs += ';';
        def_cursor = std::min(e + 1, n);
        has_defs = true;
    };

    // Where a statement from b ends: at its `;`, or (not terminated) at the
    // end of the line before one that starts a reaction.
    auto statement_end = [&](std::size_t b, bool stop_at_star) {
        for (std::size_t i = b; i < n; ++i) {
            if (text[i] == ';') return std::pair<std::size_t, bool>{i, true};
            if (text[i] != '\n') continue;
            std::size_t k = i + 1;
            while (k < n && is_blank(text[k])) ++k;
            if (k < n && (text[k] == '%' || (stop_at_star && text[k] == '*'))) return std::pair<std::size_t, bool>{i, false};
        }
        return std::pair<std::size_t, bool>{n, false};
    };

    std::size_t p = 0;
    for (;;) {
        while (p < n && is_space(text[p])) ++p;
        if (p >= n) break;
        const std::size_t b = p;
        const auto [bl, bc] = pos(b);
        const char c = text[b];

        if (c == '*') { // a comment, to its `;`
            std::size_t semi = text.find(';', b);
            if (semi == std::string::npos) {
                diag(Severity::warning, name, bl, bc, "comment without `;`: the rest of the file is read as a comment");
                p = n;
                continue;
            }
            // The MCM's citation block has a `;` inside some of its comment
            // lines ("* 1997; Saunders et al., ... * ;"): when what follows
            // on the line starts no statement and a later `;` ends the line,
            // the comment runs to that `;`.
            {
                const std::size_t eol = std::min(text.find('\n', semi), n);
                const std::size_t last = text.rfind(';', eol == n ? n - 1 : eol);
                std::size_t q = semi + 1;
                while (q < eol && is_blank(text[q])) ++q;
                auto starts_statement = [&](std::size_t at) {
                    if (at >= eol || text[at] == '%' || text[at] == '*') return true;
                    std::size_t w = at;
                    while (w < eol && (std::isalnum(static_cast<unsigned char>(text[w])) || text[w] == '_')) ++w;
                    if (w == at) return false;
                    if (std::string_view(text).substr(at, w - at) == "VARIABLE") return true;
                    while (w < eol && is_blank(text[w])) ++w;
                    return w < eol && text[w] == '=';
                };
                if (last != std::string::npos && last > semi && last < eol && !starts_statement(q)) semi = last;
            }
            // A reaction line inside: the comment's `;` is missing.
            for (std::size_t k = text.find('\n', b); k != std::string::npos && k < semi; k = text.find('\n', k + 1)) {
                std::size_t q = k + 1;
                while (q < semi && is_blank(text[q])) ++q;
                if (q < semi && text[q] == '%') {
                    diag(Severity::warning, name, bl, bc,
                         "this comment runs on to the `;` of line " + std::to_string(pos(semi).first) +
                             " and takes in the reaction of line " + std::to_string(pos(q).first) +
                             "; end the comment with `;`");
                    break;
                }
            }
            p = semi + 1;
            continue;
        }

        if (c == '%') { // % rate : reactants = products ;
            const auto [e, terminated] = statement_end(b + 1, false);
            p = terminated ? e + 1 : e;
            if (!terminated) {
                diag(Severity::error, name, bl, bc, "reaction without `;`");
                continue;
            }
            const std::string_view body = std::string_view(text).substr(b + 1, e - b - 1);
            const std::size_t colon = body.find(':');
            if (colon == std::string_view::npos) {
                diag(Severity::error, name, bl, bc, "reaction without `:` between its rate and its equation");
                continue;
            }
            const std::size_t eqs = body.find('=', colon);
            if (eqs == std::string_view::npos) {
                diag(Severity::error, name, bl, bc, "reaction without `=` between its reactants and products");
                continue;
            }
            KppReaction rx;
            rx.file = name;
            rx.line = bl;
            rx.column = bc;
            std::size_t lead = 0;
            while (lead < colon && is_space(body[lead])) ++lead;
            std::tie(rx.rate_line, rx.rate_column) = pos(b + 1 + lead);
            rx.rate = translate(trim(body.substr(0, colon)));
            bool ok = true;
            if (rx.rate.empty()) {
                diag(Severity::error, name, bl, bc, "reaction without a rate before its `:`");
                ok = false;
            }
            PendingReaction pr;
            auto side = [&](std::size_t sb, std::size_t se, bool lhs) {
                if (trim(body.substr(sb, se - sb)).empty()) return; // an empty side
                for (std::size_t q = sb;;) {
                    // The next `+`, not one in a coefficient's exponent (2.5E+1 X).
                    std::size_t plus = q;
                    for (; plus < se; ++plus) {
                        if (body[plus] != '+') continue;
                        std::string_view before = trim(body.substr(q, plus - q));
                        if (before.size() >= 2 && (upper(before.back()) == 'E' || upper(before.back()) == 'D') &&
                            std::all_of(before.begin(), before.end() - 1, [](char ch) { return is_digit(ch) || ch == '.'; }))
                            continue;
                        break;
                    }
                    const std::string_view term = body.substr(q, plus - q);
                    std::size_t tl = 0;
                    while (tl < term.size() && is_space(term[tl])) ++tl;
                    const auto [ll, lc] = pos(b + 1 + q + tl);
                    const std::string_view tt = trim(term);
                    const char* which = lhs ? "left" : "right";
                    if (tt.empty()) {
                        diag(Severity::error, name, ll, lc, std::string("empty term in the reaction's ") + which + " side");
                        ok = false;
                    } else {
                        std::size_t k = 0;
                        double coef = 1;
                        if (is_digit(tt[0]) || tt[0] == '.') {
                            while (k < tt.size() && (is_digit(tt[k]) || tt[k] == '.')) ++k;
                            if (k + 1 < tt.size() && (upper(tt[k]) == 'E' || upper(tt[k]) == 'D')) {
                                std::size_t z = k + 1;
                                if (tt[z] == '+' || tt[z] == '-') ++z;
                                if (z < tt.size() && is_digit(tt[z])) {
                                    while (z < tt.size() && is_digit(tt[z])) ++z;
                                    k = z;
                                }
                            }
                            std::string num(tt.substr(0, k));
                            for (char& ch : num)
                                if (ch == 'd' || ch == 'D') ch = 'E';
                            if (!parse_real(num, coef) && !parse_real(num + "0", coef)) coef = -1;
                        }
                        const std::string_view nm = trim(tt.substr(k));
                        if (!valid_name(nm) || coef < 0) {
                            diag(Severity::error, name, ll, lc, "`" + std::string(tt) + "` is not a species term");
                            ok = false;
                        } else if (lhs && (coef < 1 || coef != std::floor(coef) || coef > 1e6)) {
                            diag(Severity::error, name, ll, lc,
                                 "reactant coefficient `" + std::string(tt.substr(0, k)) + "` is not a positive integer");
                            ok = false;
                        } else if (!std::isfinite(coef)) {
                            diag(Severity::error, name, ll, lc,
                                 "product coefficient `" + std::string(tt.substr(0, k)) + "` is not a number");
                            ok = false;
                        } else {
                            const auto [nl, nc] = pos(static_cast<std::size_t>(nm.data() - text.data()));
                            (lhs ? pr.lhs : pr.rhs).push_back({std::string(nm), coef, nl, nc});
                        }
                    }
                    if (plus >= se) break;
                    q = plus + 1;
                }
            };
            side(colon + 1, eqs, true);
            side(eqs + 1, body.size(), false);
            if (!ok) continue;
            // The whole line when the reaction has it to itself.
            std::size_t cb = b, ce = e + 1;
            const std::size_t ls = line_start(b);
            if (ls >= cut && trim(std::string_view(text).substr(ls, b - ls)).empty()) cb = ls;
            const std::size_t le = line_end(ce);
            if (trim(std::string_view(text).substr(ce, le - ce)).empty()) ce = le < n ? le + 1 : n;
            rx.chunk = emit(KppChunk::Kind::reaction, static_cast<int>(m.reactions.size()), cb, ce);
            m.reactions.push_back(std::move(rx));
            pending_.push_back(std::move(pr));
            p = ce;
            continue;
        }

        if (!is_alpha(c) && c != '_') {
            const std::size_t semi = std::min(text.find(';', b), n);
            diag(Severity::error, name, bl, bc,
                 "`" + std::string(trim(std::string_view(text).substr(b, std::min(semi, line_end(b)) - b))) +
                     "` is not a statement of a FACSIMILE mechanism (a `* comment ;`, VARIABLE, `NAME = ... ;` or "
                     "`% rate : equation ;`)");
            p = semi < n ? semi + 1 : n;
            continue;
        }
        std::size_t w = b;
        while (w < n && is_name_char(text[w])) ++w;
        const std::string word = to_upper(std::string_view(text).substr(b, w - b));

        if (word == "VARIABLE") { // VARIABLE names ;
            has_variable_ = true;
            const auto [e, terminated] = statement_end(w, true);
            if (!terminated) diag(Severity::error, name, bl, bc, "VARIABLE list without `;`");
            std::size_t q = w;
            while (q < e) {
                while (q < e && (is_space(text[q]) || text[q] == ',')) ++q;
                if (q >= e) break;
                std::size_t t = q;
                while (t < e && !is_space(text[t]) && text[t] != ',') ++t;
                const std::string nm = text.substr(q, t - q);
                std::size_t after = t;
                while (after < e && (is_blank(text[after]) || text[after] == ',')) ++after;
                const auto [nl, nc] = pos(q);
                if (!valid_name(nm)) {
                    diag(Severity::error, name, nl, nc, "`" + nm + "` is not a species name");
                } else if (const int k = find(nm); k >= 0) {
                    const KppSpecies& first = m.species[static_cast<std::size_t>(k)];
                    diag(Severity::warning, name, nl, nc,
                         "species " + nm + " declared again (first at " + first.file + ":" + std::to_string(first.line) +
                             "); the first declaration stands");
                } else {
                    emit(KppChunk::Kind::species, declare({nm, false, name, nl}), q, after);
                }
                q = after;
            }
            p = terminated ? e + 1 : e;
            continue;
        }

        std::size_t eq = w;
        while (eq < n && is_blank(text[eq])) ++eq;
        if (eq >= n || text[eq] != '=') {
            const std::size_t semi = std::min(text.find(';', b), n);
            diag(Severity::error, name, bl, bc,
                 "`" + std::string(trim(std::string_view(text).substr(b, std::min(semi, line_end(b)) - b))) +
                     "` is not a statement of a FACSIMILE mechanism (a `* comment ;`, VARIABLE, `NAME = ... ;` or "
                     "`% rate : equation ;`)");
            p = semi < n ? semi + 1 : n;
            continue;
        }
        const auto [e, terminated] = statement_end(eq + 1, false);
        p = terminated ? e + 1 : e;
        if (!terminated) {
            diag(Severity::error, name, bl, bc, word + " = ... without `;`");
            continue;
        }
        if (word != "RO2") {
            add_definition(b, e);
            continue;
        }
        // RO2 = A + B + ... ; (empty: no peroxy radicals)
        std::vector<std::string> names;
        std::vector<std::pair<int, int>> where;
        bool ok = true;
        const std::string_view sum = std::string_view(text).substr(eq + 1, e - eq - 1);
        if (!trim(sum).empty()) {
            for (std::size_t q = 0;;) {
                const std::size_t plus = std::min(sum.find('+', q), sum.size());
                const std::string_view nm = trim(sum.substr(q, plus - q));
                if (!valid_name(nm)) {
                    std::size_t at = q;
                    while (at < plus && is_space(sum[at])) ++at;
                    const auto [l, col] = pos(eq + 1 + at);
                    diag(Severity::error, name, l, col, "the RO2 sum is not of the form RO2 = A + B + ... ;");
                    ok = false;
                    break;
                }
                names.emplace_back(nm);
                where.push_back(pos(static_cast<std::size_t>(nm.data() - text.data())));
                if (plus >= sum.size()) break;
                q = plus + 1;
            }
        }
        // The sum is a chunk of its own, for the skeletal writer to cut down.
        emit(KppChunk::Kind::text, -1, b, e + 1);
        if (!ok) continue;
        if (m.has_ro2)
            diag(Severity::warning, name, bl, bc,
                 "a second RO2 sum replaces the one of " + m.ro2_file + ":" + std::to_string(m.ro2_line));
        m.has_ro2 = true;
        m.ro2 = names;
        m.ro2_file = name;
        m.ro2_line = bl;
        ro2_pending_ = {std::move(names), std::move(where), name};
    }
    emit_text(n);

    if (has_defs) {
        KppInline in;
        in.language_kind = "F90_RCONST";
        in.text = std::move(defs);
        in.file = name;
        in.line = 1;
        in.text_line = 1;
        m.inlines.push_back(std::move(in));
    }
}

void FacReader::finish()
{
    KppMechanism& m = r.mechanism;
    resolve_pending_terms(m.reactions, pending_, [&](const KppReaction& rx, const PendingTerm& term) {
        const int k = find(term.name);
        if (k >= 0) return k;
        // As the MCM's files name their species: where a reaction first does.
        if (has_variable_)
            diag(Severity::warning, rx.file, term.line, term.column,
                 "species " + term.name + " is not in the VARIABLE list; it is declared here");
        return declare({term.name, false, rx.file, term.line});
    });
    check_ro2_declared(ro2_pending_, [&](const std::string& nm) { return find(nm); }, r.diagnostics);
}

} // namespace

KppReadResult read_fac(const std::string& path)
{
    return read_fac_files({path});
}

KppReadResult read_fac_files(const std::vector<std::string>& paths)
{
    FacReader rd;
    for (const std::string& p : paths) rd.read_top(p);
    rd.finish();
    return std::move(rd.r);
}

KppReadResult read_fac_text(const std::string& name, const std::string& text)
{
    FacReader rd;
    rd.read_file(name, text);
    rd.finish();
    return std::move(rd.r);
}

} // namespace tv::kpp
