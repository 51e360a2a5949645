#include "skeletal/skeletal_kpp.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>

#include "kpp/kpp_reader.hpp"
#include "kpp/kpp_text.hpp"
#include "util/number_format.hpp"

namespace tv::skeletal {

namespace fs = std::filesystem;
using kpp::KppChunk;
using kpp::KppMechanism;

using kpp::is_alpha;
using kpp::is_digit;
using kpp::is_name_char;
using kpp::is_space;
using kpp::to_upper;
using kpp::upper;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool iequal(std::string_view a, std::string_view b) { return a.size() == b.size() && to_upper(a) == to_upper(b); }

bool starts_with_i(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && iequal(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string rtrim(std::string s)
{
    while (!s.empty() && is_space(s.back())) s.pop_back();
    return s;
}

std::string leading_blanks(std::string_view s)
{
    std::size_t k = 0;
    while (k < s.size() && is_blank(s[k])) ++k;
    return std::string(s.substr(0, k));
}

// Calls f(word, offset) for each identifier of s; numbers (with their
// exponent letters and kind suffix: 1.0D-31, 0.0_dp) are not identifiers.
template <class F>
void for_each_word(std::string_view s, F f)
{
    std::size_t i = 0;
    while (i < s.size()) {
        if (is_digit(s[i]) || (s[i] == '.' && i + 1 < s.size() && is_digit(s[i + 1]))) {
            while (i < s.size() && (is_name_char(s[i]) || s[i] == '.')) ++i;
        } else if (is_alpha(s[i]) || s[i] == '_') {
            std::size_t b = i;
            while (i < s.size() && is_name_char(s[i])) ++i;
            f(s.substr(b, i - b), b);
        } else {
            ++i;
        }
    }
}

// The species as Fortran sees their names (any case), and which of them the
// skeletal files declare.
struct SpeciesNames {
    std::unordered_map<std::string, std::vector<int>> by_upper;
    const std::vector<char>* written = nullptr;

    const std::vector<int>* find(std::string_view name) const
    {
        auto it = by_upper.find(to_upper(name));
        return it == by_upper.end() ? nullptr : &it->second;
    }
    bool is_written(std::string_view name) const
    {
        const std::vector<int>* v = find(name);
        return v && std::any_of(v->begin(), v->end(), [&](int k) { return (*written)[static_cast<std::size_t>(k)] != 0; });
    }
    // A species of the mechanism that the files do not declare.
    bool is_removed(std::string_view name) const { return find(name) && !is_written(name); }
};

// The removed species a Fortran statement names as ind_X, in order, once each.
std::vector<std::string> removed_indices(std::string_view text, const SpeciesNames& names)
{
    std::vector<std::string> out;
    for_each_word(text, [&](std::string_view w, std::size_t) {
        if (w.size() <= 4 || !starts_with_i(w, "IND_")) return;
        std::string nm(w.substr(4));
        if (names.is_removed(nm) && std::find(out.begin(), out.end(), nm) == out.end()) out.push_back(nm);
    });
    return out;
}

// Words wrapped into lines of at most `width` characters after `first` (for
// the first line) or `next` (the others).
std::vector<std::string> wrap(const std::vector<std::string>& words, const std::string& first, const std::string& next,
                              std::size_t width)
{
    std::vector<std::string> lines;
    std::string cur = first;
    bool has_word = false;
    for (const std::string& w : words) {
        if (has_word && cur.size() + 1 + w.size() > width) {
            lines.push_back(cur);
            cur = next + w;
        } else {
            if (!cur.empty()) cur += ' ';
            cur += w;
        }
        has_word = true;
    }
    lines.push_back(cur);
    return lines;
}

struct FortranLine {
    std::string text; // without its line end
    std::string eol;  // "\n", "\r\n" or "" for a last line without one
};

std::vector<FortranLine> split_lines(const std::string& s)
{
    std::vector<FortranLine> out;
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t e = s.find('\n', b);
        if (e == std::string::npos) {
            out.push_back({s.substr(b), ""});
            break;
        }
        std::size_t te = e > b && s[e - 1] == '\r' ? e - 1 : e;
        out.push_back({s.substr(b, te - b), s.substr(te, e + 1 - te)});
        b = e + 1;
    }
    return out;
}

// The RO2 sum `src` (its source lines) rewritten to `kept`, in its own style:
// the same lead (`  RO2 = `), continuation prefix and line width, `RO2 = &`
// on a line of its own when the original is written so; a comment before it
// names the radicals dropped.
std::vector<std::string> rewrite_ro2(const std::vector<std::string>& src, const std::vector<std::string>& kept,
                                     const std::vector<std::string>& dropped)
{
    const std::string& l0 = src[0];
    const std::string indent = leading_blanks(l0);
    std::size_t eq = l0.find('=');
    std::size_t after = eq + 1;
    while (after < l0.size() && is_blank(l0[after])) ++after;
    const std::string lead = l0.substr(0, after);
    const bool own_line = trim(std::string_view(l0).substr(after)) == "&";
    std::string cont = indent + "    ";
    if (src.size() > 1) {
        std::string_view l1 = src[1];
        std::size_t k = 0;
        while (k < l1.size() && is_blank(l1[k])) ++k;
        if (k < l1.size() && l1[k] == '&') {
            ++k;
            while (k < l1.size() && is_blank(l1[k])) ++k;
        }
        cont = std::string(l1.substr(0, k));
    }
    std::size_t width = 0;
    for (const std::string& l : src) width = std::max(width, rtrim(l).size());
    width = std::clamp<std::size_t>(width, 40, 132);

    std::vector<std::string> out =
        wrap(dropped, indent + "! peroxy radicals removed from the RO2 sum with their species:", indent + "!  ",
             std::max<std::size_t>(width, 78));
    if (kept.empty()) {
        out.push_back(lead + "0.0");
        return out;
    }
    std::string cur = lead;
    if (own_line) {
        out.push_back(rtrim(l0));
        cur = cont;
    }
    bool any = false;
    for (const std::string& nm : kept) {
        const std::string term = "C(ind_" + nm + ")";
        if (any && cur.size() + 3 + term.size() + 4 > width) {
            out.push_back(cur + " + &");
            cur = cont + term;
        } else {
            cur += (any ? " + " : "") + term;
        }
        any = true;
    }
    out.push_back(cur);
    return out;
}

// Whether a Fortran statement assigns RCONST(n), and where n stands in it.
bool assigns_rconst(const std::string& text, kpp::RconstReference& ref)
{
    const std::vector<kpp::RconstReference> refs = kpp::rconst_references(text);
    if (refs.empty() || !trim(std::string_view(text).substr(0, refs[0].begin)).empty()) return false;
    std::size_t q = refs[0].end;
    while (q < text.size() && is_blank(text[q])) ++q;
    if (q >= text.size() || text[q] != '=' || (q + 1 < text.size() && text[q + 1] == '=')) return false;
    ref = refs[0];
    return true;
}

// The text of a Fortran inline block without the statements that name
// removed species and with the RO2 sum cut down; an assignment to RCONST(n)
// (KPP's array of rate constants) renumbered as the equations are
// (kept_number[n - 1], 0 for a removed equation, whose assignment goes);
// `text` itself when nothing changes.
std::string rewrite_inline(const kpp::KppInline& in, const SpeciesNames& names, const std::vector<long long>& kept_number,
                           Diagnostics& warnings)
{
    const bool fortran = starts_with_i(in.language_kind, "F90");
    if (!fortran) {
        std::vector<std::string> named = removed_indices(in.text, names);
        if (!named.empty()) {
            std::string list;
            for (const std::string& s : named) list += (list.empty() ? "" : ", ") + s;
            warnings.push_back({Severity::warning, in.file, in.line, 0,
                                "the " + in.language_kind + " inline block names removed species (" + list +
                                    "); it is written unchanged"});
        }
        return in.text;
    }
    const bool rconst = iequal(in.language_kind, "F90_RCONST");
    const std::vector<kpp::FortranStatement> stmts = kpp::fortran_statements(in.text);
    const std::vector<FortranLine> lines = split_lines(in.text);

    enum class Action { keep, ro2, remove, renumber };
    struct Plan {
        Action action = Action::keep;
        int first = 0, last = 0; // 0-based line range
        std::vector<std::string> kept, dropped; // RO2 names, or the removed species named
        std::string text; // renumber: the statement as it is written
    };
    std::vector<Plan> plans;
    for (const kpp::FortranStatement& s : stmts) {
        Plan p;
        p.first = s.pos.front().first - 1;
        p.last = s.pos.back().first - 1;
        std::vector<std::string> ro2;
        std::string err;
        int col = 0;
        kpp::RconstReference ref;
        if (assigns_rconst(s.text, ref) && ref.n >= 1 && static_cast<std::size_t>(ref.n) <= kept_number.size() &&
            kept_number[static_cast<std::size_t>(ref.n - 1)] != static_cast<long long>(ref.n)) {
            const long long k = kept_number[static_cast<std::size_t>(ref.n - 1)];
            if (k == 0) {
                warnings.push_back({Severity::warning, in.file, in.text_line + s.line - 1, s.column,
                                    "a statement of the " + in.language_kind + " inline block sets the rate constant of the removed equation " +
                                        std::to_string(ref.n) + "; it is left out"});
                p.action = Action::remove;
                p.text = "! the assignment to the rate constant of the removed equation " + std::to_string(ref.n) + " was removed";
            } else {
                p.action = Action::renumber;
                p.text = s.text.substr(0, ref.begin) + "RCONST(" + std::to_string(k) + ")" + s.text.substr(ref.end);
            }
        } else if (rconst && kpp::parse_ro2_sum(s, ro2, err, col) && err.empty()) {
            for (const std::string& nm : ro2) (names.is_written(nm) ? p.kept : p.dropped).push_back(nm);
            if (!p.dropped.empty()) p.action = Action::ro2;
        } else if (std::vector<std::string> named = removed_indices(s.text, names); !named.empty()) {
            p.action = Action::remove;
            p.dropped = std::move(named);
            std::string list;
            for (const std::string& nm : p.dropped) list += (list.empty() ? "" : ", ") + nm;
            warnings.push_back({Severity::warning, in.file, in.text_line + s.line - 1, s.column,
                                "a statement of the " + in.language_kind + " inline block names removed species (" + list +
                                    "); it is left out"});
        }
        plans.push_back(std::move(p));
    }
    if (std::all_of(plans.begin(), plans.end(), [](const Plan& p) { return p.action == Action::keep; })) return in.text;

    const std::string eol = in.text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    auto source = [&](int a, int b) {
        std::vector<std::string> v;
        for (int k = a; k <= b; ++k) v.push_back(lines[static_cast<std::size_t>(k)].text);
        return v;
    };
    auto replacement = [&](const Plan& p, const kpp::FortranStatement& s, bool alone) -> std::vector<std::string> {
        const std::string indent = leading_blanks(lines[static_cast<std::size_t>(p.first)].text);
        switch (p.action) {
        case Action::ro2: return rewrite_ro2(source(p.first, p.last), p.kept, p.dropped);
        case Action::renumber: return {indent + p.text};
        case Action::remove: {
            if (!p.text.empty()) return {indent + p.text};
            std::string list;
            for (const std::string& nm : p.dropped) list += (list.empty() ? "" : " ") + nm;
            return {indent + "! a statement naming the removed species " + list + " was removed"};
        }
        case Action::keep: break;
        }
        return {alone ? lines[static_cast<std::size_t>(p.first)].text : indent + s.text};
    };

    std::string out;
    int next_line = 0; // first source line not yet written
    for (std::size_t g = 0; g < plans.size();) {
        // Statements sharing lines (`a = 1; b = 2`) are rewritten together.
        std::size_t h = g + 1;
        int last = plans[g].last;
        while (h < plans.size() && plans[h].first <= last) last = std::max(last, plans[h++].last);
        const int first = plans[g].first;
        const bool changed = std::any_of(plans.begin() + static_cast<long>(g), plans.begin() + static_cast<long>(h),
                                         [](const Plan& p) { return p.action != Action::keep; });
        if (changed) {
            for (int k = next_line; k < first; ++k) out += lines[static_cast<std::size_t>(k)].text + lines[static_cast<std::size_t>(k)].eol;
            std::vector<std::string> repl;
            if (h == g + 1) {
                repl = replacement(plans[g], stmts[g], true);
            } else {
                for (std::size_t k = g; k < h; ++k) {
                    std::vector<std::string> r = replacement(plans[k], stmts[k], false);
                    repl.insert(repl.end(), r.begin(), r.end());
                }
            }
            for (std::size_t k = 0; k < repl.size(); ++k)
                out += repl[k] + (k + 1 < repl.size() ? eol : lines[static_cast<std::size_t>(last)].eol);
            next_line = last + 1;
        }
        g = h;
    }
    for (std::size_t k = static_cast<std::size_t>(next_line); k < lines.size(); ++k) out += lines[k].text + lines[k].eol;
    return out;
}

// A change to a file's text: [b, e) left out (`removed`), or replaced by `text`.
struct Edit {
    std::size_t b = 0, e = 0;
    std::string text;
    bool removed = false;
};

// Concatenates the pieces of a file line by line. A line that loses a removed
// piece and keeps nothing but blanks is dropped whole, line end included; a
// line that keeps text keeps its line end (even when a removed piece held it)
// and loses the blanks that separated the removed piece from what followed.
std::string assemble(const std::string& text, std::vector<Edit>& edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.b < b.b; });
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out, line;
    bool had_removed = false, skip_blanks = false;
    auto end_line = [&](bool newline) {
        if (!had_removed) {
            out += line;
            if (newline) out += '\n';
        } else if (!trim(line).empty()) {
            out += rtrim(line);
            if (newline) out += eol;
        }
        line.clear();
        had_removed = skip_blanks = false;
    };
    auto put = [&](std::string_view s, bool removed) {
        for (char c : s) {
            if (removed) {
                had_removed = skip_blanks = true;
                if (c == '\n') end_line(true);
                continue;
            }
            if (skip_blanks && is_blank(c)) continue;
            skip_blanks = false;
            if (c == '\n') end_line(true);
            else line += c;
        }
    };
    std::size_t p = 0;
    for (const Edit& ed : edits) {
        if (ed.b > p) put(std::string_view(text).substr(p, ed.b - p), false);
        put(ed.removed ? std::string_view(text).substr(ed.b, ed.e - ed.b) : std::string_view(ed.text), ed.removed);
        p = ed.e;
    }
    if (p < text.size()) put(std::string_view(text).substr(p), false);
    if (!line.empty() || had_removed) end_line(false);
    return out;
}

// What a header comment line may hold: one line, and no brace, which would
// end or open a `{ }` comment.
std::string comment_safe(std::string s)
{
    for (char& c : s) {
        if (c == '{') c = '(';
        else if (c == '}') c = ')';
        else if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return s;
}

// What a reference RCONST(n) in the rate of equation r becomes in the
// skeletal file: RCONST(k) for a kept equation n, k its place among the
// kept ones, as KPP numbers them; for a removed one its rate, in
// parentheses, in place (with its own references made right the same way).
// KPP copies a rate into its Fortran as it is written, so either form
// computes the same constant. `depth` bounds the chains of rates written in
// place (the compiler refuses a cycle, but the writer does not rely on it).
std::string reference_in_skeletal(const KppMechanism& m, const std::vector<char>& reactions_kept,
                                  const std::vector<long long>& kept_number, std::size_t r,
                                  const kpp::RconstReference& ref, int depth = 0)
{
    const std::string& rate = m.reactions[r].rate;
    const auto j = static_cast<std::size_t>(ref.n - 1);
    if (ref.n < 1 || j >= m.reactions.size() || j == r || depth > 64) return rate.substr(ref.begin, ref.end - ref.begin);
    if (reactions_kept[j]) return "RCONST(" + std::to_string(kept_number[j]) + ")";
    const std::string& other = m.reactions[j].rate;
    std::string in_place;
    std::size_t p = 0;
    for (const kpp::RconstReference& inner : kpp::rconst_references(other)) {
        in_place += other.substr(p, inner.begin - p) + reference_in_skeletal(m, reactions_kept, kept_number, j, inner, depth + 1);
        p = inner.end;
        if (in_place.size() > (std::size_t{1} << 20)) return rate.substr(ref.begin, ref.end - ref.begin);
    }
    in_place += other.substr(p);
    for (char& c : in_place)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return "(" + std::string(trim(in_place)) + ")";
}

} // namespace

std::vector<std::string> header_lines(const SkeletalHeader& h, const KppMechanism& m, const std::vector<char>& written,
                                      const std::vector<char>& reactions_kept)
{
    constexpr std::size_t width = 74;
    std::vector<std::string> out;
    out.push_back("Skeletal mechanism written by " + h.tool + (h.version.empty() ? "" : " " + h.version));
    out.push_back("method: " + h.method);
    if (!h.then.empty()) out.push_back("then: " + h.then);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < h.targets.size(); ++i)
        targets.push_back(h.targets[i].first + " " + rounded(h.targets[i].second) + (i + 1 < h.targets.size() ? "," : ""));
    if (targets.empty()) targets.push_back("none");
    for (auto& l : wrap(targets, "targets and tolerances:", "  ", width)) out.push_back(l);
    std::vector<std::string> keep = h.keep;
    if (keep.empty()) keep.push_back("none");
    for (auto& l : wrap(keep, "kept whatever the tolerance:", "  ", width)) out.push_back(l);
    // Counted as the reduction counts them: the variable species; the fixed
    // ones declared are listed apart (not as `fixed species:`, which the
    // label form reads as declarations).
    std::vector<std::string> kept, fixed;
    std::size_t variable = 0;
    for (std::size_t i = 0; i < m.species.size(); ++i) {
        if (!m.species[i].fixed) ++variable;
        if (written[i]) (m.species[i].fixed ? fixed : kept).push_back(m.species[i].name);
    }
    for (auto& l : wrap(kept, "species kept:", "  ", width)) out.push_back(l);
    if (!fixed.empty())
        for (auto& l : wrap(fixed, "kept fixed species:", "  ", width)) out.push_back(l);
    const auto nr = std::count_if(reactions_kept.begin(), reactions_kept.end(), [](char c) { return c != 0; });
    out.push_back(std::to_string(kept.size()) + " of " + std::to_string(variable) + " species, " + std::to_string(nr) +
                  " of " + std::to_string(m.reactions.size()) + " reactions kept");
    out.push_back("date: " + h.date);
    for (std::string& l : out) l = comment_safe(l);
    return out;
}

namespace {

// Where a file's comments are: brace comments as ranges, and per byte
// whether it is command text (in a text chunk and outside comments).
struct FileLayout {
    std::string text;
    std::vector<std::size_t> chunk_begin; // per chunk of this file, in order
    std::vector<int> chunk_index;         // index into KppMechanism::chunks
    std::vector<std::pair<std::size_t, std::size_t>> brace_comments;
    std::vector<std::pair<std::size_t, std::size_t>> slash_comment_ranges; // after the `//`
    std::vector<char> command_text;
    bool slash_comments = false;
};

FileLayout layout_of(const KppMechanism& m, int file)
{
    FileLayout f;
    std::vector<char> is_text, is_inline;
    for (std::size_t c = 0; c < m.chunks.size(); ++c) {
        const KppChunk& ch = m.chunks[c];
        if (ch.file != file) continue;
        f.chunk_begin.push_back(f.text.size());
        f.chunk_index.push_back(static_cast<int>(c));
        f.text += ch.text;
        is_text.insert(is_text.end(), ch.text.size(), ch.kind == KppChunk::Kind::text ? 1 : 0);
        is_inline.insert(is_inline.end(), ch.text.size(), ch.kind == KppChunk::Kind::inline_block ? 1 : 0);
    }
    const std::string& t = f.text;
    f.command_text = is_text;
    std::size_t i = 0;
    while (i < t.size()) {
        // Inline code is not KPP text: its braces and slashes are Fortran's.
        if (is_inline[i]) {
            ++i;
            continue;
        }
        if (t[i] == '{') {
            std::size_t e = t.find('}', i + 1);
            e = e == std::string::npos ? t.size() : e + 1;
            f.brace_comments.push_back({i, e});
            std::fill(f.command_text.begin() + static_cast<long>(i), f.command_text.begin() + static_cast<long>(e), 0);
            i = e;
        } else if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '/') {
            std::size_t e = t.find('\n', i);
            if (e == std::string::npos) e = t.size();
            f.slash_comments = true;
            f.slash_comment_ranges.push_back({i + 2, e});
            std::fill(f.command_text.begin() + static_cast<long>(i), f.command_text.begin() + static_cast<long>(e), 0);
            i = e;
        } else {
            ++i;
        }
    }
    return f;
}

std::string canonical(const std::string& p)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::path(p), ec);
    return ec ? fs::path(p).lexically_normal().string() : c.string();
}

struct IncludeTargets {
    const std::vector<std::string>& canon; // per input file
    const std::vector<std::string>& out_names;
    std::vector<char> claimed;
};

// Edits of a file's commands: #INCLUDE of an input file renamed to its
// skeletal file; removed species dropped from the species lists of #MONITOR,
// #LOOKAT, #TRANSPORT, #SETVAR, #SETFIX and the entries of #INITVALUES (the
// whole command when nothing is left of it).
void command_edits(const FileLayout& f, const std::string& file_name, const SpeciesNames& names, IncludeTargets& inc,
                   std::vector<Edit>& edits)
{
    const std::string& t = f.text;
    const std::vector<char>& code = f.command_text;
    const std::size_t n = t.size();
    for (std::size_t p = 0; p < n; ++p) {
        if (!code[p] || t[p] != '#') continue;
        std::size_t w = p + 1;
        while (w < n && is_name_char(t[w])) ++w;
        const std::string cmd = to_upper(std::string_view(t).substr(p + 1, w - p - 1));
        if (cmd == "MODEL") {
            // KPP finds name.def in its models folders; the skeletal one is
            // beside this file, so the command becomes an #INCLUDE of it.
            std::size_t le = t.find('\n', w);
            if (le == std::string::npos) le = n;
            std::size_t b = w, e = le;
            while (b < e && (!code[b] || is_space(t[b]))) ++b;
            while (e > b && (!code[e - 1] || is_space(t[e - 1]))) --e;
            const std::string arg = t.substr(b, e - b);
            for (const std::string& cand : kpp::model_candidates(file_name, arg)) {
                std::error_code ec;
                if (arg.empty() || !fs::is_regular_file(cand, ec)) continue;
                const std::string c = canonical(cand);
                for (std::size_t j = 0; j < inc.canon.size(); ++j)
                    if (inc.canon[j] == c && !inc.claimed[j]) {
                        inc.claimed[j] = 1;
                        edits.push_back({p, e, "#INCLUDE " + inc.out_names[j], false});
                        break;
                    }
                break;
            }
            p = le;
            continue;
        }
        if (cmd == "INCLUDE") {
            std::size_t le = t.find('\n', w);
            if (le == std::string::npos) le = n;
            std::size_t b = w, e = le;
            while (b < e && (!code[b] || is_space(t[b]))) ++b;
            while (e > b && (!code[e - 1] || is_space(t[e - 1]))) --e;
            const std::string arg = t.substr(b, e - b);
            if (arg.empty() || !std::all_of(code.begin() + static_cast<long>(b), code.begin() + static_cast<long>(e), [](char c) { return c != 0; }))
                continue;
            for (const fs::path& cand : {(fs::path(file_name).parent_path() / arg).lexically_normal(), fs::path(arg)}) {
                std::error_code ec;
                if (!fs::is_regular_file(cand, ec)) continue;
                const std::string c = canonical(cand.string());
                int hit = -1;
                for (std::size_t j = 0; j < inc.canon.size(); ++j)
                    if (inc.canon[j] == c && (hit < 0 || (inc.claimed[static_cast<std::size_t>(hit)] && !inc.claimed[j])))
                        hit = static_cast<int>(j);
                if (hit < 0) continue;
                inc.claimed[static_cast<std::size_t>(hit)] = 1;
                edits.push_back({b, e, inc.out_names[static_cast<std::size_t>(hit)], false});
                break;
            }
            p = le;
            continue;
        }
        const bool list = cmd == "MONITOR" || cmd == "LOOKAT" || cmd == "TRANSPORT" || cmd == "SETVAR" || cmd == "SETFIX";
        if (!list && cmd != "INITVALUES") continue;
        std::size_t end = w;
        while (end < n && !(code[end] && t[end] == '#')) ++end;
        std::vector<Edit> dropped;
        int left = 0;
        std::size_t item = w;
        for (std::size_t q = w; q < end; ++q) {
            if (!code[q] || t[q] != ';') continue;
            std::size_t b = item;
            while (b < q && (!code[b] || is_space(t[b]))) ++b;
            std::size_t ne = q;
            if (!list)
                for (std::size_t k = b; k < q; ++k)
                    if (code[k] && t[k] == '=') {
                        ne = k;
                        break;
                    }
            std::string nm;
            for (std::size_t k = b; k < ne; ++k)
                if (code[k]) nm += t[k];
            nm = std::string(trim(nm));
            if (!nm.empty()) {
                if (names.is_removed(nm)) dropped.push_back({b, q + 1, "", true});
                else ++left;
            }
            item = q + 1;
        }
        if (dropped.empty()) continue;
        if (left == 0) edits.push_back({p, w, "", true});
        edits.insert(edits.end(), dropped.begin(), dropped.end());
        p = end - 1;
    }
}

// A comment that is nothing but a list of species names (the RO2 list that a
// mechanism's header names, say) loses the removed ones, so that no comment
// of the skeletal files names a species they leave out. Comments in words
// are left as they are.
void comment_list_edits(const FileLayout& f, const SpeciesNames& names, std::vector<Edit>& edits)
{
    auto overlaps = [&](std::size_t b, std::size_t e) {
        return std::any_of(edits.begin(), edits.end(), [&](const Edit& ed) { return ed.b < e && b < ed.e; });
    };
    auto rewrite = [&](std::size_t b, std::size_t e) {
        if (b >= e || overlaps(b, e)) return;
        const std::string_view body = std::string_view(f.text).substr(b, e - b);
        std::vector<std::string_view> tokens;
        std::size_t i = 0;
        while (i < body.size()) {
            if (is_space(body[i]) || body[i] == ',') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < body.size() && !is_space(body[j]) && body[j] != ',') ++j;
            tokens.push_back(body.substr(i, j - i));
            i = j;
        }
        if (tokens.empty()) return;
        bool any_removed = false;
        for (std::string_view t : tokens) {
            if (!names.find(t)) return;
            any_removed = any_removed || names.is_removed(t);
        }
        if (!any_removed) return;
        std::string kept;
        for (std::string_view t : tokens)
            if (!names.is_removed(t)) kept += (kept.empty() ? "" : " ") + std::string(t);
        // The comment's own margins stay.
        std::size_t lead = 0, trail = body.size();
        while (lead < body.size() && is_space(body[lead])) ++lead;
        while (trail > lead && is_space(body[trail - 1])) --trail;
        edits.push_back({b + lead, b + trail, kept.empty() ? "none kept" : kept, false});
    };
    for (const auto& [cb, ce] : f.brace_comments) {
        if (ce - cb < 2 || f.text[ce - 1] != '}') continue;
        rewrite(cb + 1, ce - 1);
    }
    for (const auto& [cb, ce] : f.slash_comment_ranges) rewrite(cb, ce);
}

// The position just inside a tag's delimiters in an equation's chunk, and
// its length; npos when not found.
std::pair<std::size_t, std::size_t> tag_span(const std::string& chunk, const kpp::KppReaction& rx)
{
    if (rx.tag_form == kpp::TagForm::angle) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (chunk[i] == '{') {
                std::size_t e = chunk.find('}', i);
                if (e == std::string::npos) break;
                i = e;
            } else if (chunk[i] == '<') {
                std::size_t gt = chunk.find('>', i);
                if (gt == std::string::npos) break;
                return {i + 1, gt - i - 1};
            }
        }
    } else if (rx.tag_form == kpp::TagForm::brace) {
        for (std::size_t i = chunk.find('{'); i != std::string::npos; i = chunk.find('{', i + 1)) {
            std::size_t e = chunk.find('}', i);
            if (e == std::string::npos) break;
            if (trim(std::string_view(chunk).substr(i + 1, e - i - 1)) == rx.tag) return {i + 1, e - i - 1};
        }
    }
    return {std::string::npos, 0};
}

} // namespace

std::vector<char> declared_species(const KppMechanism& m, const std::vector<char>& species_kept,
                                   const std::vector<char>& reactions_kept)
{
    const std::size_t ns = m.species.size(), nr = m.reactions.size();
    std::vector<char> written(ns, 0);
    if (species_kept.size() != ns || reactions_kept.size() != nr) return written;
    SpeciesNames names;
    names.written = &written;
    for (std::size_t i = 0; i < ns; ++i) {
        written[i] = species_kept[i] || m.species[i].from_comment;
        names.by_upper[to_upper(m.species[i].name)].push_back(static_cast<int>(i));
    }
    // Names read as variables; `C(ind_X)`, `J(1)` are arrays and functions.
    auto keep_named_in = [&](std::string_view text) {
        for_each_word(text, [&](std::string_view w, std::size_t at) {
            std::size_t k = at + w.size();
            while (k < text.size() && is_blank(text[k])) ++k;
            if (k < text.size() && text[k] == '(') return;
            if (const std::vector<int>* v = names.find(w))
                for (int s : *v) written[static_cast<std::size_t>(s)] = 1;
        });
    };
    for (std::size_t r = 0; r < nr; ++r) {
        if (!reactions_kept[r]) continue;
        const kpp::KppReaction& rx = m.reactions[r];
        for (const auto& [s, p] : rx.reactants)
            if (m.species[static_cast<std::size_t>(s)].fixed) written[static_cast<std::size_t>(s)] = 1;
        for (const auto& [s, c] : rx.products)
            if (m.species[static_cast<std::size_t>(s)].fixed) written[static_cast<std::size_t>(s)] = 1;
        // A rate names a species only as a variable of that name (MCM's H2O):
        // its declaration stays so that no kept code names a species left out.
        // The rates of removed equations that it reads through RCONST(n) are
        // written into it, and count as its own.
        std::vector<std::size_t> rates = {r};
        for (std::size_t k = 0; k < rates.size() && k < 64; ++k) {
            keep_named_in(m.reactions[rates[k]].rate);
            for (const kpp::RconstReference& ref : kpp::rconst_references(m.reactions[rates[k]].rate)) {
                const auto j = static_cast<std::size_t>(ref.n - 1);
                if (ref.n >= 1 && j < nr && !reactions_kept[j] && std::find(rates.begin(), rates.end(), j) == rates.end())
                    rates.push_back(j);
            }
        }
    }
    for (const kpp::KppInline& in : m.inlines) {
        if (!starts_with_i(in.language_kind, "F90")) continue;
        for (const kpp::FortranStatement& s : kpp::fortran_statements(in.text)) {
            std::vector<std::string> ro2;
            std::string err;
            int col = 0;
            if (kpp::parse_ro2_sum(s, ro2, err, col)) continue;
            keep_named_in(s.text);
        }
    }
    return written;
}

bool sets_fit(const KppMechanism& m, const std::vector<char>& species_kept, const std::vector<char>& reactions_kept,
              SkeletalResult& res)
{
    if (species_kept.size() == m.species.size() && reactions_kept.size() == m.reactions.size()) return true;
    res.warnings.push_back({Severity::error, "", 0, 0,
                            "the skeletal sets have " + std::to_string(species_kept.size()) + " species and " +
                                std::to_string(reactions_kept.size()) + " reactions; the mechanism has " +
                                std::to_string(m.species.size()) + " and " + std::to_string(m.reactions.size())});
    return false;
}

SkeletalResult write_skeletal(const KppMechanism& m, const std::vector<char>& species_kept,
                              const std::vector<char>& reactions_kept, const SkeletalHeader& h, bool uses_ro2)
{
    SkeletalResult res;
    const std::size_t ns = m.species.size(), nr = m.reactions.size();
    if (!sets_fit(m, species_kept, reactions_kept, res)) return res;

    // The species the files declare.
    std::vector<char>& written = res.species_written;
    written = declared_species(m, species_kept, reactions_kept);
    SpeciesNames names;
    names.written = &written;
    for (std::size_t i = 0; i < ns; ++i) names.by_upper[to_upper(m.species[i].name)].push_back(static_cast<int>(i));
    for (std::size_t r = 0; r < nr; ++r) {
        if (!reactions_kept[r]) continue;
        const kpp::KppReaction& rx = m.reactions[r];
        std::vector<int> used;
        for (const auto& [s, p] : rx.reactants) used.push_back(s);
        for (const auto& [s, c] : rx.products) used.push_back(s);
        for (int s : used)
            if (!written[static_cast<std::size_t>(s)])
                res.warnings.push_back({Severity::error, rx.file, rx.line, rx.column,
                                        "the equation " + (rx.tag.empty() ? std::string() : "<" + rx.tag + "> ") +
                                            "is kept but its species " + m.species[static_cast<std::size_t>(s)].name +
                                            " is not"});
    }
    if (has_error(res.warnings)) return res;

    // The RO2 sum as it will be.
    if (m.has_ro2) {
        std::vector<std::string> kept;
        for (const std::string& nm : m.ro2) (names.is_written(nm) ? kept : res.removed_ro2).push_back(nm);
        if (kept.empty() && uses_ro2)
            res.warnings.push_back({Severity::warning, m.ro2_file, m.ro2_line, 0,
                                    "the kept rates read RO2, but no peroxy radical of the RO2 sum is kept: RO2 is written as 0"});
    }

    // Tags made unique: the second and later of a tag get `_2`, `_3`, ...
    std::vector<std::string> new_tag(nr);
    {
        std::set<std::string> all, seen;
        for (std::size_t r = 0; r < nr; ++r)
            if (reactions_kept[r] && !m.reactions[r].tag.empty()) all.insert(m.reactions[r].tag);
        for (std::size_t r = 0; r < nr; ++r) {
            const kpp::KppReaction& rx = m.reactions[r];
            if (!reactions_kept[r] || rx.tag.empty()) continue;
            if (seen.insert(rx.tag).second) continue;
            std::string t;
            for (int k = 2;; ++k)
                if (t = rx.tag + "_" + std::to_string(k); !all.count(t)) break;
            all.insert(t);
            new_tag[r] = t;
            res.warnings.push_back({Severity::warning, rx.file, rx.line, rx.column,
                                    "another kept equation is tagged " + rx.tag + "; this one is written as " + t});
        }
    }

    // The equations' numbers in the skeletal files, for RCONST(n).
    std::vector<long long> kept_number(nr, 0);
    for (std::size_t r = 0, k = 0; r < nr; ++r)
        if (reactions_kept[r]) kept_number[r] = static_cast<long long>(++k);

    // One output file per input file.
    const std::size_t nf = m.files.size();
    std::vector<std::string> out_names(nf), canon(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        canon[i] = canonical(m.files[i]);
        const std::string base = fs::path(m.files[i]).filename().string();
        std::string nm = nf == 1 ? "skeletal.kpp" : "skeletal_" + base;
        if (std::find(out_names.begin(), out_names.end(), nm) != out_names.end()) nm = "skeletal_" + std::to_string(i + 1) + "_" + base;
        out_names[i] = nm;
    }
    IncludeTargets inc{canon, out_names, std::vector<char>(nf, 0)};

    for (std::size_t fi = 0; fi < nf; ++fi) {
        const FileLayout f = layout_of(m, static_cast<int>(fi));
        std::vector<Edit> edits;
        for (std::size_t k = 0; k < f.chunk_index.size(); ++k) {
            const KppChunk& ch = m.chunks[static_cast<std::size_t>(f.chunk_index[k])];
            const std::size_t b = f.chunk_begin[k], e = b + ch.text.size();
            const std::size_t idx = static_cast<std::size_t>(ch.index);
            bool removed = ch.kind == KppChunk::Kind::skipped;
            if (ch.kind == KppChunk::Kind::species) removed = !written[idx];
            else if (ch.kind == KppChunk::Kind::reaction) removed = !reactions_kept[idx];
            if (removed) {
                // A comment that runs into or out of the chunk stays whole.
                std::size_t rb = b, re = e;
                for (const auto& [cb, ce] : f.brace_comments) {
                    if (cb < rb && rb < ce) rb = ce;
                    if (cb >= rb && cb < re && re < ce) re = cb;
                }
                if (rb < re) edits.push_back({rb, re, "", true});
            } else if (ch.kind == KppChunk::Kind::reaction) {
                const kpp::KppReaction& rx = m.reactions[idx];
                if (!new_tag[idx].empty()) {
                    auto [tb, tl] = tag_span(ch.text, rx);
                    if (tb != std::string::npos) edits.push_back({b + tb, b + tb + tl, new_tag[idx], false});
                }
                // KPP 3.5 refuses an empty product side; PROD is its dummy product.
                if (rx.empty_products && rx.products_end <= ch.text.size() && rx.products_begin <= rx.products_end)
                    edits.push_back({b + rx.products_begin, b + rx.products_end, " PROD ", false});
                // References to other equations' constants, renumbered or written in place.
                if (rx.rate_begin + rx.rate.size() <= ch.text.size())
                    for (const kpp::RconstReference& ref : kpp::rconst_references(rx.rate)) {
                        std::string to = reference_in_skeletal(m, reactions_kept, kept_number, idx, ref);
                        if (to != rx.rate.substr(ref.begin, ref.end - ref.begin))
                            edits.push_back({b + rx.rate_begin + ref.begin, b + rx.rate_begin + ref.end, std::move(to), false});
                    }
            } else if (ch.kind == KppChunk::Kind::inline_block) {
                const kpp::KppInline& in = m.inlines[idx];
                std::size_t at = ch.text.find('\n');
                at = at == std::string::npos ? ch.text.size() : at + 1;
                if (ch.text.compare(at, in.text.size(), in.text) != 0) at = ch.text.find(in.text);
                if (at == std::string::npos) continue;
                std::string text = rewrite_inline(in, names, kept_number, res.warnings);
                if (text != in.text) edits.push_back({b + at, b + at + in.text.size(), std::move(text), false});
            }
        }
        command_edits(f, m.files[fi], names, inc, edits);
        comment_list_edits(f, names, edits);
        std::string out = assemble(f.text, edits);
        if (fi == 0) {
            std::string head;
            for (const std::string& l : header_lines(h, m, written, reactions_kept))
                head += f.slash_comments ? "// " + l + "\n" : "{ " + l + " }\n";
            out = head + "\n" + out;
        }
        res.files.push_back({out_names[fi], std::move(out)});
    }
    return res;
}

} // namespace tv::skeletal
