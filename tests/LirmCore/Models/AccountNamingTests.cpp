/*
 * Pins down the rules for naming accounts and their aliases: which names are accepted, the exact
 * messages shown, which alias names are reserved, which aliases are proposed, and how a rename
 * carries over to folder bindings. Most tests are tables run through one function, with the case's
 * input or label printed on failure. The binding tests go from a single value, through
 * renamedValue and bindingWord, to renameIn, which changes a FolderConfig in place and reports
 * whether it did.
 */
#include "LirmCore/Models/AccountNaming.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace lirm;

TEST(AccountNaming, NameRule) {
    // The length limit is inclusive: 48 characters pass and 49 fail.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"work", true},
        {"", false},
        {"a/b", false},
        {"a:b", false},
        {"a b", false},
        {" work", false}, // callers trim first; an untrimmed space is still a space
        {std::string(48, 'x'), true},
        {std::string(49, 'x'), false},
        {"tab\there", true}, // only the space character is refused inside
        {"line\nbreak", true},
        {"$(touch${IFS}x)", true}, // shell text is quoted wherever a name reaches a shell line
        // 48 characters of two bytes each count as 48.
        {[] {
             // Builds 96 bytes of UTF-8, so a limit counted in bytes would wrongly refuse this
             // name.
             std::string s;
             for (int i = 0; i < 48; ++i) {
                 s += "\xC3\xA9";
             }
             return s;
         }(),
         true},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(AccountNaming::isValidAccountName(name), valid) << name;
    }
}

TEST(AccountNaming, Messages) {
    // These texts are compared word for word, so a change of wording must be made here too.
    // Quoting differs between them: the invalid and hiding messages put the alias in quotes, the
    // taken and tool messages do not.
    EXPECT_EQ(AccountNaming::invalidNameMessage, "Account names cannot be empty or contain spaces, / or :.");
    EXPECT_EQ(AccountNaming::nameTakenMessage("gh", "work"), "gh/work already exists.");
    EXPECT_EQ(AccountNaming::invalidAliasMessage("g w"), "Alias \"g w\" is not a valid command name.");
    EXPECT_EQ(AccountNaming::aliasTakenMessage("gw"), "Alias gw is already used.");
    EXPECT_EQ(AccountNaming::aliasIsToolMessage("gh"), "Alias gh is a real tool name.");
    EXPECT_EQ(AccountNaming::aliasHidesCommandMessage("sudo"),
              "The alias \"sudo\" would hide the command sudo; choose another.");
    EXPECT_EQ(AccountNaming::emptyFolderMessage, "The login folder cannot be empty.");
    EXPECT_EQ(AccountNaming::notAFolderMessage("~/gone"), "~/gone is not a folder.");
    EXPECT_EQ(AccountNaming::folderTakenMessage("gh/work", "~/gh"), "gh/work already uses ~/gh.");
}

TEST(AccountNaming, TrimsOnlySpacesAndTabs) {
    EXPECT_EQ(AccountNaming::trimmedSpacesAndTabs(" \t work \t"), "work");
    EXPECT_EQ(AccountNaming::trimmedSpacesAndTabs(" \t "), "");
    // A newline is neither a space nor a tab, so trimming stops at it on both sides and the text
    // comes back unchanged.
    EXPECT_EQ(AccountNaming::trimmedSpacesAndTabs("\nwork\n"), "\nwork\n");
}

TEST(AccountNaming, ReservedNames) {
    const auto& names = AccountNaming::reservedNames();
    // The size is fixed here, so adding or removing a reserved name means updating this number.
    // The loop below only samples the set.
    EXPECT_EQ(names.size(), 34u);
    for (const char* name : {"cd", "w", "time", "test", "lirm", "go"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    EXPECT_FALSE(names.contains("gw"));
}

TEST(AccountNaming, AliasCandidates) {
    const PlatformManifest gh("gh", std::nullopt, std::vector<std::string>{"gh"});
    // The first four combine one or two letters of the binary with one or two of the account name:
    // g+w, gh+w, g+wo, gh+wo. The other eight are the shortest form with the digits 2 to 9 added,
    // which makes twelve.
    EXPECT_EQ(AccountNaming::aliasCandidates(gh, "work"),
              (std::vector<std::string>{"gw", "ghw", "gwo", "ghwo", "gw2", "gw3", "gw4", "gw5", "gw6", "gw7",
                                        "gw8", "gw9"}));

    struct Case {
        const char* label;
        PlatformManifest manifest;
        std::string account;
        std::vector<std::string> firstFour;
    };
    // The base word is the shortest binary, the earlier one on a tie (wr before xy), or the
    // platform id when there are no binaries. Only its letters count, so k8s gives k and ks. A
    // one-letter account repeats its candidates, and the repeats are kept. The UTF-8 literals are
    // split because a hex escape takes in every hex digit that follows, and the b of "ber" would
    // be read as part of it.
    const std::vector<Case> cases = {
        // Letters and numeric characters of the account name only: work-2 reads w, o, r, k, 2.
        {"punctuation", gh, "Work-2", {"gw", "ghw", "gwo", "ghwo"}},
        {"digits lead", gh, "2nd", {"g2", "gh2", "g2n", "gh2n"}},
        {"shortest binary, first of a tie",
         PlatformManifest("wrangler", std::nullopt, std::vector<std::string>{"wrangler", "wr", "xy"}),
         "prod",
         {"wp", "wrp", "wpr", "wrpr"}},
        {"name without binaries",
         PlatformManifest("neon", std::nullopt, std::vector<std::string>{}),
         "main",
         {"nm", "nem", "nma", "nema"}},
        {"binary letters only",
         PlatformManifest("k8s", std::nullopt, std::vector<std::string>{"k8s"}),
         "ops",
         {"ko", "kso", "kop", "ksop"}},
        {"one-letter account", gh, "x", {"gx", "ghx", "gx", "ghx"}},
        {"non-ASCII kept whole",
         gh,
         "\xC3\xBC"
         "ber",
         {"g\xC3\xBC", "gh\xC3\xBC",
          "g\xC3\xBC"
          "b",
          "gh\xC3\xBC"
          "b"}},
    };
    for (const Case& c : cases) {
        const auto candidates = AccountNaming::aliasCandidates(c.manifest, c.account);
        // This has to be fatal: the next statement reads up to begin() + 4, which would run past
        // the end of a shorter list.
        ASSERT_EQ(candidates.size(), 12u) << c.label;
        EXPECT_EQ(std::vector<std::string>(candidates.begin(), candidates.begin() + 4), c.firstFour)
            << c.label;
    }

    // No letters in the base word, or nothing usable in the account name: no candidates.
    EXPECT_TRUE(AccountNaming::aliasCandidates(
                    PlatformManifest("x", std::nullopt, std::vector<std::string>{"123"}), "work")
                    .empty());
    EXPECT_TRUE(AccountNaming::aliasCandidates(gh, "--").empty());
}

TEST(AccountNaming, RenamedBindingValues) {
    struct Case {
        const char* value;
        std::optional<std::string> renamed;
    };
    // The value is split at colons, and the first non-empty piece is compared with the old name
    // without regard to case. Later pieces are carried over: "WORK:read-only" becomes
    // "personal:read-only". No value in the result means that the binding names another account,
    // or none, and needs no change.
    const std::vector<Case> cases = {
        {"work", "personal"},
        {"WORK:read-only", "personal:read-only"},
        {"Work:full", "personal:full"},
        {":work", "personal"}, // empty pieces are dropped
        {"work:", "personal"},
        {"work:a:b", "personal:a:b"},
        {"workshop", std::nullopt}, // another account whose name starts alike
        {"other:work", std::nullopt},
        {"::", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccountNaming::renamedValue(c.value, "work", "personal"), c.renamed) << c.value;
    }
    EXPECT_EQ(AccountNaming::bindingWord("::work:full"), "work");
    EXPECT_EQ(AccountNaming::bindingWord(":"), std::nullopt);
}

TEST(AccountNaming, RenameInBindingTouchesOnlyThatPlatform) {
    FolderConfig binding(true, {{"gh", "WORK:read-only"}, {"aws", "work"}}, {}, {}, std::nullopt);
    EXPECT_TRUE(AccountNaming::renameIn(binding, "gh", "work", "personal"));
    EXPECT_EQ(binding.accounts.at("gh"), "personal:read-only");
    EXPECT_EQ(binding.accounts.at("aws"), "work");
    // A repeated rename reports false because the entry now reads "personal:read-only". The vercel
    // call below also reports false, as the binding has no entry for that platform.
    EXPECT_FALSE(AccountNaming::renameIn(binding, "gh", "work", "personal"));
    EXPECT_FALSE(AccountNaming::renameIn(binding, "vercel", "work", "personal"));
}
