#include "LirmCore/Support/AgentProcess.hpp"
#include "LirmCore/Support/KnownAncestors.hpp"
#include "LirmCore/Support/ProcessFiles.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lirm::AgentProcess {

void PrintTo(const Finding& finding, std::ostream* os) {
    *os << "agent " << finding.agent.value_or("(unnamed)");
}

} // namespace lirm::AgentProcess

using namespace lirm;

namespace {

namespace fs = std::filesystem;

AgentProcess::VariableLookup lookupIn(const std::map<std::string, std::string>& variables) {
    return [&variables](const char* name) -> const char* {
        auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

// A process tree started from exactly these words and environment (the program is the
// first word unless given), in a process group of its own that is killed at the end.
// Its first process may be made the subreaper of what is below it.
class Tree {
public:
    Tree(std::vector<std::string> words, std::vector<std::string> environment, std::string program = {},
         bool subreaper = false) {
        if (program.empty()) {
            program = words.front();
        }
        std::vector<char*> argv, envp;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (subreaper) {
                ::prctl(PR_SET_CHILD_SUBREAPER, 1);
            }
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Tree() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    pid_t pid() const { return pid_; }

    // For a tree below the reaper, which ends what was handed to it (outside the group)
    // when told to: SIGTERM, and the wait for its end.
    void end() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The number a process of the tree wrote into the file, once it is there.
int pidIn(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (fs::exists(file, error)) {
            const std::string text = test::readFile(file);
            if (!text.empty() && text.back() == '\n') {
                return std::stoi(text);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << file << " was never written";
    return -1;
}

// The system's /proc, noting which process's stat and environ files are opened and
// whose program (executable link or command line) is read afresh, and able to show one
// process's files under another's pid, as a pid reused by a new process would be.
class WatchedFiles : public ProcessFiles {
public:
    Descriptor open(int pid, const char* entry) const override {
        const std::string name(entry);
        std::lock_guard guard(lock_);
        if (name == "stat" || name == "environ") {
            opened_.insert({pid, name});
        } else if (name == "cmdline") {
            programs_.insert(pid);
        }
        return ProcessFiles::open(shownLocked(pid), entry);
    }
    std::optional<std::string> link(int pid, const char* entry) const override {
        {
            std::lock_guard guard(lock_);
            programs_.insert(pid);
        }
        return ProcessFiles::link(shown(pid), entry);
    }

    // The stat and environ files opened since the last call.
    std::set<std::pair<int, std::string>> takeOpened() {
        std::lock_guard guard(lock_);
        return std::exchange(opened_, {});
    }
    // The processes whose program was read afresh since the last call.
    std::set<int> takeProgramsRead() {
        std::lock_guard guard(lock_);
        return std::exchange(programs_, {});
    }
    void show(int pid, int as) {
        std::lock_guard guard(lock_);
        shownAs_[pid] = as;
    }
    void showAll() {
        std::lock_guard guard(lock_);
        shownAs_.clear();
    }

private:
    int shown(int pid) const {
        std::lock_guard guard(lock_);
        return shownLocked(pid);
    }
    int shownLocked(int pid) const {
        auto found = shownAs_.find(pid);
        return found == shownAs_.end() ? pid : found->second;
    }

    mutable std::mutex lock_;
    mutable std::set<std::pair<int, std::string>> opened_;
    mutable std::set<int> programs_;
    std::map<int, int> shownAs_;
};

int parentIn(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos ? -1 : std::atoi(text.c_str() + close + 4);
}

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class AgentProcessTree : public ::testing::Test {
protected:
    AgentProcessTree() {
        // Runs what it is given and waits for it, so it stays the ancestor.
        test::writeFile(dir_ / "claude", "#!/bin/sh\n\"$@\"\nexit $?\n");
        fs::permissions(dir_ / "claude", fs::perms::owner_all);
        fs::create_symlink("/bin/sh", dir_ / "codex");
        fs::create_symlink("/bin/sh", dir_ / "cursor");
        fs::copy_file("/bin/sh", dir_ / "opencode");
        fs::permissions(dir_ / "opencode", fs::perms::owner_all);
    }

    // The grandchild: writes its process id, then waits (not by exec, which would
    // leave a moment in which its environment cannot be read).
    std::vector<std::string> grandchild(const std::string& pidFile = "pid") const {
        return {"/bin/sh", "-c", "echo $$ > \"$0\"; sleep 30; exit", (dir_ / pidFile).string()};
    }

    static std::vector<std::string> plus(std::vector<std::string> first,
                                         const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path file(const std::string& name) const { return dir_ / name; }

    test::TempDir dir_;
    const std::vector<std::string> wait_ = {"-c", "\"$@\"; exit $?"};
};

TEST_F(AgentProcessTree, AnAgentAmongTheAncestorsMakesThePeerAnAgents) {
    using Finding = AgentProcess::Finding;
    const std::vector<std::string> plain = {"PATH=/usr/bin:/bin"};
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::vector<std::string> environment;
        std::optional<Finding> expected;
        std::string program = {};
    };
    const std::vector<Case> cases = {
        {"a plain tree", plus(plus({"/bin/sh"}, wait_), plus({"sh"}, grandchild())), plain, std::nullopt},
        // The interpreter has the script as its first argument, as node has an agent.
        {"a script named claude", plus({path("claude")}, grandchild()), plain, Finding{"claude"}},
        {"a link named codex to the shell", plus(plus({path("codex")}, wait_), plus({"codex"}, grandchild())),
         plain, Finding{"codex"}},
        {"an executable named opencode started under another name",
         plus(plus({"sh"}, wait_), plus({"sh"}, grandchild())), plain, Finding{"opencode"}, path("opencode")},
        // The editors' own programs are the user's terminals.
        {"the editor cursor", plus(plus({path("cursor")}, wait_), plus({"cursor"}, grandchild())), plain,
         std::nullopt},
        {"an ancestor whose environment marks gemini, the peer's not",
         plus(plus({"/bin/sh"}, wait_), plus({"sh", "/usr/bin/env", "-u", "GEMINI_CLI"}, grandchild())),
         {"PATH=/usr/bin:/bin", "GEMINI_CLI=1"},
         Finding{"gemini"}},
        {"the peer's own CURSOR_AGENT", plus({"/usr/bin/env", "CURSOR_AGENT=1"}, grandchild()), plain,
         Finding{"cursor"}},
        {"LIRM_AI alone names no agent", grandchild(), {"PATH=/usr/bin:/bin", "LIRM_AI=1"}, Finding{}},
        {"LIRM_AI 0 and an empty marker",
         grandchild(),
         {"PATH=/usr/bin:/bin", "LIRM_AI=0", "CLAUDECODE="},
         std::nullopt},
    };
    // Remembering the ancestors of one tree changes no answer for the next.
    AgentProcess::KnownAncestors known;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file("pid"));
        Tree tree(c.words, c.environment, c.program);
        const int peer = pidIn(file("pid"));
        ASSERT_GT(peer, 0);
        EXPECT_EQ(AgentProcess::inspect(peer, static_cast<int>(::getpid())), c.expected);
        EXPECT_EQ(AgentProcess::inspect(peer, static_cast<int>(::getpid()), known), c.expected);
        EXPECT_EQ(AgentProcess::inspect(peer, static_cast<int>(::getpid()), known), c.expected);
    }
}

TEST_F(AgentProcessTree, TheWalkEndsAtTheApplicationsOwnProcess) {
    // claude → the stand-in for the application (writes its id) → the peer.
    const std::vector<std::string> application = {"/bin/sh", "-c", "echo $$ > \"$0\"; \"$@\"; exit $?",
                                                  path("app")};
    Tree tree(plus(plus({path("claude")}, application), grandchild()),
              {"PATH=/usr/bin:/bin", "CLAUDECODE=1"});
    const int peer = pidIn(file("pid"));
    const int app = pidIn(file("app"));
    ASSERT_GT(peer, 0);
    ASSERT_GT(app, 0);
    // The peer inherited the marker: that still counts. Without it, nothing past the
    // application's process does.
    EXPECT_EQ(AgentProcess::inspect(peer, app), AgentProcess::Finding{"claude"});

    fs::remove(file("pid"));
    fs::remove(file("app"));
    Tree clean(
        plus(plus({path("claude")}, application), plus({"/usr/bin/env", "-u", "CLAUDECODE"}, grandchild())),
        {"PATH=/usr/bin:/bin", "CLAUDECODE=1"});
    const int cleanPeer = pidIn(file("pid"));
    const int cleanApp = pidIn(file("app"));
    EXPECT_EQ(AgentProcess::inspect(cleanPeer, cleanApp), std::nullopt);
    EXPECT_EQ(AgentProcess::inspect(cleanPeer, static_cast<int>(::getpid())),
              AgentProcess::Finding{"claude"});
}

TEST_F(AgentProcessTree, AncestorsMetBeforeAreConfirmedWithoutReadingThemAgain) {
    // gemini's shell → two shells without its marker → the peer.
    const std::vector<std::string> unmarked = {"/usr/bin/env", "-u", "GEMINI_CLI", "/bin/sh"};
    Tree tree(plus(plus(plus(plus({"/bin/sh"}, wait_), plus({"sh"}, unmarked)), plus(wait_, {"sh", "sh"})),
                   plus(wait_, plus({"sh"}, grandchild()))),
              {"PATH=/usr/bin:/bin", "GEMINI_CLI=1"});
    const int peer = pidIn(file("pid"));
    ASSERT_GT(peer, 0);
    const int self = static_cast<int>(::getpid());
    const AgentProcess::Finding gemini{"gemini"};

    WatchedFiles files;
    AgentProcess::KnownAncestors known(files);
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), gemini);
    const std::set<std::pair<int, std::string>> first = files.takeOpened();
    EXPECT_EQ(first.size(), 7U); // the peer and two shells: stat and environ; gemini's: environ
    EXPECT_EQ(files.takeProgramsRead().size(), 4U);
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), gemini);
    const std::set<std::pair<int, std::string>> peerOnly = {{peer, "environ"}, {peer, "stat"}};
    EXPECT_EQ(files.takeOpened(), peerOnly);
    // The ancestors' words are read through what was kept of them; their executables
    // are the ones they were met running.
    EXPECT_EQ(files.takeProgramsRead(), std::set<int>{peer});

    // Connections come in on threads of their own.
    std::vector<std::thread> threads;
    std::vector<std::optional<AgentProcess::Finding>> found(4);
    for (std::size_t at = 0; at < found.size(); ++at) {
        threads.emplace_back([&, at] {
            for (int round = 0; round < 20 && (round == 0 || found[at] == gemini); ++round) {
                found[at] = AgentProcess::inspect(peer, self, known);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::optional<AgentProcess::Finding>& answer : found) {
        EXPECT_EQ(answer, gemini);
    }

    // Bounded: a cache with room for one still answers, over and over.
    AgentProcess::KnownAncestors small(files, 1);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(AgentProcess::inspect(peer, self, small), gemini);
        EXPECT_LE(small.size(), 1U);
    }
}

TEST_F(AgentProcessTree, AnAncestorThatExecsIsReadAgain) {
    // The ancestor starts the peer, then, once told, becomes the same shell again, now
    // with gemini's marker: the same pid, start time, executable and name.
    const std::string script =
        "/bin/sh -c 'echo $$ > \"$0\"; sleep 30; exit' \"$0\" & "
        "while [ ! -e \"$1\" ]; do sleep 0.01; done; "
        "exec /usr/bin/env GEMINI_CLI=1 /bin/sh -c 'echo > \"$0\"; sleep 30; exit' \"$2\"";
    Tree tree({"/bin/sh", "-c", script, path("pid"), path("go"), path("execd")}, {"PATH=/usr/bin:/bin"});
    const int peer = pidIn(file("pid"));
    ASSERT_GT(peer, 0);
    const int self = static_cast<int>(::getpid());
    AgentProcess::KnownAncestors known;
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), std::nullopt);
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), std::nullopt);

    test::writeFile(file("go"), "");
    ASSERT_TRUE(waitFor([&] { return fs::exists(file("execd")); }));
    EXPECT_EQ(AgentProcess::inspect(peer, self), AgentProcess::Finding{"gemini"});
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), AgentProcess::Finding{"gemini"});
}

TEST_F(AgentProcessTree, AnAncestorThatRenamesItselfIsSeenUnderItsNewName) {
    // perl starts the peer's shell, then, once told, shows the words "claude" without
    // exec, as node does when a script sets process.title.
    const std::string script =
        "my ($go, $done) = splice(@ARGV, 0, 2); my $child = fork(); "
        "if ($child == 0) { exec @ARGV; exit 127 } "
        "select(undef, undef, undef, 0.01) until -e $go; $0 = 'claude'; "
        "open(my $f, '>', $done); close($f); waitpid($child, 0);";
    Tree tree(plus({"/usr/bin/perl", "-e", script, path("go"), path("renamed")}, grandchild()),
              {"PATH=/usr/bin:/bin"});
    const int peer = pidIn(file("pid"));
    ASSERT_GT(peer, 0);
    const int perl = parentIn(peer);
    const int self = static_cast<int>(::getpid());
    WatchedFiles files;
    AgentProcess::KnownAncestors known(files);
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), std::nullopt);
    EXPECT_TRUE(files.takeProgramsRead().contains(perl));
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), std::nullopt);
    EXPECT_FALSE(files.takeProgramsRead().contains(perl)) << "perl's program was read again unchanged";

    test::writeFile(file("go"), "");
    ASSERT_TRUE(waitFor([&] { return fs::exists(file("renamed")); }));
    EXPECT_EQ(AgentProcess::inspect(peer, self), AgentProcess::Finding{"claude"});
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), AgentProcess::Finding{"claude"});
}

// A child of this process that shares its memory with a child of its own (clone with
// CLONE_VM and no CLONE_THREAD, as a vfork child yet to exec would), so that once it is
// ended what was kept of its environment still reads.
class SharedMemoryProcess {
public:
    SharedMemoryProcess() {
        int ends[2];
        if (::pipe(ends) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            static char stack[64 * 1024];
            const pid_t sharer = ::clone(
                [](void*) -> int {
                    for (;;) {
                        ::syscall(SYS_pause);
                    }
                },
                stack + sizeof stack, CLONE_VM | SIGCHLD, nullptr);
            (void)!::write(ends[1], &sharer, sizeof sharer);
            for (;;) {
                ::syscall(SYS_pause);
            }
        }
        ::close(ends[1]);
        if (::read(ends[0], &sharer_, sizeof sharer_) != sizeof sharer_) {
            sharer_ = -1;
        }
        ::close(ends[0]);
    }
    ~SharedMemoryProcess() {
        end();
        if (sharer_ > 0) {
            ::kill(sharer_, SIGKILL);
        }
    }
    SharedMemoryProcess(const SharedMemoryProcess&) = delete;
    SharedMemoryProcess& operator=(const SharedMemoryProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0 && sharer_ > 0; }
    // Ended and reaped; its memory stays with the sharer.
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    pid_t sharer_ = -1;
};

TEST_F(AgentProcessTree, APidThatNamesAnotherProcessIsNotTakenForTheOneMetThere) {
    if (AgentProcess::fromEnvironment(std::getenv)) {
        GTEST_SKIP() << "this process's environment marks an agent, and the process first met inherits it";
    }
    // The one there now: a shell without the marker of gemini's shell above it.
    Tree second(
        plus(plus(plus({"/bin/sh"}, wait_), plus({"sh", "/usr/bin/env", "-u", "GEMINI_CLI", "sh"}, wait_)),
             plus({"sh"}, grandchild())),
        {"PATH=/usr/bin:/bin", "GEMINI_CLI=1"});
    const int peer = pidIn(file("pid"));
    ASSERT_GT(peer, 0);
    const int parent = parentIn(peer);
    const int self = static_cast<int>(::getpid());
    // The process first met under the pid; it ends, and another process keeps its
    // memory, so what was kept of its environment still reads.
    SharedMemoryProcess earlier;
    ASSERT_TRUE(earlier.started());

    WatchedFiles files;
    AgentProcess::KnownAncestors known(files);
    files.show(parent, earlier.pid());
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), std::nullopt);
    earlier.end();
    files.showAll();
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), AgentProcess::Finding{"gemini"});
    EXPECT_TRUE(files.takeOpened().contains({parent, "environ"}));
}

TEST_F(AgentProcessTree, AnAncestorWhoseParentExitedIsFollowedToItsNewParent) {
    // gemini's shell, a subreaper → codex's shell → a shell without either marker → the
    // peer. Once codex's shell is gone, its child is handed to gemini's.
    const std::vector<std::string> codex = {"/usr/bin/env",
                                            "-u",
                                            "GEMINI_CLI",
                                            "CODEX_CI=1",
                                            "/bin/sh",
                                            "-c",
                                            "echo $$ > \"$0\"; \"$@\"; exit $?",
                                            path("marked")};
    const std::vector<std::string> neither = {"/usr/bin/env", "-u", "CODEX_CI", "sh"};
    Tree tree(plus(plus({"/bin/sh", "-c", "\"$@\"; sleep 30; exit", "sh"}, codex),
                   plus(plus(neither, wait_), plus({"sh"}, grandchild()))),
              {"PATH=/usr/bin:/bin", "GEMINI_CLI=1"}, {}, true);
    const int peer = pidIn(file("pid"));
    const int marked = pidIn(file("marked"));
    ASSERT_GT(peer, 0);
    ASSERT_GT(marked, 0);
    const int shell = parentIn(peer);
    const int subreaper = parentIn(marked);
    const int self = static_cast<int>(::getpid());
    AgentProcess::KnownAncestors known;
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), AgentProcess::Finding{"codex"});
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), AgentProcess::Finding{"codex"});

    ::kill(marked, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return parentIn(shell) == subreaper; }));
    EXPECT_EQ(AgentProcess::inspect(peer, self), AgentProcess::Finding{"gemini"});
    EXPECT_EQ(AgentProcess::inspect(peer, self, known), AgentProcess::Finding{"gemini"});
}

TEST_F(AgentProcessTree, WhatAnAgentUnderTheReaperDetachesIsStillTheAgents) {
    using Finding = AgentProcess::Finding;
    // Writes its process id into the file it is given, then waits.
    test::writeFile(file("peer"), "echo $$ > \"$1\"\nsleep 30\nexit\n");
    const std::string reaper = LIRM_REAPER_EXECUTABLE;
    fs::copy_file("/bin/sh", file("lirm-reaper"));
    fs::permissions(file("lirm-reaper"), fs::perms::owner_all);
    struct Case {
        std::string name;
        std::vector<std::string> words; // $0 is the peer's script, $1 the file of its id
        std::optional<Finding> expected;
        int handedOver = 0; // how many processes above the peer the reaper is, once detached
    };
    const std::vector<Case> cases = {
        {"a double fork",
         {reaper, "claude", "--", "/bin/sh", "-c", "( /bin/sh \"$0\" \"$1\" & ); sleep 30"},
         Finding{"claude"},
         1},
        {"setsid -f under env -i",
         {reaper, "claude", "--", "/bin/sh", "-c",
          "/usr/bin/env -i /usr/bin/setsid -f /bin/sh \"$0\" \"$1\"; sleep 30"},
         Finding{"claude"},
         1},
        {"a daemon detached before it starts the command",
         {reaper, "claude", "--", "/bin/sh", "-c",
          "( /usr/bin/env -i /bin/sh -c '/bin/sh \"$0\" \"$1\"; exit' \"$0\" \"$1\" & ); sleep 30"},
         Finding{"claude"},
         2},
        {"the agent its first argument names", {reaper, "codex", "--", "/bin/sh"}, Finding{"codex"}},
        {"an agent nobody knows", {reaper, "someone", "--", "/bin/sh"}, Finding{}},
        // Only ever stricter: a program that merely bears the reaper's name.
        {"a shell named lirm-reaper", {path("lirm-reaper")}, Finding{}},
    };
    const int self = static_cast<int>(::getpid());
    AgentProcess::KnownAncestors known;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file("pid"));
        Tree tree(plus(c.words, {path("peer"), path("pid")}), {"PATH=/usr/bin:/bin"});
        const int peer = pidIn(file("pid"));
        ASSERT_GT(peer, 0);
        if (c.handedOver > 0) {
            ASSERT_TRUE(waitFor([&] {
                int above = peer;
                for (int step = 0; step < c.handedOver; ++step) {
                    above = parentIn(above);
                }
                return above == tree.pid();
            }));
        }
        EXPECT_EQ(AgentProcess::inspect(peer, self), c.expected);
        EXPECT_EQ(AgentProcess::inspect(peer, self, known), c.expected);
        EXPECT_EQ(AgentProcess::inspect(peer, self, known), c.expected);
        if (c.words.front() == reaper) {
            tree.end();
            EXPECT_TRUE(waitFor([&] { return ::kill(peer, 0) != 0; }));
        }
    }
}

// The system's /proc, where one process is killed the moment the walk first looks at
// it: the peer's parent, gone between the reading of the peer and its own.
class VanishingParent : public ProcessFiles {
public:
    VanishingParent(int peer, int parent) : peer_(peer), parent_(parent) {}

    std::optional<std::string> link(int pid, const char* entry) const override {
        if (pid == parent_ && !killed_) {
            killed_ = true;
            ::kill(parent_, SIGKILL);
            const fs::path gone = "/proc/" + std::to_string(parent_);
            EXPECT_TRUE(waitFor([&] { return parentIn(peer_) != parent_ && !fs::exists(gone); }));
        }
        return ProcessFiles::link(pid, entry);
    }

private:
    const int peer_;
    const int parent_;
    mutable bool killed_ = false;
};

TEST_F(AgentProcessTree, AParentThatGoesDuringTheWalkHidesNothingAboveIt) {
    // The reaper → a shell → a shell without any environment → the peer.
    test::writeFile(file("peer"), "echo $$ > \"$1\"\nsleep 30\nexit\n");
    Tree tree({LIRM_REAPER_EXECUTABLE, "claude", "--", "/bin/sh", "-c",
               "/usr/bin/env -i /bin/sh -c '/bin/sh \"$0\" \"$1\"; exit' \"$0\" \"$1\"; sleep 30",
               path("peer"), path("pid")},
              {"PATH=/usr/bin:/bin"});
    const int peer = pidIn(file("pid"));
    ASSERT_GT(peer, 0);
    VanishingParent files(peer, parentIn(peer));
    AgentProcess::KnownAncestors known(files);
    EXPECT_EQ(AgentProcess::inspect(peer, static_cast<int>(::getpid()), known),
              AgentProcess::Finding{"claude"});
    tree.end();
}

TEST_F(AgentProcessTree, ATreeDeeperThanTheWalkGoesIsAnAgents) {
    // Each level starts the next and waits for it; the last writes its id.
    test::writeFile(file("nest"), "if [ \"$1\" -gt 0 ]; then /bin/sh \"$0\" $(($1 - 1)) \"$2\"; exit; fi\n"
                                  "echo $$ > \"$2\"\nsleep 30\nexit\n");
    const int self = static_cast<int>(::getpid());
    struct Case {
        int levels;
        std::optional<AgentProcess::Finding> expected;
    };
    for (const Case& c : {Case{AgentProcess::maxProcesses - 2, std::nullopt},
                          Case{AgentProcess::maxProcesses + 6, AgentProcess::Finding{}}}) {
        SCOPED_TRACE(c.levels);
        fs::remove(file("pid"));
        Tree tree({"/bin/sh", path("nest"), std::to_string(c.levels), path("pid")}, {"PATH=/usr/bin:/bin"});
        const int peer = pidIn(file("pid"));
        ASSERT_GT(peer, 0);
        AgentProcess::KnownAncestors known;
        EXPECT_EQ(AgentProcess::inspect(peer, self), c.expected);
        EXPECT_EQ(AgentProcess::inspect(peer, self, known), c.expected);
        EXPECT_EQ(AgentProcess::inspect(peer, self, known), c.expected);
    }
}

TEST(AgentProcess, MarkersProgramsAndWhatIsNotThere) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::optional<std::string> agent; // "" for LIRM_AI without a name
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{{"LIRM_AI", "1"}}, ""},
        {{{"LIRM_AI", "yes"}}, ""},
        {{{"LIRM_AI", "0"}}, std::nullopt},
        {{{"LIRM_AI", ""}}, std::nullopt},
        {{{"CLAUDECODE", "1"}}, "claude"},
        {{{"CODEX_SANDBOX", "seatbelt"}}, "codex"},
        {{{"CODEX_SANDBOX_NETWORK_DISABLED", "1"}}, "codex"},
        {{{"CODEX_THREAD_ID", "0199a1b2"}}, "codex"},
        {{{"GEMINI_CLI", "1"}}, "gemini"},
        {{{"OPENCODE", "1"}}, "opencode"},
        {{{"CURSOR_AGENT", "1"}}, "cursor"},
        {{{"ANTIGRAVITY_AGENT", "1"}}, "antigravity"},
        {{{"GEMINI_CLI", "0"}, {"LIRM_AI", "1"}}, ""},
        // The agent's name wins over the bare LIRM_AI.
        {{{"LIRM_AI", "1"}, {"OPENCODE", "1"}}, "opencode"},
        // Cursor's editor terminals carry this one for the user's own commands too.
        {{{"CURSOR_TRACE_ID", "abc"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<AgentProcess::Finding> found =
            AgentProcess::fromEnvironment(lookupIn(c.variables));
        EXPECT_EQ(AgentProcess::environmentMarksAgent(lookupIn(c.variables)), c.agent.has_value());
        if (!c.agent) {
            EXPECT_FALSE(found) << found->agent.value_or("");
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->agent.value_or(""), *c.agent);
        }
    }

    // The helper asks about its own environment this way.
    test::ScopedEnv env;
    env.set("LIRM_AI", "yes");
    EXPECT_TRUE(AgentProcess::environmentMarksAgent([](const char* name) { return std::getenv(name); }));

    EXPECT_EQ(AgentProcess::agentOfProgram("cursor-agent"), "cursor");
    EXPECT_EQ(AgentProcess::agentOfProgram("agy"), "antigravity");
    for (const char* other : {"cursor", "antigravity", "node", "claude.sh", "Claude", ""}) {
        EXPECT_EQ(AgentProcess::agentOfProgram(other), std::nullopt) << other;
    }
    // A process that is not there.
    EXPECT_EQ(AgentProcess::inspect(1 << 30, static_cast<int>(::getpid())), std::nullopt);
}

} // namespace
