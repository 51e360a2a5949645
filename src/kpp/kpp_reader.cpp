#include "kpp/kpp_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kpp/kpp_text.hpp"
#include "kpp/pending_terms.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::kpp {

namespace fs = std::filesystem;

int KppMechanism::find_species(const std::string& name) const
{
    for (std::size_t i = 0; i < species.size(); ++i)
        if (species[i].name == name) return static_cast<int>(i);
    return -1;
}

namespace {



bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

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

// Whether the word at text[p] (after '#') is `word`, as a whole word.
bool command_is(const std::string& text, std::size_t p, std::string_view word)
{
    if (p + word.size() > text.size()) return false;
    if (!iequal(std::string_view(text).substr(p, word.size()), word)) return false;
    return p + word.size() == text.size() || !is_name_char(text[p + word.size()]);
}

// The next `+` (or, with minus, `-`) separating terms in body[q, se), or
// se; a sign in a coefficient's exponent (`2.5E+1 X`) is not one, nor a
// `-` that begins the term (`+ -0.11 PAR`).
std::size_t next_separator(std::string_view body, std::size_t q, std::size_t se, bool minus)
{
    std::size_t start = q;
    while (start < se && is_space(body[start])) ++start;
    if (minus && start < se && body[start] == '-') ++start;
    for (std::size_t i = start; i < se; ++i) {
        if (body[i] != '+' && !(minus && body[i] == '-')) continue;
        if (i >= start + 2 && (upper(body[i - 1]) == 'E' || upper(body[i - 1]) == 'D')) {
            std::string_view before = trim(body.substr(start, i - 1 - start));
            if (!before.empty() && std::all_of(before.begin(), before.end(), [](char c) { return is_digit(c) || c == '.'; }) &&
                is_digit(before.back() == '.' && before.size() > 1 ? before[before.size() - 2] : before.back()))
                continue;
        }
        return i;
    }
    return se;
}

struct Comment {
    std::size_t begin, end; // [begin, end) in the file text, delimiters included
    std::string content;    // without delimiters
    bool brace;
};

struct InlineRegion {
    std::size_t begin;         // at '#' of #INLINE
    std::size_t content_begin; // first character of the line after #INLINE
    std::size_t content_end;   // at '#' of #ENDINLINE
    std::size_t end;           // after the word ENDINLINE
    std::string kind;
};

class Reader {
public:
    KppReadResult r;

    void read_top(const std::string& path)
    {
        std::string text, why;
        if (!read_input_file(path, text, why)) fail_file(path, why);
        read_text(path, text);
    }

    void read_text(const std::string& name, const std::string& text)
    {
        std::error_code ec;
        fs::path canon = fs::weakly_canonical(fs::path(name), ec);
        stack_.push_back(ec ? fs::path(name).lexically_normal().string() : canon.string());
        read_file(name, text);
        stack_.pop_back();
    }

    void finish();

private:
    std::vector<std::string> stack_; // canonical paths of the files being read
    std::vector<PendingReaction> pending_;
    PendingRo2 ro2_pending_;
    std::unordered_map<std::string, int> index_; // species name -> index

    int find(const std::string& nm) const
    {
        auto it = index_.find(nm);
        return it == index_.end() ? -1 : it->second;
    }
    void declare(KppSpecies sp)
    {
        index_.emplace(sp.name, static_cast<int>(r.mechanism.species.size()));
        r.mechanism.species.push_back(std::move(sp));
    }

    void diag(Severity s, const std::string& file, int line, int col, std::string msg)
    {
        r.diagnostics.push_back(Diagnostic{s, file, line, col, std::move(msg)});
    }

    void read_file(const std::string& name, const std::string& text);
};

// Everything about one file being read.
struct FileScan {
    const std::string& name;
    const std::string& text;
    std::string clean; // comments and inline contents blanked, newlines kept
    std::vector<std::size_t> line_starts;
    std::vector<Comment> comments;
    std::vector<InlineRegion> inlines;

    FileScan(const std::string& n, const std::string& t) : name(n), text(t) {}

    std::pair<int, int> pos(std::size_t off) const
    {
        auto it = std::upper_bound(line_starts.begin(), line_starts.end(), off);
        std::size_t ls = *(it - 1);
        return {static_cast<int>(it - line_starts.begin()), static_cast<int>(off - ls + 1)};
    }
    std::size_t line_start(std::size_t off) const
    {
        auto it = std::upper_bound(line_starts.begin(), line_starts.end(), off);
        return *(it - 1);
    }
    std::size_t line_end(std::size_t off) const // at '\n' or the end
    {
        std::size_t e = text.find('\n', off);
        return e == std::string::npos ? text.size() : e;
    }
};

void Reader::read_file(const std::string& name, const std::string& text)
{
    const int file_index = static_cast<int>(r.mechanism.files.size());
    r.mechanism.files.push_back(name);
    FileScan f(name, text);
    const std::size_t n = text.size();
    f.line_starts.push_back(0);
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] == '\n') f.line_starts.push_back(i + 1);

    // Pass 1: comments and inline blocks.
    f.clean = text;
    auto blank = [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            if (f.clean[i] != '\n') f.clean[i] = ' ';
    };
    for (std::size_t i = 0; i < n;) {
        char c = text[i];
        if (c == '{') {
            std::size_t e = text.find('}', i + 1);
            if (e == std::string::npos) {
                auto [l, col] = f.pos(i);
                diag(Severity::error, name, l, col, "unbalanced `{`: this comment is never closed");
                blank(i, n);
                break;
            }
            f.comments.push_back({i, e + 1, text.substr(i + 1, e - i - 1), true});
            blank(i, e + 1);
            i = e + 1;
        } else if (c == '}') {
            auto [l, col] = f.pos(i);
            diag(Severity::error, name, l, col, "unbalanced `}`: no comment is open");
            blank(i, i + 1);
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            std::size_t e = f.line_end(i);
            f.comments.push_back({i, e, text.substr(i + 2, e - i - 2), false});
            blank(i, e);
            i = e;
        } else if (c == '#' && command_is(text, i + 1, "INLINE")) {
            InlineRegion reg;
            reg.begin = i;
            std::size_t le = f.line_end(i);
            reg.kind = std::string(trim(std::string_view(text).substr(i + 7, le - i - 7)));
            // A comment on the #INLINE line is not part of the kind.
            std::size_t cut = reg.kind.find_first_of("{/ \t");
            if (cut != std::string::npos) reg.kind.resize(cut);
            reg.content_begin = le < n ? le + 1 : n;
            std::size_t e = reg.content_begin;
            for (;;) {
                e = text.find('#', e);
                if (e == std::string::npos || command_is(text, e + 1, "ENDINLINE")) break;
                ++e;
            }
            if (e == std::string::npos) {
                auto [l, col] = f.pos(i);
                diag(Severity::error, name, l, col, "#INLINE " + reg.kind + " without #ENDINLINE");
                reg.content_end = n;
                reg.end = n;
            } else {
                reg.content_end = e;
                reg.end = e + 10;
            }
            blank(i + 7, reg.end);
            f.inlines.push_back(reg);
            i = reg.end;
        } else {
            ++i;
        }
    }

    // The label form's `{ fixed species: O2 N2 M }` line declares fixed species.
    for (const Comment& c : f.comments) {
        std::string_view s = trim(c.content);
        if (!c.brace || s.size() < 14 || !iequal(s.substr(0, 14), "fixed species:")) continue;
        s.remove_prefix(14);
        auto [l, col] = f.pos(c.begin);
        while (!(s = trim(s)).empty()) {
            std::size_t k = 0;
            while (k < s.size() && !is_space(s[k])) ++k;
            std::string nm(s.substr(0, k));
            s.remove_prefix(k);
            if (valid_name(nm) && find(nm) < 0) declare({nm, true, name, l, true});
        }
    }

    // Pass 2: sections and entries on the clean text.
    enum class Section { none, defvar, deffix, equations, initvalues, other };
    Section sec = Section::none;
    const std::string& t = f.clean;
    std::size_t cut = 0;      // end of the last chunk of this file
    std::size_t prev_end = 0; // end of the last entry or command
    auto emit_text = [&](std::size_t upto) {
        if (upto > cut)
            r.mechanism.chunks.push_back({KppChunk::Kind::text, file_index, -1, text.substr(cut, upto - cut)});
        cut = std::max(cut, upto);
    };
    std::size_t entry_begin = 0; // where the last entry's chunk starts in the file
    auto emit_entry = [&](KppChunk::Kind kind, int index, std::size_t b, std::size_t e) {
        // Take the whole line when the entry has it to itself.
        std::size_t ls = f.line_start(b);
        if (ls >= cut && trim(std::string_view(t).substr(ls, b - ls)).empty()) b = ls;
        std::size_t le = f.line_end(e);
        if (trim(std::string_view(t).substr(e, le - e)).empty()) e = le < n ? le + 1 : n;
        emit_text(b);
        entry_begin = b;
        r.mechanism.chunks.push_back({kind, file_index, index, text.substr(b, e - b)});
        cut = e;
        return static_cast<int>(r.mechanism.chunks.size() - 1);
    };
    bool outside_reported = false;
    std::size_t next_comment = 0; // comments before it are behind the current entry

    std::size_t p = 0;
    while (p < n) {
        if (is_space(t[p])) {
            ++p;
            continue;
        }
        if (t[p] == '#') {
            std::size_t w = p + 1;
            while (w < n && is_name_char(t[w])) ++w;
            std::string cmd = to_upper(std::string_view(t).substr(p + 1, w - p - 1));
            if (cmd == "INLINE") {
                auto it = std::find_if(f.inlines.begin(), f.inlines.end(),
                                       [&](const InlineRegion& g) { return g.begin == p; });
                if (it == f.inlines.end()) { // cannot happen: pass 1 found every #INLINE
                    ++p;
                    continue;
                }
                KppInline in;
                in.language_kind = it->kind;
                in.text = text.substr(it->content_begin, it->content_end - it->content_begin);
                in.file = name;
                in.line = f.pos(p).first;
                in.text_line = it->content_begin < n ? f.pos(it->content_begin).first : in.line + 1;
                const int idx = static_cast<int>(r.mechanism.inlines.size());
                if (iequal(in.language_kind, "F90_RCONST")) {
                    for (const FortranStatement& s : fortran_statements(in.text)) {
                        std::vector<std::string> names;
                        std::string err;
                        int col = 0;
                        if (!parse_ro2_sum(s, names, err, col)) continue;
                        const int ln = in.text_line + s.line - 1;
                        if (!err.empty()) {
                            const auto& ps = s.pos[std::min<std::size_t>(static_cast<std::size_t>(col), s.pos.size() - 1)];
                            diag(Severity::error, name, in.text_line + ps.first - 1, ps.second, err);
                            continue;
                        }
                        if (r.mechanism.has_ro2)
                            diag(Severity::warning, name, ln, s.column,
                                 "a second RO2 assignment replaces the one of " + r.mechanism.ro2_file + ":" +
                                     std::to_string(r.mechanism.ro2_line));
                        r.mechanism.has_ro2 = true;
                        r.mechanism.ro2 = names;
                        r.mechanism.ro2_file = name;
                        r.mechanism.ro2_line = ln;
                        // Where each name stands, for the message about an undeclared one.
                        ro2_pending_.names = names;
                        ro2_pending_.file = name;
                        ro2_pending_.pos.clear();
                        std::string up = to_upper(s.text);
                        std::size_t q = 0;
                        for (const std::string& nm : names) {
                            q = up.find(to_upper(nm), up.find("IND_", q));
                            const auto& ps = s.pos[std::min(q, s.pos.size() - 1)];
                            ro2_pending_.pos.push_back({in.text_line + ps.first - 1, ps.second});
                            q += nm.size();
                        }
                    }
                }
                in.chunk = emit_entry(KppChunk::Kind::inline_block, idx, p, it->end);
                r.mechanism.inlines.push_back(std::move(in));
                p = it->end;
                prev_end = p;
                continue;
            }
            std::size_t le = f.line_end(w);
            if (cmd == "INCLUDE" || cmd == "MODEL") {
                std::string arg(trim(std::string_view(t).substr(w, le - w)));
                auto [l, col] = f.pos(p);
                p = le;
                prev_end = p;
                if (arg.empty()) {
                    diag(Severity::error, name, l, col, "#" + cmd + " without a " + (cmd == "MODEL" ? "model" : "file") + " name");
                    continue;
                }
                std::string use;
                std::string text2, why, why_here;
                if (cmd == "MODEL") {
                    const std::vector<std::string> places = model_candidates(name, arg);
                    for (const std::string& c : places)
                        if (read_input_file(c, text2, why)) {
                            use = c;
                            break;
                        }
                    if (use.empty()) {
                        diag(Severity::error, name, l, col, "#MODEL " + arg + ": " + model_not_found(name, arg));
                        continue;
                    }
                } else {
                    fs::path rel = fs::path(name).parent_path() / arg;
                    // The reason given is the one of the file next to the including one.
                    if (read_input_file(rel.lexically_normal().string(), text2, why)) use = rel.lexically_normal().string();
                    else if (why_here = why; read_input_file(arg, text2, why)) use = arg;
                    else why = why_here;
                }
                if (use.empty()) {
                    if (iequal(arg, "atoms")) continue; // KPP's atom table, not a mechanism
                    diag(Severity::error, name, l, col, "cannot read the included file `" + arg + "`: " + why);
                    continue;
                }
                std::error_code ec;
                fs::path canon = fs::weakly_canonical(fs::path(use), ec);
                std::string key = ec ? fs::path(use).lexically_normal().string() : canon.string();
                if (std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
                    diag(Severity::error, name, l, col, "circular #INCLUDE of `" + arg + "`");
                    continue;
                }
                if (stack_.size() >= max_include_depth) {
                    diag(Severity::error, name, l, col,
                         "#INCLUDE nested deeper than " + std::to_string(max_include_depth) + " files: `" + arg +
                             "` is not read; include the files from fewer levels");
                    continue;
                }
                emit_text(le < n ? le + 1 : n);
                stack_.push_back(key);
                read_file(use, text2);
                stack_.pop_back();
                continue;
            }
            if (cmd == "DEFVAR" || cmd == "DEFRAD") sec = Section::defvar;
            else if (cmd == "DEFFIX") sec = Section::deffix;
            else if (cmd == "EQUATIONS") sec = Section::equations;
            else if (cmd == "INITVALUES") sec = Section::initvalues;
            else {
                sec = Section::other;
                p = le; // the command's argument, if any
                prev_end = p;
                continue;
            }
            p = w;
            prev_end = p;
            continue;
        }
        if (sec == Section::other) {
            ++p;
            continue;
        }
        if (sec == Section::none) {
            if (!outside_reported) {
                auto [l, col] = f.pos(p);
                diag(Severity::error, name, l, col, "text outside any section (expected a # command)");
                outside_reported = true;
            }
            while (p < n && t[p] != '#') ++p;
            continue;
        }
        // An entry: up to `;`, not past the next command.
        const std::size_t b = p;
        std::size_t e = b;
        bool colon_seen = false;
        while (e < n && t[e] != ';' && t[e] != '#') {
            // A tag at the start of a line after the rate: the `;` is missing.
            if (sec == Section::equations && t[e] == '<' && colon_seen &&
                trim(std::string_view(t).substr(f.line_start(e), e - f.line_start(e))).empty())
                break;
            if (t[e] == ':') colon_seen = true;
            ++e;
        }
        auto [bl, bc] = f.pos(b);
        const bool terminated = e < n && t[e] == ';';
        std::string_view body = std::string_view(t).substr(b, e - b);
        const std::size_t after = terminated ? e + 1 : e;
        if (sec == Section::initvalues) {
            // `NAME = number ;`: CFACTOR, ALL_SPEC or a species.
            std::size_t eq = body.find('=');
            std::string nm(trim(body.substr(0, eq == std::string_view::npos ? 0 : eq)));
            std::string value(eq == std::string_view::npos ? std::string_view() : trim(body.substr(eq + 1)));
            double v = 0;
            if (!terminated || eq == std::string_view::npos || !valid_name(nm)) {
                diag(Severity::warning, name, bl, bc,
                     "#INITVALUES entry not of the form `NAME = number ;` skipped: " + std::string(trim(body.substr(0, body.find('\n')))));
            } else if (!parse_real(value, v)) {
                diag(Severity::warning, name, bl, bc, "#INITVALUES: the value of " + nm + " is not a number (`" + value + "`); skipped");
            } else if (iequal(nm, "CFACTOR")) {
                r.mechanism.has_cfactor = true;
                r.mechanism.cfactor = v;
            } else if (iequal(nm, "ALL_SPEC")) {
                r.mechanism.has_all_spec = true;
                r.mechanism.all_spec = v;
            } else {
                std::erase_if(r.mechanism.initial_values, [&](const KppInitValue& x) { return x.name == nm; });
                r.mechanism.initial_values.push_back({nm, v, name, bl, bc});
            }
            p = after;
            prev_end = p;
            continue;
        }
        if (sec == Section::defvar || sec == Section::deffix) {
            if (!terminated) {
                diag(Severity::error, name, bl, bc, "declaration without `;`: " + std::string(trim(body.substr(0, body.find('\n')))));
                p = after;
                prev_end = p;
                continue;
            }
            std::size_t eq = body.find('=');
            if (eq == std::string_view::npos) {
                diag(Severity::error, name, bl, bc, "declaration without `=`: " + std::string(trim(body)));
            } else {
                std::string nm(trim(body.substr(0, eq)));
                if (nm.empty()) {
                    diag(Severity::warning, name, bl, bc, "declaration with an empty name skipped");
                    emit_entry(KppChunk::Kind::skipped, -1, b, after);
                } else if (!valid_name(nm)) {
                    diag(Severity::error, name, bl, bc, "`" + nm + "` is not a species name");
                } else if (int k = find(nm); k >= 0) {
                    diag(Severity::warning, name, bl, bc,
                         "species " + nm + " declared again (first at " + r.mechanism.species[static_cast<std::size_t>(k)].file + ":" +
                             std::to_string(r.mechanism.species[static_cast<std::size_t>(k)].line) + "); the first declaration stands");
                } else {
                    const int idx = static_cast<int>(r.mechanism.species.size());
                    declare({nm, sec == Section::deffix, name, bl});
                    emit_entry(KppChunk::Kind::species, idx, b, after);
                }
            }
            p = after;
            prev_end = p;
            continue;
        }
        // #EQUATIONS
        KppReaction rx;
        rx.file = name;
        rx.line = bl;
        rx.column = bc;
        std::size_t body_begin = 0;
        if (!body.empty() && body[0] == '<') {
            std::size_t gt = body.find('>');
            if (gt == std::string_view::npos) {
                diag(Severity::error, name, bl, bc, "equation tag without `>`");
                p = after;
                prev_end = p;
                continue;
            }
            rx.tag = std::string(trim(body.substr(1, gt - 1)));
            rx.tag_form = TagForm::angle;
            body_begin = gt + 1;
        } else {
            // The label form: `{12.} lhs = rhs : rate ;`, the label on the equation's line.
            while (next_comment < f.comments.size() && f.comments[next_comment].end <= b) {
                const Comment& c = f.comments[next_comment++];
                if (!c.brace || c.begin < prev_end) continue;
                std::string_view s = trim(c.content);
                if (s.empty() || std::any_of(s.begin(), s.end(), is_space)) continue;
                if (f.pos(c.end).first != bl) continue;
                rx.tag = std::string(s);
                rx.tag_form = TagForm::brace;
            }
        }
        if (!terminated) {
            diag(Severity::error, name, bl, bc, "equation without `;`");
            p = after;
            prev_end = p;
            continue;
        }
        std::size_t colon = body.find(':', body_begin);
        if (colon == std::string_view::npos) {
            diag(Severity::error, name, bl, bc, "equation without `:`");
            p = after;
            prev_end = p;
            continue;
        }
        std::size_t eqs = body.find('=', body_begin);
        if (eqs == std::string_view::npos || eqs > colon) {
            diag(Severity::error, name, bl, bc, "equation without `=`");
            p = after;
            prev_end = p;
            continue;
        }
        bool ok = true;
        PendingReaction pr;
        auto side = [&](std::size_t sb, std::size_t se, bool lhs) {
            std::vector<PendingTerm>& out = lhs ? pr.lhs : pr.rhs;
            if (trim(body.substr(sb, se - sb)).empty()) { // an empty side
                if (!lhs) {
                    rx.empty_products = true;
                    rx.products_begin = b + sb;
                    rx.products_end = b + se;
                }
                return;
            }
            // Products may be taken away: `0.76 ROR - 0.11 PAR`, `+ -0.11 PAR`, `-0.11PAR`.
            bool negate = false;
            std::size_t q = sb;
            while (q <= se) {
                std::size_t plus = next_separator(body, q, se, !lhs);
                std::string_view term = body.substr(q, plus - q);
                const bool negate_next = plus < se && body[plus] == '-';
                std::size_t lead = 0;
                while (lead < term.size() && is_space(term[lead])) ++lead;
                auto [tl, tc] = f.pos(b + q + lead);
                std::string_view tt = trim(term);
                if (!lhs && !tt.empty() && tt[0] == '-' && !negate) {
                    negate = true;
                    tt = trim(tt.substr(1));
                }
                if (tt.empty()) {
                    diag(Severity::error, name, tl, tc, "empty term in the equation's " + std::string(lhs ? "left" : "right") + " side");
                    ok = false;
                } else {
                    std::size_t k = 0;
                    double coef = 1;
                    bool has_coef = false;
                    if (is_digit(tt[0]) || tt[0] == '.') {
                        while (k < tt.size() && is_digit(tt[k])) ++k;
                        if (k < tt.size() && tt[k] == '.') {
                            ++k;
                            while (k < tt.size() && is_digit(tt[k])) ++k;
                        }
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
                        has_coef = parse_real(num, coef) || (num == "." ? false : parse_real(num + "0", coef));
                        if (!has_coef) {
                            diag(Severity::error, name, tl, tc, "`" + std::string(tt) + "` is not a coefficient and a species");
                            ok = false;
                            negate = negate_next;
                            q = plus + 1;
                            continue;
                        }
                    }
                    if (negate) coef = -coef;
                    std::string_view nm = trim(tt.substr(k));
                    if (!valid_name(nm)) {
                        diag(Severity::error, name, tl, tc, "`" + std::string(tt) + "` is not a species term");
                        ok = false;
                    } else if (lhs && has_coef && (!(coef >= 1) || coef != std::floor(coef) || coef > 1e6)) {
                        diag(Severity::error, name, tl, tc,
                             "reactant coefficient `" + std::string(tt.substr(0, k)) + "` is not a positive integer");
                        ok = false;
                    } else if (!lhs && !std::isfinite(coef)) {
                        diag(Severity::error, name, tl, tc, "product coefficient `" + std::string(tt.substr(0, k)) + "` is not a number");
                        ok = false;
                    } else if (!iequal(nm, "hv") && !iequal(nm, "PROD")) {
                        std::size_t off = static_cast<std::size_t>(nm.data() - t.data());
                        auto [nl, nc] = f.pos(off);
                        out.push_back({std::string(nm), coef, nl, nc});
                        if (lhs) rx.reactants_written = true;
                    }
                }
                if (plus == se) break;
                negate = negate_next;
                q = plus + 1;
            }
        };
        side(body_begin, eqs, true);
        side(eqs + 1, colon, false);
        std::string_view rate = body.substr(colon + 1);
        std::size_t lead = 0;
        while (lead < rate.size() && is_space(rate[lead])) ++lead;
        rx.rate = std::string(trim(rate));
        auto [rl, rc] = f.pos(b + colon + 1 + lead);
        rx.rate_line = rl;
        rx.rate_column = rc;
        rx.rate_begin = b + colon + 1 + lead;
        if (rx.rate.empty()) {
            diag(Severity::error, name, bl, bc, "equation without a rate expression");
            ok = false;
        }
        if (ok) {
            const int idx = static_cast<int>(r.mechanism.reactions.size());
            rx.chunk = emit_entry(KppChunk::Kind::reaction, idx, b, after);
            rx.rate_begin -= entry_begin;
            if (rx.empty_products) {
                rx.products_begin -= entry_begin;
                rx.products_end -= entry_begin;
            }
            r.mechanism.reactions.push_back(std::move(rx));
            pending_.push_back(std::move(pr));
        }
        p = after;
        prev_end = p;
    }
    emit_text(n);
}

void Reader::finish()
{
    KppMechanism& m = r.mechanism;
    // Equations without any declaration (files made for another model that
    // declares elsewhere): one error, not one per species.
    const bool none_declared = std::all_of(m.species.begin(), m.species.end(), [](const KppSpecies& s) { return s.from_comment; });
    bool none_reported = false;
    const std::size_t undeclared_from = r.diagnostics.size();
    resolve_pending_terms(m.reactions, pending_, [&](const KppReaction& rx, const PendingTerm& term) {
        const int k = find(term.name);
        if (k < 0 && none_declared) {
            if (!none_reported)
                diag(Severity::error, rx.file, term.line, term.column,
                     "the equations name species (" + term.name +
                         " first) but the mechanism declares none: declare them in #DEFVAR (and the fixed ones "
                         "in #DEFFIX), or #INCLUDE the file that does");
            none_reported = true;
        } else if (k < 0) {
            diag(Severity::error, rx.file, term.line, term.column, "undeclared species " + term.name);
        }
        return k;
    });
    limit_kind(r.diagnostics, undeclared_from, [](const Diagnostic& d) { return d.message.starts_with("undeclared species "); },
               "undeclared species");
    for (const KppInitValue& v : m.initial_values)
        if (find(v.name) < 0)
            diag(Severity::warning, v.file, v.line, v.column,
                 "#INITVALUES sets " + v.name + ", which the mechanism does not declare; the value is not used");
    check_ro2_declared(ro2_pending_, [&](const std::string& nm) { return find(nm); }, r.diagnostics);
}

} // namespace

bool read_input_file(const std::string& path, std::string& text, std::string& why)
{
    text.clear();
    // Opened without blocking, so that a FIFO given by mistake is refused
    // rather than waited on; the type is taken from the descriptor opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open: " + errno_text();
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) why = "cannot read: " + errno_text();
    else if (S_ISDIR(st.st_mode)) why = "is a directory, not a file";
    else if (!S_ISREG(st.st_mode)) why = "is not a regular file";
    ok = ok && S_ISREG(st.st_mode);
    if (ok && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    while (ok) {
        const ssize_t r = retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
        if (r < 0) {
            why = "cannot read: " + errno_text();
            ok = false;
        } else if (r == 0) {
            break;
        } else {
            text.append(buf, static_cast<std::size_t>(r));
        }
    }
    ::close(fd);
    if (!ok) text.clear();
    return ok;
}

std::vector<std::string> model_candidates(const std::string& including_file, const std::string& model)
{
    const std::string file = model.ends_with(".def") ? model : model + ".def";
    const fs::path dir = fs::path(including_file).parent_path();
    std::vector<std::string> out = {(dir / file).lexically_normal().string(), (dir / "models" / file).lexically_normal().string()};
    if (const char* home = std::getenv("KPP_HOME"); home != nullptr && *home != '\0')
        out.push_back((fs::path(home) / "models" / file).lexically_normal().string());
    return out;
}

std::string model_not_found(const std::string& including_file, const std::string& model)
{
    const std::vector<std::string> places = model_candidates(including_file, model);
    std::string s = "no such model: looked for ";
    for (std::size_t i = 0; i < places.size(); ++i) s += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i];
    if (places.size() == 2) s += " ($KPP_HOME is not set; KPP's own models are in $KPP_HOME/models)";
    return s;
}

KppReadResult read_kpp(const std::string& path)
{
    return read_kpp_files({path});
}

KppReadResult read_kpp_files(const std::vector<std::string>& paths)
{
    Reader rd;
    for (const std::string& p : paths) rd.read_top(p);
    rd.finish();
    return std::move(rd.r);
}

KppReadResult read_kpp_text(const std::string& name, const std::string& text)
{
    Reader rd;
    rd.read_text(name, text);
    rd.finish();
    return std::move(rd.r);
}

std::vector<FortranStatement> fortran_statements(const std::string& source)
{
    std::vector<FortranStatement> out;
    FortranStatement cur;
    bool continuing = false;
    int line = 0;
    std::size_t i = 0;
    const std::size_t n = source.size();
    auto flush = [&] {
        std::string_view s = cur.text;
        std::size_t lead = 0;
        while (lead < s.size() && is_space(s[lead])) ++lead;
        std::size_t tail = s.size();
        while (tail > lead && is_space(s[tail - 1])) --tail;
        if (tail > lead) {
            FortranStatement st;
            st.text = cur.text.substr(lead, tail - lead);
            st.pos.assign(cur.pos.begin() + static_cast<long>(lead), cur.pos.begin() + static_cast<long>(tail));
            st.line = st.pos[0].first;
            st.column = st.pos[0].second;
            out.push_back(std::move(st));
        }
        cur = FortranStatement{};
    };
    while (i < n) {
        ++line;
        std::size_t e = source.find('\n', i);
        if (e == std::string::npos) e = n;
        std::size_t le = e;
        // Comment: `!` to the end of the line.
        std::size_t bang = source.find('!', i);
        if (bang != std::string::npos && bang < le) le = bang;
        std::size_t b = i;
        if (continuing) {
            while (b < le && is_space(source[b])) ++b;
            if (b < le && source[b] == '&') ++b;
        }
        std::size_t te = le;
        while (te > b && is_space(source[te - 1])) --te;
        bool cont = te > b && source[te - 1] == '&';
        if (cont) --te;
        for (std::size_t k = b; k < te; ++k) {
            char c = source[k];
            if (c == ';') {
                flush();
                continue;
            }
            cur.text.push_back(c == '\t' || c == '\r' ? ' ' : c);
            cur.pos.push_back({line, static_cast<int>(k - i + 1)});
        }
        if (cont) {
            cur.text.push_back(' ');
            cur.pos.push_back({line, static_cast<int>(te - i + 1)});
            continuing = true;
        } else {
            // A blank or comment line inside a continuation does not end it.
            bool blank_line = true;
            for (std::size_t k = i; k < le; ++k)
                if (!is_space(source[k])) blank_line = false;
            if (!(continuing && blank_line)) {
                continuing = false;
                flush();
            }
        }
        i = e + 1;
    }
    flush();
    return out;
}

bool parse_ro2_sum(const FortranStatement& s, std::vector<std::string>& names, std::string& error, int& column)
{
    names.clear();
    error.clear();
    column = 0;
    std::string_view t = s.text;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos || !iequal(trim(t.substr(0, eq)), "RO2")) return false;
    std::size_t p = eq + 1;
    auto skip = [&] {
        while (p < t.size() && is_space(t[p])) ++p;
    };
    skip();
    // `RO2 = 0`, `RO2 = 0.0`, `RO2 = 0.0_dp`, `RO2 = 0.D0`: an empty list.
    {
        std::size_t q = p;
        while (q < t.size() && (is_digit(t[q]) || t[q] == '.')) ++q;
        std::string_view num = t.substr(p, q - p);
        std::string_view rest = trim(t.substr(q));
        bool zero = !num.empty() && num.find_first_not_of("0.") == std::string_view::npos && num != ".";
        if (zero && (rest.empty() || iequal(rest, "_dp") || iequal(rest, "D0") || iequal(rest, "E0"))) return true;
    }
    for (;;) {
        skip();
        std::size_t start = p;
        auto bad = [&] {
            error = "the RO2 sum is not of the form C(ind_X) + C(ind_Y) + ...";
            column = static_cast<int>(start);
            return true;
        };
        if (p >= t.size() || upper(t[p]) != 'C') return bad();
        ++p;
        skip();
        if (p >= t.size() || t[p] != '(') return bad();
        ++p;
        skip();
        if (p + 4 > t.size() || !iequal(t.substr(p, 4), "IND_")) return bad();
        p += 4;
        std::size_t nb = p;
        while (p < t.size() && is_name_char(t[p])) ++p;
        if (p == nb) return bad();
        std::string nm(t.substr(nb, p - nb));
        skip();
        if (p >= t.size() || t[p] != ')') return bad();
        ++p;
        names.push_back(nm);
        skip();
        if (p == t.size()) return true;
        if (t[p] != '+') {
            start = p;
            return bad();
        }
        ++p;
    }
}

std::vector<RconstReference> rconst_references(std::string_view t)
{
    std::vector<RconstReference> out;
    for (std::size_t i = 0; i < t.size();) {
        if (is_digit(t[i]) || t[i] == '.') { // a number, its exponent letter and kind too (1.0D-3, 2.0_dp)
            while (i < t.size() && (is_name_char(t[i]) || t[i] == '.')) ++i;
            continue;
        }
        if (!(is_alpha(t[i]) || t[i] == '_')) {
            ++i;
            continue;
        }
        const std::size_t b = i;
        while (i < t.size() && is_name_char(t[i])) ++i;
        if (!iequal(t.substr(b, i - b), "RCONST")) continue;
        std::size_t q = i;
        while (q < t.size() && is_space(t[q])) ++q;
        if (q >= t.size() || t[q] != '(') continue;
        ++q;
        while (q < t.size() && is_space(t[q])) ++q;
        const std::size_t nb = q;
        while (q < t.size() && is_digit(t[q])) ++q;
        const std::size_t ne = q;
        while (q < t.size() && is_space(t[q])) ++q;
        if (ne == nb || q >= t.size() || t[q] != ')') continue;
        long long n = 0;
        auto [ptr, ec] = std::from_chars(t.data() + nb, t.data() + ne, n);
        if (ec != std::errc()) continue;
        out.push_back({b, q + 1, n});
        i = q + 1;
    }
    return out;
}

} // namespace tv::kpp
