// The files named on a command line: what --rates and --environment write
// into when they name a device, a FIFO, a symlink or standard output; outputs
// that would land on an input; and a standard output that cannot be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tvt/support.hpp"
#include "tvt/workdirs.hpp"

using namespace tvt;

namespace {

const std::string tiny_kpp = "#DEFVAR\nA = IGNORE ;\nB = IGNORE ;\n#EQUATIONS\n<1> A = B : 1.0E-3 ;\n";

mode_t kind_of(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Runs the executable in dir with its standard output on `out` (a shell
// redirection target); the status and standard error.
RunResult run_with_stdout(const fs::path& dir, const std::string& args, const std::string& out)
{
    const fs::path err = dir / ".stderr.txt";
    const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(TAMVORO_EXE) + "' " + args + " > " + out +
                            " 2> '" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.err = read_file(err);
    fs::remove(err);
    return r;
}

} // namespace

// A device node given as --rates is written through and stays a device
// node; a device that takes no data is a failed write, exit 2.
TEST(CommandFiles, DeviceNodeStaysADevice)
{
    struct Case {
        unsigned major, minor; // those of /dev/null and /dev/full
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {1, 3, 0, ""},
        {1, 7, 2, "tamvoro: dev: cannot write: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        TempDir w("files-dev");
        w.put("m.kpp", tiny_kpp);
        const fs::path dev = w.d / "dev";
        if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(c.major, c.minor)) != 0)
            GTEST_SKIP() << "mknod not permitted here: " << std::strerror(errno);
        const int fd = ::open(dev.c_str(), O_WRONLY);
        if (fd < 0) GTEST_SKIP() << "a device node made here cannot be opened: " << std::strerror(errno);
        ::close(fd);
        RunResult r = run_args(w.d, "check m.kpp --rates dev");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(kind_of(dev), static_cast<mode_t>(S_IFCHR));
        // Nothing left behind in the folder: no temporary file, no copy.
        EXPECT_EQ(std::distance(fs::directory_iterator(w.d), fs::directory_iterator()), 2);
    }
}

// A FIFO given as --rates carries the CSV to its reader and stays a FIFO.
TEST(CommandFiles, FifoCarriesTheCsv)
{
    TempDir w("files-fifo");
    w.put("m.kpp", tiny_kpp);
    const fs::path fifo = w.d / "rates.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // The reader is open before the run, so the run's open does not wait,
    // and the pipe holds the small CSV until it is read after the run; a
    // FIFO replaced by a plain file leaves this reader with nothing, and
    // nothing here can wait forever.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    RunResult r = run_args(w.d, "check m.kpp --rates rates.pipe");
    std::string received;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, "index,tag,k\n1,1,0.001\n");
    EXPECT_EQ(kind_of(fifo), static_cast<mode_t>(S_IFIFO));
}

// A symlink is followed, never replaced: the file it leads to gets the CSV
// (made when missing), and the link still leads there. /dev/stdout is the
// run's own standard output: the CSV goes before the findings.
TEST(CommandFiles, SymlinksAreFollowed)
{
    struct Case {
        std::string name;
        bool target_exists;
    };
    for (const Case& c : {Case{"to an existing file", true}, Case{"dangling", false}}) {
        SCOPED_TRACE(c.name);
        TempDir w("files-link");
        w.put("m.kpp", tiny_kpp);
        if (c.target_exists) w.put("data/rates.csv", "old content\n");
        fs::create_directories(w.d / "data");
        fs::create_directories(w.d / "out");
        // Relative to the folder of the link, not to the working directory.
        fs::create_symlink("../data/rates.csv", w.d / "out/link.csv");
        RunResult r = run_args(w.d, "check m.kpp --rates out/link.csv");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(kind_of(w.d / "out/link.csv"), static_cast<mode_t>(S_IFLNK));
        EXPECT_EQ(fs::read_symlink(w.d / "out/link.csv"), "../data/rates.csv");
        EXPECT_EQ(read_file(w.d / "data/rates.csv"), "index,tag,k\n1,1,0.001\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(w.d / "data"), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(w.d / "out"), fs::directory_iterator()), 1);
    }
    TempDir w("files-stdout");
    w.put("m.kpp", tiny_kpp);
    RunResult r = run_args(w.d, "check m.kpp --rates /dev/stdout");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.log, "index,tag,k\n1,1,0.001\n0 errors, 0 warnings\n");
    EXPECT_EQ(kind_of("/dev/stdout"), static_cast<mode_t>(S_IFLNK));
}

// An output that would land on an input, or on the other output, is refused
// before anything is written: every input stays byte for byte as it was.
TEST(CommandFiles, OutputOverAnInputIsRefused)
{
    struct Case {
        std::string args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"check m.kpp --rates m.kpp",
         "tamvoro: m.kpp: --rates would overwrite the mechanism (m.kpp); give --rates another file\n"},
        // Refused before it is read: its errors do not matter.
        {"check bad.kpp --rates bad.kpp",
         "tamvoro: bad.kpp: --rates would overwrite the mechanism (bad.kpp); give --rates another file\n"},
        // Another path to the same file: a symlink, a hard link.
        {"check m.kpp --environment link.kpp",
         "tamvoro: link.kpp: --environment would overwrite the mechanism (m.kpp); give --environment another file\n"},
        {"check m.kpp --rates hard.kpp",
         "tamvoro: hard.kpp: --rates would overwrite the mechanism (m.kpp); give --rates another file\n"},
        {"check m.kpp --definitions defs.f90 --rates ./defs.f90",
         "tamvoro: ./defs.f90: --rates would overwrite the definitions (defs.f90); give --rates another file\n"},
        {"check m.kpp --project p.toml --rates p.toml",
         "tamvoro: p.toml: --rates would overwrite the project (p.toml); give --rates another file\n"},
        // Known only once the mechanism is read.
        {"check main.kpp --rates sub/part.kpp",
         "tamvoro: sub/part.kpp: --rates would overwrite a file the mechanism includes (sub/part.kpp); give --rates "
         "another file\n"},
        {"check m.kpp --rates x.csv --environment x.csv",
         "tamvoro: x.csv: --rates and --environment name the same file; give each its own\n"},
        {"check m.kpp --rates x.csv --environment ./x.csv",
         "tamvoro: ./x.csv: --rates and --environment name the same file; give each its own\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir w("files-refused");
        w.put("m.kpp", tiny_kpp);
        w.put("bad.kpp", "#EQUATIONS\n<1> A = B : 1.0 ;\n");
        w.put("defs.f90", "! no definitions\n");
        w.put("p.toml", "mechanism = \"m.kpp\"\n");
        w.put("main.kpp", "#INCLUDE sub/part.kpp\n");
        w.put("sub/part.kpp", tiny_kpp);
        fs::create_symlink("m.kpp", w.d / "link.kpp");
        fs::create_hard_link(w.d / "m.kpp", w.d / "hard.kpp");
        const auto before = snapshot(w.d);
        RunResult r = run_args(w.d, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(snapshot(w.d), before);
        EXPECT_EQ(kind_of(w.d / "link.kpp"), static_cast<mode_t>(S_IFLNK));
    }
}

// A command whose standard output cannot be written fails, whatever the
// command, with one line on standard error.
TEST(CommandFiles, FullStandardOutputIsExit2)
{
    TempDir w("files-full");
    w.put("m.kpp", tiny_kpp);
    write_tiny(w.d / "batch", Tiny{});
    ASSERT_EQ(run_tool(w.d / "batch").status, 0);
    for (const std::string args :
         {"--help", "--version", "help check", "check m.kpp", "check m.kpp --rates r.csv", "report batch"}) {
        SCOPED_TRACE(args);
        RunResult r = run_with_stdout(w.d, args, "/dev/full");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tamvoro: standard output: cannot write: No space left on device\n");
    }
}
