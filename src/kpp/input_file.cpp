// The files a KPP mechanism is read from: the whole text of one, without
// waiting on what is not a regular file, and where #MODEL finds a model.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kpp/kpp_reader.hpp"
#include "util/file.hpp"
#include "util/stop.hpp"

namespace tv::kpp {

namespace fs = std::filesystem;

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
    if (!ok)
        why = "cannot read: " + errno_text();
    else if (S_ISDIR(st.st_mode))
        why = "is a directory, not a file";
    else if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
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
    std::vector<std::string> out = {(dir / file).lexically_normal().string(),
                                    (dir / "models" / file).lexically_normal().string()};
    if (const char* home = std::getenv("KPP_HOME"); home != nullptr && *home != '\0')
        out.push_back((fs::path(home) / "models" / file).lexically_normal().string());
    return out;
}

std::string model_not_found(const std::string& including_file, const std::string& model)
{
    const std::vector<std::string> places = model_candidates(including_file, model);
    std::string s = "no such model: looked for ";
    for (std::size_t i = 0; i < places.size(); ++i)
        s += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i];
    if (places.size() == 2) s += " ($KPP_HOME is not set; KPP's own models are in $KPP_HOME/models)";
    return s;
}

} // namespace tv::kpp
