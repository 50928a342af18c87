/*
 * Exercises reading and replacing the user's git config file in an isolated home folder. read()
 * takes a snapshot of the file, or of its absence, and replace() writes new text against that
 * snapshot, first keeping a backup of the old text if the backup's name is free. The cases cover
 * links, permissions, files that are no readable UTF-8 text, and files changed between the two
 * calls, where replace() must throw and leave the newer text.
 */
#include "LirmCore/Git/GitConfigError.hpp"
#include "LirmCore/Git/UserGitConfig.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

// The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and sticky.
// stat follows links, so a link reports its target's mode.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class UserGitConfigTest : public ::testing::Test {
protected:
    fs::path file() const { return home.path() / ".gitconfig"; }
    fs::path backup() const { return home.path() / ".gitconfig.lirm-backup"; }

    test::IsolatedHome home;
};

} // namespace

TEST_F(UserGitConfigTest, MissingFileIsEmptyAndIsCreatedWithoutBackup) {
    const UserGitConfig config = UserGitConfig::read(file());
    EXPECT_FALSE(config.exists());
    EXPECT_EQ(config.text(), "");
    // The umask belongs to the whole process, so the old one is put back after the write. Read and
    // write for all, 0666, less 027 gives the 0640 expected below.
    const mode_t old = ::umask(027);
    config.replace("[user]\n", backup());
    ::umask(old);
    EXPECT_EQ(test::readFile(file()), "[user]\n");
    EXPECT_EQ(modeOf(file()), 0640u);
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(UserGitConfigTest, WritesThroughALinkKeepingModeAndBacksUpOnce) {
    const fs::path target = home.path() / "dotfiles/gitconfig";
    fs::create_directories(target.parent_path());
    test::writeFile(target, "[user]\n\tname = me\n");
    fs::permissions(target, fs::perms(0640));
    // The link's text is relative, so it has to be resolved against the folder the link is in, not
    // the working folder.
    fs::create_symlink("dotfiles/gitconfig", file());

    const UserGitConfig first = UserGitConfig::read(file());
    EXPECT_EQ(first.file(), target);
    EXPECT_EQ(first.text(), "[user]\n\tname = me\n");
    first.replace("second\n", backup());

    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(test::readFile(target), "second\n");
    EXPECT_EQ(modeOf(target), 0640u);
    // In the home folder, not beside the link's target; the file's permissions.
    EXPECT_EQ(test::readFile(backup()), "[user]\n\tname = me\n");
    EXPECT_EQ(modeOf(backup()), 0640u);

    // This second read and replace finds a backup in place, which must stay at the user's first
    // text and not become "second".
    UserGitConfig::read(file()).replace("third\n", backup());
    EXPECT_EQ(test::readFile(target), "third\n");
    EXPECT_EQ(test::readFile(backup()), "[user]\n\tname = me\n");
    // The staged copy never stays behind.
    for (const auto& entry : fs::directory_iterator(home.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".lirm-backup."), std::string::npos) << entry.path();
    }
}

TEST_F(UserGitConfigTest, DanglingLinkCreatesItsTarget) {
    fs::create_directories(home.path() / "dotfiles");
    fs::create_symlink(home.path() / "dotfiles/gitconfig", file());
    const UserGitConfig config = UserGitConfig::read(file());
    EXPECT_FALSE(config.exists());
    config.replace("new\n", backup());
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(test::readFile(home.path() / "dotfiles/gitconfig"), "new\n");
}

TEST_F(UserGitConfigTest, BackupPathTakenByAnythingIsLeftAlone) {
    test::writeFile(file(), "old\n");
    // An exists() check that follows links calls a dangling link missing, yet the name is taken;
    // writing the backup through it would create "nowhere".
    fs::create_symlink(home.path() / "nowhere", backup());
    UserGitConfig::read(file()).replace("new\n", backup());
    EXPECT_EQ(test::readFile(file()), "new\n");
    EXPECT_TRUE(fs::is_symlink(backup()));
    EXPECT_FALSE(fs::exists(home.path() / "nowhere"));
}

TEST_F(UserGitConfigTest, UnreadableOrForeignFilesAreErrors) {
    // The byte \xe9 announces a three-byte UTF-8 sequence, but a line feed follows it, so the text
    // cannot be UTF-8.
    const std::string latin1 = "[user]\n\tname = Ren\xe9\n";
    test::writeFile(file(), latin1);
    try {
        (void)UserGitConfig::read(file());
        FAIL() << "a Latin-1 file was read as text";
    } catch (const GitConfigError& error) {
        EXPECT_EQ(error.kind(), GitConfigError::Kind::notUTF8);
        EXPECT_EQ(std::string(error.what()), "~/.gitconfig is not UTF-8 text, so Lirm leaves it alone.");
    }
    EXPECT_EQ(test::readFile(file()), latin1);

    fs::remove(file());
    fs::create_directory(file());
    EXPECT_THROW(UserGitConfig::read(file()), SecureFSError);

    fs::remove(file());
    ::mkfifo(file().c_str(), 0600);
    // Opening a FIFO for reading normally blocks until a writer comes, so this call has to refuse
    // it without waiting.
    EXPECT_THROW(UserGitConfig::read(file()), SecureFSError);

    // Root reads files whatever their mode bits say, so the expected error would not come in a run
    // as root.
    if (::geteuid() != 0) {
        fs::remove(file());
        test::writeFile(file(), "secret\n");
        fs::permissions(file(), fs::perms::none);
        EXPECT_THROW(UserGitConfig::read(file()), SecureFSError);
    }
}

TEST_F(UserGitConfigTest, RefusesAFileChangedSinceItWasRead) {
    test::writeFile(file(), "old\n");
    const UserGitConfig config = UserGitConfig::read(file());
    test::writeFile(file(), "edited by the user meanwhile, longer\n");
    EXPECT_THROW(config.replace("new\n", backup()), SecureFSError);
    EXPECT_EQ(test::readFile(file()), "edited by the user meanwhile, longer\n");

    // A file created since a missing one was read is not replaced either.
    fs::remove(file());
    const UserGitConfig missing = UserGitConfig::read(file());
    test::writeFile(file(), "created meanwhile\n");
    EXPECT_THROW(missing.replace("new\n", backup()), SecureFSError);
    EXPECT_EQ(test::readFile(file()), "created meanwhile\n");
}
