/*
 * Compares the loaded tables of a batch run with one another and reports each disagreement as a
 * diagnostic; it opens no file itself. check_tables splits the equations into terms once, lets
 * check_species_lists fill the name maps, and only then runs the equation and coefficient checks
 * that look words up in them. A null pointer in CheckTables means the table was not read, and the
 * checks that need it are left out. For each rate file check_rate_head comes before check_rates,
 * since it decides whether the arrays have the expected size. Indexes of species and reactions
 * count from 1 and are shifted for plain vectors.
 */
#include "batch/check_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "model/run_model.hpp"
#include "batch/parsechem.hpp"
#include "batch/read_rates.hpp"
#include "util/char_util.hpp"
#include "util/log.hpp"
#include "util/text_file.hpp"

namespace tv::batch {

namespace {

inline std::size_t z(int i) { return static_cast<std::size_t>(i); }

// How many findings of one kind are written before the rest is summed up.
constexpr int shown = 5;

// Changes ASCII letters only and does not depend on the locale.
std::string lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string num(double v) { return real_text(v); }

// A net coefficient as a chemist writes it: +2, -1, 0, +0.5.
std::string signed_num(double v)
{
    // Zero is handled first because -0.0 equals 0.0 as well and would otherwise be written with a
    // sign.
    if (v == 0.0) return "0";
    std::string s = real_text(v);
    // "2.0" becomes "2" and then "+2"; a negative number brings its own sign, and 0.5 keeps its
    // decimals as "+0.5".
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return v > 0 ? "+" + s : s;
}

void add(Diagnostics& out, Severity sev, const std::string& file, int line, std::string msg)
{
    out.push_back(Diagnostic{sev, file, line, 0, std::move(msg)});
}

// One term of an equation: a word in the species part with the coefficient
// written before it, on the reactant (-1) or product (+1) side.
struct Term {
    // A view into the equation text, so the mechanism must outlive the terms.
    std::string_view word;
    double coef = 1.0;
    int side = -1;
};

// The terms of a normalised equation (blanks around + = - { }), comments in
// braces left out. A number stands for the coefficient of the word after it.
void equation_terms(std::string_view eq, std::vector<Term>& out)
{
    out.clear();
    // Example: "A + 2 B = 0.5 C" gives A with 1 and B with 2 on side -1, then C with 0.5 on side
    // +1. An equation without '=' puts its words on the reactant side.
    int depth = 0, side = -1;
    double coef = 1.0;
    bool have_coef = false;
    std::size_t p = 0;
    while (p < eq.size()) {
        if (eq[p] == ' ') {
            ++p;
            continue;
        }
        std::size_t e = eq.find(' ', p);
        if (e == std::string_view::npos) e = eq.size();
        std::string_view w = eq.substr(p, e - p);
        p = e;
        if (w == "{") {
            ++depth;
            continue;
        }
        if (w == "}") {
            // A closing brace without an opening one is ignored; a negative depth would make the
            // next opening brace fail to hide its comment.
            if (depth > 0) --depth;
            continue;
        }
        if (depth > 0) continue;
        // The products start with a fresh coefficient, so a number left without a word before the
        // '=' cannot reach the first product.
        if (w == "=") {
            side = 1;
            coef = 1.0;
            have_coef = false;
            continue;
        }
        if (w == "+" || w == "-") {
            coef = 1.0;
            have_coef = false;
            continue;
        }
        double v = 0.0;
        if (parse_real(w, v)) {
            // Numbers in a row multiply: "2 0.5 A" gives A the coefficient 1. have_coef tells a
            // number that was written from the default of 1.
            coef = have_coef ? coef * v : v;
            have_coef = true;
            continue;
        }
        out.push_back(Term{w, coef, side});
        coef = 1.0;
        have_coef = false;
    }
}

// The terms of every equation, split once for all the checks.
using EquationTerms = std::vector<std::vector<Term>>;

// These words may stand in an equation without being declared, in either case of letters, and they
// take no part in the coefficient comparison unless the KPP list names them.
bool is_keyword(std::string_view w)
{
    const std::string l = lower(w);
    return l == "hv" || l == "prod" || l == "m";
}

// check_species_lists fills this before the other checks use it. The string_view keys point into
// the names of the mechanism and of the KPP list, which must outlive the maps. As emplace leaves
// an existing entry alone, a repeated name keeps its first index.
struct Names {
    std::unordered_map<std::string_view, int> declared;  // SPECIES.spc name -> first index (1-based)
    std::unordered_map<std::string, int> declared_lower; // lower-case name -> first index
    std::unordered_set<std::string> fixed_lower;         // fixed species, lower case
    std::unordered_map<std::string_view, int> kpp;       // SPEC_KPP name -> first index (1-based)
};

// Falls back to the plain number when the scan's labels were dropped or do not reach as far as i.
std::string reaction_ref(const CheckTables& t, int i)
{
    if (t.source && z(i) <= t.source->reaction_label.size()) return "reaction " + t.source->reaction_label[z(i - 1)];
    return "reaction " + std::to_string(i);
}
int reaction_line(const CheckTables& t, int i)
{
    return t.source && z(i) <= t.source->reaction_line.size() ? t.source->reaction_line[z(i - 1)] : 0;
}
// j counts in the order of the species file, not of the KPP list; 0 means that the line is not
// known.
int species_line(const CheckTables& t, int j)
{
    return t.source && z(j) <= t.source->species_line.size() ? t.source->species_line[z(j - 1)] : 0;
}
std::string at_line(int line) { return line > 0 ? " (line " + std::to_string(line) + ")" : ""; }

// The declared name a word most resembles, or empty when none is close.
std::string nearest_name(const Mechanism& m, std::string_view w)
{
    int best = 1 << 30;
    std::string_view name;
    for (const auto& s : m.cspecnm_s) {
        const int sl = static_cast<int>(s.size()), wl = static_cast<int>(w.size());
        // Each character of difference in length costs at least one insertion at 2 points, so
        // lengths 3 and 7 are at least 8 apart. A name that cannot beat the best so far is skipped
        // without the full computation.
        if (std::abs(sl - wl) * 2 >= best) continue;
        int d = name_distance(w, s);
        // Only a smaller distance replaces the best, so of equally close names the first declared
        // one is suggested.
        if (d < best) best = d, name = s;
    }
    // The limit grows with the length of the word, in the points of name_distance: up to 7 letters
    // it is 2, one inserted, missing or wrong letter, and for 8 letters it is 4.
    const int allowed = 2 * std::max<int>(1, static_cast<int>(w.size()) / 4);
    return best <= allowed ? std::string(name) : std::string();
}

// What a word that is not a declared species most likely is, in words.
std::string word_hint(const Mechanism& m, const Names& n, std::string_view w)
{
    // The most certain explanation is tried first. "2NO2" splits after the "2", and if NO2 is
    // declared the coefficient was glued to it. After that come a difference in case, a similar
    // name and the general advice.
    std::size_t k = 0;
    while (k < w.size() && ((w[k] >= '0' && w[k] <= '9') || w[k] == '.')) ++k;
    if (k > 0 && k < w.size()) {
        std::string_view rest = w.substr(k);
        double v = 0;
        if (parse_real(w.substr(0, k), v) && n.declared.count(rest))
            return "a coefficient glued to " + std::string(rest) + ": write it apart, '" + std::string(w.substr(0, k)) +
                   " " + std::string(rest) + "', or the run does not see the species";
    }
    auto lc = n.declared_lower.find(lower(w));
    if (lc != n.declared_lower.end())
        return "it differs only in case from the declared " + m.cspecnm_s(lc->second) + ": write it the same way";
    std::string near = nearest_name(m, w);
    if (!near.empty()) return "did you mean " + near + "? The run copies it undeclared into the skeletal mechanism";
    return "declare it in SPECIES.spc (a fixed species in its first line, '{ fixed species: ... }') or correct the "
           "equation";
}

// Besides reporting, this fills n, so it has to run before check_equations and check_deltanu.
// Without a KPP list it stops after the species file and leaves n.kpp empty.
void check_species_lists(const CheckTables& t, Names& n, Diagnostics& out)
{
    const Mechanism& m = *t.mech;
    for (int j = 1; j <= m.nspec; ++j) {
        const std::string& s = m.cspecnm_s(j);
        auto [it, fresh] = n.declared.emplace(s, j);
        if (s.empty()) {
            add(out, Severity::error, species_file, species_line(t, j),
                "a species line with no name before its '=': write NAME = IGNORE ;");
            continue;
        }
        if (!fresh) {
            add(out, Severity::error, species_file, species_line(t, j),
                s + " is declared twice (first" + at_line(species_line(t, it->second)) +
                    "): remove one, or the species count is wrong for every binary file");
            continue;
        }
        // Only the first occurrence of a name gets this far, so a repetition is not reported a
        // second time as a difference in case.
        auto [lit, lfresh] = n.declared_lower.emplace(lower(s), j);
        if (!lfresh)
            add(out, Severity::warning, species_file, species_line(t, j),
                s + " differs only in case from " + m.cspecnm_s(lit->second) + at_line(species_line(t, lit->second)) +
                    ": two species, but easily taken for one");
    }
    for (const auto& f : t.fixed_species) n.fixed_lower.insert(lower(f));

    if (!t.spec_kpp) return;
    const auto& kpp = *t.spec_kpp;
    const int nk = static_cast<int>(kpp.size());
    if (t.spec_kpp_count >= 0 && t.spec_kpp_count != m.nspec)
        add(out, Severity::error, spec_kpp_file, 2,
            "the species count is " + std::to_string(t.spec_kpp_count) + " but " + species_file + " declares " +
                std::to_string(m.nspec) + ": the two files must list the same species (the run stops here)");
    std::unordered_set<std::string> kpp_lower;
    for (int j = 1; j <= nk; ++j) {
        const std::string& s = kpp[z(j - 1)];
        const int line = j + 2;
        if (s.empty()) {
            add(out, Severity::error, spec_kpp_file, line,
                "blank line where species name " + std::to_string(j) +
                    " was expected: every line after the count "
                    "names one species");
            continue;
        }
        auto [it, fresh] = n.kpp.emplace(s, j);
        if (!fresh) {
            add(out, Severity::error, spec_kpp_file, line,
                s + " is listed twice (first on line " + std::to_string(it->second + 2) +
                    "): every species must stand once, at its own index");
            continue;
        }
        if (!kpp_lower.insert(lower(s)).second)
            add(out, Severity::warning, spec_kpp_file, line, s + " differs only in case from another name of the list");
        if (n.declared.count(s)) continue;
        std::string msg = s + " is not declared in " + species_file;
        // One cause is named, the most specific first: a difference in case, then text after the
        // name on the same line, then a similar declared name.
        auto lc = n.declared_lower.find(lower(s));
        if (lc != n.declared_lower.end()) {
            msg += ": it differs only in case from " + m.cspecnm_s(lc->second) + ", write it the same way";
        } else if (s.find_first_of(" \t") != std::string::npos) {
            msg += ": the whole line is taken as the name, remove what follows the name";
        } else {
            std::string near = nearest_name(m, s);
            if (!near.empty()) msg += ": did you mean " + near + "?";
        }
        msg += " (the skeletal mechanism would use a species it does not declare)";
        add(out, Severity::error, spec_kpp_file, line, msg);
    }
    for (int j = 1; j <= m.nspec; ++j) {
        const std::string& s = m.cspecnm_s(j);
        // Passes over what is already reported or found. A name declared twice is looked at only
        // at its first index, so its absence gives one finding and not two. The lookup cannot
        // fail, as the first loop entered each name.
        if (s.empty() || n.kpp.count(s) || n.declared.at(s) != j) continue;
        add(out, Severity::error, species_file, species_line(t, j),
            s + " is not in " + spec_kpp_file +
                ": every declared species needs its index there, the one the "
                "binary files use");
    }
}

void check_equations(const CheckTables& t, const Names& n, const EquationTerms& eqs, Diagnostics& out)
{
    const Mechanism& m = *t.mech;
    for (int i = 1; i <= m.nreac; ++i) {
        const std::string& eq = m.creacnm_s(i);
        if (eq.find('=') == std::string::npos)
            add(out, Severity::warning, equation_file, reaction_line(t, i),
                reaction_ref(t, i) + ": the equation has no '=': the run cannot tell reactants from products");
        for (const Term& term : eqs[z(i - 1)]) {
            // Declared names must match letter for letter, while keywords and fixed species match
            // in either case. So "no2" is reported where only NO2 is declared, and word_hint then
            // points at the case.
            if (n.declared.count(term.word) || is_keyword(term.word) || n.fixed_lower.count(lower(term.word))) continue;
            add(out, Severity::error, equation_file, reaction_line(t, i),
                reaction_ref(t, i) + ": '" + std::string(term.word) + "' is not a declared species; " +
                    word_hint(m, n, term.word));
        }
    }
}

// DELTANU.dat against the net coefficients the equations give, in KPP order.
void check_deltanu(const CheckTables& t, const Names& n, const EquationTerms& eqs, Diagnostics& out)
{
    const Mechanism& m = *t.mech;
    const auto& kpp = *t.spec_kpp;
    const Table<double>& dn = *t.deltanu;
    const int ns = m.nspec, nr = m.nreac;
    // The loops below index the tables by these sizes, so tables of another shape are not compared
    // at all.
    if (static_cast<int>(kpp.size()) != ns || dn.n1 != ns || dn.n2 != nr || ns == 0 || nr == 0) return;
    // Holds the expected net coefficients, with species in KPP order as in the file's table. Terms
    // add up: "A + B = 2 A" gives -1 + 2 = +1 for A and -1 for B.
    Table<double> want(ns, nr, 0.0);
    // An equation with a word that is not a species is reported as such;
    // its coefficients are not known.
    std::vector<char> reaction_known(z(nr), 1);
    for (int i = 1; i <= nr; ++i) {
        for (const Term& term : eqs[z(i - 1)]) {
            auto it = n.kpp.find(term.word);
            if (it != n.kpp.end())
                want(it->second, i) += term.side * term.coef;
            else if (!n.declared.count(term.word) && !is_keyword(term.word) && !n.fixed_lower.count(lower(term.word)))
                reaction_known[z(i - 1)] = 0;
        }
    }
    // The tolerance is relative for large values and absolute below 1: 0 and 5e-7 count as equal,
    // 1000 and 1000.01 do not. A comparison with a NaN is false, so such an entry is reported as
    // different.
    auto same = [](double a, double b) { return std::abs(a - b) <= 1e-6 * std::max({1.0, std::abs(a), std::abs(b)}); };
    // A row whose name is not one declared species once is reported with
    // the lists; comparing it would only repeat that.
    std::vector<char> row_known(z(ns), 0);
    for (int j = 1; j <= ns; ++j) {
        auto it = n.kpp.find(kpp[z(j - 1)]);
        // Only the first row of a repeated name qualifies, and only if the name is declared.
        row_known[z(j - 1)] = it != n.kpp.end() && it->second == j && n.declared.count(kpp[z(j - 1)]) ? 1 : 0;
    }
    std::vector<int> bad_species;
    std::vector<char> species_bad(z(ns), 0);
    int bad_entries = 0, bad_reactions = 0;
    for (int i = 1; i <= nr; ++i) {
        if (!reaction_known[z(i - 1)]) continue;
        std::string detail;
        int in_this = 0;
        for (int j = 1; j <= ns; ++j) {
            if (!row_known[z(j - 1)] || same(dn(j, i), want(j, i))) continue;
            ++bad_entries;
            // Each species enters bad_species once, however many of its entries differ; the search
            // for swapped rows below works on this list.
            if (!species_bad[z(j - 1)]) species_bad[z(j - 1)] = 1, bad_species.push_back(j);
            if (++in_this <= 4)
                detail += (in_this > 1 ? "; " : "") + kpp[z(j - 1)] + " is " + signed_num(want(j, i)) +
                          " in the equation, " + signed_num(dn(j, i)) + " here";
        }
        if (in_this == 0) continue;
        // Up to four species are spelled out: with six wrong ones, four appear in full and the
        // rest as "and 2 more species".
        if (in_this > 4) detail += "; and " + std::to_string(in_this - 4) + " more species";
        // Beyond the limit a reaction is still counted, so that the closing message gives the full
        // number.
        if (++bad_reactions <= shown)
            add(out, Severity::error, deltanu_file, 0,
                "record 1: " + reaction_ref(t, i) + at_line(reaction_line(t, i)) + ": " + detail);
    }
    if (bad_entries == 0) return;
    // Two names swapped in the KPP list swap two rows of the table.
    std::vector<std::pair<int, int>> swaps;
    // The search compares pairs of rows over all reactions, so it is tried for 40 species at most.
    // A longer list gets the general explanation.
    bool all_paired = bad_species.size() <= 40;
    std::vector<int> partner(z(ns) + 1, 0);
    for (std::size_t p = 0; all_paired && p < bad_species.size(); ++p) {
        const int a = bad_species[p];
        for (int b : bad_species) {
            if (b == a) continue;
            bool fits = true;
            // Rows a and b fit when each one in the file equals the other's row from the equations
            // in every reaction. One row matching alone would not show a swap.
            for (int i = 1; fits && i <= nr; ++i) fits = same(dn(a, i), want(b, i)) && same(dn(b, i), want(a, i));
            if (fits) {
                partner[z(a)] = b;
                break;
            }
        }
        // A single species without a partner rules the explanation out, since swaps alone would
        // then not account for the differences. Indexes start at 1, so 0 can stand for no partner.
        if (partner[z(a)] == 0) all_paired = false;
    }
    std::string why;
    if (all_paired && !bad_species.empty()) {
        for (int a : bad_species)
            if (a < partner[z(a)]) {
                const int b = partner[z(a)];
                // The condition a < partner writes each pair once, as both of its species are in
                // the list. Row a of the table is line a + 2 of the KPP file.
                why += (why.empty() ? "" : ", ") + kpp[z(a - 1)] + " (line " + std::to_string(a + 2) + ") and " +
                       kpp[z(b - 1)] + " (line " + std::to_string(b + 2) + ")";
            }
        why = "; the pattern fits two names swapped in " + std::string(spec_kpp_file) + ": " + why +
              ". Put them in the order of the model that wrote the binary files";
    } else {
        why = ": was it written for another mechanism or another species order? DRGEP and JAC-DRGEP take their "
              "coefficients from it";
    }
    add(out, Severity::error, deltanu_file, 0,
        "record 1: " + std::to_string(bad_entries) + " net coefficients in " + std::to_string(bad_reactions) + " of " +
            std::to_string(nr) + " reactions differ from the equations of " + equation_file + why);
}

// Counts reactions and not occurrences: "A + A = B" counts once for A, because the inner loop ends
// at the first match.
int reactions_of(const EquationTerms& eqs, std::string_view name)
{
    int c = 0;
    for (const auto& terms : eqs) {
        for (const Term& term : terms)
            if (term.word == name) {
                ++c;
                break;
            }
    }
    return c;
}

// A match counts only between delimiters or at an end of the text, so "NO" is found in "NO, O3"
// but not in "NO2".
bool has_word(std::string_view text, std::string_view w)
{
    std::size_t p = 0;
    auto delim = [](char c) {
        return c == ' ' || c == ',' || c == ':' || c == ';' || c == '(' || c == ')' || c == '\t';
    };
    while ((p = text.find(w, p)) != std::string_view::npos) {
        const bool before = p == 0 || delim(text[p - 1]);
        const bool after = p + w.size() == text.size() || delim(text[p + w.size()]);
        if (before && after) return true;
        // Moves on by one character only, so that a match overlapping the rejected one is still
        // found.
        ++p;
    }
    return false;
}

// The values of a free-format line with where each starts and ends.
struct Value {
    // Half open: b is the first character of the value and e the one after its last.
    std::size_t b, e;
};
std::vector<Value> values_of(std::string_view line)
{
    // A comma separates just as a blank does, and several in a row give no empty value. "12, 0.01"
    // gives [0, 2) and [4, 8), whereas "0,01" gives two values.
    std::vector<Value> v;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == ',') {
            ++i;
            continue;
        }
        std::size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',') ++i;
        v.push_back(Value{b, i});
    }
    return v;
}

// eqs is empty when no mechanism was read; the remaining checks of the targets still run.
void check_targets(const CheckTables& t, const EquationTerms& eqs, Diagnostics& out)
{
    const TargetList& tl = *t.targets;
    const std::vector<std::string>* kpp = t.spec_kpp;
    const int nk = kpp ? static_cast<int>(kpp->size()) : 0;
    const RunCounts* rc = t.counts;
    if (tl.ntrg <= 0)
        add(out, Severity::error, target_file, 2,
            "NTRG is " + std::to_string(tl.ntrg) + ": without a target the run keeps nothing");
    std::unordered_map<int, int> seen; // species index -> first target
    for (int k = 1; k <= static_cast<int>(tl.indx_trg.size()); ++k) {
        const int idx = tl.indx_trg(k);
        const double tol = tl.etol(k);
        const TargetSource* src = t.source && z(k) <= t.source->targets.size() ? &t.source->targets[z(k - 1)] : nullptr;
        const int line = src ? src->line : 0;
        // Indexes count in the KPP list. Without that list none is known, and the range check
        // below is skipped as well, because there is no range to compare with.
        const bool known = kpp && idx >= 1 && idx <= nk;
        const std::string name = known ? (*kpp)[z(idx - 1)] : std::string();
        const std::string who =
            "target " + std::to_string(k) + " (" + (known ? name : "index " + std::to_string(idx)) + ")";
        if (kpp && !known) {
            add(out, Severity::error, target_file, line,
                "target " + std::to_string(k) + ": species index " + std::to_string(idx) + " is outside 1.." +
                    std::to_string(nk) + ", the species of " + spec_kpp_file + " (the run stops here)");
        }
        bool comma = false; // a decimal comma: the value read is not the one meant
        if (src) {
            std::vector<Value> v = values_of(src->text);
            if (src->spans_lines) {
                add(out, Severity::warning, target_file, line,
                    who + ": the line holds only the index, so the tolerance is taken from the next line and every "
                          "later target is read one line further down");
            } else if (v.size() >= 3 && v[1].e < src->text.size() && src->text[v[1].e] == ',' && v[2].b == v[1].e + 1 &&
                       src->text.find_first_not_of("+-0123456789", v[1].b) >= v[1].e) {
                // In "5 0,01" the values are "5", "0" and "01", with a comma directly between the
                // last two. written is then "0,01" and fixed "0.01", while the run reads the
                // tolerance as 0. The test on digits and signs keeps a value such as "0.1,2" out
                // of this case.
                const std::string written = src->text.substr(v[1].b, v[2].e - v[1].b);
                std::string fixed = written;
                fixed[v[1].e - v[1].b] = '.';
                comma = true;
                add(out, Severity::warning, target_file, line,
                    who + ": the tolerance '" + written +
                        "' has a decimal comma, which separates values: it is read "
                        "as " +
                        num(tol) + "; write " + fixed);
            }
        }
        // Tested first because a NaN fails each comparison below and would pass unnoticed, while
        // an infinity would be reported merely as 1 or more.
        if (!std::isfinite(tol)) {
            add(out, Severity::error, target_file, line, who + ": the tolerance is not a finite number");
        } else if (tol < 0) {
            add(out, Severity::error, target_file, line,
                who + ": tolerance " + num(tol) +
                    " is negative: every coefficient passes it and the run keeps every "
                    "species it can reach; write a small positive value such as 1.0E-03");
        } else if (tol == 0 && !comma) {
            // A tolerance misread through a decimal comma has had its own warning, so its value is
            // not judged here or in the next branch.
            add(out, Severity::warning, target_file, line,
                who + ": tolerance 0 keeps every species reachable from the target at all");
        } else if (tol >= 1 && !comma) {
            add(out, Severity::warning, target_file, line,
                who + ": tolerance " + num(tol) + " is 1 or more: no coefficient exceeds it, the run keeps only " +
                    (known ? name : std::string("the target")) + " itself for this target");
        }
        if (known) {
            // Targets are compared by species index, and the entry keeps the first target that
            // named it for the message.
            auto [it, fresh] = seen.emplace(idx, k);
            if (!fresh)
                add(out, Severity::warning, target_file, line,
                    who + ": the same species as target " + std::to_string(it->second) +
                        "; the sets are united, so only the smaller tolerance counts");
        }
        // An index counted in the species file instead of the KPP list: the
        // two orders name different species, and the other one is mentioned
        // in the titles or is far more central to the mechanism.
        if (known && t.mech && idx <= t.mech->nspec) {
            const std::string& other = t.mech->cspecnm_s(idx);
            if (other != name) {
                bool suspect = false;
                // Evidence from the titles comes first: they name the species at this index in the
                // other order, but not the one the run will use.
                if (t.source && !t.source->target_titles.empty())
                    suspect = has_word(t.source->target_titles, other) && !has_word(t.source->target_titles, name);
                if (!suspect) {
                    const int here = reactions_of(eqs, name), there = reactions_of(eqs, other);
                    // The other species must occur in far more reactions: at least 8 if the chosen
                    // one occurs in none, and at least 16 if it occurs in 2. A modest difference
                    // raises no suspicion.
                    suspect = there >= 4 * here + 8;
                }
                if (suspect)
                    add(out, Severity::warning, target_file, line,
                        who + ": index " + std::to_string(idx) + " is " + name + " in " + spec_kpp_file +
                            ", the order the run uses, but " + other + " in " + species_file +
                            " order: make sure it counts the lines of SPEC_KPP.txt");
            }
        }
    }
    // The counts are judged apart from the targets, since either may be present without the other.
    if (!rc) return;
    if (rc->ncase > max_case)
        add(out, Severity::error, target_file, 2,
            "NCASE is " + std::to_string(rc->ncase) + ", more than the " + std::to_string(max_case) +
                " cases the run takes (it stops here)");
    if (rc->nsets > max_sets)
        add(out, Severity::error, target_file, 2,
            "NSETS is " + std::to_string(rc->nsets) + ", more than the " + std::to_string(max_sets) +
                " datasets per case the run takes (it stops here)");
    if (rc->ncase <= 0 || rc->nsets <= 0)
        add(out, Severity::warning, target_file, 2,
            "NCASE is " + std::to_string(rc->ncase) + " and NSETS " + std::to_string(rc->nsets) +
                ": no dataset is reduced, the result holds only the targets");
    if (rc->method < 1 || rc->method > 3)
        add(out, Severity::warning, target_file, 2,
            "METHOD is " + std::to_string(rc->method) +
                ", none of 1 (DRG), 2 (DRGEP), 3 (JAC-DRGEP): no dataset is "
                "reduced, the result holds only the targets");
}

} // namespace

// "{ fixed species: H2O, O2 }" gives H2O and O2. The key matches in either case of letters but
// needs exactly one blank between its words. Without a closing brace the rest of the line is
// taken, and a line of another form gives an empty list.
std::vector<std::string> fixed_species_of(std::string_view first_line)
{
    std::vector<std::string> v;
    std::string_view s = trim_spaces(first_line);
    const std::string key = "fixed species:";
    if (s.empty() || s.front() != '{') return v;
    s.remove_prefix(1);
    s = ltrim_spaces(s);
    if (lower(s.substr(0, key.size())) != key) return v;
    s.remove_prefix(std::min(s.size(), key.size()));
    std::size_t close = s.find('}');
    if (close != std::string_view::npos) s = s.substr(0, close);
    for (const Value& w : values_of(s)) v.emplace_back(s.substr(w.b, w.e - w.b));
    return v;
}

// An edit distance in half steps: an inserted, missing or different character costs 2, a change of
// case or a letter O against a zero only 1. So "N02" is 1 from "NO2", "NO" is 2 from it, and
// likely slips rank ahead of other names.
int name_distance(std::string_view a, std::string_view b)
{
    auto change = [](char x, char y) {
        if (x == y) return 0;
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        const char ux = up(x), uy = up(y);
        if (ux == uy || (ux == 'O' && uy == '0') || (ux == '0' && uy == 'O')) return 1;
        return 2;
    };
    // Two rows are enough, because a cell depends only on its left neighbour and on the row above.
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(2 * j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(2 * i);
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 2, cur[j - 1] + 2, prev[j - 1] + change(a[i - 1], b[j - 1])});
        // The finished row becomes prev, so the result is read from prev after the loop, also when
        // a is empty and the loop never ran.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// Wants the mechanism for the list, equation and coefficient checks. Targets are checked even
// without one, against the KPP list alone.
Diagnostics check_tables(const CheckTables& t)
{
    Diagnostics out;
    Names n;
    EquationTerms eqs;
    if (t.mech) {
        const Mechanism& m = *t.mech;
        eqs.resize(static_cast<std::size_t>(m.creacnm_s.size()));
        for (std::size_t i = 0; i < eqs.size(); ++i) equation_terms(m.creacnm_s.v[i], eqs[i]);
        check_species_lists(t, n, out);
        check_equations(t, n, eqs, out);
        // Needs both tables: the list says which species a row stands for, and n.kpp, filled from
        // it above, turns a term into its row.
        if (t.spec_kpp && t.deltanu) check_deltanu(t, n, eqs, out);
        if (m.nspec > batch_max_size || m.nreac > batch_max_size)
            add(out, Severity::warning, m.nspec > batch_max_size ? species_file : equation_file, 0,
                "the mechanism has " + std::to_string(m.nspec) + " species and " + std::to_string(m.nreac) +
                    " reactions: the batch run refuses more than " + std::to_string(batch_max_size) +
                    " of either; the workflow's in-process reduce takes any size");
    }
    if (t.targets) check_targets(t, eqs, out);
    return out;
}

// A record that is too short is an error, as the run cannot fill its arrays from it. One that is
// too long is a warning, because the run reads the beginning and goes on.
void check_record_length(const std::string& file, std::int64_t record_len, std::int64_t needed,
                         const std::string& shape, Diagnostics& out)
{
    // A negative length means that no usable record was found, which the reader has reported
    // already.
    if (record_len < 0) return;
    if (record_len < needed)
        add(out, Severity::error, file, 0,
            "record 1: holds " + std::to_string(record_len) + " bytes, " + shape + " need " + std::to_string(needed) +
                " (the run stops here)");
    else if (record_len > needed)
        add(out, Severity::warning, file, 0,
            "record 1: holds " + std::to_string(record_len) + " bytes, " + shape + " need " + std::to_string(needed) +
                ": is this the file of another mechanism? The run reads the first " + std::to_string(needed) +
                " bytes only");
}

// The result tells the caller whether the arrays may be loaded with the mechanism's sizes. Without
// a mechanism there are no such sizes, so it is false and no finding is added.
bool check_rate_head(const CheckTables& t, const RateFileHead& h, Diagnostics& out)
{
    if (!t.mech) return false;
    const int ns = t.mech->nspec, nr = t.mech->nreac;
    if (h.nspec != ns || h.nreac != nr) {
        add(out, Severity::error, h.file, 0,
            "record 1: counts " + std::to_string(h.nspec) + " species and " + std::to_string(h.nreac) +
                " reactions, the mechanism has " + std::to_string(ns) + " and " + std::to_string(nr) +
                ": is this the file of another mechanism? (the run stops here)");
        return false;
    }
    // Widened before multiplying, because the square of the species count can exceed an int. For 3
    // species and 4 reactions the sum is 12 + 4 + 9 = 25 doubles, so need is 24 + 200 = 224 bytes.
    const std::int64_t s = ns, r = nr;
    const std::int64_t need = 24 + 8 * (r * s + r + s * s);
    check_record_length(h.file, h.record_len, need,
                        std::to_string(ns) + " species x " + std::to_string(nr) + " reactions", out);
    // A record that is too long still passes, as does one of unknown length; only a short one is
    // refused.
    return h.record_len < 0 || h.record_len >= need;
}

void check_rates(const CheckTables& t, const std::string& file, const Rates& r, Diagnostics& out)
{
    struct Array {
        const char* name;
        const double* p;
        std::size_t n;
    };
    const Array arrays[3] = {{"wki", r.wki.data(), static_cast<std::size_t>(r.wki.size())},
                             {"the reaction rates", r.rate.data(), static_cast<std::size_t>(r.rate.size())},
                             {"the Jacobian jijw", r.jijw.data(), static_cast<std::size_t>(r.jijw.size())}};
    bool all_zero = true;
    for (const Array& a : arrays) {
        std::size_t nan = 0, inf = 0, nonzero = 0;
        const double huge = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < a.n; ++i) {
            const double v = a.p[i];
            // A NaN is the one value that differs from itself. It also counts as nonzero below, so
            // an array of NaNs is not reported as all zero.
            nan += v != v;
            inf += std::fabs(v) == huge;
            nonzero += v != 0.0;
        }
        if (nonzero > 0) all_zero = false;
        if (nan + inf > 0)
            add(out, Severity::warning, file, 0,
                "record 1: " + std::string(a.name) + ": " + std::to_string(nan) + " not a number, " +
                    std::to_string(inf) + " infinite, of " + std::to_string(a.n) +
                    " values; the reduction takes them as they are");
    }
    if (all_zero)
        add(out, Severity::warning, file, 0, "record 1: every value is 0: this dataset adds nothing to the targets");
    if (rates_have_error(t, r))
        add(out, Severity::error, file, 0,
            "record 1: the Jacobian is all zero: JAC-DRGEP (method 3) takes its weights from it and keeps only the "
            "targets");

    if (!t.deltanu || !t.mech) return;
    const Table<double>& dn = *t.deltanu;
    const int ns = t.mech->nspec, nr = t.mech->nreac;
    // The loops below index by these counts, so arrays of another shape are not compared.
    if (dn.n1 != ns || dn.n2 != nr || r.wki.n1 != nr || r.wki.n2 != ns || static_cast<int>(r.rate.size()) != nr) return;
    long long differ = 0;
    int first_k = 0, first_i = 0;
    for (int i = 1; i <= ns; ++i)
        for (int k = 1; k <= nr; ++k) {
            // The two tables are laid out the other way round: wki takes the reaction first, the
            // coefficient table the species.
            const double w = r.wki(k, i), e = dn(i, k) * r.rate(k);
            // Equal values, zeros among them, need no tolerance. A NaN on either side is skipped,
            // since it has no meaningful difference to compare.
            if (w == e || w != w || e != e) continue;
            // Purely relative, unlike the comparison of coefficients: rates can be tiny, and a
            // floor of 1 would let 1e-20 pass for 2e-20.
            if (std::abs(w - e) <= 1e-6 * std::max(std::abs(w), std::abs(e))) continue;
            if (differ++ == 0) first_k = k, first_i = i;
        }
    if (differ == 0) return;
    const std::string sp = t.spec_kpp && z(first_i) <= t.spec_kpp->size() ? (*t.spec_kpp)[z(first_i - 1)]
                                                                          : "species " + std::to_string(first_i);
    add(out, Severity::warning, file, 0,
        "record 1: wki differs from " + std::string(deltanu_file) + " times the reaction rates in " +
            std::to_string(differ) + " of " + std::to_string(static_cast<long long>(ns) * nr) +
            " entries (first: " + reaction_ref(t, first_k) + ", " + sp +
            "); the shipped example stores that product: do both files come "
            "from the same model run?");
}

// Matters only for method 3; with another method, or without counts, a zero Jacobian is no error.
// An array without elements counts as all zero, and a NaN makes the result false.
bool rates_have_error(const CheckTables& t, const Rates& r)
{
    if (!t.counts || t.counts->method != 3) return false;
    const double* p = r.jijw.data();
    return std::all_of(p, p + r.jijw.size(), [](double v) { return v == 0.0; });
}

void check_rates_listing(const RunCounts& rc, const RatesListing& l, Diagnostics& out)
{
    char dir[64];
    // Limited to what the run accepts, since check_targets reports larger counts itself and a
    // mistyped NCASE would otherwise give a finding for each number up to it.
    const int ncase = std::min(rc.ncase, max_case), nsets = std::min(rc.nsets, max_sets);
    for (int c = 1; c <= ncase; ++c) {
        std::snprintf(dir, sizeof dir, "input/rates/output_%02d/", c);
        auto it = std::find(l.cases.begin(), l.cases.end(), c);
        if (it == l.cases.end()) {
            add(out, Severity::error, dir, 0,
                "missing: NCASE is " + std::to_string(rc.ncase) + " in " + target_file + ", so the run needs case " +
                    std::to_string(c) + " here");
            // A missing case directory is reported once and not again for each of its datasets.
            continue;
        }
        // The lists run in parallel, so the position of a case also selects its datasets. The
        // search below needs them in ascending order, as list_rates leaves them.
        const std::vector<int>& sets = l.sets[z(static_cast<int>(it - l.cases.begin()))];
        int missing = 0;
        for (int d = 1; d <= nsets; ++d) {
            if (std::binary_search(sets.begin(), sets.end(), d)) continue;
            if (++missing <= shown)
                add(out, Severity::error, rates_file_name(d, dir, "RATESWIJ"), 0,
                    "missing: NSETS is " + std::to_string(rc.nsets) + " in " + target_file +
                        ", so the run reads "
                        "dataset " +
                        std::to_string(d) + " of case " + std::to_string(c));
        }
        // With 12 files missing, five have their own findings and this line adds "and 7 more".
        if (missing > shown)
            add(out, Severity::error, dir, 0,
                "and " + std::to_string(missing - shown) + " more of its " + std::to_string(nsets) +
                    " rate files are missing");
        int beyond = 0, first = 0;
        // The post-increment counts each dataset beyond the limit but stores only the first, which
        // is the smallest number because the list is ascending.
        for (int d : sets)
            if (d > nsets && beyond++ == 0) first = d;
        if (beyond > 0)
            add(out, Severity::warning, dir, 0,
                std::to_string(beyond) + " rate file" + (beyond == 1 ? "" : "s") +
                    " beyond NSETS = " + std::to_string(rc.nsets) + " (from " + rates_file_name(first, "", "RATESWIJ") +
                    "): the run ignores " + (beyond == 1 ? "it" : "them"));
    }
    for (int c : l.cases)
        if (c > ncase) {
            std::snprintf(dir, sizeof dir, "input/rates/output_%02d/", c);
            add(out, Severity::warning, dir, 0,
                "case " + std::to_string(c) + " is beyond NCASE = " + std::to_string(rc.ncase) +
                    ": the run ignores it");
        }
}

// Gives one line of text a target so that a user can see which species each index selects. It
// judges nothing: an index outside the list is shown as having no species.
std::vector<std::string> target_listing(const CheckTables& t)
{
    std::vector<std::string> v;
    if (!t.targets) return v;
    const TargetList& tl = *t.targets;
    for (int k = 1; k <= static_cast<int>(tl.indx_trg.size()); ++k) {
        const int idx = tl.indx_trg(k);
        // 0 when the source line is not known; the line number is then left out of the text.
        const int line = t.source && z(k) <= t.source->targets.size() ? t.source->targets[z(k - 1)].line : 0;
        std::string name = t.spec_kpp && idx >= 1 && z(idx) <= t.spec_kpp->size() ? (*t.spec_kpp)[z(idx - 1)]
                                                                                  : std::string("(no such species)");
        std::string s = target_file;
        if (line > 0) s.append(":").append(std::to_string(line));
        s += ": target " + std::to_string(k) + " is species " + std::to_string(idx) + ", " + name + ", tolerance " +
             num(tl.etol(k));
        v.push_back(std::move(s));
    }
    return v;
}

} // namespace tv::batch
