/*
 * Feeds hand-built bindings, sets, accounts and resolutions to the free functions behind the
 * folder page and compares what they return. The tests need no fixture and share only the two
 * builders at the top, so they can run in any order. The functions that change a binding return a
 * new FolderConfig, which is why calls can be nested and whole configs compared with one equality
 * check. Table-driven tests attach the case's label to a failure, since all their rows share one
 * check.
 */
#include "App/Folders/FolderPageLogic.hpp"

#include "App/Requests/FolderOperations.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using namespace FolderPageLogic;

// Inheritance is on and no output is set, so a binding with nothing in it equals
// FolderConfig::empty(). The withAccount check further down depends on that equality.
FolderConfig binding(std::map<std::string, std::string> accounts, std::vector<std::string> sets,
                     std::map<std::string, std::string> vars) {
    return FolderConfig(true, std::move(accounts), std::move(sets), std::move(vars), std::nullopt);
}

// The id differs from the name ("id-shared" for "shared"), so code that looked a set up by id
// where a binding holds names would find nothing here.
VarSet setWith(const std::string& name, std::vector<Var> vars) {
    VarSet set = test::makeVarSet("id-" + name, name);
    for (Var& v : vars) {
        set.upsert(std::move(v));
    }
    return set;
}

TEST(FolderPageLogic, CopySummaryNamesAccountsThenCountsVariables) {
    const std::vector<VarSet> sets = {
        setWith("shared", {Var("A", VarKind::config, "1"), Var("TOKEN", VarKind::secret)}),
    };
    // Only "gh" has a display name. Other ids come back unchanged, which is why the summary below
    // says "GitHub" but keeps "zeta".
    const auto name = [](const std::string& id) { return id == "gh" ? std::string("GitHub") : id; };
    struct Case {
        const char* what;
        FolderConfig config;
        std::string summary;
    };
    // Output and inherit settings are not part of the summary: a binding that holds nothing else
    // reads the same as an empty one.
    FolderConfig outputOnly = FolderConfig::empty();
    outputOnly.output = OutputConfig(OutputMode::file, ".env", false);
    FolderConfig inheritOff = FolderConfig::empty();
    inheritOff.inherit = false;
    // "No accounts" appears only when there are no variables either. In the last row "SHARED"
    // finds the set "shared" ignoring case and adds its two variables, "gone" adds none, and the
    // binding's own X makes 3.
    const Case cases[] = {
        {"one variable", binding({}, {}, {{"X", "1"}}), "1 variable"},
        {"three variables", binding({}, {}, {{"X", "1"}, {"Y", "2"}, {"Z", "3"}}), "3 variables"},
        {"nothing", FolderConfig::empty(), "No accounts"},
        {"output only", outputOnly, "No accounts"},
        {"inherit off only", inheritOff, "No accounts"},
        {"accounts in id order, then the count",
         binding({{"zeta", "b"}, {"gh", "work:read-only"}}, {}, {{"X", "1"}, {"Y", "2"}}),
         "GitHub work:read-only, zeta b, 2 variables"},
        {"a set counts all its variables, secrets too; a missing one nothing",
         binding({}, {"SHARED", "gone"}, {{"X", "1"}}), "3 variables"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copySummary(c.config, name, sets), c.summary) << c.what;
    }
}

TEST(FolderPageLogic, CopySourcesLeaveOutTheEditedAndTheEmptyBindings) {
    const std::map<std::string, FolderConfig> own = {
        {"/a", binding({{"gh", "work"}}, {}, {})},
        {"/b", FolderConfig::empty()},
        {"/c", binding({}, {}, {{"X", "1"}})},
    };
    // at() throws for a folder that is not in the map, so the global binding has to come from the
    // argument and may not be asked for through this lookup.
    const auto of = [&](const std::string& folder) { return own.at(folder); };
    const std::vector<std::string> folders = {"/a", "/b", "/c"};
    const FolderConfig global = binding({{"gh", "personal"}}, {}, {});

    // Global leads and the folders keep their given order. "/b" is left out because its binding is
    // empty, "/a" because it is the one being edited; an empty global binding drops out in the
    // same way.
    EXPECT_EQ(copySources("/a", global, folders, of), (std::vector<std::string>{"global", "/c"}));
    EXPECT_EQ(copySources("global", global, folders, of), (std::vector<std::string>{"/a", "/c"}));
    EXPECT_EQ(copySources("/a", FolderConfig::empty(), folders, of), (std::vector<std::string>{"/c"}));
}

TEST(FolderPageLogic, AccountOptionsLabelTheEmptyChoiceAndOfferReadOnlyOnce) {
    Account work = test::makeAccount("acc-work", "gh", "work", test::at("2025-03-01T00:00:00Z"));
    Account old = test::makeAccount("acc-old", "gh", "old", test::at("2025-03-01T00:00:00Z"));
    // An account that is switched off is still offered, marked "(off)", so a binding that already
    // uses it keeps a matching choice.
    old.enabled = false;
    Credential ro1 = test::makeCredential("c1", test::at("2025-03-01T00:00:00Z"));
    ro1.accountId = "acc-work";
    ro1.kind = std::string(Credential::readOnly);
    Credential ro2 = ro1;
    // Two read-only credentials of one account must give a single "work:read-only" choice. The
    // credential of "old" keeps the kind makeCredential gives it, and no read-only choice appears
    // there.
    ro2.id = "c2";
    Credential full = test::makeCredential("c3", test::at("2025-03-01T00:00:00Z"));
    full.accountId = "acc-old";

    const std::vector<Option> tail = {
        {"work", "work"}, {"work:read-only", "work, read-only"}, {"old", "old (off)"}};
    struct Case {
        bool global;
        std::string own;
        std::optional<std::string> resolved;
        std::string first;
    };
    // The label names the resolved account only when the folder has no choice of its own. With
    // "work" chosen and "old" resolved it stays at the neutral "Use the default", and with nothing
    // resolved it says "Not set".
    const Case cases[] = {
        {true, "work", "work", "Tool's default"},
        {false, "work", "old", "Use the default"},
        {false, "", "work", "Default: work"},
        {false, "", std::nullopt, "Not set"},
    };
    for (const Case& c : cases) {
        std::vector<Option> expected = {{"", c.first}};
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(accountOptions(c.global, c.own, c.resolved, {work, old}, {ro1, ro2, full}), expected)
            << c.first;
    }
    // Storing an empty account name instead of erasing the key would make this binding differ from
    // an empty one, and it would then count as a source to copy from.
    EXPECT_EQ(withAccount(binding({{"gh", "work"}}, {}, {}), "gh", ""), FolderConfig::empty())
        << "the empty choice removes the entry";
}

TEST(FolderPageLogic, OwnSetNamesAreAlwaysValidAndStepAsideForTakenOnes) {
    const std::string longName(100, 'x');
    struct Case {
        std::string folder;
        std::string name;
    };
    // The name comes from the last path component, in lower case with the space turned into a
    // dash. "___" leaves no usable character and falls back to "project". In the last row the cut
    // comes right around the dash after 55 letters, and the name may not end in that dash.
    const Case cases[] = {
        {"global", "all-folders"},
        {"/home/me/src/My API", "my-api"},
        {"/home/me/src/___", "project"},
        {"/home/me/src/" + longName, std::string(maxBaseNameLength, 'x')},
        {"/home/me/src/" + std::string(55, 'a') + "-b" + longName, std::string(55, 'a')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ownSetBaseName(c.folder), c.name) << c.folder;
        EXPECT_TRUE(FolderOperations::isValidSetName(ownSetBaseName(c.folder))) << c.folder;
    }
    const std::vector<VarSet> sets = {setWith("api", {}), setWith("API-2", {})};
    EXPECT_EQ(uniqueSetName("web", sets), "web");
    // "api" is taken and "API-2" blocks "api-2", so the count that starts at 2 goes on to 3.
    EXPECT_EQ(uniqueSetName("api", sets), "api-3") << "names compare ignoring case";
    // The base length limit has to leave room for the number: a base of full length that is
    // already taken must still be valid after its suffix is added.
    const std::string longest(maxBaseNameLength, 'x');
    EXPECT_TRUE(FolderOperations::isValidSetName(uniqueSetName(longest, {setWith(longest, {})})));
}

TEST(FolderPageLogic, CopyKeepsInheritAndBringsTheSourcesOwnSet) {
    FolderConfig current = binding({{"gh", "work"}}, {"mine"}, {});
    current.inherit = false;
    FolderConfig source = binding({{"gh", "personal"}}, {"shared"}, {{"X", "1"}});
    source.output = OutputConfig(OutputMode::leave, ".env", false);

    // Everything but inherit comes from the source, so "mine" disappears from the sets. The third
    // argument names the copy of the source's own set and goes after the sets the source lists.
    const FolderConfig result = copied(current, source, std::string("api"));
    EXPECT_FALSE(result.inherit);
    EXPECT_EQ(result.accounts, source.accounts);
    EXPECT_EQ(result.varsets, (std::vector<std::string>{"shared", "api"}));
    EXPECT_EQ(result.vars, source.vars);
    EXPECT_EQ(result.output, source.output);
    // A name that the source already lists is not added a second time.
    EXPECT_EQ(copied(current, binding({}, {"api"}, {}), std::string("api")).varsets,
              (std::vector<std::string>{"api"}));
}

TEST(FolderPageLogic, OutputModesKeepACustomFileUntilInjectDropsIt) {
    FolderConfig config = withOutputMode(FolderConfig::empty(), OutputMode::file);
    EXPECT_EQ(config.output, OutputConfig(OutputMode::file, ".env", false));
    config = withKeep(withOutputFile(config, ".env.local"), true);
    // Going through leave and back keeps ".env.local" and the keep flag. Going through inject
    // loses both, so the next switch to file starts again from ".env" without keep.
    config = withOutputMode(withOutputMode(config, OutputMode::leave), OutputMode::file);
    EXPECT_EQ(config.output, OutputConfig(OutputMode::file, ".env.local", true));
    config = withOutputMode(withOutputMode(config, OutputMode::inject), OutputMode::file);
    EXPECT_EQ(config.output, OutputConfig(OutputMode::file, ".env", false));
    EXPECT_EQ(withKeep(FolderConfig::empty(), true), FolderConfig::empty()) << "no output: nothing to change";
}

TEST(FolderPageLogic, AChipTapAddsAtTheEndOrRemovesEveryCopy) {
    // The list "a", "b", "a" becomes just "b". Removing one copy would leave the set active after
    // the tap that was meant to turn it off.
    EXPECT_EQ(toggledSet(binding({}, {"a", "b", "a"}, {}), "a").varsets, (std::vector<std::string>{"b"}));
    EXPECT_EQ(toggledSet(binding({}, {"b"}, {}), "a").varsets, (std::vector<std::string>{"b", "a"}));
    const std::vector<VarSet> sets = {setWith("api", {}), setWith("staging", {})};
    // The folder's own set is not offered as a chip; without one, every set is.
    EXPECT_EQ(offeredSets(sets, std::string("api")), (std::vector<std::string>{"staging"}));
    EXPECT_EQ(offeredSets(sets, std::nullopt), (std::vector<std::string>{"api", "staging"}));
}

TEST(FolderPageLogic, PreviewListsAccountsByPlatformThenVariablesWithTheirLayer) {
    Resolution resolution;
    const Account b = test::makeAccount("b", "zeta", "prod", test::at("2025-03-01T00:00:00Z"));
    const Account a = test::makeAccount("a", "gh", "work", test::at("2025-03-01T00:00:00Z"));
    // Inserted before "gh" on purpose, as the expected lines begin with "gh".
    resolution.accounts.emplace(
        "zeta", ResolvedAccount{b, Origin{LayerKind::default_, "default", std::nullopt}, std::nullopt});
    resolution.accounts.emplace(
        "gh", ResolvedAccount{a, Origin{LayerKind::folder, "/p", std::nullopt}, std::string("read-only")});
    resolution.vars.emplace("TOKEN", ResolvedVar{Var("TOKEN", VarKind::secret), std::nullopt,
                                                 Origin{LayerKind::folder, "/p", std::string("api")}});
    resolution.vars.emplace("URL", ResolvedVar{Var("URL", VarKind::template_, "${HOST}/x"), std::nullopt,
                                               Origin{LayerKind::global, "global", std::string("shared")}});
    resolution.vars.emplace("EMPTY", ResolvedVar{Var("EMPTY", VarKind::config), std::nullopt,
                                                 Origin{LayerKind::folder, "/p", std::nullopt}});

    // The last field is true only for lines whose origin is the folder layer. Accounts have no
    // value at all, while a variable without one shows an empty text, or "(secret)" for a secret.
    // Templates appear unexpanded, the set's name follows the layer, and the "read-only" part of
    // the gh account is not shown.
    const std::vector<PreviewLine> expected = {
        {"gh/work", std::nullopt, "folder", true},
        {"zeta/prod", std::nullopt, "default", false},
        {"EMPTY", "", "folder", true},
        {"TOKEN", "(secret)", "folder \u00b7 api", true},
        {"URL", "${HOST}/x", "global \u00b7 shared", false},
    };
    EXPECT_EQ(previewLines(resolution), expected);
    EXPECT_EQ(previewLines(Resolution{}), std::vector<PreviewLine>{});
}

} // namespace
} // namespace lirm
