/*
 * Checks the SecureFS file operations against a real file system: contents, exact modes, symbolic
 * links, errors and leftovers. Each test works in its own TempDir and inspects the result through
 * small helpers for mode, inode and folder listing. Cases that need a resource limit, an alarm or
 * lesser rights run in a forked child, since those settings would otherwise stay with the whole
 * test run. The child answers with an exit code, and the parent then checks that code and, where
 * files are involved, what is left on disk.
 */
#include "LirmCore/Support/SecureFS.hpp"

#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The umask belongs to the whole process. umask() returns the previous mask as it sets the new
// one, so the constructor saves and changes it in one call, and the destructor puts it back for
// the next case.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Uses lstat, so a link would report its own mode and not that of its target. The mask 07777 keeps
// the set-id and sticky bits too, so a stray one fails a comparison with 0600. A missing file is
// recorded as a failure and yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << "no file at " << path;
        return 0;
    }
    return info.st_mode & 07777;
}

// A file that was replaced by renaming has another inode than before, while one rewritten in place
// keeps its own.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
}

// Hidden names are included, so a comparison with the expected set also reveals temporary files
// that start with a dot.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Runs body in a child process, as the unprivileged user nobody when the
// suite runs as root, and returns its exit code (gtest cannot report from the
// child, so body answers with a code: 0 for success).
int inChild(const std::function<int()>& body, bool dropRoot) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group must change first: once setuid has given up root, setgid would be refused.
        if (dropRoot && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(100);
        }
        // Codes from 100 up are kept apart from the small ones a body returns: 100 means the
        // rights could not be dropped, 102 that the body threw. The child leaves by _exit, so it
        // never returns into the test runner or runs its exit handlers.
        int code = 101;
        try {
            code = body();
        } catch (...) {
            code = 102;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, such as the alarm of the read test, has no exit code and is
    // reported as 200.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(SecureFSRead, ReadsWholeFilesAndTellsWhyOthersCannotBeRead) {
    test::TempDir dir;
    // Longer than one read, with a NUL byte that a C string would end at.
    const std::string big = std::string(200'000, 'x') + std::string("\n\0end", 5);
    test::writeFile(dir / "big", big);
    // The limit is inclusive: a file of exactly big.size() bytes is read, and the table below
    // refuses the same file with a limit one byte smaller.
    EXPECT_EQ(SecureFS::readText(dir / "big", big.size()), big);
    test::writeFile(dir / "empty", "");
    EXPECT_EQ(SecureFS::readText(dir / "empty", 0), "");
    // Files under /proc say they are empty; their bytes still count against the limit.
    EXPECT_NE(SecureFS::readText("/proc/self/comm", 4096).value_or(""), "");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        std::size_t limit;
        int error;
    };
    // The expected errno tells the causes apart. /proc/self/status gives EFBIG although its
    // reported size is 0, so the bytes actually read must be counted. /dev/zero never ends and
    // must give EINVAL, which shows that it is refused for what it is and not for reaching the
    // limit.
    const Case cases[] = {
        {dir / "missing", 1024, ENOENT},
        {dir.path(), 1024, EISDIR},
        {dir / "big", big.size() - 1, EFBIG},
        {"/proc/self/status", 8, EFBIG},
        {"/dev/zero", 1024, EINVAL},
        // No writer will ever come: the read must not wait for one.
        {dir / "pipe", 1024, EINVAL},
    };
    for (const Case& c : cases) {
        // In a child with an alarm, so that a read that waits fails the case instead of the run.
        const int code = inChild(
            [&c] {
                ::alarm(20);
                // Cleared first, so that an errno left over from earlier work cannot pass for the
                // expected one.
                errno = 0;
                const std::optional<std::string> text = SecureFS::readText(c.path, c.limit);
                return text ? 1 : errno == c.error ? 0 : 2;
            },
            false);
        EXPECT_EQ(code, 0) << c.path << " (1: read, 2: another errno, 200: it blocked)";
    }
}

// A mode passed to open is cut by the umask: 0755 under 077 would become 0700. Both writers must
// therefore set the mode itself, for new files as well as for existing ones.
TEST(SecureFSModes, WritesEndWithExactlyTheAskedModeUnderAnyUmask) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        for (mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0755)}) {
            SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << " mode " << mode);
            TempDir dir;
            ScopedUmask umask(mask);

            SecureFS::write("new", dir / "atomic", mode);
            EXPECT_EQ(modeOf(dir / "atomic"), mode);
            SecureFS::writePrivate("new", dir / "private", mode);
            EXPECT_EQ(modeOf(dir / "private"), mode);

            // Older files with another mode take the asked one.
            for (const char* name : {"oldAtomic", "oldPrivate"}) {
                writeFile(dir / name, "a much longer old content");
                // Gives the old file only bits that the asked mode lacks: 0066 for 0600, and 0022
                // for 0644 and 0755. No bit of the result can then be a leftover. The owner has no
                // write bit in any of these, and writePrivate must still succeed. The old text is
                // longer than "new", so a missing truncation would leave a tail.
                fs::permissions(dir / name, fs::perms(0666 & ~mode));
            }
            SecureFS::write("new", dir / "oldAtomic", mode);
            SecureFS::writePrivate("new", dir / "oldPrivate", mode);
            for (const char* name : {"oldAtomic", "oldPrivate"}) {
                EXPECT_EQ(modeOf(dir / name), mode) << name;
                EXPECT_EQ(readFile(dir / name), "new") << name;
            }
            EXPECT_EQ(namesIn(dir.path()).size(), 4u) << "a temporary file was left behind";
        }
    }
}

// With no bytes to write, the truncation and the change of mode still have to happen.
TEST(SecureFSModes, WritePrivateOfEmptyTextLeavesAnEmptyFileWithTheMode) {
    TempDir dir;
    writeFile(dir / "f", "old");
    fs::permissions(dir / "f", fs::perms(0644));
    SecureFS::writePrivate("", dir / "f", 0600);
    EXPECT_EQ(readFile(dir / "f"), "");
    EXPECT_EQ(modeOf(dir / "f"), 0600u);
}

// A poller watches the folder while large writes run: neither the temporary
// file nor the target may ever carry more than the final mode.
TEST(SecureFSModes, NoFileIsEverVisibleWithAWiderMode) {
    TempDir dir;
    ScopedUmask umask(022);
    const fs::path target = dir / "token";
    // The target exists with its final mode before the poller starts, so any wider mode seen later
    // comes from the writes under test.
    SecureFS::write("start", target, 0600);

    std::atomic<bool> done{false};
    std::atomic<int> temporariesSeen{0};
    std::atomic<mode_t> widest{0};
    std::thread poller([&] {
        while (!done) {
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                struct stat info {};
                if (::lstat(entry.path().c_str(), &info) != 0) {
                    continue; // renamed away meanwhile
                }
                // Only the target lives in this folder, so any other name is a temporary file
                // caught during a write.
                if (entry.path() != target) {
                    ++temporariesSeen;
                }
                // Collects every permission bit beyond 0600 over all samples, so a mode that was
                // wide for a moment is still known at the end. The separate load and store lose
                // nothing, because the poller is the only thread that writes this value.
                widest = widest | (info.st_mode & 0777 & ~0600);
            }
        }
    });
    // Eight MiB make each write last long enough for the poller to catch it.
    const std::string big(8 << 20, 'x');
    // Runs at least 5 writes, then goes on only until a temporary file has been seen, and gives up
    // after 40. Without such a sighting the mode check would prove nothing, hence the check on
    // temporariesSeen.
    for (int i = 0; i < 40 && (i < 5 || temporariesSeen == 0); ++i) {
        SecureFS::write(big, target, 0600);
    }
    // Must come before join, since the poller loops until it sees this flag.
    done = true;
    poller.join();
    EXPECT_GT(temporariesSeen, 0) << "the poller never saw a write in progress";
    EXPECT_EQ(widest, 0u) << "a file carried extra mode bits " << std::oct << widest;
}

TEST(SecureFSWrite, ReplacesAnExistingFileAtomically) {
    TempDir dir;
    const fs::path target = dir / "shim";
    SecureFS::write("old content", target, 0755);
    const ino_t before = inodeOf(target);
    // The open descriptor also keeps the old inode in use during the write, so the new file cannot
    // be given the same number and the inode comparison below is reliable.
    int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    SecureFS::write("new content", target, 0755);

    // A new file took the old one's place: a reader that had the old one open
    // still reads it whole, instead of a truncated or mixed file.
    char buffer[64] = {};
    ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    // read returns -1 on failure; the guard turns that into an empty string instead of a huge
    // length.
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "old content");
    EXPECT_NE(inodeOf(target), before);
    EXPECT_EQ(readFile(target), "new content");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"shim"});
}

TEST(SecureFSWrite, WritesThroughSymbolicLinksAndKeepsThem) {
    TempDir dir;
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "home");
    writeFile(dir / "dotfiles/zshrc", "old");
    fs::permissions(dir / "dotfiles/zshrc", fs::perms(0600));
    // home/.zshrc -> home/.zshrc-link (absolute) -> ../dotfiles/zshrc (relative)
    fs::create_symlink("../dotfiles/zshrc", dir / "home/.zshrc-link");
    // A relative link target counts from the folder of the link, not from the working folder. The
    // write must follow both hops to dotfiles/zshrc and put its temporary file and rename there;
    // renaming over home/.zshrc would replace the link with a plain file.
    fs::create_symlink(dir / "home/.zshrc-link", dir / "home/.zshrc");
    fs::create_symlink("missing-target", dir / "home/dangling");

    SecureFS::write("export A=1\n", dir / "home/.zshrc", 0644);
    // A dangling link is followed as well: the write creates home/missing-target and leaves the
    // link in place.
    SecureFS::write("made\n", dir / "home/dangling", 0644);

    EXPECT_TRUE(fs::is_symlink(dir / "home/.zshrc"));
    EXPECT_EQ(fs::read_symlink(dir / "home/.zshrc"), dir / "home/.zshrc-link");
    EXPECT_TRUE(fs::is_symlink(dir / "home/.zshrc-link"));
    EXPECT_EQ(readFile(dir / "dotfiles/zshrc"), "export A=1\n");
    // The mode lands on the file at the end of the chain, which had 0600 before.
    EXPECT_EQ(modeOf(dir / "dotfiles/zshrc"), 0644u);
    EXPECT_TRUE(fs::is_symlink(dir / "home/dangling"));
    EXPECT_EQ(readFile(dir / "home/missing-target"), "made\n");
    EXPECT_EQ(namesIn(dir / "dotfiles"), std::set<std::string>{"zshrc"});
    EXPECT_EQ(namesIn(dir / "home"),
              (std::set<std::string>{".zshrc", ".zshrc-link", "dangling", "missing-target"}));
}

// a points to b and b back to a, so following the links must end with an error instead of running
// forever.
TEST(SecureFSWrite, SymbolicLinkLoopIsAnError) {
    TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    try {
        SecureFS::write("x", dir / "a", 0600);
        FAIL() << "wrote through a link loop";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
    }
}

// The two writers report differently: writePrivate throws SecureFSError with a kind, an errno and
// the path, while write throws filesystem_error. Neither creates the missing parent folder.
TEST(SecureFSErrors, MissingFolderFailsAndCreatesNothing) {
    TempDir dir;
    const fs::path file = dir / "absent/token";
    try {
        SecureFS::writePrivate("secret", file, 0600);
        FAIL() << "writePrivate succeeded";
    } catch (const SecureFSError& e) {
        EXPECT_EQ(e.kind(), SecureFSError::Kind::open);
        EXPECT_EQ(e.errorNumber(), ENOENT);
        EXPECT_EQ(e.path(), file.string());
        EXPECT_STREQ(e.what(), ("Cannot open " + file.string() + ": No such file or directory").c_str());
    }
    try {
        SecureFS::write("text", file, 0600);
        FAIL() << "write succeeded";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SecureFSErrors, UnwritableFolderIsRefusedAndLeavesTheOldFile) {
    TempDir dir;
    // nobody must reach the folder to be refused by it, not by the folders above.
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path locked = dir / "locked";
    writeFile(locked / "kept", "old");
    fs::permissions(locked / "kept", fs::perms(0644));
    // Comes last, because the file inside has to be made while the folder can still be written.
    // Mode 0555 lets everyone list and enter the folder but gives nobody the right to add or
    // rename entries.
    fs::permissions(locked, fs::perms(0555));

    // Root ignores permission bits, so the child drops to nobody in that case. Otherwise it runs
    // as the owner, who could write to kept directly; the refusal then shows that write does not
    // fall back to changing the file in place when it cannot create a new one beside it.
    const int code = inChild(
        [&] {
            try {
                SecureFS::write("new", locked / "kept", 0644);
                return 1;
            } catch (const fs::filesystem_error& e) {
                if (e.code() != std::errc::permission_denied) {
                    return 2;
                }
            }
            try {
                SecureFS::writePrivate("new", locked / "fresh", 0600);
                return 3;
            } catch (const SecureFSError& e) {
                // writePrivate names the failing step: a new file in a locked folder already fails
                // at open, with EACCES.
                if (e.kind() != SecureFSError::Kind::open || e.errorNumber() != EACCES) {
                    return 4;
                }
            }
            return 0;
        },
        true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(locked / "kept"), "old");
    EXPECT_EQ(namesIn(locked), std::set<std::string>{"kept"});
}

// A file-size limit makes the kernel accept a part of the bytes and then
// refuse the rest: the write must continue after the short write and report
// the refusal, and the atomic write must leave the target as it was.
TEST(SecureFSErrors, FailedWritesAreReportedNotSwallowed) {
    TempDir dir;
    writeFile(dir / "atomic", "old");
    const int code = inChild(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Both the soft and the hard limit are 10 bytes. An unprivileged process cannot raise
            // a hard limit again, which is one reason for the child. SIGXFSZ is ignored because
            // its default action would kill the child before write could return EFBIG.
            struct rlimit limit {
                10, 10
            };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 90;
            }
            // Of these 100 bytes the first write call stores 10 and returns a short count; the
            // call for the other 90 fails with EFBIG. Taking the short count for success would
            // hide the loss.
            const std::string text(100, 'x');
            try {
                SecureFS::writePrivate(text, dir / "private", 0600);
                return 1;
            } catch (const SecureFSError& e) {
                if (e.kind() != SecureFSError::Kind::write || e.errorNumber() != EFBIG ||
                    std::string(e.what()) !=
                        "Cannot write " + (dir / "private").string() + ": File too large") {
                    return 2;
                }
            }
            try {
                SecureFS::write(text, dir / "atomic", 0600);
                return 3;
            } catch (const fs::filesystem_error& e) {
                if (e.code() != std::errc::file_too_large) {
                    return 4;
                }
            }
            return 0;
        },
        false);
    EXPECT_EQ(code, 0);
    // writePrivate works on the file itself, so its first 10 bytes remain. The atomic write put
    // its part into a temporary file, which must be gone, and never reached the rename.
    EXPECT_EQ(readFile(dir / "private"), std::string(10, 'x')) << "the first part should have been written";
    EXPECT_EQ(readFile(dir / "atomic"), "old");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"atomic", "private"}));
}

TEST(SecureFSErrors, PathWithNULIsRefusedByEveryOperation) {
    TempDir dir;
    // The NUL is added as a counted string because a literal would end at it. Passed to the system
    // as a C string, this path would be cut to "a", and the operation would hit another file than
    // the one named.
    const fs::path bad = (dir / "a").string() + std::string(1, '\0') + "b";
    // The empty version given to replaceIfUnchanged matches no file, yet the expected error is
    // invalidPath, so the path must be checked before the versions are compared.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"write", [&] { SecureFS::write("x", bad, 0600); }},
        {"writePrivate", [&] { SecureFS::writePrivate("x", bad, 0600); }},
        {"makeDirectory", [&] { SecureFS::makeDirectory(bad, 0700); }},
        {"createIfMissing", [&] { SecureFS::createIfMissing(bad); }},
        {"createExclusive", [&] { SecureFS::createExclusive("x", bad, 0600); }},
        {"replaceIfUnchanged", [&] { SecureFS::replaceIfUnchanged("x", bad, 0600, {}); }},
    };
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            ADD_FAILURE() << name << " accepted the path";
        } catch (const SecureFSError& e) {
            EXPECT_EQ(e.kind(), SecureFSError::Kind::invalidPath) << name;
            // The message shows the NUL as a visible backslash and zero, so the text is not cut
            // short at that point.
            EXPECT_EQ(std::string(e.what()),
                      "Cannot use " + (dir / "a").string() + "\\0b: the path contains a NUL character")
                << name;
        }
    }
    // exists answers false for such a path instead of throwing.
    EXPECT_FALSE(SecureFS::exists(bad));
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the cut-off path a was written";
}

TEST(SecureFSCreateExclusive, CreatesOnlyWhereNothingIs) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        TempDir dir;
        ScopedUmask umask(mask);
        EXPECT_TRUE(SecureFS::createExclusive("A=1\n", dir / "backup", 0600));
        EXPECT_EQ(readFile(dir / "backup"), "A=1\n");
        EXPECT_EQ(modeOf(dir / "backup"), 0600u);
    }

    // Whatever is at the path stays as it is, and a link is never followed: a planted
    // link must not carry the bytes to wherever it points.
    TempDir dir;
    writeFile(dir / "file", "old");
    writeFile(dir / "elsewhere", "theirs");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // An occupied path is an ordinary answer, false, and not an error. The dangling link counts as
    // occupied although SecureFS::exists calls such a link missing, so testing with exists first
    // would not be enough.
    for (const char* name : {"file", "folder", "link", "dangling"}) {
        EXPECT_FALSE(SecureFS::createExclusive("secret", dir / name, 0600)) << name;
    }
    EXPECT_EQ(readFile(dir / "file"), "old");
    EXPECT_EQ(readFile(dir / "elsewhere"), "theirs");
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Uses the same 10-byte limit as the failed writes above. Unlike writePrivate, which leaves the
// part it wrote, createExclusive must remove the file it has just created when the content does
// not fit.
TEST(SecureFSCreateExclusive, FileItCouldNotFillIsRemoved) {
    TempDir dir;
    const int code = inChild(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {
                10, 10
            };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 90;
            }
            try {
                SecureFS::createExclusive(std::string(100, 'x'), dir / "backup", 0600);
                return 1;
            } catch (const SecureFSError& e) {
                return e.kind() == SecureFSError::Kind::write && e.errorNumber() == EFBIG ? 0 : 2;
            }
        },
        false);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a short file would later pass for a whole backup";
}

// The version as a reader takes it: content first, then the status.
SecureFS::FileVersion versionOf(const fs::path& path) {
    std::string content = readFile(path);
    struct stat info {};
    // stat follows links, as readFile does, so for a link both content and status describe the
    // target.
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return SecureFS::FileVersion::of(info, std::move(content));
}

void setModified(const fs::path& path, const timespec& when) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SecureFSReplaceIfUnchanged, ReplacesTheVersionItWasGiven) {
    TempDir dir;
    fs::create_directory(dir / "real");
    const fs::path target = dir / "real/.env";
    writeFile(target, "TOKEN=abc\n");
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, dir / ".env");

    // The version is read through the link, and the replacement goes through it too: the link
    // stays, while the file it points to gets the new text and moves from 0644 to 0600.
    SecureFS::replaceIfUnchanged("TOKEN=ref\n", dir / ".env", 0600, versionOf(dir / ".env"));
    EXPECT_TRUE(fs::is_symlink(dir / ".env"));
    EXPECT_EQ(readFile(target), "TOKEN=ref\n");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(namesIn(dir / "real"), std::set<std::string>{".env"});
}

// Each edit the user may make between the read and the rename: the file must stay
// exactly as the user left it.
TEST(SecureFSReplaceIfUnchanged, AnyChangeSinceTheReadIsRefused) {
    const std::string original = "TOKEN=abc\n";
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> edits = {
        {"same size, same time",
         [&](const fs::path& file) {
             const SecureFS::FileVersion before = versionOf(file);
             // The new text is also 10 bytes long, and the next line puts the old modification
             // time back. Size and modification time therefore agree with the version read, and
             // something else has to reveal the edit.
             writeFile(file, "TOKEN=xyz\n");
             setModified(file, before.modified);
         }},
        {"appended", [](const fs::path& file) { writeFile(file, "TOKEN=abc\nNEW=1\n"); }},
        {"touched only",
         [](const fs::path& file) {
             struct stat info {};
             ::stat(file.c_str(), &info);
             timespec later = info.st_mtim;
             // The content stays the same here; a later time alone is enough for a refusal.
             later.tv_sec += 5;
             setModified(file, later);
         }},
        {"saved by an editor as a new file",
         [&](const fs::path& file) {
             // Old and new file exist side by side before the rename, so they have different
             // inodes although their text is equal.
             writeFile(file.string() + ".swp", original);
             fs::rename(file.string() + ".swp", file);
         }},
        {"removed", [](const fs::path& file) { fs::remove(file); }},
        {"replaced by a link",
         [&](const fs::path& file) {
             // The link leads to equal text in another file, so comparing only the content read
             // through it would miss the swap.
             writeFile(file.parent_path() / "other", original);
             fs::remove(file);
             fs::create_symlink("other", file);
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path file = dir / ".env";
        writeFile(file, original);
        // Taken before the edit, like the version of a caller who read the file and then lost the
        // race.
        const SecureFS::FileVersion read = versionOf(file);
        edit(file);
        const std::set<std::string> namesAfterEdit = namesIn(dir.path());
        // Recorded after the edit, because the user's state is what must survive. "(none)" stands
        // for a removed file, so the check below also fails if the refused call brings the file
        // back.
        const std::string contentAfterEdit = fs::exists(file) ? readFile(file) : "(none)";
        try {
            SecureFS::replaceIfUnchanged("TOKEN=ref\n", file, 0600, read);
            ADD_FAILURE() << "replaced a changed file";
        } catch (const SecureFSError& e) {
            EXPECT_EQ(e.kind(), SecureFSError::Kind::changed);
            EXPECT_EQ(std::string(e.what()), file.string() + " changed since it was read");
        }
        EXPECT_EQ(fs::exists(file) ? readFile(file) : "(none)", contentAfterEdit);
        EXPECT_EQ(namesIn(dir.path()), namesAfterEdit) << "a temporary file was left behind";
    }
}

TEST(SecureFSFolders, MakeDirectoryGivesEveryCreatedFolderTheModeUnderAnyUmask) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        TempDir dir;
        ScopedUmask umask(mask);
        fs::create_directory(dir / "a");
        // 0751 is a mode that neither the call nor either umask would produce, so any change to
        // this folder is noticed.
        fs::permissions(dir / "a", fs::perms(0751));

        // Under umask 077 a plain mkdir with 0755 would give 0700, so b and c each need their mode
        // set after creation. The trailing slash must not count as one more folder.
        SecureFS::makeDirectory(dir / "a/b/c/", 0755);
        EXPECT_EQ(modeOf(dir / "a"), 0751u) << "a folder above that existed must keep its mode";
        EXPECT_EQ(modeOf(dir / "a/b"), 0755u);
        EXPECT_EQ(modeOf(dir / "a/b/c"), 0755u);

        // An existing folder is no error and ends with the mode.
        SecureFS::makeDirectory(dir / "a/b", 0700);
        EXPECT_EQ(modeOf(dir / "a/b"), 0700u);
    }
}

TEST(SecureFSFolders, MakeDirectoryOverAFileFails) {
    TempDir dir;
    writeFile(dir / "file", "x");
    EXPECT_THROW(SecureFS::makeDirectory(dir / "file", 0700), fs::filesystem_error);
    // Here the file stands where a parent folder is needed, which must fail as well.
    EXPECT_THROW(SecureFS::makeDirectory(dir / "file/sub", 0700), fs::filesystem_error);
    EXPECT_EQ(readFile(dir / "file"), "x");
}

TEST(SecureFSFolders, CreateIfMissingCreatesNestedFoldersAndLeavesExistingOnes) {
    TempDir dir;
    SecureFS::createIfMissing(dir / "x/y/z");
    EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
    fs::permissions(dir / "x/y", fs::perms(0750));
    // Unlike makeDirectory, this call takes no mode and must leave that of an existing folder
    // alone.
    SecureFS::createIfMissing(dir / "x/y");
    EXPECT_EQ(modeOf(dir / "x/y"), 0750u);
    writeFile(dir / "plain", "x");
    // An existing path is accepted only if it is a folder; a plain file there is an error.
    EXPECT_THROW(SecureFS::createIfMissing(dir / "plain"), fs::filesystem_error);
}

// A link counts only if its target exists, so the dangling one is reported as missing although the
// link itself is there.
TEST(SecureFSExists, CountsFilesFoldersAndLinksByTheirTarget) {
    TempDir dir;
    writeFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink("file", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");
    EXPECT_TRUE(SecureFS::exists(dir / "file"));
    EXPECT_TRUE(SecureFS::exists(dir / "folder"));
    EXPECT_TRUE(SecureFS::exists(dir / "link"));
    EXPECT_FALSE(SecureFS::exists(dir / "dangling"));
    EXPECT_FALSE(SecureFS::exists(dir / "missing"));
}

} // namespace
} // namespace lirm
