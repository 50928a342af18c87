/*
 * Checks edits to a single start file at two levels. The StartFileText cases feed strings to the
 * functions that work out the new text, without a file. The StartFileTest cases go through the
 * calls that read a file, apply such an edit and replace the file, returning true only when
 * something was written. They cover what a replacement could lose, such as the mode or a link, and
 * the files that must be refused rather than overwritten.
 */
#include "LirmCore/Shims/StartFile.hpp"

#include "LirmCore/Shims/ShimError.hpp"
#include "ShimTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readFile;
using test::writeFile;

// The trailing comment is the tag by which a line is recognised as ours; the text before it may
// differ. At namespace scope it can also be used by the lambdas below that capture nothing.
constexpr const char* line = "path=(x) # added by lirm";

TEST(StartFileText, LastLine) {
    const struct {
        const char* label;
        std::string before;
        std::string after;
    } cases[] = {
        {"empty", "", "path=(x) # added by lirm\n"},
        {"appended", "a\nb\n", "a\nb\npath=(x) # added by lirm\n"},
        {"no final line feed", "a", "a\npath=(x) # added by lirm\n"},
        {"moved back to the end", "a\nold # added by lirm\nb\n", "a\nb\npath=(x) # added by lirm\n"},
        {"every tagged line goes", "x # added by lirm\na\ny # added by lirm\n",
         "a\npath=(x) # added by lirm\n"},
        {"empty lines before it dropped, blank ones kept", "a\n  \n\n\n",
         "a\n  \npath=(x) # added by lirm\n"},
        {"already last", "a\npath=(x) # added by lirm\n", "a\npath=(x) # added by lirm\n"},
    };
    for (const auto& c : cases) {
        // Tagged lines are cut wherever they stand, then empty lines at the end, then the new line
        // is added. With "a\n  \n\n\n" the two empty lines go, but the line of two spaces stays
        // because it has characters in it.
        EXPECT_EQ(StartFile::withLastLine(c.before, line), c.after) << c.label;
    }
}

TEST(StartFileText, AppendedOnceAndCut) {
    EXPECT_EQ(StartFile::withLineAppended("", line), "path=(x) # added by lirm\n");
    EXPECT_EQ(StartFile::withLineAppended("a", line), "a\npath=(x) # added by lirm\n");
    EXPECT_EQ(StartFile::withLineAppended("a\n", line), "a\npath=(x) # added by lirm\n");
    // Another line with the tag counts as present, so nothing is added or replaced. This differs
    // from withLastLine, which would swap it for the new one.
    EXPECT_EQ(StartFile::withLineAppended("a\nother # added by lirm\n", line), "a\nother # added by lirm\n");

    // The last line had no line feed and gets none: cutting leaves the remaining text exactly as
    // it was.
    EXPECT_EQ(StartFile::withoutTagged("a\npath=(x) # added by lirm\nb"), "a\nb");
    EXPECT_EQ(StartFile::withoutTagged("a\npath=(x) # added by lirm\n"), "a\n");
    EXPECT_EQ(StartFile::withoutTagged("path=(x) # added by lirm\n"), "");
}

class StartFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Only a path at first. A test that needs content writes it, so the first call can also meet a
    // missing file.
    fs::path file = dir / ".zshrc";
};

TEST_F(StartFileTest, ANewFileIs0644AndAnExistingOneKeepsItsMode) {
    EXPECT_TRUE(StartFile::ensureLastLine(line, file));
    EXPECT_EQ(readFile(file), std::string(line) + "\n");
    EXPECT_EQ(modeOf(file), 0644);

    const fs::path privateFile = dir / ".bashrc";
    writeFile(privateFile, "secret stuff\n");
    fs::permissions(privateFile, fs::perms(0600));
    // Three writes in a row, each of which replaces the file. The mode 0600 has to be carried over
    // each time, or private content would become readable to others.
    EXPECT_TRUE(StartFile::ensureLastLine(line, privateFile));
    EXPECT_TRUE(StartFile::removeTagged(privateFile));
    EXPECT_TRUE(StartFile::appendOnce(line, privateFile));
    EXPECT_EQ(modeOf(privateFile), 0600);
    EXPECT_EQ(readFile(privateFile), "secret stuff\npath=(x) # added by lirm\n");
}

TEST_F(StartFileTest, AFileKeptAsALinkStaysALink) {
    const fs::path target = dir / "dotfiles" / "zshrc";
    writeFile(target, "a\n");
    fs::permissions(target, fs::perms(0600));
    // A rename onto the link's own path would put a regular file in its place, so the write has to
    // go to the target.
    fs::create_symlink(target, file);

    EXPECT_TRUE(StartFile::ensureLastLine(line, file));

    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(readFile(target), "a\npath=(x) # added by lirm\n");
    EXPECT_EQ(modeOf(target), 0600);
    // The temporary file went away with the rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(StartFileTest, NothingIsWrittenWhenTheTextStays) {
    writeFile(file, "a\npath=(x) # added by lirm\n");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // The line is already last, so the new text equals the old and the call reports no change.
    EXPECT_FALSE(StartFile::ensureLastLine(line, file));
    EXPECT_FALSE(StartFile::appendOnce(line, file));
    writeFile(dir / "plain", "no tag here\n");
    EXPECT_FALSE(StartFile::removeTagged(dir / "plain"));
    // A missing file has nothing to cut, and it must not be created just to find that out.
    EXPECT_FALSE(StartFile::removeTagged(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "missing"));

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an atomic write would have replaced the inode";
}

TEST_F(StartFileTest, AFileThatIsNotUTF8IsLeftAloneWithAClearError) {
    const std::string latin1 = "# caf\xe9\nexport A=1\n";
    writeFile(file, latin1);
    // The plus turns each lambda into a plain function pointer. Without it the three would have
    // different types and could not share one list.
    for (auto edit : {+[](const fs::path& f) { StartFile::ensureLastLine(line, f); },
                      +[](const fs::path& f) { StartFile::appendOnce(line, f); },
                      +[](const fs::path& f) { StartFile::checkEditable(f); }}) {
        try {
            edit(file);
            // Records the failure without leaving the test, so the remaining edits are still
            // tried.
            ADD_FAILURE() << "edited a file that is not UTF-8";
        } catch (const ShimError& error) {
            EXPECT_EQ(error.kind(), ShimError::Kind::notText);
            EXPECT_EQ(std::string(error.what()),
                      file.string() + " is not UTF-8 text; Lirm leaves it unchanged.");
        }
    }
    // Without the tag there is nothing to cut, so no reason to refuse.
    EXPECT_FALSE(StartFile::removeTagged(file));
    EXPECT_EQ(readFile(file), latin1);

    // Now there is a line to cut, which would mean rewriting text that cannot be decoded, so the
    // same call refuses.
    writeFile(file, latin1 + "x # added by lirm\n");
    EXPECT_THROW(StartFile::removeTagged(file), ShimError);
    EXPECT_EQ(readFile(file), latin1 + "x # added by lirm\n");
}

TEST_F(StartFileTest, AFileThatCannotBeReadIsNeverTakenForEmpty) {
    // A folder, and a FIFO that would block a plain read forever.
    fs::create_directory(file);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& bad : {file, fifo}) {
        try {
            // Taking an unreadable path for an empty file would lead to writing over it. The file
            // type has to be known before the open, since opening a FIFO waits for a writer.
            StartFile::ensureLastLine(line, bad);
            ADD_FAILURE() << bad;
        } catch (const ShimError& error) {
            EXPECT_EQ(error.kind(), ShimError::Kind::unreadable);
            EXPECT_TRUE(std::string(error.what()).starts_with("Cannot read " + bad.string() + ": "))
                << error.what();
        }
    }
    EXPECT_TRUE(fs::is_directory(file));

    // Permission bits do not stop root from reading, so the case below would not fail as expected.
    // The folder and FIFO checks have already run by then.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const fs::path locked = dir / ".zshenv";
    writeFile(locked, "mine\n");
    fs::permissions(locked, fs::perms::none);
    EXPECT_THROW(StartFile::appendOnce(line, locked), ShimError);
    // Made readable again so that the test itself can compare the content.
    fs::permissions(locked, fs::perms(0600));
    EXPECT_EQ(readFile(locked), "mine\n");
}

} // namespace
} // namespace lirm
