#include "skeletal/skeletal_kpp.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>

#include "kpp/kpp_reader.hpp"
#include "kpp/kpp_text.hpp"
#include "skeletal/skeletal_kpp_text.hpp"
#include "util/number_format.hpp"

namespace tv::skeletal {

namespace kpp_text {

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

} // namespace kpp_text

namespace fs = std::filesystem;
using kpp::KppChunk;
using kpp::KppMechanism;
using namespace kpp_text;

namespace {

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
        } else if (!trim_whitespace(line).empty()) {
            out += rtrim_whitespace(line);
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
            if (c == '\n')
                end_line(true);
            else
                line += c;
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
        if (c == '{')
            c = '(';
        else if (c == '}')
            c = ')';
        else if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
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
    if (ref.n < 1 || j >= m.reactions.size() || j == r || depth > 64)
        return rate.substr(ref.begin, ref.end - ref.begin);
    if (reactions_kept[j]) return "RCONST(" + std::to_string(kept_number[j]) + ")";
    const std::string& other = m.reactions[j].rate;
    std::string in_place;
    std::size_t p = 0;
    for (const kpp::RconstReference& inner : kpp::rconst_references(other)) {
        in_place += other.substr(p, inner.begin - p) +
                    reference_in_skeletal(m, reactions_kept, kept_number, j, inner, depth + 1);
        p = inner.end;
        if (in_place.size() > (std::size_t{1} << 20)) return rate.substr(ref.begin, ref.end - ref.begin);
    }
    in_place += other.substr(p);
    for (char& c : in_place)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return "(" + std::string(trim_whitespace(in_place)) + ")";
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
        targets.push_back(h.targets[i].first + " " + rounded(h.targets[i].second) +
                          (i + 1 < h.targets.size() ? "," : ""));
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

// The argument of the command whose name ends at w: its line's command
// text after the name, trimmed, as [b, e); le is where the line ends.
struct CommandArgument {
    std::size_t b = 0, e = 0, le = 0;
};

CommandArgument command_argument(const FileLayout& f, std::size_t w)
{
    const std::string& t = f.text;
    const std::vector<char>& code = f.command_text;
    std::size_t le = t.find('\n', w);
    if (le == std::string::npos) le = t.size();
    std::size_t b = w, e = le;
    while (b < e && (!code[b] || is_space(t[b]))) ++b;
    while (e > b && (!code[e - 1] || is_space(t[e - 1]))) --e;
    return {b, e, le};
}

// #MODEL at p: KPP finds name.def in its models folders; the skeletal one is
// beside this file, so the command becomes an #INCLUDE of it.
void model_edit(const FileLayout& f, const std::string& file_name, std::size_t p, const CommandArgument& arg,
                IncludeTargets& inc, std::vector<Edit>& edits)
{
    const std::string name = f.text.substr(arg.b, arg.e - arg.b);
    for (const std::string& cand : kpp::model_candidates(file_name, name)) {
        std::error_code ec;
        if (name.empty() || !fs::is_regular_file(cand, ec)) continue;
        const std::string c = canonical(cand);
        for (std::size_t j = 0; j < inc.canon.size(); ++j)
            if (inc.canon[j] == c && !inc.claimed[j]) {
                inc.claimed[j] = 1;
                edits.push_back({p, arg.e, "#INCLUDE " + inc.out_names[j], false});
                break;
            }
        break;
    }
}

// #INCLUDE of an input file: its argument renamed to that file's skeletal
// file (a file included twice, to each of its inputs in turn). False when
// the argument is empty or holds a comment: the line is then read on as
// commands.
bool include_edit(const FileLayout& f, const std::string& file_name, const CommandArgument& arg, IncludeTargets& inc,
                  std::vector<Edit>& edits)
{
    const std::vector<char>& code = f.command_text;
    const std::string name = f.text.substr(arg.b, arg.e - arg.b);
    if (name.empty() || !std::all_of(code.begin() + static_cast<long>(arg.b), code.begin() + static_cast<long>(arg.e),
                                     [](char c) { return c != 0; }))
        return false;
    for (const fs::path& cand : {(fs::path(file_name).parent_path() / name).lexically_normal(), fs::path(name)}) {
        std::error_code ec;
        if (!fs::is_regular_file(cand, ec)) continue;
        const std::string c = canonical(cand.string());
        int hit = -1;
        for (std::size_t j = 0; j < inc.canon.size(); ++j)
            if (inc.canon[j] == c && (hit < 0 || (inc.claimed[static_cast<std::size_t>(hit)] && !inc.claimed[j])))
                hit = static_cast<int>(j);
        if (hit < 0) continue;
        inc.claimed[static_cast<std::size_t>(hit)] = 1;
        edits.push_back({arg.b, arg.e, inc.out_names[static_cast<std::size_t>(hit)], false});
        break;
    }
    return true;
}

// The removed species dropped from the `;`-separated items of the command
// at p (its name ending at w, list: names only, else `NAME = value`), the
// whole command when nothing is left of it. Where the scan goes on: p
// when nothing is dropped, else the command's last byte.
std::size_t species_list_edits(const FileLayout& f, const SpeciesNames& names, std::size_t p, std::size_t w, bool list,
                               std::vector<Edit>& edits)
{
    const std::string& t = f.text;
    const std::vector<char>& code = f.command_text;
    const std::size_t n = t.size();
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
        nm = std::string(trim_whitespace(nm));
        if (!nm.empty()) {
            if (names.is_removed(nm))
                dropped.push_back({b, q + 1, "", true});
            else
                ++left;
        }
        item = q + 1;
    }
    if (dropped.empty()) return p;
    if (left == 0) edits.push_back({p, w, "", true});
    edits.insert(edits.end(), dropped.begin(), dropped.end());
    return end - 1;
}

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
            const CommandArgument arg = command_argument(f, w);
            model_edit(f, file_name, p, arg, inc, edits);
            p = arg.le;
            continue;
        }
        if (cmd == "INCLUDE") {
            const CommandArgument arg = command_argument(f, w);
            if (include_edit(f, file_name, arg, inc, edits)) p = arg.le;
            continue;
        }
        const bool list =
            cmd == "MONITOR" || cmd == "LOOKAT" || cmd == "TRANSPORT" || cmd == "SETVAR" || cmd == "SETFIX";
        if (!list && cmd != "INITVALUES") {
            // As the reader has it, a command that opens no section takes
            // the rest of its line: a `#MODEL` there is no command.
            const bool section = cmd == "DEFVAR" || cmd == "DEFRAD" || cmd == "DEFFIX" || cmd == "EQUATIONS";
            if (!section) p = std::min(t.find('\n', w), n);
            continue;
        }
        p = species_list_edits(f, names, p, w, list, edits);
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
            if (trim_whitespace(std::string_view(chunk).substr(i + 1, e - i - 1)) == rx.tag) return {i + 1, e - i - 1};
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
                if (ref.n >= 1 && j < nr && !reactions_kept[j] &&
                    std::find(rates.begin(), rates.end(), j) == rates.end())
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

namespace {

// An error for each species of a kept equation that the files do not declare.
void check_kept_equations(const KppMechanism& m, const std::vector<char>& reactions_kept,
                          const std::vector<char>& written, Diagnostics& warnings)
{
    for (std::size_t r = 0; r < m.reactions.size(); ++r) {
        if (!reactions_kept[r]) continue;
        const kpp::KppReaction& rx = m.reactions[r];
        std::vector<int> used;
        for (const auto& [s, p] : rx.reactants) used.push_back(s);
        for (const auto& [s, c] : rx.products) used.push_back(s);
        for (int s : used)
            if (!written[static_cast<std::size_t>(s)])
                warnings.push_back({Severity::error, rx.file, rx.line, rx.column,
                                    "the equation " + (rx.tag.empty() ? std::string() : "<" + rx.tag + "> ") +
                                        "is kept but its species " + m.species[static_cast<std::size_t>(s)].name +
                                        " is not"});
    }
}

// The RO2 sum as it will be: the radicals it loses, and a warning when it
// is left empty while the rates read it.
void cut_ro2_sum(const KppMechanism& m, const SpeciesNames& names, bool uses_ro2, SkeletalResult& res)
{
    if (!m.has_ro2) return;
    std::vector<std::string> kept;
    for (const std::string& nm : m.ro2) (names.is_written(nm) ? kept : res.removed_ro2).push_back(nm);
    if (kept.empty() && uses_ro2)
        res.warnings.push_back(
            {Severity::warning, m.ro2_file, m.ro2_line, 0,
             "the kept rates read RO2, but no peroxy radical of the RO2 sum is kept: RO2 is written as 0"});
}

// Tags made unique: the second and later of a tag get `_2`, `_3`, ...; per
// reaction its new tag, empty when it keeps its own.
std::vector<std::string> unique_tags(const KppMechanism& m, const std::vector<char>& reactions_kept,
                                     Diagnostics& warnings)
{
    const std::size_t nr = m.reactions.size();
    std::vector<std::string> new_tag(nr);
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
        warnings.push_back({Severity::warning, rx.file, rx.line, rx.column,
                            "another kept equation is tagged " + rx.tag + "; this one is written as " + t});
    }
    return new_tag;
}

// The output file of each input file: skeletal.kpp for one, else
// skeletal_<name>, numbered where two inputs share a name.
std::vector<std::string> output_names(const KppMechanism& m)
{
    const std::size_t nf = m.files.size();
    std::vector<std::string> out_names(nf);
    for (std::size_t i = 0; i < nf; ++i) {
        const std::string base = fs::path(m.files[i]).filename().string();
        std::string nm = nf == 1 ? "skeletal.kpp" : "skeletal_" + base;
        if (std::find(out_names.begin(), out_names.end(), nm) != out_names.end())
            nm = "skeletal_" + std::to_string(i + 1) + "_" + base;
        out_names[i] = nm;
    }
    return out_names;
}

// What the chunks' edits read of the skeletal mechanism.
struct Skeleton {
    const KppMechanism& m;
    const std::vector<char>& reactions_kept;
    const std::vector<char>& written;
    const SpeciesNames& names;
    const std::vector<std::string>& new_tag;
    const std::vector<long long>& kept_number;
};

// A removed chunk [b, e) left out, but for a comment that runs into or out
// of it, which stays whole.
void remove_chunk(const FileLayout& f, std::size_t b, std::size_t e, std::vector<Edit>& edits)
{
    std::size_t rb = b, re = e;
    for (const auto& [cb, ce] : f.brace_comments) {
        if (cb < rb && rb < ce) rb = ce;
        if (cb >= rb && cb < re && re < ce) re = cb;
    }
    if (rb < re) edits.push_back({rb, re, "", true});
}

// A kept equation's chunk at b: its new tag, PROD for an empty product
// side, and its references to other equations' constants.
void reaction_edits(const Skeleton& sk, const KppChunk& ch, std::size_t b, std::vector<Edit>& edits)
{
    const std::size_t idx = static_cast<std::size_t>(ch.index);
    const kpp::KppReaction& rx = sk.m.reactions[idx];
    if (!sk.new_tag[idx].empty()) {
        auto [tb, tl] = tag_span(ch.text, rx);
        if (tb != std::string::npos) edits.push_back({b + tb, b + tb + tl, sk.new_tag[idx], false});
    }
    // KPP 3.5 refuses an empty product side; PROD is its dummy product.
    if (rx.empty_products && rx.products_end <= ch.text.size() && rx.products_begin <= rx.products_end)
        edits.push_back({b + rx.products_begin, b + rx.products_end, " PROD ", false});
    // References to other equations' constants, renumbered or written in place.
    if (rx.rate_begin + rx.rate.size() <= ch.text.size())
        for (const kpp::RconstReference& ref : kpp::rconst_references(rx.rate)) {
            std::string to = reference_in_skeletal(sk.m, sk.reactions_kept, sk.kept_number, idx, ref);
            if (to != rx.rate.substr(ref.begin, ref.end - ref.begin))
                edits.push_back({b + rx.rate_begin + ref.begin, b + rx.rate_begin + ref.end, std::move(to), false});
        }
}

// An inline block's chunk at b: its code rewritten (rewrite_inline).
void inline_edits(const Skeleton& sk, const KppChunk& ch, std::size_t b, std::vector<Edit>& edits,
                  Diagnostics& warnings)
{
    const kpp::KppInline& in = sk.m.inlines[static_cast<std::size_t>(ch.index)];
    std::size_t at = ch.text.find('\n');
    at = at == std::string::npos ? ch.text.size() : at + 1;
    if (ch.text.compare(at, in.text.size(), in.text) != 0) at = ch.text.find(in.text);
    if (at == std::string::npos) return;
    std::string text = rewrite_inline(in, sk.names, sk.kept_number, warnings);
    if (text != in.text) edits.push_back({b + at, b + at + in.text.size(), std::move(text), false});
}

// The edits of a file's chunks: removed species, equations and skipped
// text left out; kept equations and inline blocks made right.
std::vector<Edit> chunk_edits(const Skeleton& sk, const FileLayout& f, Diagnostics& warnings)
{
    std::vector<Edit> edits;
    for (std::size_t k = 0; k < f.chunk_index.size(); ++k) {
        const KppChunk& ch = sk.m.chunks[static_cast<std::size_t>(f.chunk_index[k])];
        const std::size_t b = f.chunk_begin[k], e = b + ch.text.size();
        const std::size_t idx = static_cast<std::size_t>(ch.index);
        bool removed = ch.kind == KppChunk::Kind::skipped;
        if (ch.kind == KppChunk::Kind::species)
            removed = !sk.written[idx];
        else if (ch.kind == KppChunk::Kind::reaction)
            removed = !sk.reactions_kept[idx];
        if (removed)
            remove_chunk(f, b, e, edits);
        else if (ch.kind == KppChunk::Kind::reaction)
            reaction_edits(sk, ch, b, edits);
        else if (ch.kind == KppChunk::Kind::inline_block)
            inline_edits(sk, ch, b, edits, warnings);
    }
    return edits;
}

} // namespace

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
    check_kept_equations(m, reactions_kept, written, res.warnings);
    if (has_error(res.warnings)) return res;

    cut_ro2_sum(m, names, uses_ro2, res);
    const std::vector<std::string> new_tag = unique_tags(m, reactions_kept, res.warnings);
    // The equations' numbers in the skeletal files, for RCONST(n).
    std::vector<long long> kept_number(nr, 0);
    for (std::size_t r = 0, k = 0; r < nr; ++r)
        if (reactions_kept[r]) kept_number[r] = static_cast<long long>(++k);

    // One output file per input file.
    const std::size_t nf = m.files.size();
    std::vector<std::string> canon(nf);
    for (std::size_t i = 0; i < nf; ++i) canon[i] = canonical(m.files[i]);
    const std::vector<std::string> out_names = output_names(m);
    IncludeTargets inc{canon, out_names, std::vector<char>(nf, 0)};
    const Skeleton sk{m, reactions_kept, written, names, new_tag, kept_number};
    for (std::size_t fi = 0; fi < nf; ++fi) {
        const FileLayout f = layout_of(m, static_cast<int>(fi));
        std::vector<Edit> edits = chunk_edits(sk, f, res.warnings);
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
