/*
 * Tests on two levels that a `.lirm.toml` appearing or vanishing along a folder chain is noticed
 * after earlier walks. The WatchedChain tests go through FolderConfigLoader and compare the
 * accounts bound before and after a change on disk. The FolderWatch tests use the watch directly:
 * cover answers a generation number for a folder, or none when it cannot be watched, and settle
 * answers the current generation. An unchanged number means earlier findings still hold; a
 * different one means the chain must be covered again.
 */
#include "LirmCore/Resolve/FolderWatch.hpp"

#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

const std::string boundFile = "[accounts]\ngh = \"appeared\"\n";

// A chain walked twice before each change, so that the second walk answers the folders
// without a file from what the first one found.
class WatchedChain : public ::testing::Test {
protected:
    void SetUp() override {
        // Bindings and trust are process-wide singletons, so they start empty and without a store
        // hook; otherwise decisions from another test could bind or refuse files here.
        FolderBindings::shared().configure({}, nullptr);
        FolderTrust::shared().configure({}, nullptr);
        root = home.path() / "w";
        fs::create_directories(root / "a" / "b" / "c");
        // Kept as a string, so each walk resolves the path afresh and follows whatever folders now
        // stand at those names.
        cwd = (root / "a" / "b" / "c").string();
    }
    void TearDown() override {
        FolderBindings::shared().configure({}, nullptr);
        FolderTrust::shared().configure({}, nullptr);
    }

    // Trusts the content for the file path it will have, wherever it is written first.
    static void write(const fs::path& file, const fs::path& trustedAs) {
        fs::create_directories(file.parent_path());
        lirm::test::writeFile(file, boundFile);
        // Sets the mode explicitly, so that it does not depend on the umask of whoever runs the
        // tests. A failed ASSERT returns from this helper only, not from the calling test.
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        FolderTrust::shared().trust(trustedAs.string(), FolderTrust::contentHash(boundFile));
    }

    // Each call is one full walk from cwd. A layer with a gh account gives "<source> <account>",
    // for example "<root>/a/.lirm.toml appeared"; other layers are left out, so an empty result
    // means no file was bound.
    std::vector<std::string> boundAccounts() const {
        std::vector<std::string> out;
        for (const Layer& layer : FolderConfigLoader::layers(cwd).layers) {
            if (auto it = layer.accounts.find("gh"); it != layer.accounts.end()) {
                out.push_back(layer.source + " " + it->second);
            }
        }
        return out;
    }

    lirm::test::IsolatedHome home;
    fs::path root;
    std::string cwd;
};

TEST_F(WatchedChain, AFileThatAppearsAfterAWalkFoundNoneBindsOnTheNextWalk) {
    struct Case {
        const char* name;
        // Makes a trusted file appear; answers the path the chain must bind it from.
        std::function<fs::path(const fs::path& root)> change;
    };
    const std::vector<Case> cases = {
        {"written in place",
         [](const fs::path& r) {
             write(r / "a" / ".lirm.toml", r / "a" / ".lirm.toml");
             return r / "a" / ".lirm.toml";
         }},
        {"renamed into place",
         [](const fs::path& r) {
             write(r / "staged.toml", r / "a" / "b" / ".lirm.toml");
             // The content is complete before the name exists on the chain, so the rename is the
             // only sign of it there.
             fs::rename(r / "staged.toml", r / "a" / "b" / ".lirm.toml");
             return r / "a" / "b" / ".lirm.toml";
         }},
        {"linked into place from another folder",
         [](const fs::path& r) {
             // The file is written outside the chain, and the hard link shares its inode, so
             // content and mode come along without any write in the folder c.
             write(r / "elsewhere" / "f", r / "a" / "b" / "c" / ".lirm.toml");
             fs::create_hard_link(r / "elsewhere" / "f", r / "a" / "b" / "c" / ".lirm.toml");
             return r / "a" / "b" / "c" / ".lirm.toml";
         }},
        {"a folder above replaced by one holding a file",
         [](const fs::path& r) {
             // An inotify watch follows the inode, so watches on the old folders move along to
             // a-old and say nothing about the new ones created under the same names.
             fs::rename(r / "a", r / "a-old");
             fs::create_directories(r / "a" / "b" / "c");
             write(r / "a" / "b" / ".lirm.toml", r / "a" / "b" / ".lirm.toml");
             return r / "a" / "b" / ".lirm.toml";
         }},
        {"a folder above replaced by a link to one holding a file",
         [](const fs::path& r) {
             fs::create_directories(r / "other" / "b" / "c");
             // Trusted under the path that runs through the link, because the layer is expected to
             // name the file as cwd spells it, not by its resolved location in other.
             write(r / "other" / "b" / ".lirm.toml", r / "a" / "b" / ".lirm.toml");
             fs::rename(r / "a", r / "a-old");
             fs::create_directory_symlink(r / "other", r / "a");
             return r / "a" / "b" / ".lirm.toml";
         }},
        {"a folder moved into the place of one above",
         [](const fs::path& r) {
             fs::create_directories(r / "next" / "b" / "c");
             // The file is already inside when the folder moves in, so no event for the file
             // itself occurs at its final path.
             write(r / "next" / ".lirm.toml", r / "a" / ".lirm.toml");
             fs::rename(r / "a", r / "a-old");
             fs::rename(r / "next", r / "a");
             return r / "a" / ".lirm.toml";
         }},
        {"an empty folder of the chain renamed over",
         [](const fs::path& r) {
             write(r / "next" / ".lirm.toml", r / "a" / "b" / "c" / ".lirm.toml");
             // Renaming onto an existing directory works only while that directory is empty, which
             // c is after the reset at the start of each case.
             fs::rename(r / "next", r / "a" / "b" / "c");
             return r / "a" / "b" / "c" / ".lirm.toml";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Trust entries from earlier cases stay in the shared record, but with the tree emptied
        // there is no file for them to bind.
        fs::remove_all(root);
        fs::create_directories(root / "a" / "b" / "c");
        ASSERT_TRUE(boundAccounts().empty());
        ASSERT_TRUE(boundAccounts().empty());
        const fs::path file = c.change(root);
        // Comparing the whole list also catches a file bound twice or under another path.
        EXPECT_EQ(boundAccounts(), std::vector<std::string>{file.string() + " appeared"});
        // And again from what this walk kept.
        EXPECT_EQ(boundAccounts(), std::vector<std::string>{file.string() + " appeared"});
    }
}

TEST_F(WatchedChain, AFileThatGoesIsNoLongerBound) {
    const fs::path file = root / "a" / ".lirm.toml";
    write(file, file);
    ASSERT_EQ(boundAccounts().size(), 1u);
    fs::remove(file);
    EXPECT_TRUE(boundAccounts().empty());
    // The same content at the same path comes back after a walk that found nothing, so that empty
    // answer must not stick.
    write(file, file);
    EXPECT_EQ(boundAccounts().size(), 1u);
}

TEST(FolderWatch, OnlyAChangeThatCouldBringAFileStartsANewGeneration) {
    const lirm::test::TempDir dir;
    const fs::path folder = dir.path() / "p" / "q";
    fs::create_directories(folder);
    FolderWatch watch;
    const std::uint64_t covered = watch.cover(folder.string());
    if (covered == FolderWatch::none) {
        GTEST_SKIP() << "no inotify here, or the temporary folder is on a filesystem that is not watched";
    }
    // With no change in between, settling keeps the number.
    EXPECT_EQ(watch.settle(), covered);

    // Other entries of covered folders, and what happens inside the deepest one's
    // subfolders, cannot put a `.lirm.toml` on the chain.
    lirm::test::writeFile(dir.path() / "p" / "notes.txt", "x");
    lirm::test::writeFile(folder / "notes.txt", "y");
    fs::create_directories(folder / "deeper");
    lirm::test::writeFile(folder / "deeper" / ".lirm.toml", "z");
    fs::rename(dir.path() / "p" / "notes.txt", dir.path() / "p" / "renamed.txt");
    EXPECT_EQ(watch.settle(), covered);

    // An empty file that nobody trusted is enough: the watch goes by the name, not by content or
    // trust.
    lirm::test::writeFile(dir.path() / "p" / ".lirm.toml", "");
    const std::uint64_t next = watch.settle();
    EXPECT_NE(next, covered);
    EXPECT_NE(next, FolderWatch::none);
    // Every watch went with the old generation; covering again watches anew.
    EXPECT_EQ(watch.cover(folder.string()), next);
    // Moves a folder above the covered one, which changes where the path leads although nothing
    // named `.lirm.toml` was touched.
    fs::rename(dir.path() / "p", dir.path() / "p2");
    EXPECT_NE(watch.settle(), next);
}

// A folder mounted over leads elsewhere without any event of the folders watched. The
// mount is made in a child process with a mount namespace of its own, which needs root.
TEST(FolderWatch, AMountStartsANewGeneration) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    const lirm::test::TempDir dir;
    const fs::path folder = dir.path() / "m";
    fs::create_directories(folder / "sub");
    // Exit codes by which the child reports, since a gtest assertion failing in the child would
    // not reach the parent's results.
    enum Outcome { seen = 0, missed = 1, cannot = 2 };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it runs no destructors and the temporary
    // folder remains the parent's to remove.
    if (child == 0) {
        // Making all mounts private after unshare keeps the tmpfs from propagating back to the
        // parent's namespace; it disappears along with the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(cannot);
        }
        FolderWatch watch;
        const std::uint64_t covered = watch.cover((folder / "sub").string());
        // The generation must be steady before mounting, or a later difference would prove
        // nothing. The mount goes over m, so the covered path m/sub no longer leads to the folder
        // that was watched.
        if (covered == FolderWatch::none || watch.settle() != covered ||
            ::mount("none", folder.c_str(), "tmpfs", 0, nullptr) != 0) {
            ::_exit(cannot);
        }
        ::_exit(watch.settle() != covered ? seen : missed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails the test here instead of passing for a skip.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannot) {
        GTEST_SKIP() << "no mount namespace or no watch here";
    }
    EXPECT_EQ(WEXITSTATUS(status), seen);
}

TEST(FolderWatch, FoldersThatCannotBeWatchedAreRefused) {
    const lirm::test::TempDir dir;
    fs::create_directories(dir.path() / "real" / "sub");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    FolderWatch watch;
    // Covering the plain temporary folder first shows that watching works here, so each none below
    // is due to the path given.
    if (watch.cover(dir.path().string()) == FolderWatch::none) {
        GTEST_SKIP() << "no inotify here, or the temporary folder is on a filesystem that is not watched";
    }
    // A link is refused both in the middle of the path and, next, as its last part.
    EXPECT_EQ(watch.cover((dir.path() / "link" / "sub").string()), FolderWatch::none);
    EXPECT_EQ(watch.cover((dir.path() / "link").string()), FolderWatch::none);
    EXPECT_EQ(watch.cover((dir.path() / "missing" / "sub").string()), FolderWatch::none);
    EXPECT_EQ(watch.cover("relative/folder"), FolderWatch::none);
    // The folder refused through the link is accepted by its real path, and the refusals before it
    // leave the watch usable.
    EXPECT_NE(watch.cover((dir.path() / "real" / "sub").string()), FolderWatch::none);
}

} // namespace
