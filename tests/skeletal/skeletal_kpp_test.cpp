// The skeletal mechanism writer on each input form: a reduction by hand, the
// files written read back through the KPP reader, and every rule a modeller
// relies on checked on the text (no removed species in code, the RO2 sum,
// unique tags, balanced comments, the header, the input's own text kept).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "kinetics/rate_program.hpp"
#include "kpp/kpp_reader.hpp"
#include "skeletal/skeletal_kpp.hpp"
#include "tvt/support.hpp"

namespace {

using namespace tv::kpp;
using namespace tv::skeletal;

// TAMVORO_FIXTURES is a string literal the build must define; making a std::string of it first
// lets the tests append file names with `+`.
const std::string fx = std::string(TAMVORO_FIXTURES) + "/kpp/";

// Names are compared in upper case throughout these checks. The cast to unsigned char is needed
// because std::toupper is undefined for negative values, which a plain char outside ASCII can
// have.
std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Warnings are dropped here, so a writer result that only warns still counts as free of errors.
// Tests that care about warnings look at the diagnostics themselves.
std::vector<std::string> errors(const tv::Diagnostics& ds)
{
    std::vector<std::string> out;
    for (const auto& d : ds)
        if (d.severity == tv::Severity::error) out.push_back(tv::format_diagnostic(d));
    return out;
}

// These values reappear as literal text in part (f) of expect_rules and in the full file expected
// by McmCurrentExport, so a change here has to be made there too.
SkeletalHeader header()
{
    SkeletalHeader h;
    h.version = "0.2.0";
    h.method = "DRGEP";
    h.targets = {{"O3", 0.01}, {"NO2", 0.05}};
    h.keep = {"OH"};
    h.date = "2024-05-06T07:08:09Z";
    return h;
}

// A reduction by hand: the species named are kept, and the reactions whose
// species are all kept.
struct Reduction {
    // One flag per species and per reaction, in the order of the mechanism's own vectors, and
    // exactly 1 or 0: expect_rules counts the reactions kept by counting the ones.
    std::vector<char> species, reactions;
};

// The species flags are filled first because the reaction loop reads them. A name the mechanism
// lacks is ignored without a word. With A and C kept, `A = C` stays and `A + B = C` goes, because
// B has no flag. Tokens such as PROD and hv, which the reader does not list as species of a
// reaction, do not hold it back.
Reduction keep_only(const KppMechanism& m, const std::set<std::string>& names)
{
    Reduction r;
    for (const KppSpecies& s : m.species) r.species.push_back(names.count(s.name) ? 1 : 0);
    for (const KppReaction& rx : m.reactions) {
        bool all = true;
        for (auto& [s, p] : rx.reactants) all = all && r.species[static_cast<std::size_t>(s)];
        for (auto& [s, c] : rx.products) all = all && r.species[static_cast<std::size_t>(s)];
        r.reactions.push_back(all ? 1 : 0);
    }
    return r;
}

// The KPP code of a file: `{ }` and `//` comments, and `!` comments inside
// inline blocks, blanked.
std::string code_of(const std::string& text)
{
    // First pass, line by line, because `!` opens a comment only inside an inline block. The
    // marker lines themselves pass through whole. Where there is no `!`, find gives npos and
    // substr keeps the full line.
    std::string out;
    bool in_inline = false;
    for (const std::string& line : tvt::lines_of(text)) {
        std::string l = line;
        std::string t = upper(l);
        if (t.find("#INLINE") != std::string::npos)
            in_inline = true;
        else if (t.find("#ENDINLINE") != std::string::npos)
            in_inline = false;
        else if (in_inline)
            l = l.substr(0, l.find('!'));
        out += l + "\n";
    }
    std::string code;
    // Second pass, over the joined text, because a `{ }` comment may run across lines.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '{') {
            // The index is left on the closing brace and the loop steps past it; an unclosed brace
            // swallows the rest of the text. The space put in its place keeps the words on either
            // side from joining into one.
            std::size_t e = out.find('}', i);
            i = e == std::string::npos ? out.size() : e;
            code += ' ';
        } else if (out.compare(i, 2, "//") == 0) {
            // Stepping back by one lets the loop land on the newline and copy it, so the next line
            // stays separate. The search cannot miss, since the first pass ended each line with a
            // newline.
            i = out.find('\n', i) - 1;
        } else {
            code += out[i];
        }
    }
    return code;
}

// Splits code into runs of letters, digits and underscores, in upper case, so that a species is
// matched only as a whole word: O is not found inside O3. A number breaks at its point and sign:
// 1.0E-30 gives 1, 0E and 30, so its exponent letter does not pass for a species E.
std::set<std::string> words_of(const std::string& code)
{
    std::set<std::string> w;
    std::size_t i = 0;
    while (i < code.size()) {
        if (std::isalnum(static_cast<unsigned char>(code[i])) || code[i] == '_') {
            // `b` marks the start of the word and `i` ends just behind it, so the five characters
            // tested next are those that follow the word. In C(ind_B) the C is left out, and the
            // next round takes IND_B.
            std::size_t b = i;
            while (i < code.size() && (std::isalnum(static_cast<unsigned char>(code[i])) || code[i] == '_')) ++i;
            // C(ind_X) is the concentration array, not a species C.
            if (upper(code.substr(i, 5)) != "(IND_") w.insert(upper(code.substr(b, i - b)));
        } else {
            ++i;
        }
    }
    return w;
}

// `{` and `}` pair up outside `//` comments, none nested.
bool braces_balanced(const std::string& text)
{
    // A single flag is enough, because a second `{` while one is open already counts as a failure.
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // `//` is skipped only outside braces: within a `{ }` comment it is ordinary text, and
        // skipping there could jump over the closing brace. On a last line without a newline,
        // min() stops the loop at the end of the text.
        if (!open && text.compare(i, 2, "//") == 0)
            i = std::min(text.find('\n', i), text.size());
        else if (text[i] == '{') {
            if (open) return false;
            open = true;
        } else if (text[i] == '}') {
            if (!open) return false;
            open = false;
        }
    }
    return !open;
}

// The names listed by the comment lines that start at the line holding `lead`.
std::set<std::string> listed_after(const std::string& text, const std::string& lead)
{
    // Stays empty when `lead` is nowhere in the text, so a test that expects names then fails on
    // the comparison.
    std::set<std::string> out;
    auto lines = tvt::lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t at = lines[i].find(lead);
        if (at == std::string::npos) continue;
        std::string list = lines[i].substr(at + lead.size());
        // A long list may wrap, so the following lines are joined on as long as their first
        // character after the spaces is `!`. The first line of code or blank line ends the list; a
        // different `!` comment directly below would be taken in as names.
        for (std::size_t k = i + 1; k < lines.size(); ++k) {
            std::string_view l = lines[k];
            while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
            if (l.empty() || l.front() != '!') break;
            list += " " + std::string(l.substr(1));
        }
        std::istringstream is(list);
        // Names are split at white space alone, so a comma would stay attached to its name. Only
        // the first line holding `lead` is used.
        for (std::string w; is >> w;) out.insert(w);
        break;
    }
    return out;
}

// `back` stays empty when the writer produced no files.
struct Written {
    SkeletalResult result;
    KppReadResult back;
};

// Writes the skeletal files into `dir` and reads them back: the first file
// (which includes the others) or, for a mechanism of several top files, all
// of them in order.
Written write_and_read(const KppMechanism& m, const Reduction& r, const tvt::TempDir& dir, bool several_tops = false,
                       bool uses_ro2 = true)
{
    Written w;
    w.result = write_skeletal(m, r.species, r.reactions, header(), uses_ro2);
    // Only errors are refused at this point; reductions that rightly warn, for example of an RO2
    // written as 0, pass through.
    EXPECT_EQ(errors(w.result.warnings), std::vector<std::string>{});
    EXPECT_EQ(w.result.files.size(), m.files.size());
    std::vector<std::string> paths;
    // All the files are put down before any is read, since the first may include the others under
    // their new names. The order of `files` is kept because a mechanism of several top files is
    // read in that order.
    for (const SkeletalFile& f : w.result.files) paths.push_back(dir.put(f.name, f.text));
    // The expectations above do not stop the function, so without this return an empty result
    // would go on to paths[0].
    if (paths.empty()) return w;
    w.back = several_tops ? read_kpp_files(paths) : read_kpp(paths[0]);
    return w;
}

// Every rule of a skeletal mechanism, checked against the mechanism it came from.
void expect_rules(const KppMechanism& m, const Reduction& r, const Written& w,
                  const std::vector<std::string>& renamed_tags = {}, bool comment_lists_cut = false)
{
    const SkeletalResult& res = w.result;
    const KppMechanism& b = w.back.mechanism;
    // The loops below index `species_written` by the input's species numbers, so a wrong length
    // has to end the checks here. ASSERT leaves only this function: the calling test runs on.
    ASSERT_EQ(res.species_written.size(), m.species.size());
    for (std::size_t i = 0; i < m.species.size(); ++i)
        if (r.species[i]) {
            // Checked in one direction only. The writer may keep more species than were asked for,
            // such as an M that a kept rate reads. From here on `species_written`, not the
            // caller's flags, decides what counts as kept or removed.
            EXPECT_TRUE(res.species_written[i]) << m.species[i].name;
        }

    // (a) It reads back without an error, with the species and equations kept, in order.
    EXPECT_EQ(errors(w.back.diagnostics), std::vector<std::string>{});
    std::vector<std::string> want_species, got_species;
    std::vector<std::string> removed;
    // Each name goes to one of two lists, both in the input's order, which lets the comparison
    // below check the order as well as the names.
    for (std::size_t i = 0; i < m.species.size(); ++i)
        (res.species_written[i] ? want_species : removed).push_back(m.species[i].name);
    for (const KppSpecies& s : b.species) got_species.push_back(s.name);
    EXPECT_EQ(got_species, want_species);
    // Looked up by name, because a species' index shifts once others are left out. The flag shows
    // that a species did not cross between #DEFVAR and #DEFFIX.
    for (const KppSpecies& s : b.species)
        EXPECT_EQ(s.fixed, m.species[static_cast<std::size_t>(m.find_species(s.name))].fixed);

    // Puts a reaction into one line of text: tag, powers and names, coefficients and names, rate.
    // Names stand in for species numbers, which differ between the two mechanisms. The rate is
    // compared as text, so a mechanism whose rates are rewritten, as with RCONST(n), cannot go
    // through this check.
    auto described = [](const KppMechanism& mm, const KppReaction& rx, const std::string& tag) {
        std::string d = tag + " |";
        for (auto& [s, p] : rx.reactants)
            d += " " + std::to_string(p) + " " + mm.species[static_cast<std::size_t>(s)].name;
        d += " =";
        for (auto& [s, c] : rx.products)
            d += " " + std::to_string(c) + " " + mm.species[static_cast<std::size_t>(s)].name;
        return d + " : " + rx.rate;
    };
    std::vector<std::string> want_rx, got_rx;
    std::size_t renamed = 0;
    std::set<std::string> seen;
    std::vector<char> retagged(m.reactions.size(), 0);
    for (std::size_t i = 0; i < m.reactions.size(); ++i) {
        if (!r.reactions[i]) continue;
        std::string tag = m.reactions[i].tag;
        // The first kept equation keeps a shared tag and each later one takes the next entry of
        // `renamed_tags`. For three kept equations tagged 1 and the names 1_2 and 1_3, the
        // expected tags are 1, 1_2, 1_3. Removed equations were skipped above, so they use up no
        // tag, and untagged ones are never renamed. A rename the caller did not announce becomes
        // `?` and fails the comparison.
        if (!tag.empty() && !seen.insert(tag).second) {
            tag = renamed < renamed_tags.size() ? renamed_tags[renamed++] : "?";
            retagged[i] = 1;
        }
        want_rx.push_back(described(m, m.reactions[i], tag));
    }
    for (const KppReaction& rx : b.reactions) got_rx.push_back(described(b, rx, rx.tag));
    EXPECT_EQ(got_rx, want_rx);
    // The form is taken from the input's first equation and expected of every equation read back,
    // so an input that mixes tag forms would not suit this check.
    for (std::size_t i = 0; i < b.reactions.size(); ++i) EXPECT_EQ(b.reactions[i].tag_form, m.reactions[0].tag_form);

    // (b) No removed species named anywhere in code, as a name or as ind_NAME.
    for (const SkeletalFile& f : res.files) {
        // The search runs on code alone, because comments may name removed species: the RO2 note
        // does so on purpose.
        const std::set<std::string> words = words_of(code_of(f.text));
        for (const std::string& s : removed) {
            EXPECT_FALSE(words.count(upper(s))) << s << " in " << f.name;
            EXPECT_FALSE(words.count("IND_" + upper(s))) << "ind_" << s << " in " << f.name;
        }
    }

    // (c) The RO2 sum lists the kept peroxy radicals of the original sum; a
    // comment names the others.
    EXPECT_EQ(b.has_ro2, m.has_ro2);
    std::vector<std::string> ro2_kept, ro2_removed;
    for (const std::string& s : m.ro2) {
        // A name in the sum that is no declared species gives a negative index. It is tested
        // before the cast and counted with the removed ones.
        const int k = m.find_species(s);
        (k >= 0 && res.species_written[static_cast<std::size_t>(k)] ? ro2_kept : ro2_removed).push_back(s);
    }
    EXPECT_EQ(b.ro2, ro2_kept);
    EXPECT_EQ(res.removed_ro2, ro2_removed);
    // The files are joined because the inline block with the sum may stand in any of them.
    std::string all_text;
    for (const SkeletalFile& f : res.files) all_text += f.text;
    if (!ro2_removed.empty()) {
        EXPECT_EQ(listed_after(all_text, "removed from the RO2 sum with their species:"),
                  std::set<std::string>(ro2_removed.begin(), ro2_removed.end()));
    }
    // An RO2 sum left with no species must still assign a value, since kept rates may read RO2.
    // The text is matched with its indent and line end, so a longer right-hand side does not pass.
    if (m.has_ro2 && ro2_kept.empty()) {
        EXPECT_NE(all_text.find("\n  RO2 = 0.0\n"), std::string::npos);
    }

    // (d) Tags unique; (e) comments balanced.
    std::set<std::string> tags;
    for (const KppReaction& rx : b.reactions)
        if (!rx.tag.empty()) {
            EXPECT_TRUE(tags.insert(rx.tag).second) << rx.tag;
        }
    for (const SkeletalFile& f : res.files) EXPECT_TRUE(braces_balanced(f.text)) << f.name;

    // (f) The header comment opens the first file.
    const std::string& first = res.files[0].text;
    // The header ends at the first blank line. Part (g) starts its search at the same position,
    // just behind that line.
    const std::size_t header_end = first.find("\n\n") + 2;
    const std::string head = first.substr(0, header_end);
    long kept_rx = std::count(r.reactions.begin(), r.reactions.end(), 1);
    // Counted as the reduction counts: variable species only.
    std::size_t variable = 0, variable_kept = 0;
    // Fixed species are left out of both numbers. In KppExampleWithIncludes, O, O3, O2 and M are
    // all written, but O2 and M stand under #DEFFIX, so only O and O3 count as kept.
    for (std::size_t i = 0; i < m.species.size(); ++i)
        if (!m.species[i].fixed) {
            ++variable;
            variable_kept += res.species_written[i] ? 1u : 0u;
        }
    for (const std::string& s :
         {std::string("tamvoro 0.2.0"), std::string("method: DRGEP"), std::string("O3 0.01,"), std::string("NO2 0.05"),
          std::string("kept whatever the tolerance: OH"),
          std::to_string(variable_kept) + " of " + std::to_string(variable) + " species, " + std::to_string(kept_rx) +
              " of " + std::to_string(m.reactions.size()) + " reactions kept",
          std::string("date: 2024-05-06T07:08:09Z")})
        EXPECT_NE(head.find(s), std::string::npos) << s << " not in\n" << head;
    // Each header line must be a complete comment in one of the two styles, `// ` or `{ }` closed
    // on the same line; otherwise part of it would be read as KPP code. The empty line allowed
    // here is the separator at the end.
    for (const std::string& l : tvt::lines_of(head))
        EXPECT_TRUE(l.empty() || l.rfind("// ", 0) == 0 || (l.front() == '{' && l.back() == '}')) << l;

    // (g) The input's own text is kept: each file goes on with its first
    // chunk, and every text chunk (unless a species list in its comments was
    // cut) and kept entry appears in order.
    for (std::size_t fi = 0; fi < m.files.size(); ++fi) {
        const std::string& out = res.files[fi].text;
        // `cursor` marks how far the output has been matched and only moves forward, so a chunk
        // that appears earlier than it should is reported as missing. Only the first file has a
        // header to step over.
        std::size_t cursor = fi == 0 ? header_end : 0;
        bool first_chunk = true;
        for (const KppChunk& c : m.chunks) {
            if (c.file != static_cast<int>(fi)) continue;
            // `index` counts within the chunk's own kind: it points into the species for a species
            // chunk and into the reactions for a reaction chunk. For text it is not used.
            const std::size_t ix = static_cast<std::size_t>(c.index);
            // Decides which chunks must come back letter for letter. Text is exempt where the
            // writer has to change it: include lines that get new file names, #MONITOR lists that
            // lose species, and comment lists when the caller says they were cut. An equation is
            // exempt when it was given a new tag or is marked `empty_products`. Chunks of the
            // remaining kinds are not compared.
            const bool keep = c.kind == KppChunk::Kind::text
                                  ? !comment_lists_cut && c.text.find("#INCLUDE kpp_") == std::string::npos &&
                                        c.text.find("#MONITOR") == std::string::npos
                              : c.kind == KppChunk::Kind::species ? res.species_written[ix] != 0
                              : c.kind == KppChunk::Kind::reaction
                                  ? r.reactions[ix] && !retagged[ix] && !m.reactions[ix].empty_products
                                  : false;
            if (keep && first_chunk) {
                // The first chunk is compared in place rather than searched for, so nothing may
                // slip in between the header and the input's own opening text.
                EXPECT_EQ(out.compare(cursor, c.text.size(), c.text), 0) << out.substr(cursor, 200);
            }
            first_chunk = false;
            // A chunk of blanks alone would match almost anywhere and push the cursor forward by
            // chance.
            if (!keep || c.text.find_first_not_of(" \t\n") == std::string::npos) continue;
            const std::size_t at = out.find(c.text, cursor);
            EXPECT_NE(at, std::string::npos) << "[" << c.text << "] not kept in " << res.files[fi].name;
            if (at != std::string::npos) cursor = at + c.text.size();
        }
    }
}

TEST(SkeletalKpp, McmCurrentExport)
{
    // This fixture has the `<n>` tags and `//` comments of the current export, and all of its text
    // sits in one file.
    KppReadResult in = read_kpp(fx + "mcm_current.kpp");
    const KppMechanism& m = in.mechanism;
    ASSERT_EQ(errors(in.diagnostics), std::vector<std::string>{});
    tvt::TempDir dir("skel");
    // CH3O2 stays, CH3CO3 and the CH3O chain go; H2O is used by no equation.
    const Reduction r = keep_only(m, {"O", "O3", "NO", "NO2", "OH", "HO2", "CH3O2"});
    // CH3O2 appears in none of the equations kept, yet it stays declared because it was asked for,
    // and so the RO2 sum keeps one term and need not become 0. The closing `End of Subset` comment
    // still gives the input's numbers, as it is a sentence and not a list of species.
    const Written w = write_and_read(m, r, dir);
    expect_rules(m, r, w);
    ASSERT_EQ(w.result.files.size(), 1u);
    EXPECT_EQ(w.result.files[0].name, "skeletal.kpp");
    EXPECT_EQ(w.result.removed_ro2, std::vector<std::string>{"CH3CO3"});
    // The whole file, for its line structure.
    EXPECT_EQ(w.result.files[0].text, R"(// Skeletal mechanism written by tamvoro 0.2.0
// method: DRGEP
// targets and tolerances: O3 0.01, NO2 0.05
// kept whatever the tolerance: OH
// species kept: O O3 NO NO2 OH HO2 CH3O2
// 7 of 12 species, 6 of 10 reactions kept
// date: 2024-05-06T07:08:09Z

// ******************************************************** ;
//       Citation
//  A small mechanism in the form of the MCM website's current KPP export
//  (written for tamvoro's tests; the chemistry is MCM v3.3.1's).
// ******************************************************** ;

#INCLUDE atoms 

#DEFVAR
O = IGNORE ;
O3 = IGNORE ;
NO = IGNORE ;
NO2 = IGNORE ;
OH = IGNORE ;
HO2 = IGNORE ;
CH3O2 = IGNORE ;

#INLINE F90_RCONST_USE
  ! Use statment to be inlined into Update_RCONST
  USE constants_mcm
#ENDINLINE

#INLINE F90_RCONST
  ! Peroxy radicals
  ! WARNING: The following species do not have SMILES strings in the database. 
  ! O O3 NO NO2 OH HO2
  ! peroxy radicals removed from the RO2 sum with their species: CH3CO3
  RO2 = C(ind_CH3O2)
  CALL define_constants_mcm
#ENDINLINE {above lines go into the SUBROUTINES UPDATE_RCONST and UPDATE_PHOTO}

#EQUATIONS
<1> O = O3 : 5.6E-34*N2*(TEMP/300.)**(-2.6)*O2+6.0E-34*O2*(TEMP/300.)**(-2.6)*O2 ;
<2> O + O3 = PROD : 8.0E-12*EXP(-2060./TEMP) ;
<3> NO + O = NO2 : KMT01 ;
<4> NO + O3 = NO2 : 1.4E-12*EXP(-1310./TEMP) ;
<5> NO2 + hv = NO + O : J(J_NO2) ;
<6> HO2 + NO = NO2 + OH : 3.45E-12*EXP(270./TEMP) ;
// End of Subset. No. of Species = 10, No. of Reactions = 10
)");
}

TEST(SkeletalKpp, McmOlderExportWithoutPeroxyRadicals)
{
    KppReadResult in = read_kpp(fx + "mcm_old.kpp");
    const KppMechanism& m = in.mechanism;
    ASSERT_EQ(errors(in.diagnostics), std::vector<std::string>{});
    tvt::TempDir dir("skel");
    const Reduction r = keep_only(m, {"O", "O3", "NO", "NO2", "HCHO"});
    // The last argument says that the kept rates read no RO2. It matters here because the only
    // peroxy radical, CH3O2, is removed and the sum becomes 0.
    const Written w = write_and_read(m, r, dir, false, false);
    expect_rules(m, r, w);
    EXPECT_EQ(w.result.removed_ro2, std::vector<std::string>{"CH3O2"});
    const std::string& t = w.result.files[0].text;
    EXPECT_NE(t.find("{ date: 2024-05-06T07:08:09Z }\n"), std::string::npos); // the file's `{ }` comments
    EXPECT_NE(t.find("  ! start of executable statements\n"
                     "  ! peroxy radicals removed from the RO2 sum with their species: CH3O2\n"
                     "  RO2 = 0.0\n"
                     "  KRO2NO = 2.7D-12*EXP(360/TEMP)\n"),
              std::string::npos)
        << t;
    // A brace in what the caller gives cannot end the header's `{ }` comments.
    SkeletalHeader odd = header();
    // A `}` copied as it is would close the header comment early and leave the rest of the line as
    // code. The result is therefore both checked for balance and read through the KPP reader.
    odd.method = "DRG}EP{";
    SkeletalResult braced = write_skeletal(m, r.species, r.reactions, odd, false);
    ASSERT_EQ(braced.files.size(), 1u);
    EXPECT_TRUE(braces_balanced(braced.files[0].text));
    EXPECT_EQ(errors(read_kpp_text(dir.put("odd.kpp", braced.files[0].text), braced.files[0].text).diagnostics),
              std::vector<std::string>{});
    // The rates kept read no RO2: no warning. When they do, the caller says so.
    EXPECT_TRUE(w.result.warnings.empty());
    // The same sets as before, with only the RO2 flag changed: the warning depends on what the
    // caller says of the rates, not on the sum alone.
    SkeletalResult with_ro2 = write_skeletal(m, r.species, r.reactions, header(), true);
    ASSERT_EQ(with_ro2.warnings.size(), 1u);
    EXPECT_NE(with_ro2.warnings[0].message.find("RO2 is written as 0"), std::string::npos);
}

TEST(SkeletalKpp, KppExampleWithIncludes)
{
    KppReadResult in = read_kpp(fx + "kpp_example.kpp");
    const KppMechanism& m = in.mechanism;
    ASSERT_EQ(errors(in.diagnostics), std::vector<std::string>{});
    tvt::TempDir dir("skel");
    // M is not asked for: the rate of R2 reads it, so it stays declared.
    const Reduction r = keep_only(m, {"O", "O3", "O2"});
    const Written w = write_and_read(m, r, dir);
    expect_rules(m, r, w);
    // One output file for each input file, the top one first and the two included ones after it.
    ASSERT_EQ(w.result.files.size(), 3u);
    EXPECT_EQ(w.result.files[1].name, "skeletal_kpp_example.spc");
    EXPECT_EQ(w.result.files[2].name, "skeletal_kpp_example.eqn");
    EXPECT_TRUE(w.result.species_written[static_cast<std::size_t>(m.find_species("M"))]);
    const std::string& top = w.result.files[0].text;
    // The includes of the mechanism's own files point to the new names, while `atoms`, which is
    // not among the files written, is left alone.
    EXPECT_NE(top.find("\n#INCLUDE atoms\n#INCLUDE skeletal_kpp_example.spc\n#INCLUDE skeletal_kpp_example.eqn\n"),
              std::string::npos);
    // #MONITOR lists species and has to lose the removed ones; #CHECK lists atoms, so N stays
    // although no nitrogen species is kept.
    EXPECT_NE(top.find("\n#MONITOR O3;\n#CHECK O; N;\n"), std::string::npos) << top;
    // A comment behind a declaration on the same line belongs to that entry: it stays with a kept
    // species and goes with a removed one. M is present here though only O, O3 and O2 were asked
    // for.
    EXPECT_EQ(w.result.files[1].text, "#DEFVAR\n"
                                      "O = O;          { Oxygen atomic ground state }\n"
                                      "O3 = O + O + O;\n"
                                      "#DEFFIX\n"
                                      "M = IGNORE;     { Atmospheric generic molecule }\n"
                                      "O2 = O + O;\n");
}

TEST(SkeletalKpp, LabelFormInTwoFiles)
{
    KppReadResult in = read_kpp_files({fx + "label_form.spc", fx + "label_form.eqn"});
    const KppMechanism& m = in.mechanism;
    ASSERT_EQ(errors(in.diagnostics), std::vector<std::string>{});
    tvt::TempDir dir("skel");
    const Reduction r = keep_only(m, {"O", "O3"});
    // Neither file includes the other, so `several_tops` has both read back; the first alone would
    // hold the species without the equations.
    const Written w = write_and_read(m, r, dir, true);
    expect_rules(m, r, w);
    ASSERT_EQ(w.result.files.size(), 2u);
    EXPECT_EQ(w.result.files[0].name, "skeletal_label_form.spc");
    EXPECT_EQ(w.result.files[1].name, "skeletal_label_form.eqn");
    // The second file opens with its own comment: the header is written once, at the top of the
    // first file.
    EXPECT_EQ(w.result.files[1].text,
              "// The batch run's label form: `{n.} lhs = rhs : rate ;` on one line\n"
              "#EQUATIONS\n"
              "{1.} O = O3 : 5.6E-34*N2*(TEMP/300.)**(-2.6)*O2+6.0E-34*O2*(TEMP/300.)**(-2.6)*O2 ;\n"
              "{2.} O + O3 = PROD : 8.0E-12*EXP(-2060./TEMP) ;\n");
}

// A comment that only lists species (a header's RO2 list) keeps the
// declared ones; a comment in words is the author's and stays as it is.
TEST(SkeletalKpp, CommentListsOfSpeciesLoseTheRemoved)
{
    // Covers three cases: a `//` list that loses one of its names, a `{ }` list that loses its
    // only name, and a sentence that mentions a removed species.
    const std::string src = "// RO2 is the sum of:\n"
                            "// A B, C\n"
                            "{ B }\n"
                            "{ B reacts with A }\n"
                            "#DEFVAR\n"
                            "A = IGNORE ; B = IGNORE ; C = IGNORE ;\n"
                            "#EQUATIONS\n"
                            "<1> A = C : 1.0 ;\n"
                            "<2> A + B = C : 1.0 ;\n";
    tvt::TempDir dir("skel");
    KppReadResult in = read_kpp(dir.put("mech.kpp", src));
    const KppMechanism& m = in.mechanism;
    ASSERT_EQ(errors(in.diagnostics), std::vector<std::string>{});
    const Reduction r = keep_only(m, {"A", "C"});
    tvt::TempDir out("skel");
    const Written w = write_and_read(m, r, out);
    // The last argument turns off the letter-for-letter check of text chunks, because the two
    // lists are meant to change here. The full comparison below takes over.
    expect_rules(m, r, w, {}, true);
    const std::string& t = w.result.files[0].text;
    // The input has no blank line of its own, so the first one ends the header and what follows is
    // the mechanism. A list that loses all its names reads `none kept`, and one that is cut is
    // written with spaces only, so the comma of `A B, C` goes.
    EXPECT_EQ(t.substr(t.find("\n\n") + 2), "// RO2 is the sum of:\n"
                                            "// A C\n"
                                            "{ none kept }\n"
                                            "{ B reacts with A }\n"
                                            "#DEFVAR\n"
                                            "A = IGNORE ; C = IGNORE ;\n"
                                            "#EQUATIONS\n"
                                            "<1> A = C : 1.0 ;\n");
}

// Entries sharing lines, a comment running between two declarations,
// command lists naming species, inline statements on removed species (one
// alone on its line, one sharing a line with a statement kept), and three
// kept equations of one tag.
TEST(SkeletalKpp, SharedLinesCommandsInlineCodeAndTags)
{
    // B and E will be removed. B occurs in a shared line of declarations, in #MONITOR, in
    // #INITVALUES, as the whole RO2 sum, and in two inline statements. E shares its line with the
    // end of a comment that starts behind D.
    const std::string src = "#DEFVAR\n"
                            "A = IGNORE; B = IGNORE; C = IGNORE;\n"
                            "D = IGNORE ; { a comment\n"
                            " running on } E = IGNORE ;\n"
                            "#DEFFIX\n"
                            "M = IGNORE ;\n"
                            "#MONITOR A; B;\n"
                            "#INITVALUES\n"
                            "CFACTOR = 1.0 ;\n"
                            "B = 1.0e9 ;\n"
                            "#INLINE F90_RCONST\n"
                            "  RO2 = C(ind_B)\n"
                            "  KB = 1.0D-12*C(ind_B)\n"
                            "  KA = 2.0*C(ind_A); KX = 3.0\n"
                            "  KY = 4.0; KC = 5.0*C(ind_B)\n"
                            "#ENDINLINE\n"
                            "#EQUATIONS\n"
                            "<1> A = D : 1.0 ;\n"
                            "<1> D = A : KA ;\n"
                            "<1> A = D : KY ;\n"
                            "<2> B + A\n"
                            "     = D : KB*RO2 ;\n"
                            "<3> D = E : 1.0 ;\n";
    tvt::TempDir dir("skel");
    KppReadResult in = read_kpp(dir.put("mech.kpp", src));
    const KppMechanism& m = in.mechanism;
    ASSERT_EQ(errors(in.diagnostics), std::vector<std::string>{});
    // Equation <2> goes because of B and <3> because of E, which leaves the three equations tagged
    // 1 and so two renames.
    const Reduction r = keep_only(m, {"A", "C", "D", "M"});
    tvt::TempDir out("skel");
    const Written w = write_and_read(m, r, out);
    expect_rules(m, r, w, {"1_2", "1_3"});
    const std::string& t = w.result.files[0].text;
    // Only the statement that names B is cut: `KY = 4.0` survives from the line it shared with KC,
    // and the line of KA and KX is untouched. The comment between D and E keeps its closing brace
    // although E is gone, since otherwise all the text behind it would become comment.
    EXPECT_EQ(t.substr(t.find("\n\n") + 2), "#DEFVAR\n"
                                            "A = IGNORE; C = IGNORE;\n"
                                            "D = IGNORE ; { a comment\n"
                                            " running on }\n"
                                            "#DEFFIX\n"
                                            "M = IGNORE ;\n"
                                            "#MONITOR A;\n"
                                            "#INITVALUES\n"
                                            "CFACTOR = 1.0 ;\n"
                                            "#INLINE F90_RCONST\n"
                                            "  ! peroxy radicals removed from the RO2 sum with their species: B\n"
                                            "  RO2 = 0.0\n"
                                            "  ! a statement naming the removed species B was removed\n"
                                            "  KA = 2.0*C(ind_A); KX = 3.0\n"
                                            "  KY = 4.0\n"
                                            "  ! a statement naming the removed species B was removed\n"
                                            "#ENDINLINE\n"
                                            "#EQUATIONS\n"
                                            "<1> A = D : 1.0 ;\n"
                                            "<1_2> D = A : KA ;\n"
                                            "<1_3> A = D : KY ;\n");
    std::vector<std::string> warnings;
    for (const auto& d : w.result.warnings) warnings.push_back(tv::format_diagnostic(d));
    const std::string f = m.files[0];
    // Positions are line and column of the input, not of the file written. 15:13 is the K of KC: `
    // KY = 4.0;` fills columns 1 to 11 and a blank stands in 12. The order of the warnings is
    // compared too: the RO2 sum, then the tags, then the inline statements.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "warning: " + f +
                      ":12: the kept rates read RO2, but no peroxy radical of the RO2 sum is kept: RO2 is written as 0",
                  "warning: " + f + ":19:1: another kept equation is tagged 1; this one is written as 1_2",
                  "warning: " + f + ":20:1: another kept equation is tagged 1; this one is written as 1_3",
                  "warning: " + f +
                      ":13:3: a statement of the F90_RCONST inline block names removed species (B); it is left out",
                  "warning: " + f +
                      ":15:13: a statement of the F90_RCONST inline block names removed species (B); it is left out",
              }));

    // The other side of the comment: D goes, E stays; C(ind_A) names the
    // concentrations, not the species C.
    const Reduction r2 = keep_only(m, {"A", "E", "M"});
    // With D removed, not one equation survives, so this also shows that a mechanism without
    // equations is written and reads back without an error. The output goes into the same
    // directory as before, under the same file name.
    const Written w2 = write_and_read(m, r2, out);
    expect_rules(m, r2, w2);
    const std::string& t2 = w2.result.files[0].text;
    EXPECT_NE(t2.find("\n#DEFVAR\nA = IGNORE;\n{ a comment\n running on } E = IGNORE ;\n#DEFFIX\n"), std::string::npos)
        << t2;
    // If the C of C(ind_A) were taken for a species that the code reads, C would be kept in the
    // way M is for a rate.
    EXPECT_FALSE(w2.result.species_written[static_cast<std::size_t>(m.find_species("C"))]);
}

// RCONST(n) stays the same constant in the skeletal file: renumbered to the
// kept equation's new place, or, for a removed equation, its rate written in
// place. The constants read back equal the kept ones of the input.
TEST(SkeletalKpp, RconstReferencesRenumberedOrWrittenInPlace)
{
    KppReadResult in = read_kpp(fx + "rconst_references.kpp");
    const KppMechanism& m = in.mechanism;
    ASSERT_EQ(errors(in.diagnostics), std::vector<std::string>{});
    Reduction r;
    r.species.assign(m.species.size(), 1);
    // A kept equation's new number is its old one less the equations removed before it: R2 becomes
    // 1, R3 becomes 2, R4 becomes 3, R6 becomes 4, R7 becomes 5 and R8 becomes 6.
    r.reactions = {0, 1, 1, 1, 0, 1, 1, 1}; // R1 and R5 removed
    tvt::TempDir out("skel");
    const Written w = write_and_read(m, r, out);
    // expect_rules is not used here, as it compares rates as text and several are rewritten. The
    // exact text and the computed constants below do that work.
    ASSERT_EQ(errors(w.back.diagnostics), std::vector<std::string>{});
    const std::string& t = w.result.files[0].text;
    // R7 reads RCONST(6), the new place of R8, and the inline assignment to 6 follows the same
    // numbering. A rate written in place of a reference is put in parentheses so that the
    // operators around it bind as before; where that rate itself held such a reference, as in R6,
    // the parentheses nest.
    EXPECT_NE(t.find("#INLINE F90_RCONST\n"
                     "  ! set here, then by the equations' own rates\n"
                     "  ! the assignment to the rate constant of the removed equation 5 was removed\n"
                     "  RCONST(6) = 1.0E-30\n"
                     "#ENDINLINE\n"
                     "#EQUATIONS\n"
                     "<R2> B = C     : 2.0E-12*TEMP/300.0 ;\n"
                     "<R3> C = A     : 0.5*RCONST(1) { half of R2 } ;\n"
                     "<R4> A + B = C : (ARR_ab(1.0E-12, 200.0)) + RCONST(2) ;\n"
                     "<R6> A = D     : (2.0*(ARR_ab(1.0E-12, 200.0))) ;\n"
                     "<R7> B = D     : RCONST(6)*3.0 ;\n"
                     "<R8> D = B     : 1.0E-3*M/2.5E19 ;\n"),
              std::string::npos)
        << t;

    tv::kin::Conditions c;
    c.temperature = 290;
    // Evaluates a mechanism's rate constants with the same conditions and arguments for both
    // mechanisms, so a difference can only come from the rates as written. `k` must have one entry
    // per reaction before the call.
    auto constants = [&](const KppMechanism& mm) {
        tv::Diagnostics ds;
        tv::kin::RateProgram p = tv::kin::compile_rates(mm, {}, ds);
        // `ds[0]` is read only when the expectation fails, and then there is at least the error
        // that made it fail.
        EXPECT_FALSE(tv::has_error(ds)) << tv::format_diagnostic(ds[0]);
        tv::kin::RateWorkspace ws(p);
        std::vector<double> k(p.reactions());
        tv::kin::rate_constants(p, c, 43200, 1e8, ws, k);
        return k;
    };
    const std::vector<double> all = constants(m), kept = constants(w.back.mechanism);
    std::vector<double> want;
    // The flags pick the input's constants in order, so entry i of `want` belongs to the i-th
    // equation of the skeletal file.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (r.reactions[i]) want.push_back(all[i]);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the length
    // of one.
    ASSERT_EQ(kept.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(kept[i], want[i]) << i + 1;
}

// Sets that cannot make a mechanism are the caller's error: nothing is written.
TEST(SkeletalKpp, CallersSetsThatCannotBeWritten)
{
    KppReadResult in = read_kpp(fx + "mcm_current.kpp");
    const KppMechanism& m = in.mechanism;
    // A valid reduction to start from; each case below spoils the equation flags and leaves the
    // species flags as they are.
    Reduction r = keep_only(m, {"O", "O3"});
    struct Case {
        const char* what;
        std::vector<char> species, reactions;
        std::string message;
    };
    std::vector<char> with_no = r.reactions;
    with_no[2] = 1; // <3> NO + O = NO2, NO and NO2 not kept
    // NO and NO2 are both missing from the first case, yet the message names only NO. In the
    // second, three flags are given for ten equations, while the twelve species flags have the
    // right length.
    const std::vector<Case> cases = {
        {"kept equation of a removed species", r.species, with_no,
         "the equation <3> is kept but its species NO is not"},
        {"flags of the wrong length", r.species, std::vector<char>(3, 1),
         "the skeletal sets have 12 species and 3 reactions"},
    };
    for (const Case& c : cases) {
        SkeletalResult res = write_skeletal(m, c.species, c.reactions, header(), false);
        EXPECT_TRUE(res.files.empty()) << c.what;
        // The writer reports its errors through `warnings`, told apart by severity. The assertion
        // keeps the next line from reading the first entry of an empty list.
        ASSERT_FALSE(errors(res.warnings).empty()) << c.what;
        EXPECT_NE(errors(res.warnings)[0].find(c.message), std::string::npos)
            << c.what << ": " << errors(res.warnings)[0];
    }
}

// The species up to `rounds` reactions from the seeds: products of
// reactions whose reactants are all reached.
std::set<std::string> reached(const KppMechanism& m, std::set<std::string> set, int rounds)
{
    for (int k = 0; k < rounds; ++k) {
        // A round reads `set` and adds to `next`, so a product found now can act as a reactant
        // only in the following round and the order of the equations does not matter. From A, with
        // A = B and B = C, one round reaches B and two reach C.
        std::set<std::string> next = set;
        for (const KppReaction& rx : m.reactions) {
            // A reaction without listed reactants passes, since all_of is true for an empty range,
            // and its products are reached in the first round.
            bool from = std::all_of(rx.reactants.begin(), rx.reactants.end(), [&](auto& t) {
                return set.count(m.species[static_cast<std::size_t>(t.first)].name) > 0;
            });
            if (from)
                for (auto& [s, c] : rx.products) next.insert(m.species[static_cast<std::size_t>(s)].name);
        }
        set = std::move(next);
    }
    return set;
}

TEST(SkeletalKpp, McmIsopreneExport)
{
    // TAMVORO_ISOPRENE is a path set by the build. The test is skipped, not failed, where the
    // large mechanism is absent.
    if (!std::filesystem::exists(TAMVORO_ISOPRENE)) GTEST_SKIP() << "no " << TAMVORO_ISOPRENE;
    KppReadResult in = read_kpp(TAMVORO_ISOPRENE);
    const KppMechanism& m = in.mechanism;
    ASSERT_EQ(errors(in.diagnostics), std::vector<std::string>{});
    tvt::TempDir dir("skel");
    // Serves as the seeds of the first reduction, with C5H8 added, and as the complete set of the
    // second.
    std::set<std::string> inorganic = {"O",  "O3",   "NO",   "NO2",  "NO3",    "O1D", "N2O5", "OH",   "HO2", "H2",
                                       "CO", "H2O2", "HONO", "HNO3", "HO2NO2", "SO2", "SO3",  "HSO3", "SA"};
    {
        // Isoprene and its products two reactions on.
        inorganic.insert("C5H8");
        const Reduction r = keep_only(m, reached(m, inorganic, 2));
        const Written w = write_and_read(m, r, dir);
        expect_rules(m, r, w);
        // The rates read H2O, a variable of the MCM's: its declaration stays.
        EXPECT_TRUE(w.result.species_written[static_cast<std::size_t>(m.find_species("H2O"))]);
        // The kept and the removed part of the RO2 sum must both be non-empty, so that this
        // reduction really cuts the sum instead of keeping or dropping it whole.
        EXPECT_FALSE(w.back.mechanism.ro2.empty());
        EXPECT_FALSE(w.result.removed_ro2.empty());
    }
    {
        // Without isoprene no organic species is asked for, so the whole RO2 sum goes. As
        // `uses_ro2` is left at its default of true, the one warning expected is that RO2 is
        // written as 0.
        inorganic.erase("C5H8");
        const Reduction r = keep_only(m, inorganic);
        const Written w = write_and_read(m, r, dir);
        expect_rules(m, r, w);
        EXPECT_TRUE(w.back.mechanism.ro2.empty());
        ASSERT_EQ(w.result.warnings.size(), 1u);
        EXPECT_NE(w.result.warnings[0].message.find("RO2 is written as 0"), std::string::npos);
    }
}

} // namespace
