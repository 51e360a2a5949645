#pragma once
// Helpers shared by the tests: temporary directories, files written from the
// tests (binary record files included, so every byte of a fixture is visible
// in the test that uses it), and runs of the real executable.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tvt {

namespace fs = std::filesystem;

inline fs::path temp_dir(const std::string& tag)
{
    std::string tmpl = (fs::temp_directory_path() / ("tamvoro-" + tag + "-XXXXXX")).string();
    char* d = ::mkdtemp(tmpl.data());
    if (d == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(d);
}

inline void write_file(const fs::path& p, const std::string& text);

// A temporary directory, removed with all it holds when the guard ends.
struct TempDir {
    fs::path d;
    explicit TempDir(const std::string& tag) : d(temp_dir(tag)) {}
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(d, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Writes a file below the directory; its path.
    std::string put(const std::string& name, const std::string& text) const
    {
        write_file(d / name, text);
        return (d / name).string();
    }
};

inline void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o << text;
}

inline std::string read_file(const fs::path& p)
{
    std::ifstream i(p, std::ios::binary);
    std::stringstream s;
    s << i.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> v;
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        v.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    return v;
}

// Whether s has the shape of pat: '9' stands for a digit, '+' for a sign,
// any other character for itself.
inline bool shaped(std::string_view s, std::string_view pat)
{
    if (s.size() != pat.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i], p = pat[i];
        if (p == '9' ? !(c >= '0' && c <= '9') : p == '+' ? !(c == '+' || c == '-') : c != p) return false;
    }
    return true;
}

// The creation stamp line of the written files.
inline bool stamp_line(std::string_view s) { return shaped(s, "// CREATED:  99999999 999999.999 +9999"); }

// The text with its creation stamp lines masked.
inline std::string masked(const std::string& text)
{
    std::string out;
    for (const auto& l : lines_of(text)) out += (stamp_line(l) ? std::string("// CREATED:  <stamp>") : l) + "\n";
    return out;
}

// Bytes of a record payload, built piece by piece.
struct Bytes {
    std::string b;
    Bytes& i32(std::int32_t v)
    {
        b.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& f64(double v)
    {
        b.append(reinterpret_cast<const char*>(&v), 8);
        return *this;
    }
    Bytes& f64s(const std::vector<double>& v)
    {
        for (double x : v) f64(x);
        return *this;
    }
};

// A record file: leading length, payload, trailing length (which may be
// given to make a mis-framed file).
inline std::string framed(const std::string& payload, std::int64_t lead = -1, std::int64_t trail = -1)
{
    auto n = static_cast<std::int32_t>(lead < 0 ? static_cast<std::int64_t>(payload.size()) : lead);
    auto t = static_cast<std::int32_t>(trail < 0 ? n : trail);
    std::string s(reinterpret_cast<const char*>(&n), 4);
    s += payload;
    s.append(reinterpret_cast<const char*>(&t), 4);
    return s;
}

#ifdef TAMVORO_EXE
struct RunResult {
    int status = -1;
    std::string log;
    std::string err;
};

// Runs the executable in `dir`, standard output redirected into
// log_tamvoro.txt as users do, with the given thread count (0: default).
inline RunResult run_tool(const fs::path& dir, int threads = 1, const std::string& redirect = "log_tamvoro.txt")
{
    std::string cmd = "cd '" + dir.string() + "' && ";
    if (threads > 0) cmd += "TAMVORO_THREADS=" + std::to_string(threads) + " ";
    cmd += "'" + std::string(TAMVORO_EXE) + "' > " + redirect + " 2> stderr.txt";
    int rc = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    if (redirect == "log_tamvoro.txt") r.log = read_file(dir / "log_tamvoro.txt");
    r.err = read_file(dir / "stderr.txt");
    return r;
}

// Runs the executable with the given arguments (already quoted for the
// shell) in `dir`; its standard output comes back as the log.
inline RunResult run_args(const fs::path& dir, const std::string& args)
{
    const fs::path out = dir / ".stdout.txt", err = dir / ".stderr.txt";
    std::string cmd = "cd '" + dir.string() + "' && '" + std::string(TAMVORO_EXE) + "' " + args + " > '" +
                      out.string() + "' 2> '" + err.string() + "'";
    int rc = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.log = read_file(out);
    r.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}
#endif

// Every file below dir with its content, for checking that nothing changed.
inline std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& dir)
{
    std::vector<std::pair<std::string, std::string>> v;
    if (!fs::exists(dir)) return v;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) v.emplace_back(fs::relative(e.path(), dir).string(), read_file(e.path()));
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace tvt
