// The cleanup on SIGTERM, in a child process: a signal that comes in the
// middle of a write into a registered folder lets that write end, lets no
// other start, removes the folder, and ends the process by the signal.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tvt/support.hpp"
#include "util/signal_cleanup.hpp"

using namespace tvt;

TEST(SignalCleanup, ASignalWaitsForTheWriteUnderWayAndStopsTheNext)
{
    TempDir t("signal-cleanup");
    const fs::path after = t.d / "after.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string made = (t.d / "staging-XXXXXX").string();
        if (!tv::make_folder_removed_on_signal(made)) ::_exit(2);
        tv::without_signal_cleanup([&] {
            std::raise(SIGTERM); // noted at once: the handler runs in this thread
            write_file(fs::path(made) / "sub/a.txt", "a");
            if (read_file(fs::path(made) / "sub/a.txt") != "a") ::_exit(3);
        });
        tv::without_signal_cleanup([&] { write_file(after, "never"); });
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(fs::exists(after));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(t.d)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}
