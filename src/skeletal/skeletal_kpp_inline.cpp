// The rewriting of a mechanism's inline blocks for its skeletal files:
// statements that name removed species left out, the RO2 sum cut down and
// the assignments to RCONST(n) renumbered.
#include <algorithm>
#include <string>
#include <vector>

#include "kpp/kpp_reader.hpp"
#include "skeletal/skeletal_kpp_text.hpp"

namespace tv::skeletal::kpp_text {

namespace {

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
    const bool own_line = trim_whitespace(std::string_view(l0).substr(after)) == "&";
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
    for (const std::string& l : src) width = std::max(width, rtrim_whitespace(l).size());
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
        out.emplace_back(rtrim_whitespace(l0));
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
    if (refs.empty() || !trim_whitespace(std::string_view(text).substr(0, refs[0].begin)).empty()) return false;
    std::size_t q = refs[0].end;
    while (q < text.size() && is_blank(text[q])) ++q;
    if (q >= text.size() || text[q] != '=' || (q + 1 < text.size() && text[q + 1] == '=')) return false;
    ref = refs[0];
    return true;
}

// What becomes of one statement of a Fortran inline block.
enum class Action { keep, ro2, remove, renumber };
struct Plan {
    Action action = Action::keep;
    int first = 0, last = 0;                // 0-based line range
    std::vector<std::string> kept, dropped; // RO2 names, or the removed species named
    std::string text;                       // renumber: the statement as it is written
};

std::string joined(const std::vector<std::string>& names, const char* separator)
{
    std::string list;
    for (const std::string& s : names) list += (list.empty() ? "" : separator) + s;
    return list;
}

// An inline block in another language is not rewritten: it is said when it
// names removed species.
void warn_other_language(const kpp::KppInline& in, const SpeciesNames& names, Diagnostics& warnings)
{
    std::vector<std::string> named = removed_indices(in.text, names);
    if (named.empty()) return;
    warnings.push_back({Severity::warning, in.file, in.line, 0,
                        "the " + in.language_kind + " inline block names removed species (" + joined(named, ", ") +
                            "); it is written unchanged"});
}

// The plan for one statement: an assignment to RCONST(n) renumbered or, n
// removed, left out; the RO2 sum (of F90_RCONST) cut down; a statement that
// names removed species left out.
Plan plan_statement(const kpp::KppInline& in, const kpp::FortranStatement& s, bool rconst, const SpeciesNames& names,
                    const std::vector<long long>& kept_number, Diagnostics& warnings)
{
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
                                "a statement of the " + in.language_kind +
                                    " inline block sets the rate constant of the removed equation " +
                                    std::to_string(ref.n) + "; it is left out"});
            p.action = Action::remove;
            p.text = "! the assignment to the rate constant of the removed equation " + std::to_string(ref.n) +
                     " was removed";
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
        warnings.push_back({Severity::warning, in.file, in.text_line + s.line - 1, s.column,
                            "a statement of the " + in.language_kind + " inline block names removed species (" +
                                joined(p.dropped, ", ") + "); it is left out"});
    }
    return p;
}

// The lines that a planned statement is written as; alone: the only
// statement of its lines, which keep their own text when it is kept.
std::vector<std::string> replacement(const Plan& p, const kpp::FortranStatement& s,
                                     const std::vector<FortranLine>& lines, bool alone)
{
    const std::string indent = leading_blanks(lines[static_cast<std::size_t>(p.first)].text);
    switch (p.action) {
    case Action::ro2: {
        std::vector<std::string> source;
        for (int k = p.first; k <= p.last; ++k) source.push_back(lines[static_cast<std::size_t>(k)].text);
        return rewrite_ro2(source, p.kept, p.dropped);
    }
    case Action::renumber: return {indent + p.text};
    case Action::remove: {
        if (!p.text.empty()) return {indent + p.text};
        return {indent + "! a statement naming the removed species " + joined(p.dropped, " ") + " was removed"};
    }
    case Action::keep: break;
    }
    return {alone ? lines[static_cast<std::size_t>(p.first)].text : indent + s.text};
}

// The block's text with the plans carried out: the lines of unchanged
// statements as they are, statements sharing lines (`a = 1; b = 2`)
// rewritten together.
std::string carry_out(const std::string& text, const std::vector<FortranLine>& lines,
                      const std::vector<kpp::FortranStatement>& stmts, const std::vector<Plan>& plans)
{
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out;
    int next_line = 0; // first source line not yet written
    for (std::size_t g = 0; g < plans.size();) {
        std::size_t h = g + 1;
        int last = plans[g].last;
        while (h < plans.size() && plans[h].first <= last) last = std::max(last, plans[h++].last);
        const int first = plans[g].first;
        const bool changed = std::any_of(plans.begin() + static_cast<long>(g), plans.begin() + static_cast<long>(h),
                                         [](const Plan& p) { return p.action != Action::keep; });
        if (changed) {
            for (int k = next_line; k < first; ++k)
                out += lines[static_cast<std::size_t>(k)].text + lines[static_cast<std::size_t>(k)].eol;
            std::vector<std::string> repl;
            if (h == g + 1) {
                repl = replacement(plans[g], stmts[g], lines, true);
            } else {
                for (std::size_t k = g; k < h; ++k) {
                    std::vector<std::string> r = replacement(plans[k], stmts[k], lines, false);
                    repl.insert(repl.end(), r.begin(), r.end());
                }
            }
            for (std::size_t k = 0; k < repl.size(); ++k)
                out += repl[k] + (k + 1 < repl.size() ? eol : lines[static_cast<std::size_t>(last)].eol);
            next_line = last + 1;
        }
        g = h;
    }
    for (std::size_t k = static_cast<std::size_t>(next_line); k < lines.size(); ++k)
        out += lines[k].text + lines[k].eol;
    return out;
}

} // namespace

std::string rewrite_inline(const kpp::KppInline& in, const SpeciesNames& names,
                           const std::vector<long long>& kept_number, Diagnostics& warnings)
{
    if (!starts_with_i(in.language_kind, "F90")) {
        warn_other_language(in, names, warnings);
        return in.text;
    }
    const bool rconst = iequal(in.language_kind, "F90_RCONST");
    const std::vector<kpp::FortranStatement> stmts = kpp::fortran_statements(in.text);
    std::vector<Plan> plans;
    for (const kpp::FortranStatement& s : stmts)
        plans.push_back(plan_statement(in, s, rconst, names, kept_number, warnings));
    if (std::all_of(plans.begin(), plans.end(), [](const Plan& p) { return p.action == Action::keep; })) return in.text;
    return carry_out(in.text, split_lines(in.text), stmts, plans);
}

} // namespace tv::skeletal::kpp_text
