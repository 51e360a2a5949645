/*
 * Turns an equation file and a species file into the tables of a Mechanism and writes a listing of
 * where each species occurs. Tabs become blanks on disk first, then both files are opened, the
 * reactions and the species are parsed, and the listing is made from the short equations and
 * names. Each parser gathers the full texts with their line numbers, then derives the short forms
 * in a second pass, so an entry without its separator is reported only after its whole file is
 * read.
 */
#include "mechanism/parsechem.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "util/char_util.hpp"
#include "util/log.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

} // namespace

void rewrite_tabs(const std::string& path)
{
    std::string data, why;
    if (!slurp(path, data, why)) return; // the open that follows reports it
    if (data.find('\t') == std::string::npos) return;
    // The rename below needs write permission on the directory, not on the file, so without this
    // test a read-only file would be replaced all the same.
    if (::access(path.c_str(), W_OK) != 0) return; // a read-only file keeps its tabs
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    for (char& c : data)
        if (c == '\t') c = ' ';
    std::size_t slash = path.rfind('/');
    // The temporary file shares the directory of the original because rename cannot cross file
    // systems; a path without a slash gives a name in the current directory. mkstemp fills in the
    // X's in place.
    std::string tmpl = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tamvoro-tabs-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return;
    bool ok = write_all(fd, data.data(), data.size());
    // mkstemp makes a file that only its owner can use, so the original's mode is put back before
    // the rename.
    ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Keeping the owner is best effort, as for any editor.
    }
    // The data is forced to disk before the new file takes over the name. close runs even after an
    // earlier failure, and a failure of either leaves the original in place.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) ::unlink(tmpl.c_str());
}

void parse_spec(Log& log, TextFile& f, int width, int capacity, Mechanism& m)
{
    // Entry j is the file line of cspecnm_f[j]; skipped lines make the two numberings differ.
    std::vector<int> lineno;
    m.cspecnm_f.clear();
    std::string_view line;
    while (next_line(f, line)) {
        line = cut(line, static_cast<std::size_t>(width));
        if (line.empty() || line[0] == '#' || line[0] == '{' || blank(line)) continue;
        // Tested before the append, so exactly capacity species fit and the next one is the error.
        if (static_cast<int>(m.cspecnm_f.size()) >= capacity) {
            ff(log, "PARSE_SPEC:ERROR, MORE THAN", capacity, "SPECIES IN ", f.path, " AT LINE", f.line);
            stop_run();
        }
        m.cspecnm_f.emplace_back(trim(line));
        lineno.push_back(f.line);
    }
    m.nspec = static_cast<int>(m.cspecnm_f.size());
    m.cspecnm_s.clear();
    for (int j = 0; j < m.nspec; ++j) {
        const std::string& s = m.cspecnm_f[static_cast<std::size_t>(j)];
        std::size_t k = s.find('=');
        if (k == std::string::npos) {
            ff(log, "PARSE_SPEC:ERROR, NO \"=\" IN LINE", lineno[static_cast<std::size_t>(j)], "OF ", f.path);
            stop_run();
        }
        m.cspecnm_s.emplace_back(rtrim(std::string_view(s).substr(0, k)));
    }
}

void parse_chem(Log& log, TextFile& f, int width, int capacity, Mechanism& m)
{
    const auto w = static_cast<std::size_t>(width);
    std::vector<int> lineno;
    m.creacnm_f.clear();
    std::string_view line;
    while (next_line(f, line)) {
        std::string_view c = ltrim(cut(line, w));
        // A reaction starts at a line whose first nonblank character is "{"; other lines met here
        // are skipped.
        if (c.empty() || c[0] != '{') continue;
        if (static_cast<int>(m.creacnm_f.size()) >= capacity) {
            ff(log, "PARSE_CHEM:ERROR, MORE THAN", capacity, "REACTIONS IN ", f.path, " AT LINE", f.line);
            stop_run();
        }
        lineno.push_back(f.line);
        std::size_t j = c.find('}');
        // "{1} A+B=C : k;" leaves "A+B=C : k;" once trimmed. Without a "}" the whole line is kept.
        std::string_view rest = j == std::string_view::npos ? c : c.substr(j + 1);
        std::string text(rtrim(ltrim(rest)));
        bool done = rest.find(':') != std::string_view::npos;
        while (!done) {
            std::string_view cont;
            if (!next_line(f, cont))
                fail_file(f.path, "ends while reaction " + std::to_string(m.creacnm_f.size() + 1) + " (line " +
                                      std::to_string(lineno.back()) + ") waits for its \":\"");
            cont = cut(cont, w);
            // One blank separates the parts: "A + B" followed by "= C : k;" becomes "A + B = C :
            // k;". The colon is looked for in the new line, not in the joined text.
            std::string joined(trim(text));
            joined.push_back(' ');
            joined.append(trim(cont));
            joined.push_back(' ');
            text.assign(rtrim(cut(joined, w)));
            done = cont.find(':') != std::string_view::npos;
        }
        m.creacnm_f.push_back(std::move(text));
    }
    m.nreac = static_cast<int>(m.creacnm_f.size());
    m.creacnm_s.clear();
    static const char* const ops[5][2] = {{"+", " + "}, {"=", " = "}, {"-", " - "}, {"{", " { "}, {"}", " } "}};
    for (int i = 0; i < m.nreac; ++i) {
        const std::string& full = m.creacnm_f[static_cast<std::size_t>(i)];
        std::size_t k = full.find(':');
        // The joined text is cut to the width, so a colon seen in a continuation line can have
        // fallen off its end; such a reaction is caught here.
        if (k == std::string::npos) {
            ff(log, "PARSE_CHEM:ERROR, NO \":\" IN REACTION", i + 1, "OF ", f.path, " AT LINE",
               lineno[static_cast<std::size_t>(i)]);
            stop_run();
        }
        // "A+B=C : k;" is cut to "A+B=C" here and becomes "A + B = C" below.
        std::string s(rtrim(std::string_view(full).substr(0, k)));
        for (const auto& op : ops) s = rpltxte(log, s, w, op[0], op[1], w);
        m.creacnm_s.push_back(std::move(s));
    }
}

void get_reacprod(Log& log, int nspec, int nreac, int name_width, int text_width,
                  const std::vector<std::string>& cspecnm, const std::vector<std::string>& creacnm)
{
    // What depends on the reaction alone is built once, one block per
    // reaction (the full-width equation line and, when it has an "=", its two
    // trimmed sides), all blocks in one text. A species' listing is that text
    // with its name line before it and its occurrence lines spliced in.
    const auto tw = static_cast<std::size_t>(text_width);
    // The two sides are views into creacnm, which has to stay unchanged while the listing is made.
    struct Sides {
        std::string_view reac, prod;
        std::size_t prod_width = 0;
        bool has_eq = false;
    };
    const std::size_t nr = static_cast<std::size_t>(nreac > 0 ? nreac : 0);
    std::vector<Sides> sides(nr);
    std::vector<std::size_t> block_end(nr);
    std::string all;
    for (std::size_t j = 0; j < nr; ++j) {
        Sides& sd = sides[j];
        std::string_view s = cut(creacnm[j], tw);
        all.push_back(' ');
        all.append(s);
        all.append(tw - s.size(), ' ');
        all.push_back('\n');
        std::size_t k = s.find('=');
        if (k != std::string_view::npos) {
            sd.has_eq = true;
            sd.reac = s.substr(0, k);
            sd.prod = s.substr(k + 1);
            // The columns left of the equation's full width after the "=": with a width of 800 and
            // "=" at offset 5, 794.
            sd.prod_width = tw - k - 1;
            all.push_back(' ');
            all.append(trim(sd.reac));
            all.append("\n ");
            all.append(trim(sd.prod));
            all.push_back('\n');
        }
        block_end[j] = all.size();
    }
    // Taken only once the text is complete, since a further append could move the characters it
    // views.
    const std::string_view text(all);
    std::vector<std::string> notes; // the occurrence lines of one species
    std::vector<std::string_view> pieces;
    for (int i = 0; i < nspec; ++i) {
        std::string_view name = rtrim(cut(cspecnm[static_cast<std::size_t>(i)], static_cast<std::size_t>(name_width)));
        std::string head(" ");
        head.append(trim(name)).push_back('\n');
        notes.clear();
        std::vector<std::size_t> at; // reaction after whose block each note goes
        for (std::size_t j = 0; j < nr; ++j) {
            const Sides& sd = sides[j];
            if (!sd.has_eq) continue;
            const bool in_reac = nostr(sd.reac, tw, name) >= 1;
            const bool in_prod = nostr(sd.prod, sd.prod_width, name) >= 1;
            if (!in_reac && !in_prod) continue;
            std::string n;
            if (in_reac) n.append(" ").append(trim(name)).append(" IN REACTANTS\n");
            if (in_prod) n.append(" ").append(trim(name)).append(" IN PRODUCTS\n");
            notes.push_back(std::move(n));
            at.push_back(j);
        }
        // pieces views the strings held in notes, so it is filled only after notes has stopped
        // growing; a reallocation could leave those views dangling.
        pieces.clear();
        pieces.emplace_back(head);
        std::size_t from = 0;
        // The entries of at rise, so each slice starts where the last one ended. A species found
        // in the first and third of three reactions gives the head, block 1, a note, blocks 2 and
        // 3, a note and an empty rest; one found nowhere gives the head and the whole text.
        for (std::size_t q = 0; q < notes.size(); ++q) {
            pieces.push_back(text.substr(from, block_end[at[q]] - from));
            pieces.emplace_back(notes[q]);
            from = block_end[at[q]];
        }
        pieces.push_back(text.substr(from));
        write_pieces(log, pieces);
    }
}

void read_chem(Log& log, const std::string& dir, const std::string& eqn_name, const std::string& spc_name,
               Mechanism& m)
{
    // The names are joined as they are, so dir must be empty or end in a slash.
    const std::string eqn = dir + eqn_name, spc = dir + spc_name;
    // Done before the opens, because the rename puts a new file under the name and one opened
    // earlier would still show the old text.
    rewrite_tabs(eqn);
    rewrite_tabs(spc);
    TextFile fe = open_text(eqn);
    TextFile fs = open_text(spc);
    parse_chem(log, fe, reac_width, max_reac, m);
    parse_spec(log, fs, spec_width, max_spec, m);
    get_reacprod(log, m.nspec, m.nreac, spec_width, reac_width, m.cspecnm_s, m.creacnm_s);
}

} // namespace tv
