/*
 * Covers naming, placing and testing an SSH key. Names are reduced to a plain file name, a free
 * path is looked for in a folder, and a leading tilde becomes the home folder; further tests fix
 * the ssh argument list and how ssh's output turns into a success flag and a message. No
 * connection is made: output and exit code are handed in as values.
 */
#include "LirmCore/Git/SSHKeyFile.hpp"
#include "LirmCore/Git/SSHKeyTest.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace lirm;
namespace fs = std::filesystem;

TEST(SSHKeyFile, NamesArePlainFileNames) {
    EXPECT_EQ(SSHKeyFile::baseName("github", "Work Account"), "lirm_github_work_account");
    // A run of punctuation becomes a single underscore, so "ann/../../x" turns into "ann_x" and no
    // slash or dot is left to lead out of the key folder.
    EXPECT_EQ(SSHKeyFile::baseName("github-enterprise", "ann/../../x"), "lirm_github_enterprise_ann_x");
}

TEST(SSHKeyFile, TakesTheNextFreeName) {
    test::TempDir dir;
    const fs::path base = dir.path() / "lirm_github_work";
    EXPECT_EQ(SSHKeyFile::freePath(dir.path(), "lirm_github_work"), base);

    test::writeFile(base, "key");
    EXPECT_EQ(SSHKeyFile::freePath(dir.path(), "lirm_github_work"), dir.path() / "lirm_github_work_2");
    // A link that points nowhere takes its name too: ssh-keygen would write through it.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "lirm_github_work_2");
    // A public key alone does not.
    test::writeFile(dir.path() / "lirm_github_work_3.pub", "pub");
    // The plain name and _2 are both taken, the second by a dangling link, so the search moves on
    // to _3.
    EXPECT_EQ(SSHKeyFile::freePath(dir.path(), "lirm_github_work"), dir.path() / "lirm_github_work_3");
}

TEST(SSHKeyFile, ExpandsOnlyALeadingTilde) {
    test::IsolatedHome home;
    const std::string h = home.path().string();
    EXPECT_EQ(SSHKeyFile::expanded("~/.ssh/k"), h + "/.ssh/k");
    EXPECT_EQ(SSHKeyFile::expanded("~"), h);
    EXPECT_EQ(SSHKeyFile::expanded("~other/k"), "~other/k");
    EXPECT_EQ(SSHKeyFile::expanded("/keys/~/k"), "/keys/~/k");
}

TEST(SSHKeyTest, ConnectsWithTheKeyAloneAndNoPrompt) {
    // The path is one argument, so its space needs no quoting. IdentitiesOnly keeps ssh from
    // offering other keys held by an agent, and BatchMode makes it fail instead of asking for a
    // passphrase or password.
    EXPECT_EQ(SSHKeyTest::arguments("/home/ann/.ssh/my key"),
              (std::vector<std::string>{"-T", "-i", "/home/ann/.ssh/my key", "-o", "IdentitiesOnly=yes", "-o",
                                        "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                                        "ConnectTimeout=10", "git@github.com"}));
}

TEST(SSHKeyTest, OnlyTheGreetingCounts) {
    const std::string greeting =
        "Hi ann-work! You've successfully authenticated, but GitHub does not provide "
        "shell access.";
    const std::string refusal = "git@github.com: Permission denied (publickey).";
    // One x, 300 y and a two-byte character make 302 characters. The last 240 are 239 y and that
    // character, so the cut must count characters, not bytes.
    const std::string longText = "x" + std::string(300, 'y') + "\xc3\xa9";
    const struct {
        const char* name;
        std::string output;
        // GitHub ends a successful test login with exit 1, so the code cannot decide; the greeting
        // does. The code shows up in the message when the trimmed output is empty.
        int exitCode;
        SSHTestResult result;
    } cases[] = {
        {"the greeting", greeting + "\n", 1, {true, "Hi ann-work: this key works."}},
        {"the greeting after a warning",
         "Warning: Permanently added 'github.com' (ED25519) to the list of known hosts.\r\n" + greeting,
         1,
         {true, "Hi ann-work: this key works."}},
        {"the greeting with exit 0", greeting, 0, {true, "Hi ann-work: this key works."}},
        {"a refusal", "\n  " + refusal + "\n\n", 255, {false, refusal}},
        {"a refusal with exit 0", refusal, 0, {false, refusal}},
        {"no login before the mark", "Hi !", 1, {false, "Hi !"}},
        {"no output", " \n", 255, {false, "ssh failed (exit 255)."}},
        {"a time-out", "", 143, {false, "ssh failed (exit 143)."}},
        // The last 240 characters, the two-byte one counted once.
        {"a long output", longText, 255, {false, std::string(239, 'y') + "\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SSHKeyTest::result(c.output, c.exitCode), c.result) << c.name;
    }
}
