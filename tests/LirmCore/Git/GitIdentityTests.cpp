/*
 * Checks how a GitIdentity is built, compared and written out as a git config file. Values from a
 * field map are trimmed first, configFile then writes a section only for the parts that are set,
 * and a control character in a field or in the header makes it throw a GitConfigError instead of
 * returning text.
 */
#include "LirmCore/Git/GitConfigError.hpp"
#include "LirmCore/Git/GitIdentity.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

using namespace lirm;

TEST(GitIdentity, ReadsTrimmedFields) {
    // The map's values are trimmed, and one with nothing but white space counts as absent. The
    // helper is a separate argument and keeps its spaces.
    const GitIdentity identity(
        {{"git_name", "  Ann Lee \n"}, {"git_email", " \n\t"}, {"ssh_key", "~/.ssh/k"}, {"other", "x"}},
        std::string(" helper "));
    EXPECT_EQ(identity, GitIdentity("Ann Lee", std::nullopt, "~/.ssh/k", " helper "));
    EXPECT_TRUE(GitIdentity({{"git_name", "   "}}, std::nullopt).isEmpty());
    EXPECT_FALSE(GitIdentity({}, std::string("h")).isEmpty());
}

TEST(GitIdentity, WritesTheAccountFile) {
    test::IsolatedHome home;
    const std::string h = home.path().string();
    // The empty helper line makes git drop the helpers collected from earlier config, so the one
    // after it starts a new list. Quotes in the name are escaped, and the tilde in the key path
    // becomes the home folder.
    EXPECT_EQ(
        GitIdentity("Ann \"A\" Lee", "ann@example.com", "~/.ssh/lirm_github_work", "!gh auth git-credential")
            .configFile("lirm: github/work"),
        "# lirm: github/work\n"
        "# Written by lirm. Changes here are overwritten.\n"
        "[user]\n"
        "\tname = \"Ann \\\"A\\\" Lee\"\n"
        "\temail = \"ann@example.com\"\n"
        "[core]\n"
        "\tsshCommand = \"ssh -i " +
            h +
            "/.ssh/lirm_github_work -o IdentitiesOnly=yes\"\n"
            "[credential \"https://github.com\"]\n"
            "\thelper = \n"
            "\thelper = \"!gh auth git-credential\"\n");
    // A path with a space is single-quoted for the shell inside the quoted value.
    EXPECT_EQ(GitIdentity(std::nullopt, std::nullopt, "/keys/my key", std::nullopt).configFile("h"),
              "# h\n# Written by lirm. Changes here are overwritten.\n[core]\n"
              "\tsshCommand = \"ssh -i '/keys/my key' -o IdentitiesOnly=yes\"\n");
    EXPECT_EQ(GitIdentity(std::nullopt, "e@x", std::nullopt, std::nullopt).configFile("h"),
              "# h\n# Written by lirm. Changes here are overwritten.\n[user]\n\temail = \"e@x\"\n");
}

TEST(GitIdentity, RefusesControlCharactersNamingTheField) {
    const struct {
        GitIdentity identity;
        std::string header;
        std::string what;
    } cases[] = {
        {{"Ann\r", std::nullopt, std::nullopt, std::nullopt}, "h", "The git name"},
        {{std::nullopt, "a@b\r\n[core]", std::nullopt, std::nullopt}, "h", "The git e-mail"},
        {{std::nullopt, std::nullopt, "/k\x1b", std::nullopt}, "h", "The SSH key path"},
        {{std::nullopt, std::nullopt, std::nullopt, "!x\r"}, "h", "The credential helper"},
        // The header is a comment line: a line feed would end it.
        {{"Ann", std::nullopt, std::nullopt, std::nullopt}, "lirm: github/x\n[core]", "The header"},
    };
    for (const auto& c : cases) {
        try {
            (void)c.identity.configFile(c.header);
            // Reached only when configFile returned normally, so a missing throw is reported for
            // its row and the loop goes on to the next.
            ADD_FAILURE() << c.what << " was written";
        } catch (const GitConfigError& error) {
            EXPECT_EQ(error.kind(), GitConfigError::Kind::controlCharacter);
            EXPECT_TRUE(std::string(error.what()).starts_with(c.what)) << error.what();
        }
    }
}
