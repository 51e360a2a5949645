/*
 * Reads KPP mechanism text into one mechanism plus its diagnostics, both held by a builder that
 * all the files of a read share. Each file is read in two passes: the first blanks comments and
 * inline blocks in a copy of equal length, the second walks that copy section by section and cuts
 * the source into chunks on the way. An included file goes through the same two passes in the
 * middle of its includer's second one, guarded by a stack of the paths being read. Species named
 * in equations stay pending until the last step, which must come after the last file, so a
 * declaration may follow its use.
 */
#include "kpp/kpp_reader.hpp"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "kpp/kpp_text.hpp"
#include "kpp/mechanism_builder.hpp"
#include "util/stop.hpp"
#include "util/text_file.hpp"

namespace tv::kpp {

namespace fs = std::filesystem;

namespace {

// Whether the word at text[p] (after '#') is `word`, as a whole word.
bool command_is(const std::string& text, std::size_t p, std::string_view word)
{
    if (p + word.size() > text.size()) return false;
    if (!iequal(std::string_view(text).substr(p, word.size()), word)) return false;
    // The character after the word must not continue a name, so `#INLINED` is not `#INLINE`; the
    // end of the text also ends the word.
    return p + word.size() == text.size() || !is_name_char(text[p + word.size()]);
}

// The next `+` (or, with minus, `-`) separating terms in body[q, se), or
// se; a sign in a coefficient's exponent (`2.5E+1 X`) is not one, nor a
// `-` that begins the term (`+ -0.11 PAR`).
std::size_t next_separator(std::string_view body, std::size_t q, std::size_t se, bool minus)
{
    // The search begins behind the blanks and, for products, behind one leading minus, so that the
    // sign of the term itself is not taken for its end.
    std::size_t start = q;
    while (start < se && is_space(body[start])) ++start;
    if (minus && start < se && body[start] == '-') ++start;
    for (std::size_t i = start; i < se; ++i) {
        if (body[i] != '+' && !(minus && body[i] == '-')) continue;
        if (i >= start + 2 && (upper(body[i - 1]) == 'E' || upper(body[i - 1]) == 'D')) {
            std::string_view before = trim_whitespace(body.substr(start, i - 1 - start));
            // In `2.5E+1 X` the text before the `E` is `2.5`, all digits and points, so the `+` is
            // an exponent's sign. In `NE+O` it is `N`, so the `+` separates. The last test accepts
            // `2.E+1`, looking at the digit before the final point, and turns down a lone point.
            if (!before.empty() &&
                std::all_of(before.begin(), before.end(), [](char c) { return is_digit(c) || c == '.'; }) &&
                is_digit(before.back() == '.' && before.size() > 1 ? before[before.size() - 2] : before.back()))
                continue;
        }
        return i;
    }
    return se;
}

// The canonical path of a file, for telling whether it is being read already.
std::string file_key(const std::string& path)
{
    // The path need not exist, since text in memory comes with just a name; if the file system
    // reports an error, the path is normalised by its text alone.
    std::error_code ec;
    fs::path canon = fs::weakly_canonical(fs::path(path), ec);
    return ec ? fs::path(path).lexically_normal().string() : canon.string();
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

// Everything about one file being read.
struct FileScan {
    // Both are references, so the name and the text must outlive the scan.
    const std::string& name;
    const std::string& text;
    SourceLines lines;
    // It has the length of `text` throughout, so an offset found in one is valid in the other and
    // in `lines`.
    std::string clean; // comments and inline contents blanked, newlines kept
    std::vector<Comment> comments;
    std::vector<InlineRegion> inlines;

    FileScan(const std::string& n, const std::string& t) : name(n), text(t), lines(t), clean(t) {}

    std::pair<int, int> pos(std::size_t off) const { return lines.pos(off); }
    std::size_t size() const { return text.size(); }
    // Overwrites in place and leaves newlines alone; removing characters instead would shift each
    // offset and line number behind them.
    void blank(std::size_t b, std::size_t e)
    {
        for (std::size_t i = b; i < e; ++i)
            if (clean[i] != '\n') clean[i] = ' ';
    }
};

enum class Section { none, defvar, deffix, equations, initvalues, other };

// Where the pass over a file's sections stands.
struct SectionPass {
    // One pass belongs to one file: an included file starts with no section of its own, and the
    // includer's section still stands after the include.
    FileScan& f;
    FileChunks chunks;
    Section sec = Section::none;
    // A brace comment that begins before this place belongs to something already read and cannot
    // tag the next equation.
    std::size_t prev_end = 0; // end of the last entry or command
    bool outside_reported = false;
    std::size_t next_comment = 0; // comments before it are behind the current entry
};

// An entry of a section: from b up to its `;`, not past the next command.
struct Entry {
    std::size_t b = 0, after = 0; // after: past its `;`, or where it stops without one
    bool terminated = false;
    int line = 0, column = 0;
    // A view into `FileScan::clean`, so that text must be neither resized nor replaced while an
    // entry is in use.
    std::string_view body; // in the clean text, without the `;`
};

// An equation being read: its entry and what it gives so far.
struct EquationRead {
    // Refers to the caller's entry, which must live as long as this does.
    const Entry& en;
    KppReaction rx;
    PendingReaction terms;
    // Turned false by any problem in a side or the rate; reading still goes on, and the equation
    // is dropped at the end.
    bool ok = true;
};

class Reader {
public:
    MechanismBuilder builder;

    void read_top(const std::string& path)
    {
        std::string text, why;
        // A file named by the caller that cannot be read is handed to `fail_file`, whereas an
        // unreadable #INCLUDE is a diagnostic and reading goes on.
        if (!read_input_file(path, text, why)) fail_file(path, why);
        read_text(path, text);
    }

    void read_text(const std::string& name, const std::string& text)
    {
        // The file is on the stack before its text is read, so that an include leading back to it
        // is noticed.
        stack_.push_back(file_key(name));
        read_file(name, text);
        stack_.pop_back();
    }

    void finish();

private:
    // Holds just the files still open, outermost first, so including a file twice in succession is
    // not taken for a circle.
    std::vector<std::string> stack_; // canonical paths of the files being read

    void read_file(const std::string& name, const std::string& text);
    // Pass 1: the comments and the inline blocks, blanked in the clean text.
    void scan_comments_and_inlines(FileScan& f);
    std::size_t scan_inline(FileScan& f, std::size_t i);
    void declare_comment_fixed_species(const FileScan& f);
    // Pass 2: the sections and their entries, on the clean text.
    void read_sections(FileScan& f, int file_index);
    std::size_t read_command(SectionPass& s, std::size_t p);
    std::size_t read_inline(SectionPass& s, std::size_t p);
    void read_ro2_assignments(const KppInline& in);
    std::size_t read_include(SectionPass& s, std::size_t p, std::size_t w, const std::string& cmd);
    std::size_t skip_outside(SectionPass& s, std::size_t p);
    Entry entry_at(const SectionPass& s, std::size_t p) const;
    void read_initvalue(const SectionPass& s, const Entry& en);
    void read_declaration(SectionPass& s, const Entry& en);
    void read_equation(SectionPass& s, const Entry& en);
    bool read_tag(SectionPass& s, EquationRead& q, std::size_t& body_begin);
    void read_side(const FileScan& f, EquationRead& q, std::size_t sb, std::size_t se, bool lhs);
    void read_term(const FileScan& f, EquationRead& q, std::string_view tt, bool negate, bool lhs, int tl, int tc);
    void read_rate(const FileScan& f, EquationRead& q, std::size_t colon);
};

// The order matters: the first scan must finish before the other two steps, which use its comments
// and its blanked text. The species of a comment are declared before any section of the file is
// read.
void Reader::read_file(const std::string& name, const std::string& text)
{
    const int file_index = builder.add_file(name);
    FileScan f(name, text);
    scan_comments_and_inlines(f);
    declare_comment_fixed_species(f);
    read_sections(f, file_index);
}

// Whichever opener comes first wins: `//` inside braces is comment text, and a brace after `//`
// opens nothing. Each branch moves `i` forward.
void Reader::scan_comments_and_inlines(FileScan& f)
{
    const std::string& text = f.text;
    const std::size_t n = f.size();
    for (std::size_t i = 0; i < n;) {
        char c = text[i];
        if (c == '{') {
            // Braces do not nest. In `{a {b} c}` the first `}` closes the comment, and the last
            // one is reported as unbalanced.
            std::size_t e = text.find('}', i + 1);
            if (e == std::string::npos) {
                auto [l, col] = f.pos(i);
                builder.diag(Severity::error, f.name, l, col, "unbalanced `{`: this comment is never closed");
                // The rest of the file is blanked, so the second pass finds nothing more there and
                // the one error is not followed by others about the comment's words.
                f.blank(i, n);
                break;
            }
            f.comments.push_back({i, e + 1, text.substr(i + 1, e - i - 1), true});
            f.blank(i, e + 1);
            i = e + 1;
        } else if (c == '}') {
            auto [l, col] = f.pos(i);
            builder.diag(Severity::error, f.name, l, col, "unbalanced `}`: no comment is open");
            // The stray brace is blanked so that it does not become part of the entry around it.
            f.blank(i, i + 1);
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            std::size_t e = f.lines.line_end(i);
            f.comments.push_back({i, e, text.substr(i + 2, e - i - 2), false});
            f.blank(i, e);
            i = e;
        } else if (c == '#' && command_is(text, i + 1, "INLINE")) {
            // Inline blocks are skipped in this pass already, so that braces and `//` in their
            // code are not read as comments.
            i = scan_inline(f, i);
        } else {
            ++i;
        }
    }
}

// The inline block whose #INLINE is at text[i]; where it ends.
std::size_t Reader::scan_inline(FileScan& f, std::size_t i)
{
    const std::string& text = f.text;
    const std::size_t n = f.size();
    InlineRegion reg;
    reg.begin = i;
    std::size_t le = f.lines.line_end(i);
    reg.kind = std::string(trim_whitespace(std::string_view(text).substr(i + 7, le - i - 7)));
    // A comment on the #INLINE line is not part of the kind.
    std::size_t cut = reg.kind.find_first_of("{/ \t");
    // For `F90_RCONST {rates}` the kind becomes `F90_RCONST`.
    if (cut != std::string::npos) reg.kind.resize(cut);
    reg.content_begin = le < n ? le + 1 : n;
    std::size_t e = reg.content_begin;
    for (;;) {
        // Other `#` characters in the block, such as those of preprocessor lines, are stepped over
        // until the whole word ENDINLINE follows one.
        e = text.find('#', e);
        if (e == std::string::npos || command_is(text, e + 1, "ENDINLINE")) break;
        ++e;
    }
    if (e == std::string::npos) {
        auto [l, col] = f.pos(i);
        builder.diag(Severity::error, f.name, l, col, "#INLINE " + reg.kind + " without #ENDINLINE");
        // An unclosed block takes the rest of the file and is still recorded, because the second
        // pass looks up each #INLINE by its offset.
        reg.content_end = n;
        reg.end = n;
    } else {
        reg.content_end = e;
        reg.end = e + 10;
    }
    // The seven characters of `#INLINE` stay in the clean text: the second pass finds the block by
    // them, at the same offset.
    f.blank(i + 7, reg.end);
    f.inlines.push_back(reg);
    return reg.end;
}

// The label form's `{ fixed species: O2 N2 M }` line declares fixed species.
void Reader::declare_comment_fixed_species(const FileScan& f)
{
    for (const Comment& c : f.comments) {
        std::string_view s = trim_whitespace(c.content);
        if (!c.brace || s.size() < 14 || !iequal(s.substr(0, 14), "fixed species:")) continue;
        s.remove_prefix(14);
        // All the names of one comment get the line where the comment begins, even if they stand
        // on later lines.
        auto [l, col] = f.pos(c.begin);
        while (!(s = trim_whitespace(s)).empty()) {
            std::size_t k = 0;
            while (k < s.size() && !is_space(s[k])) ++k;
            std::string nm(s.substr(0, k));
            s.remove_prefix(k);
            // A word that is not a valid name, or names a species already known, is passed over
            // without a message. The final `true` marks the species as coming from a comment,
            // which `finish` does not count as a declaration.
            if (valid_name(nm) && builder.find(nm) < 0) builder.add_species({nm, true, f.name, l, true});
        }
    }
}

void Reader::read_sections(FileScan& f, int file_index)
{
    SectionPass s{f, FileChunks(builder.mechanism(), file_index, f.lines, f.clean)};
    const std::string& t = f.clean;
    const std::size_t n = f.size();
    std::size_t p = 0;
    // Each branch must move `p` forward. An entry does so because it starts at a character that is
    // neither blank nor `#`, and takes at least that one.
    while (p < n) {
        if (is_space(t[p])) {
            ++p;
        } else if (t[p] == '#') {
            p = read_command(s, p);
        } else if (s.sec == Section::other) {
            ++p;
        } else if (s.sec == Section::none) {
            p = skip_outside(s, p);
        } else {
            const Entry en = entry_at(s, p);
            if (s.sec == Section::initvalues)
                read_initvalue(s, en);
            else if (s.sec == Section::equations)
                read_equation(s, en);
            else
                read_declaration(s, en);
            p = en.after;
            // Set after the entry has been read, since `read_tag` still needs the end of the
            // previous one.
            s.prev_end = p;
        }
    }
    s.chunks.text_upto(n);
}

// The command whose `#` is at p: an inline block, an include or a section
// begun; where reading goes on.
std::size_t Reader::read_command(SectionPass& s, std::size_t p)
{
    const std::string& t = s.f.clean;
    const std::size_t n = s.f.size();
    std::size_t w = p + 1;
    while (w < n && is_name_char(t[w])) ++w;
    std::string cmd = to_upper(std::string_view(t).substr(p + 1, w - p - 1));
    if (cmd == "INLINE") return read_inline(s, p);
    // An include returns without touching `s.sec`, so entries behind it go on in the section that
    // was open before.
    if (cmd == "INCLUDE" || cmd == "MODEL") return read_include(s, p, w, cmd);
    if (cmd == "DEFVAR" || cmd == "DEFRAD")
        s.sec = Section::defvar;
    else if (cmd == "DEFFIX")
        s.sec = Section::deffix;
    else if (cmd == "EQUATIONS")
        s.sec = Section::equations;
    else if (cmd == "INITVALUES")
        s.sec = Section::initvalues;
    else {
        // Any other command opens a section whose text is passed over up to the next `#`. Reading
        // resumes at the end of the line, which skips the argument.
        s.sec = Section::other;
        s.prev_end = s.f.lines.line_end(w); // the command's argument, if any
        return s.prev_end;
    }
    // Reading resumes right behind the word, so a section's first entry may stand on the command's
    // own line.
    s.prev_end = w;
    return w;
}

std::size_t Reader::read_inline(SectionPass& s, std::size_t p)
{
    const FileScan& f = s.f;
    auto it = std::find_if(f.inlines.begin(), f.inlines.end(), [&](const InlineRegion& g) { return g.begin == p; });
    if (it == f.inlines.end()) return p + 1; // cannot happen: pass 1 found every #INLINE
    KppInline in;
    in.language_kind = it->kind;
    // Taken from the original text, because the block is blank in the clean one.
    in.text = f.text.substr(it->content_begin, it->content_end - it->content_begin);
    in.file = f.name;
    in.line = f.pos(p).first;
    in.text_line = it->content_begin < f.size() ? f.pos(it->content_begin).first : in.line + 1;
    // The index is taken before the block is appended below, where it becomes the position of this
    // block.
    const int idx = static_cast<int>(builder.mechanism().inlines.size());
    if (iequal(in.language_kind, "F90_RCONST")) read_ro2_assignments(in);
    in.chunk = s.chunks.entry_on_own_lines(KppChunk::Kind::inline_block, idx, p, it->end);
    builder.mechanism().inlines.push_back(std::move(in));
    s.prev_end = it->end;
    return it->end;
}

// The `RO2 = C(ind_X) + ...` assignments of an F90_RCONST block.
void Reader::read_ro2_assignments(const KppInline& in)
{
    for (const FortranStatement& s : fortran_statements(in.text)) {
        std::vector<std::string> names;
        std::string err;
        int col = 0;
        if (!parse_ro2_sum(s, names, err, col)) continue;
        if (!err.empty()) {
            // The column is an index into the statement and may be one past its end, as after a
            // trailing `+`, so it is limited to the last character.
            const auto& ps = s.pos[std::min<std::size_t>(static_cast<std::size_t>(col), s.pos.size() - 1)];
            builder.diag(Severity::error, in.file, in.text_line + ps.first - 1, ps.second, err);
            continue;
        }
        // Where each name stands, for the message about an undeclared one.
        PendingRo2 sum{names, {}, in.file};
        std::string up = to_upper(s.text);
        std::size_t q = 0;
        // The search for each name starts at the next `IND_` behind the previous name, so a
        // species listed twice gets two different places.
        for (const std::string& nm : names) {
            q = up.find(to_upper(nm), up.find("IND_", q));
            const auto& ps = s.pos[std::min(q, s.pos.size() - 1)];
            sum.pos.push_back({in.text_line + ps.first - 1, ps.second});
            q += nm.size();
        }
        builder.set_ro2(std::move(sum), in.text_line + s.line - 1, s.column, "assignment");
    }
}

// `#INCLUDE file` or `#MODEL name`, its word ending at w: the file read in
// place; where reading goes on.
std::size_t Reader::read_include(SectionPass& s, std::size_t p, std::size_t w, const std::string& cmd)
{
    const FileScan& f = s.f;
    const std::string& name = f.name;
    const std::size_t n = f.size();
    const std::size_t le = f.lines.line_end(w);
    // Read from the clean text, so a comment behind the name is not part of it.
    std::string arg(trim_whitespace(std::string_view(f.clean).substr(w, le - w)));
    auto [l, col] = f.pos(p);
    s.prev_end = le;
    if (arg.empty()) {
        builder.diag(Severity::error, name, l, col,
                     "#" + cmd + " without a " + (cmd == "MODEL" ? "model" : "file") + " name");
        return le;
    }
    std::string use, text2, why, why_here;
    if (cmd == "MODEL") {
        // The candidates are tried in order and the first readable one is used.
        for (const std::string& c : model_candidates(name, arg))
            if (read_input_file(c, text2, why)) {
                use = c;
                break;
            }
        if (use.empty()) {
            builder.diag(Severity::error, name, l, col, "#MODEL " + arg + ": " + model_not_found(name, arg));
            return le;
        }
    } else {
        // Two places are tried: beside the including file, then the path as written, which a
        // relative path takes from the working directory. The second attempt overwrites `why`, so
        // the first reason is saved for the message.
        fs::path rel = fs::path(name).parent_path() / arg;
        // The reason given is the one of the file next to the including one.
        if (read_input_file(rel.lexically_normal().string(), text2, why))
            use = rel.lexically_normal().string();
        else if (why_here = why; read_input_file(arg, text2, why))
            use = arg;
        else
            why = why_here;
    }
    if (use.empty()) {
        if (!iequal(arg, "atoms")) // KPP's atom table, not a mechanism
            builder.diag(Severity::error, name, l, col, "cannot read the included file `" + arg + "`: " + why);
        return le;
    }
    const std::string key = file_key(use);
    // Canonical paths are compared, so a file reached by another spelling of its path is still
    // recognised.
    if (std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
        builder.diag(Severity::error, name, l, col, "circular #INCLUDE of `" + arg + "`");
        return le;
    }
    // The stack includes the outermost file, so that one counts towards the limit as well.
    if (stack_.size() >= max_include_depth) {
        builder.diag(Severity::error, name, l, col,
                     "#INCLUDE nested deeper than " + std::to_string(max_include_depth) + " files: `" + arg +
                         "` is not read; include the files from fewer levels");
        return le;
    }
    // The includer's text up to and including this line becomes a chunk before the other file is
    // read, so the included chunks follow the #INCLUDE line in the list.
    s.chunks.text_upto(le < n ? le + 1 : n);
    stack_.push_back(key);
    read_file(use, text2);
    stack_.pop_back();
    return le;
}

// Text before the first section: one error, and on to the next command.
std::size_t Reader::skip_outside(SectionPass& s, std::size_t p)
{
    // The flag belongs to the pass over one file, so each file can report this once.
    if (!s.outside_reported) {
        auto [l, col] = s.f.pos(p);
        builder.diag(Severity::error, s.f.name, l, col, "text outside any section (expected a # command)");
        s.outside_reported = true;
    }
    const std::string& t = s.f.clean;
    while (p < t.size() && t[p] != '#') ++p;
    return p;
}

// An entry ends at its `;`, or without one at the next `#`, at the end of the text or, among
// equations, at the next line that begins with a tag. So after `<R1> A = B : 1.0` with no `;`, a
// following `<R2>` line is read as an equation of its own. The colon must have been seen first,
// since the entry's own tag also begins with `<`.
Entry Reader::entry_at(const SectionPass& s, std::size_t p) const
{
    const std::string& t = s.f.clean;
    const std::size_t n = s.f.size();
    Entry en;
    en.b = p;
    std::size_t e = p;
    bool colon_seen = false;
    while (e < n && t[e] != ';' && t[e] != '#') {
        // A tag at the start of a line after the rate: the `;` is missing.
        if (s.sec == Section::equations && t[e] == '<' && colon_seen &&
            trim_whitespace(std::string_view(t).substr(s.f.lines.line_start(e), e - s.f.lines.line_start(e))).empty())
            break;
        if (t[e] == ':') colon_seen = true;
        ++e;
    }
    std::tie(en.line, en.column) = s.f.pos(p);
    en.terminated = e < n && t[e] == ';';
    en.body = std::string_view(t).substr(p, e - p);
    en.after = en.terminated ? e + 1 : e;
    return en;
}

// `NAME = number ;`: CFACTOR, ALL_SPEC or a species.
void Reader::read_initvalue(const SectionPass& s, const Entry& en)
{
    const std::string& name = s.f.name;
    const std::string_view body = en.body;
    std::size_t eq = body.find('=');
    // Without an `=` the name and the value are both empty, and the check below catches the entry.
    std::string nm(trim_whitespace(body.substr(0, eq == std::string_view::npos ? 0 : eq)));
    std::string value(eq == std::string_view::npos ? std::string_view() : trim_whitespace(body.substr(eq + 1)));
    double v = 0;
    // A bad entry here is a warning and is skipped, unlike a bad declaration or equation, which is
    // an error.
    if (!en.terminated || eq == std::string_view::npos || !valid_name(nm)) {
        builder.diag(Severity::warning, name, en.line, en.column,
                     "#INITVALUES entry not of the form `NAME = number ;` skipped: " +
                         std::string(trim_whitespace(body.substr(0, body.find('\n')))));
    } else if (!parse_real(value, v)) {
        builder.diag(Severity::warning, name, en.line, en.column,
                     "#INITVALUES: the value of " + nm + " is not a number (`" + value + "`); skipped");
    } else {
        builder.set_initial_value({nm, v, name, en.line, en.column});
    }
}

// `NAME = IGNORE ;` in #DEFVAR or #DEFFIX.
void Reader::read_declaration(SectionPass& s, const Entry& en)
{
    const std::string& name = s.f.name;
    const std::string_view body = en.body;
    if (!en.terminated) {
        builder.diag(Severity::error, name, en.line, en.column,
                     "declaration without `;`: " + std::string(trim_whitespace(body.substr(0, body.find('\n')))));
        return;
    }
    std::size_t eq = body.find('=');
    if (eq == std::string_view::npos) {
        builder.diag(Severity::error, name, en.line, en.column,
                     "declaration without `=`: " + std::string(trim_whitespace(body)));
        return;
    }
    std::string nm(trim_whitespace(body.substr(0, eq)));
    if (nm.empty()) {
        builder.diag(Severity::warning, name, en.line, en.column, "declaration with an empty name skipped");
        // The text gets a chunk of its own kind, so that a writer can tell it from text to be
        // kept.
        s.chunks.entry_on_own_lines(KppChunk::Kind::skipped, -1, en.b, en.after);
        return;
    }
    // The last member of the species is left at its default, so it counts as properly declared and
    // not as named by a comment.
    const int k = builder.declare_species({nm, s.sec == Section::deffix, name, en.line}, en.column);
    if (k >= 0) s.chunks.entry_on_own_lines(KppChunk::Kind::species, k, en.b, en.after);
}

// `<tag> lhs = rhs : rate ;`, or the label form `{tag} lhs = rhs : rate ;`.
void Reader::read_equation(SectionPass& s, const Entry& en)
{
    const FileScan& f = s.f;
    const std::string& name = f.name;
    EquationRead q{en, {}, {}, true};
    q.rx.file = name;
    q.rx.line = en.line;
    q.rx.column = en.column;
    std::size_t body_begin = 0;
    if (!read_tag(s, q, body_begin)) return;
    const std::string_view body = en.body;
    if (!en.terminated) {
        builder.diag(Severity::error, name, en.line, en.column, "equation without `;`");
        return;
    }
    // The search starts behind the tag, so a colon or an `=` inside `<...>` is not taken for the
    // equation's.
    std::size_t colon = body.find(':', body_begin);
    if (colon == std::string_view::npos) {
        builder.diag(Severity::error, name, en.line, en.column, "equation without `:`");
        return;
    }
    std::size_t eqs = body.find('=', body_begin);
    // An `=` that stands only in the rate, behind the colon, does not count.
    if (eqs == std::string_view::npos || eqs > colon) {
        builder.diag(Severity::error, name, en.line, en.column, "equation without `=`");
        return;
    }
    // Both sides and the rate are read even if the first has failed, so that one run reports all
    // their problems; only then is a faulty equation dropped.
    read_side(f, q, body_begin, eqs, true);
    read_side(f, q, eqs + 1, colon, false);
    read_rate(f, q, colon);
    if (!q.ok) return;
    KppReaction& rx = q.rx;
    rx.chunk = s.chunks.entry_on_own_lines(KppChunk::Kind::reaction,
                                           static_cast<int>(builder.mechanism().reactions.size()), en.b, en.after);
    // Up to here the offsets count from the start of the file; now they are made relative to the
    // chunk, which can begin before the entry. With a chunk at 200 and a rate at 230, `rate_begin`
    // becomes 30. The chunk must have been made first.
    const std::size_t entry_begin = s.chunks.last_begin();
    rx.rate_begin -= entry_begin;
    if (rx.empty_products) {
        rx.products_begin -= entry_begin;
        rx.products_end -= entry_begin;
    }
    builder.add_reaction(std::move(rx), std::move(q.terms));
}

// The equation's tag: `<tag>` opening it (body_begin set past it), or the
// label form's `{tag}` comment on its line. False after an error.
bool Reader::read_tag(SectionPass& s, EquationRead& q, std::size_t& body_begin)
{
    const FileScan& f = s.f;
    const Entry& en = q.en;
    const std::string_view body = en.body;
    if (!body.empty() && body[0] == '<') {
        std::size_t gt = body.find('>');
        if (gt == std::string_view::npos) {
            builder.diag(Severity::error, f.name, en.line, en.column, "equation tag without `>`");
            return false;
        }
        q.rx.tag = std::string(trim_whitespace(body.substr(1, gt - 1)));
        q.rx.tag_form = TagForm::angle;
        body_begin = gt + 1;
        return true;
    }
    // Uses up the comments that end before this entry; entries come in text order, so none has to
    // be looked at again. The loop does not stop at a match, so of `{R1} {R2} A = B : k ;` the tag
    // is `R2`.
    while (s.next_comment < f.comments.size() && f.comments[s.next_comment].end <= en.b) {
        const Comment& c = f.comments[s.next_comment++];
        if (!c.brace || c.begin < s.prev_end) continue;
        std::string_view t = trim_whitespace(c.content);
        // A comment with a blank in it is taken for prose, not for a tag.
        if (t.empty() || std::any_of(t.begin(), t.end(), is_space)) continue;
        // The comment must end on the line where the equation starts.
        if (f.pos(c.end).first != en.line) continue;
        q.rx.tag = std::string(t);
        q.rx.tag_form = TagForm::brace;
    }
    return true;
}

// The terms of body[sb, se), one side of the equation.
void Reader::read_side(const FileScan& f, EquationRead& q, std::size_t sb, std::size_t se, bool lhs)
{
    const std::string_view body = q.en.body;
    const std::size_t b0 = q.en.b;
    if (trim_whitespace(body.substr(sb, se - sb)).empty()) { // an empty side
        if (!lhs) {
            q.rx.empty_products = true;
            // File offsets for now; `read_equation` makes them relative to the chunk.
            q.rx.products_begin = b0 + sb;
            q.rx.products_end = b0 + se;
        }
        return;
    }
    // Products may be taken away: `0.76 ROR - 0.11 PAR`, `+ -0.11 PAR`, `-0.11PAR`.
    bool negate = false;
    std::size_t i = sb;
    // Takes one term per turn up to the next separator. The bound includes `se`, so that a
    // trailing `+` leads to one more, empty term, which is reported.
    while (i <= se) {
        std::size_t plus = next_separator(body, i, se, !lhs);
        std::string_view term = body.substr(i, plus - i);
        // The sign that ends a term belongs to the next one: in `0.76 ROR - 0.11 PAR` the minus
        // ends the first term and makes the second coefficient -0.11.
        const bool negate_next = plus < se && body[plus] == '-';
        std::size_t lead = 0;
        while (lead < term.size() && is_space(term[lead])) ++lead;
        auto [tl, tc] = f.pos(b0 + i + lead);
        std::string_view tt = trim_whitespace(term);
        // One minus is taken off the term; if a minus already separated it from the one before, a
        // further one stays in the text.
        if (!lhs && !tt.empty() && tt[0] == '-' && !negate) {
            negate = true;
            tt = trim_whitespace(tt.substr(1));
        }
        if (tt.empty()) {
            builder.diag(Severity::error, f.name, tl, tc,
                         "empty term in the equation's " + std::string(lhs ? "left" : "right") + " side");
            q.ok = false;
        } else {
            read_term(f, q, tt, negate, lhs, tl, tc);
        }
        if (plus == se) break;
        negate = negate_next;
        i = plus + 1;
    }
}

// One term `[coefficient] NAME`, at line tl and column tc; hv and PROD are dropped.
void Reader::read_term(const FileScan& f, EquationRead& q, std::string_view tt, bool negate, bool lhs, int tl, int tc)
{
    std::size_t k = 0;
    double coef = 1;
    // Requires a term that is not empty, which `read_side` has checked. Without a leading digit or
    // point the coefficient stays 1 and the whole term is the name.
    if (is_digit(tt[0]) || tt[0] == '.') {
        while (k < tt.size() && is_digit(tt[k])) ++k;
        if (k < tt.size() && tt[k] == '.') {
            ++k;
            while (k < tt.size() && is_digit(tt[k])) ++k;
        }
        k = exponent_end(tt, k);
        const std::string num = fortran_number(tt.substr(0, k));
        // A number such as `2.` that is not accepted as it stands is tried again as `2.0`. A lone
        // point is excluded, as `.0` would make it zero.
        const bool has_coef = parse_real(num, coef) || (num == "." ? false : parse_real(num + "0", coef));
        if (!has_coef) {
            builder.diag(Severity::error, f.name, tl, tc,
                         "`" + std::string(tt) + "` is not a coefficient and a species");
            q.ok = false;
            return;
        }
    }
    if (negate) coef = -coef;
    std::string_view nm = trim_whitespace(tt.substr(k));
    if (!builder.check_term({tt, tt.substr(0, k), coef, nm}, lhs, f.name, tl, tc)) {
        q.ok = false;
        return;
    }
    // Dropped after the check, so a faulty term with one of these names can still be reported, but
    // before `reactants_written` is set.
    if (iequal(nm, "hv") || iequal(nm, "PROD")) return;
    // The offset comes from pointer arithmetic, which holds because the name is still a view into
    // `f.clean`; a copy made on the way here would break it.
    auto [nl, nc] = f.pos(static_cast<std::size_t>(nm.data() - f.clean.data()));
    (lhs ? q.terms.lhs : q.terms.rhs).push_back({std::string(nm), coef, nl, nc});
    if (lhs) q.rx.reactants_written = true;
}

// The rate text after the colon, trimmed, and where it starts.
void Reader::read_rate(const FileScan& f, EquationRead& q, std::size_t colon)
{
    const Entry& en = q.en;
    std::string_view rate = en.body.substr(colon + 1);
    std::size_t lead = 0;
    while (lead < rate.size() && is_space(rate[lead])) ++lead;
    q.rx.rate = std::string(trim_whitespace(rate));
    std::tie(q.rx.rate_line, q.rx.rate_column) = f.pos(en.b + colon + 1 + lead);
    // Counted past the leading blanks, so that it matches the first character of the trimmed rate.
    // Comments inside the rate are blanks of the same length, which keeps the later characters in
    // step too.
    q.rx.rate_begin = en.b + colon + 1 + lead;
    if (q.rx.rate.empty()) {
        builder.diag(Severity::error, f.name, en.line, en.column, "equation without a rate expression");
        q.ok = false;
    }
}

// To be called once, after the last file: it looks up the pending names against all the species of
// all the files.
void Reader::finish()
{
    KppMechanism& m = builder.mechanism();
    // Equations without any declaration (files made for another model that
    // declares elsewhere): one error, not one per species.
    const bool none_declared =
        std::all_of(m.species.begin(), m.species.end(), [](const KppSpecies& s) { return s.from_comment; });
    bool none_reported = false;
    // Marks where the messages of this step begin, so that the limit below applies to these alone.
    const std::size_t undeclared_from = builder.result.diagnostics.size();
    builder.resolve_terms([&](const KppReaction& rx, const PendingTerm& term) {
        if (none_declared) {
            if (!none_reported)
                builder.diag(Severity::error, rx.file, term.line, term.column,
                             "the equations name species (" + term.name +
                                 " first) but the mechanism declares none: declare them in #DEFVAR (and the fixed ones "
                                 "in #DEFFIX), or #INCLUDE the file that does");
            none_reported = true;
        } else {
            builder.diag(Severity::error, rx.file, term.line, term.column, "undeclared species " + term.name);
        }
        // No species is offered in place of the missing one.
        return -1;
    });
    // Must follow the lookup, whose messages it limits. They are recognised by how they begin, so
    // the wording here and in the message above has to change together.
    limit_kind(
        builder.result.diagnostics, undeclared_from,
        [](const Diagnostic& d) { return d.message.starts_with("undeclared species "); }, "undeclared species");
    builder.check_initial_values_declared();
    builder.check_ro2_declared();
}

} // namespace

KppReadResult read_kpp(const std::string& path) { return read_kpp_files({path}); }

// One reader serves all the paths, so species declared in one file can be used in another, while
// each file starts outside any section.
KppReadResult read_kpp_files(const std::vector<std::string>& paths)
{
    Reader rd;
    for (const std::string& p : paths) rd.read_top(p);
    rd.finish();
    // The result is a member of a local object, which a plain return would copy, so it is moved
    // out explicitly.
    return std::move(rd.builder.result);
}

// The name need not be a file; it appears in messages, and its directory is where includes are
// looked for first.
KppReadResult read_kpp_text(const std::string& name, const std::string& text)
{
    Reader rd;
    rd.read_text(name, text);
    rd.finish();
    return std::move(rd.builder.result);
}

} // namespace tv::kpp
