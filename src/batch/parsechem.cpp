/*
 * Turns the two KPP text files into the name and equation lists of a Mechanism, and produces the
 * listing that shows where each species occurs. read_chem sets the order: tabs are replaced on
 * disk before either file is opened, equations are parsed before species, and the listing is
 * handed to write_behind with its own counts. Both parsers cut lines to a given width, collect the
 * full texts in a first pass and derive the short forms in a second, where the list sizes become
 * nreac and nspec. get_reacprod then splices species notes into the text that
 * build_reaction_blocks prepares once.
 */
#include "batch/parsechem.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "util/char_util.hpp"
#include "util/file.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::batch {

namespace {

// An empty text counts as blank too; a tab does not, since only the space is tested.
bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

} // namespace

// Until the final rename the original is untouched, so an early return or a failed step costs
// nothing but the rewrite itself.
void rewrite_tabs(const std::string& path)
{
    std::string data, why;
    if (!read_whole(path, data, why)) return; // the open that follows reports it
    if (data.find('\t') == std::string::npos) return;
    // The rename needs write permission on the directory only, so without this test a read-only
    // file would be replaced.
    if (::access(path.c_str(), W_OK) != 0) return; // a read-only file keeps its tabs
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    for (char& c : data)
        if (c == '\t') c = ' ';
    // A rename works only within one file system, hence the temporary name takes the original's
    // directory: "mech/a.eqn" gives "mech/.tamvoro-tabs-XXXXXX", and a path without a slash gives
    // a name in the working directory.
    std::size_t slash = path.rfind('/');
    std::string tmpl =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tamvoro-tabs-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return;
    bool ok = write_all(fd, data.data(), data.size());
    // mkstemp creates the file with owner-only permissions, so the original's mode bits have to be
    // copied over.
    ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Keeping the owner is best effort, as for any editor.
    }
    // The data must reach the disk before the rename, or a crash could leave the path naming an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) ::unlink(tmpl.c_str());
}

// lineno runs parallel to cspecnm_f, so the second pass can still name the source line of an entry
// without "=".
void parse_spec(Log& log, TextFile& f, int width, int capacity, Mechanism& m)
{
    Vec1<int> lineno;
    m.cspecnm_f.clear();
    std::string_view line;
    while (next_line(f, line)) {
        line = cut(line, static_cast<std::size_t>(width));
        // Comment marks count in column one only, because the test comes before the trim.
        if (line.empty() || line[0] == '#' || line[0] == '{' || blank(line)) continue;
        // Tested before the append, so exactly capacity entries are accepted and the next one
        // stops the run.
        if (m.cspecnm_f.size() >= capacity)
            stop_run(log, [&](Log& l) {
                ff(l, "PARSE_SPEC:ERROR, MORE THAN", capacity, "SPECIES IN ", f.path, " AT LINE", f.line);
            });
        m.cspecnm_f.emplace_back(trim_spaces(line));
        lineno.push_back(f.line);
    }
    m.nspec = m.cspecnm_f.size();
    m.cspecnm_s.clear();
    for (int j = 1; j <= m.nspec; ++j) {
        const std::string& s = m.cspecnm_f(j);
        std::size_t k = s.find('=');
        if (k == std::string::npos)
            stop_run(log, [&](Log& l) { ff(l, "PARSE_SPEC:ERROR, NO \"=\" IN LINE", lineno(j), "OF ", f.path); });
        // The line "O3 = IGNORE;" gives the name "O3"; the left side was already trimmed when the
        // line was stored.
        m.cspecnm_s.emplace_back(rtrim_spaces(std::string_view(s).substr(0, k)));
    }
}

// A reaction starts at a line whose first non-blank is "{" and runs on until a line holds ":";
// other lines between reactions are skipped. The label up to the first "}" is dropped, and the
// rate text after the ":" stays in creacnm_f but not in creacnm_s.
void parse_chem(Log& log, TextFile& f, int width, int capacity, Mechanism& m)
{
    const auto w = static_cast<std::size_t>(width);
    Vec1<int> lineno;
    m.creacnm_f.clear();
    std::string_view line;
    while (next_line(f, line)) {
        std::string_view c = ltrim_spaces(cut(line, w));
        if (c.empty() || c[0] != '{') continue;
        if (m.creacnm_f.size() >= capacity)
            stop_run(log, [&](Log& l) {
                ff(l, "PARSE_CHEM:ERROR, MORE THAN", capacity, "REACTIONS IN ", f.path, " AT LINE", f.line);
            });
        lineno.push_back(f.line);
        std::size_t j = c.find('}');
        // With no "}" on the line the whole text is kept, brace included.
        std::string_view rest = j == std::string_view::npos ? c : c.substr(j + 1);
        std::string text(rtrim_spaces(ltrim_spaces(rest)));
        bool done = rest.find(':') != std::string_view::npos;
        while (!done) {
            std::string_view cont;
            // The reaction is not stored yet, hence size() + 1 for its number, while its first
            // line is already the last entry of lineno.
            if (!next_line(f, cont))
                fail_file(f.path, "ends while reaction " + std::to_string(m.creacnm_f.size() + 1) + " (line " +
                                      std::to_string(lineno(lineno.size())) + ") waits for its \":\"");
            cont = cut(cont, w);
            // Pieces are joined by one blank: "A + B" followed by "= C : k" gives "A + B = C : k".
            std::string joined(trim_spaces(text));
            joined.push_back(' ');
            joined.append(trim_spaces(cont));
            joined.push_back(' ');
            text.assign(rtrim_spaces(cut(joined, w)));
            // The end is looked for in the new line, not in the joined text. A ":" pushed past the
            // width by the join therefore ends the loop but is lost, and the second pass stops the
            // run for it.
            done = cont.find(':') != std::string_view::npos;
        }
        m.creacnm_f.push_back(std::move(text));
    }
    m.nreac = m.creacnm_f.size();
    m.creacnm_s.clear();
    static const char* const ops[5][2] = {{"+", " + "}, {"=", " = "}, {"-", " - "}, {"{", " { "}, {"}", " } "}};
    for (int i = 1; i <= m.nreac; ++i) {
        const std::string& full = m.creacnm_f(i);
        std::size_t k = full.find(':');
        if (k == std::string::npos)
            stop_run(log, [&](Log& l) {
                ff(l, "PARSE_CHEM:ERROR, NO \":\" IN REACTION", i, "OF ", f.path, " AT LINE", lineno(i));
            });
        std::string s(rtrim_spaces(std::string_view(full).substr(0, k)));
        // Blanks around the operators make each name a separate word for the later searches:
        // "A+B=C" becomes "A + B = C".
        for (const auto& op : ops) s = rpltxte(log, s, w, op[0], op[1], w);
        m.creacnm_s.push_back(std::move(s));
    }
}

// The side views point into the strings of creacnm, not into rb.text, so creacnm must outlive rb
// and stay unchanged while rb is used.
void build_reaction_blocks(int nreac, int text_width, const Vec1<std::string>& creacnm, ReactionBlocks& rb)
{
    const auto tw = static_cast<std::size_t>(text_width);
    rb.text.clear();
    rb.sides.assign(nreac);
    rb.block_end.assign(nreac);
    for (int j = 1; j <= nreac; ++j) {
        auto& sd = rb.sides(j);
        std::string_view s = cut(creacnm(j), tw);
        rb.text.push_back(' ');
        rb.text.append(s);
        rb.text.append(tw - s.size(), ' ');
        rb.text.push_back('\n');
        std::size_t k = s.find('=');
        if (k != std::string_view::npos) {
            sd.has_eq = true;
            sd.reac = s.substr(0, k);
            sd.prod = s.substr(k + 1);
            // The width left after the "=": with a text width of 20 and "=" at offset 6, the right
            // side has 13 columns.
            sd.prod_width = tw - k - 1;
            rb.text.push_back(' ');
            rb.text.append(trim_spaces(sd.reac));
            rb.text.append("\n ");
            rb.text.append(trim_spaces(sd.prod));
            rb.text.push_back('\n');
        }
        // Offsets stay valid when the growing text is reallocated; views into it would not.
        rb.block_end(j) = rb.text.size();
    }
}

void get_reacprod(Log& log, int nspec, int nreac, int name_width, int text_width, const Vec1<std::string>& cspecnm,
                  const Vec1<std::string>& creacnm)
{
    const auto tw = static_cast<std::size_t>(text_width);
    ReactionBlocks rb;
    build_reaction_blocks(nreac, text_width, creacnm, rb);
    const std::string_view text(rb.text);
    std::string notes; // the lines after one reaction's block
    for (int i = 1; i <= nspec; ++i) {
        const std::string_view name = rtrim_spaces(cut(cspecnm(i), static_cast<std::size_t>(name_width)));
        const std::string_view shown = trim_spaces(name);
        log.buf.push_back(' ');
        log.buf.append(shown);
        log.buf.push_back('\n');
        // Start of the block text not yet written for this species. If it occurs only in reaction
        // 2 of 3, blocks 1 and 2 go out together, then the notes, then block 3.
        std::size_t from = 0;
        for (int j = 1; j <= nreac; ++j) {
            const auto& sd = rb.sides(j);
            if (!sd.has_eq) continue;
            const bool in_reac = nostr(sd.reac, tw, name) >= 1;
            const bool in_prod = nostr(sd.prod, sd.prod_width, name) >= 1;
            if (!in_reac && !in_prod) continue;
            notes.clear();
            if (in_reac) notes.append(" ").append(shown).append(" IN REACTANTS\n");
            if (in_prod) notes.append(" ").append(shown).append(" IN PRODUCTS\n");
            put_text(log, text.substr(from, rb.block_end(j) - from));
            put_text(log, notes);
            from = rb.block_end(j);
        }
        // Writes what follows the last match, or the complete text for a species found in no
        // reaction.
        put_text(log, text.substr(from));
    }
}

void read_chem(Log& log, const std::string& dir, const std::string& eqn_name, const std::string& spc_name, Mechanism& m)
{
    const std::string eqn = dir + eqn_name, spc = dir + spc_name;
    rewrite_tabs(eqn);
    rewrite_tabs(spc);
    TextFile fe = open_text(eqn);
    TextFile fs = open_text(spc);
    {
        // Reading through a copy leaves fs at the top for parse_spec. The line is stored uncut,
        // and an empty file gives an empty string.
        TextFile first = fs;
        std::string_view l;
        m.spec_first_line = next_line(first, l) ? std::string(l) : std::string();
    }
    parse_chem(log, fe, reac_width, max_reac, m);
    parse_spec(log, fs, spec_width, max_spec, m);
    // The listing is most of the log: it is made while the run goes on, from
    // its own copy of the names.
    write_behind(log, [nspec = m.nspec, nreac = m.nreac, spec = m.cspecnm_s, reac = m.creacnm_s](Log& l) {
        get_reacprod(l, nspec, nreac, spec_width, reac_width, spec, reac);
    });
}

} // namespace tv::batch
