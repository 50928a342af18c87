// The lock of one support folder, taken twice in this process (each open file is a
// lock of its own) and kept or not by the programs a holder starts.
#include "App/Shell/InstanceLock.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A program of its own, returned once it runs: until its exec the forked child
// shares every descriptor of this process.
pid_t startProgram(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int started[2];
    EXPECT_EQ(::pipe2(started, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(started[1]);
    char byte;
    while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    return pid;
}

int endProgram(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(InstanceLock, TheFirstHoldsTheFolderUntilItGoes) {
    TempDir dir;
    const fs::path support = dir / "deep" / "support";
    std::optional<InstanceLock> first(std::in_place, support);
    EXPECT_TRUE(first->held());
    EXPECT_EQ(modeOf(support), 0700u);
    EXPECT_EQ(modeOf(support / "lirm.lock"), 0600u);
    EXPECT_EQ(test::readFile(support / "lirm.lock"), std::to_string(::getpid()) + "\n");

    {
        InstanceLock second(support);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.holder(), ::getpid());
        // Never itself.
        EXPECT_FALSE(second.signalHolder(SIGUSR1));
    }
    first.reset();
    InstanceLock third(support);
    EXPECT_TRUE(third.held());
}

TEST(InstanceLock, AProgramTheHolderStartedDoesNotKeepTheLock) {
    TempDir dir;
    std::optional<InstanceLock> holder(std::in_place, dir.path());
    ASSERT_TRUE(holder->held());
    pid_t program = startProgram({"/bin/sleep", "30"});
    holder.reset();
    InstanceLock next(dir.path());
    EXPECT_TRUE(next.held()) << "the program started by the holder still holds the lock";
    endProgram(program);
}

TEST(InstanceLock, AFolderThatCannotBeUsedIsAnError) {
    TempDir dir;
    test::writeFile(dir / "file", "not a folder");
    // A path below a regular file fails for root as well.
    struct Case {
        const char* name;
        fs::path support;
    };
    const std::vector<Case> cases = {
        {"support below a file", dir / "file" / "support"},
        {"support is a file", dir / "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            InstanceLock lock(c.support);
            ADD_FAILURE() << "no error";
        } catch (const InstanceLockError& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot use the support folder " +
                                                     LirmPaths::tilde(c.support.string()) +
                                                     ": Not a directory");
        }
    }
    // Root writes into a read-only folder all the same.
    if (::geteuid() != 0) {
        fs::create_directories(dir / "locked");
        ::chmod((dir / "locked").c_str(), 0500);
        EXPECT_THROW(InstanceLock(dir / "locked"), InstanceLockError);
        ::chmod((dir / "locked").c_str(), 0700);
    }
}

TEST(InstanceLock, TheHolderIsSignalledOnlyWhileTheFileNamesALiveProcess) {
    TempDir dir;
    InstanceLock held(dir.path());
    ASSERT_TRUE(held.held());
    // A stand-in holder: the file names a process that ends with 7 on SIGUSR1.
    const fs::path ready = dir / "trap-set";
    pid_t target = startProgram(
        {"/bin/sh", "-c", "trap 'exit 7' USR1; : > '" + ready.string() + "'; while :; do sleep 0.05; done"});
    for (int i = 0; i < 2000 && !fs::exists(ready); ++i) {
        ::usleep(10'000);
    }
    ASSERT_TRUE(fs::exists(ready));
    test::writeFile(dir / "lirm.lock", std::to_string(target) + "\n");

    InstanceLock second(dir.path());
    ASSERT_FALSE(second.held());
    EXPECT_EQ(second.holder(), target);
    EXPECT_TRUE(second.signalHolder(SIGUSR1));
    int status = 0;
    ASSERT_EQ(::waitpid(target, &status, 0), target);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;

    // The process the file names is gone (reaped): nobody is hit.
    EXPECT_FALSE(second.signalHolder(SIGUSR1));
    test::writeFile(dir / "lirm.lock", "not a process id\n");
    EXPECT_EQ(second.holder(), std::nullopt);
    EXPECT_FALSE(second.signalHolder(SIGUSR1));
}

} // namespace
} // namespace lirm
