/*
 * Runs sync, readStatus, install and uninstall of ShimFiles against real files below a temporary
 * support folder and compares what is on disk afterwards. The calls take no folder argument: they
 * find it through LIRM_HOME, which the fixture sets before a test body runs. Expected texts come
 * from ShimText, so these cases pin down which files are written, moved, kept or removed, and not
 * the wording of a shim. Unchanged inodes stand for files that were not replaced. The refusal
 * cases look at the other files too, because a half-finished install or uninstall is what they
 * guard against.
 */
#include "LirmCore/Shims/ShimFiles.hpp"

#include "LirmCore/Shims/ShimError.hpp"
#include "LirmCore/Shims/ShimText.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "ShimTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readFile;
using test::shimAccount;
using test::shimPlatform;
using test::writeFile;

// Absolute on purpose: install refuses a bare "lirm", as ARefusedHelperOrFolderWritesNothing
// shows.
constexpr const char* helper = "/opt/lirm/libexec/lirm/lirm";
// The first flag is zsh and the second bash, so {false, true} writes bashrc alone.
constexpr ShimFiles::Shells both{true, true};

// lstat reports a link itself and not its target. A failed call gives 0, so two missing files
// would compare equal.
ino_t inodeOf(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ShimFilesTest : public ::testing::Test {
protected:
    // The members below are already built when this body runs, so support holds its path. The bin
    // folder is deliberately not created: the refusal tests take its absence as proof that nothing
    // was written.
    ShimFilesTest() {
        home.env().set("LIRM_HOME", support.string());
        fs::create_directories(support);
    }

    // Platforms and accounts are read at the time of the call, so a test can reassign them and
    // sync again to see the folder follow.
    ShimStatus sync(bool plain = true) { return ShimFiles::sync(helper, platforms, accounts, plain); }
    ShimStatus install(ShimFiles::Shells shells = both) {
        return ShimFiles::install(helper, platforms, accounts, true, shells);
    }

    // Declaration order matters here: support is built from home, and bin from support.
    test::IsolatedHome home;
    fs::path support = home.path() / "support";
    fs::path bin = support / "bin";
    std::vector<Platform> platforms{shimPlatform("gh", {"gh", "gh-beta"})};
    // Only "work" has an alias, so the one alias shim to expect is ghw, pointing at gh/work.
    std::vector<Account> accounts{shimAccount("gh", "work", "ghw"), shimAccount("gh", "home", std::nullopt)};
};

TEST_F(ShimFilesTest, SyncWritesTheShimsAndReadsThemBack) {
    const ShimStatus status = sync();

    for (const auto& [name, text] : ShimText::desired(helper, platforms, accounts, true)) {
        EXPECT_EQ(readFile(bin / name), text) << name;
        EXPECT_EQ(modeOf(bin / name), 0755) << name;
    }
    // The helper shim lirm lies in the same folder but is listed neither as a shim nor as an
    // alias.
    EXPECT_EQ(status, (ShimStatus{bin.string(), false, false, {"gh", "gh-beta"}, {{"ghw", "gh/work"}}, {}}));
    EXPECT_FALSE(fs::exists(support / "zshenv")) << "sync alone touches no start file";
    EXPECT_FALSE(fs::exists(support / "zshrc"));
    EXPECT_FALSE(fs::exists(support / "bashrc"));
}

TEST_F(ShimFilesTest, SyncNeverTouchesAFileItDidNotWrite) {
    fs::create_directories(bin);
    writeFile(bin / "gh", "#!/bin/sh\necho my own gh\n");
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // ELF is one.
    writeFile(bin / "gh-beta", "\x7f"
                               "ELF\xff\xfe binary");
    writeFile(bin / "mine", "#!/bin/sh\necho mine\n");
    // This text comes from ShimText and so carries the mark. No platform or account asks for
    // "old", which makes it the one file here that sync may delete.
    writeFile(bin / "old", ShimText::script(helper, "old"));
    // A folder sits where the alias shim ghw would go, so the alias cannot be written and must not
    // be reported.
    fs::create_directory(bin / "ghw");

    const ShimStatus status = sync();

    EXPECT_EQ(readFile(bin / "gh"), "#!/bin/sh\necho my own gh\n");
    EXPECT_EQ(readFile(bin / "gh-beta"), "\x7f"
                                         "ELF\xff\xfe binary");
    EXPECT_EQ(readFile(bin / "mine"), "#!/bin/sh\necho mine\n");
    EXPECT_TRUE(fs::is_directory(bin / "ghw"));
    EXPECT_FALSE(fs::exists(bin / "old")) << "a marked shim no longer wanted goes";
    EXPECT_EQ(readFile(bin / "lirm"), ShimText::helperScript(helper));
    // Both plain names are taken by files without the mark, so neither counts as a shim although
    // something exists under each name.
    EXPECT_EQ(status.shims, std::vector<std::string>{});
    EXPECT_TRUE(status.aliases.empty());
}

TEST_F(ShimFilesTest, SyncRewritesOnlyMarkedShimsWhoseTextChanged) {
    sync();
    std::map<std::string, ino_t> before;
    for (const auto& entry : fs::directory_iterator(bin)) {
        // A shim replaced by a new file gets a new inode, which the comparison after the second
        // sync would show.
        before[entry.path().filename()] = inodeOf(entry.path());
    }
    sync();
    for (const auto& [name, inode] : before) {
        EXPECT_EQ(inodeOf(bin / name), inode) << name << " was written again";
    }

    // The application moved: every shim follows the new helper.
    const std::string moved = "/usr/libexec/lirm/lirm";
    ShimFiles::sync(moved, platforms, accounts, true);
    EXPECT_EQ(readFile(bin / "gh"), ShimText::script(moved, "gh"));
    EXPECT_EQ(readFile(bin / "lirm"), ShimText::helperScript(moved));

    // Turning plain commands off and dropping the alias leaves the helper shim only.
    accounts = {shimAccount("gh", "work", std::nullopt)};
    sync(false);
    // Folder order is unspecified, so this name settles the matter only together with the count of
    // 1 below.
    EXPECT_EQ(fs::directory_iterator(bin)->path().filename(), "lirm");
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

TEST_F(ShimFilesTest, StatusReadsTheFolderAndTheProcessPATH) {
    fs::create_directories(bin);
    writeFile(bin / "lirm", ShimText::helperScript(helper));
    writeFile(bin / "b", ShimText::script(helper, "b"));
    writeFile(bin / "a", ShimText::script(helper, "a"));
    // Marked as a shim, but the text ends where the account should stand. It still counts as an
    // alias, with "?" as its target.
    writeFile(bin / "odd", "# lirm shim\nexec x --account ");
    // Names an account but has no mark, so status passes over it.
    writeFile(bin / "foreign", "exec x --account gh/work\n");

    // The entry differs from the bin folder by its trailing slash alone, which is enough for it
    // not to match.
    home.env().set("PATH", "/usr/bin:" + bin.string() + "/:/bin");
    ShimStatus status = ShimFiles::readStatus();
    EXPECT_EQ(status.shims, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(status.aliases, (std::map<std::string, std::string>{{"odd", "?"}}));
    EXPECT_FALSE(status.inCurrentPATH) << "the comparison is exact";

    home.env().set("PATH", "/usr/bin:" + bin.string());
    EXPECT_TRUE(ShimFiles::readStatus().inCurrentPATH);
}

TEST_F(ShimFilesTest, InstallAddsEachLineOnceAndKeepsTheRcLinesLast) {
    // There is no final line feed, so the added line would run into "export EDITOR=vi" unless one
    // is put in first.
    writeFile(support / "zshenv", "export EDITOR=vi");
    install();
    install();

    EXPECT_EQ(readFile(support / "zshenv"), "export EDITOR=vi\n" + ShimText::zshenvLine() + "\n");
    EXPECT_EQ(readFile(support / "zshrc"), ShimText::zshrcLine() + "\n");
    EXPECT_EQ(readFile(support / "bashrc"), ShimText::bashrcLine() + "\n");
    EXPECT_EQ(modeOf(support / "zshrc"), 0644);

    // Another installer appended its own lines after ours.
    writeFile(support / "zshrc", readFile(support / "zshrc") + "source other.zsh\n\n");
    writeFile(support / "bashrc", readFile(support / "bashrc") + "source other.sh\n");
    // A sync creates no start file, but it does move an rc line that is already there back to the
    // end.
    const ShimStatus status = sync();

    // Our line is cut from the top and added again at the bottom. The empty line that ended the
    // file is dropped, so repeated moves do not pile up gaps.
    EXPECT_EQ(readFile(support / "zshrc"), "source other.zsh\n" + ShimText::zshrcLine() + "\n");
    EXPECT_EQ(readFile(support / "bashrc"), "source other.sh\n" + ShimText::bashrcLine() + "\n");
    EXPECT_TRUE(status.installed);
}

TEST_F(ShimFilesTest, EachShellGetsOnlyItsOwnLines) {
    ShimStatus status = install({false, true});
    // The lines of one shell are enough to count as installed.
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(readFile(support / "bashrc"), ShimText::bashrcLine() + "\n");
    EXPECT_FALSE(fs::exists(support / "zshenv"));
    EXPECT_FALSE(fs::exists(support / "zshrc"));

    ShimFiles::uninstall();
    // With no shell found, zsh (the system's login shell) gets its lines.
    status = install({false, false});
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(fs::exists(support / "zshenv"));
    // The uninstall cut the bash line, and falling back to zsh does not bring it back.
    EXPECT_EQ(readFile(support / "bashrc"), "");
}

TEST_F(ShimFilesTest, UninstallCutsTheLinesAndTheMarkedShimsOnly) {
    writeFile(support / "zshenv", "export A=1\n");
    writeFile(support / "zshrc", "alias ll='ls -l'\n");
    // Installs for zsh only, so the bashrc written below never had a tagged line.
    install({true, false});
    writeFile(bin / "mine", "#!/bin/sh\necho mine\n");
    writeFile(support / "bashrc", "# no lines of ours\n");
    const ino_t bashrcInode = inodeOf(support / "bashrc");

    const ShimStatus status = ShimFiles::uninstall();

    EXPECT_EQ(readFile(support / "zshenv"), "export A=1\n");
    EXPECT_EQ(readFile(support / "zshrc"), "alias ll='ls -l'\n");
    EXPECT_EQ(inodeOf(support / "bashrc"), bashrcInode) << "a file without the tag is not written";
    EXPECT_EQ(readFile(bin / "mine"), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
    // The folder is still named in the status, and it still exists because "mine" is in it.
    EXPECT_EQ(status, (ShimStatus{bin.string(), false, false, {}, {}, {}}));
}

TEST_F(ShimFilesTest, ARefusedStartFileStopsInstallBeforeAnythingIsWritten) {
    writeFile(support / "zshenv", "export A=1\n");
    // The byte e9 opens a three-byte UTF-8 sequence that a line feed cannot continue, so the file
    // is not valid UTF-8. The zshenv beside it is fine, and would already be changed if files were
    // checked one at a time while writing.
    writeFile(support / "bashrc", "# caf\xe9\n");

    try {
        install();
        FAIL() << "install went on";
    } catch (const ShimError& error) {
        EXPECT_EQ(error.kind(), ShimError::Kind::notText);
    }
    EXPECT_FALSE(fs::exists(bin));
    EXPECT_EQ(readFile(support / "zshenv"), "export A=1\n");
    EXPECT_EQ(readFile(support / "bashrc"), "# caf\xe9\n");
    EXPECT_FALSE(fs::exists(support / "zshrc"));
}

TEST_F(ShimFilesTest, ARefusedHelperOrFolderWritesNothing) {
    EXPECT_THROW(ShimFiles::install("lirm", platforms, accounts, true, both), ShimError);
    EXPECT_FALSE(fs::exists(bin));

    // A colon separates the entries of PATH, so a folder with one in its name cannot be listed
    // there.
    const fs::path odd = home.path() / "a:b";
    home.env().set("LIRM_HOME", odd.string());
    fs::create_directories(odd);
    EXPECT_THROW(install(), ShimError);
    EXPECT_FALSE(fs::exists(odd / "bin"));
    EXPECT_FALSE(fs::exists(odd / "zshenv"));
}

TEST_F(ShimFilesTest, UninstallRefusesATaggedFileThatIsNotUTF8BeforeChangingAnything) {
    install();
    // The tag means there is a line to cut, while the bad byte means the file cannot be rewritten
    // as text. Without the tag it would simply be skipped.
    const std::string zshrc = "# caf\xe9\n" + ShimText::zshrcLine() + "\n";
    writeFile(support / "zshrc", zshrc);

    EXPECT_THROW(ShimFiles::uninstall(), ShimError);

    EXPECT_EQ(readFile(support / "zshrc"), zshrc);
    // The zshenv could have been cut without trouble. That its line is still there shows the check
    // comes before the first change.
    EXPECT_EQ(readFile(support / "zshenv"), ShimText::zshenvLine() + "\n");
    EXPECT_TRUE(fs::exists(bin / "gh"));
}

TEST_F(ShimFilesTest, AStartFileTheUserMadeReadOnlyIsLeftAloneAndSaidSo) {
    const fs::path bashrc = support / "bashrc";
    const std::string mine = "# managed elsewhere\n" + ShimText::bashrcLine() + "\nsource other.sh\n";
    writeFile(bashrc, mine);
    // Replacing a file by rename needs write access to its folder only, so mode 0444 would not
    // stop a write by itself. The mode has to be looked at explicitly.
    fs::permissions(bashrc, fs::perms(0444));
    const ino_t inode = inodeOf(bashrc);
    const std::vector<std::string> said{LirmPaths::tilde(bashrc.string()) +
                                        " is read-only; Lirm leaves it unchanged."};

    // The rc line is not last, which a sync would mend in a file it may change.
    ShimStatus status = sync();
    EXPECT_EQ(inodeOf(bashrc), inode);
    EXPECT_EQ(readFile(bashrc), mine);
    EXPECT_EQ(status.readOnly, said);

    // Installing for both shells writes zsh's lines and leaves bash out.
    status = install();
    EXPECT_EQ(inodeOf(bashrc), inode);
    EXPECT_EQ(modeOf(bashrc), 0444);
    EXPECT_EQ(readFile(support / "zshrc"), ShimText::zshrcLine() + "\n");
    EXPECT_EQ(status.readOnly, said);
    // The notice is worked out from the files on disk, so a plain status call gives it too.
    EXPECT_EQ(ShimFiles::readStatus().readOnly, said);

    // Uninstalling would have to change it: refused before anything is cut.
    EXPECT_THROW(ShimFiles::uninstall(), ShimError);
    EXPECT_EQ(readFile(support / "zshrc"), ShimText::zshrcLine() + "\n");
    EXPECT_EQ(readFile(bashrc), mine);

    // With bash the only shell, there is nothing to install.
    ShimFiles::Shells bashOnly{false, true};
    // Clears the shims of the earlier calls, so that a bin folder at the end could only come from
    // the refused install.
    fs::remove_all(bin);
    try {
        install(bashOnly);
        FAIL() << "install went on";
    } catch (const ShimError& error) {
        EXPECT_EQ(error.kind(), ShimError::Kind::readOnly);
        EXPECT_EQ(error.what(), said.front());
    }
    EXPECT_FALSE(fs::exists(bin));
}

TEST_F(ShimFilesTest, ADanglingStartFileLinkStopsInstallBeforeAnythingIsWritten) {
    writeFile(support / "zshenv", "export A=1\n");
    // Not even the folder of the target exists. A check that follows links sees no file here, so a
    // dangling link has to be told apart from a start file that is simply absent.
    fs::create_symlink(home.path() / "dotfiles/zshrc", support / "zshrc");

    try {
        install();
        FAIL() << "install went on";
    } catch (const ShimError& error) {
        EXPECT_EQ(error.kind(), ShimError::Kind::unreadable);
        EXPECT_EQ(std::string(error.what()), "Cannot write " +
                                                 LirmPaths::tilde((support / "zshrc").string()) +
                                                 ": it is a link to a file that does not exist");
    }
    EXPECT_FALSE(fs::exists(bin));
    EXPECT_EQ(readFile(support / "zshenv"), "export A=1\n");
    EXPECT_FALSE(fs::exists(support / "bashrc"));
    EXPECT_FALSE(fs::exists(home.path() / "dotfiles"));
    // Reading the status copes with the dangling link where install throws.
    EXPECT_FALSE(ShimFiles::readStatus().installed);
}

} // namespace
} // namespace lirm
