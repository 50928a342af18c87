// A tool's section: its dashboard link (only web addresses from a manifest), the items
// of its action list, its install state, and how its failed actions are reported.
#include "App/Accounts/Page/ToolSectionModel.hpp"

#include "App/Accounts/Page/AccountsPageTestSupport.hpp"
#include "App/Accounts/Page/ToolLinks.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

namespace lirm {
namespace {

// The display name is the same throughout because only the id and the docs matter for the link. No
// docs at all and docs with an unusable text are separate cases.
PlatformManifest withDocs(const char* name, std::optional<std::string> docs) {
    PlatformManifest manifest(name, "Tool");
    manifest.docs = std::move(docs);
    return manifest;
}

TEST(ToolLinks, TheTableWinsAndDocsCountOnlyAsWebAddressesWithAHost) {
    struct Case {
        PlatformManifest manifest;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {withDocs("github", "https://docs.example.com"), "https://github.com"},
        {withDocs("mytool", std::nullopt), std::nullopt},
        {withDocs("mytool", "https://docs.example.com/cli"), "https://docs.example.com/cli"},
        {withDocs("mytool", "http://intranet.local:8080/"), "http://intranet.local:8080/"},
        {withDocs("mytool", "file:///etc/passwd"), std::nullopt},
        {withDocs("mytool", "javascript:alert(1)"), std::nullopt},
        {withDocs("mytool", "ssh://host.example.com"), std::nullopt},
        {withDocs("mytool", "https://"), std::nullopt},
        {withDocs("mytool", "docs.example.com"), std::nullopt},
        {withDocs("mytool", "not an address"), std::nullopt},
        // Ids match exactly: another case is not the table's entry.
        {withDocs("GitHub", std::nullopt), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToolLinks::dashboard(c.manifest), c.expected) << c.manifest.docs.value_or("(none)");
    }
    // The host is cut out of the full address, without scheme and path, for use in a label such as
    // "Open GitHub (github.com)".
    EXPECT_EQ(ToolLinks::host("https://dash.cloudflare.com/login"), "dash.cloudflare.com");
}

// Writes one line per item: title, detail in brackets, "!" when destructive and "-" when disabled.
// A blocked removal reads "Remove My Tool… (Remove its accounts first) ! -". Comparing the whole
// text also checks the order and number of items.
std::string describe(const std::vector<ActionItem>& items) {
    std::string text;
    for (const ActionItem& item : items) {
        text += item.title + (item.detail ? " (" + *item.detail + ")" : "") + (item.destructive ? " !" : "") +
                (item.disabled ? " -" : "") + "\n";
    }
    return text;
}

// An API key entry needs token login, and a dashboard entry needs a link. Tool settings are listed
// but disabled until the tool is added. Removal appears only for added tools, and stays disabled
// while the tool has accounts.
TEST(ToolSectionItems, DependOnTokenLoginDashboardAddedAndAccounts) {
    PlatformManifest github("github", "GitHub");
    PlatformManifest own("mytool", "My Tool");
    own.tokenLogin = false;
    struct Case {
        const char* name;
        // Only a reference is held, so the manifests above must be declared before the cases and
        // outlive them.
        const PlatformManifest& manifest;
        bool added;
        std::size_t accounts;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"offered core tool", github, false, 0,
         "Add with an API Key… (Paste an API token instead of logging in)\n"
         "Open GitHub (github.com)\n"
         "Tool Settings… (Login, env vars, isolation) -\n"
         "Set Up with AI… (An agent checks and fixes the settings)\n"
         "Check Install Again\n"},
        {"added with accounts", own, true, 2,
         "Tool Settings… (Login, env vars, isolation)\n"
         "Set Up with AI… (An agent checks and fixes the settings)\n"
         "Check Install Again\n"
         "Remove My Tool… (Remove its accounts first) ! -\n"},
        {"added without accounts", own, true, 0,
         "Tool Settings… (Login, env vars, isolation)\n"
         "Set Up with AI… (An agent checks and fixes the settings)\n"
         "Check Install Again\n"
         "Remove My Tool… (Removes the tool from Lirm) !\n"},
    };
    for (const Case& c : cases) {
        // The dashboard link is worked out by the caller and passed in, so the function gets no
        // link for the tool that has none.
        const auto items = ToolSectionModel::settingsItems(c.manifest, c.added, c.accounts,
                                                           ToolLinks::dashboard(c.manifest));
        EXPECT_EQ(describe(items), c.expected) << c.name;
        EXPECT_NE(items.front().id, items.back().id);
    }
}

class ToolSectionModelTest : public test::AccountsPageHubTest {
protected:
    // Builds a section on the test hub for a platform id. The id need not be stored, which is how
    // the offered tool is tested.
    std::unique_ptr<ToolSectionModel> section(const char* id) {
        auto made = std::make_unique<ToolSectionModel>();
        made->setServices(&services());
        made->setPlatformId(QString::fromLatin1(id));
        return made;
    }
};

// A tool known only from the catalog has a name and an empty account list but is not added.
// Building its action list and looking up its install state must not store it as a side effect.
TEST_F(ToolSectionModelTest, AnOfferedToolIsTheCatalogsAndAddsNothingUntilAnAction) {
    auto claude = section("claude");
    EXPECT_TRUE(claude->known());
    EXPECT_FALSE(claude->added());
    EXPECT_EQ(claude->displayName(), "Claude Code");
    EXPECT_EQ(claude->accounts()->count(), 0);
    claude->settingsItems();
    claude->lookUp();
    EXPECT_FALSE(services().model().platform("claude"));
}

TEST_F(ToolSectionModelTest, TheFirstLookupDecidesTheInstallStateAndABlankCommandOffersNoInstall) {
    // No program of this name is expected on the machine, so the lookup has a definite answer,
    // "no".
    PlatformManifest bare("bare", "Bare", std::vector<std::string>{"lirm-test-no-such-cli"});
    // Two spaces instead of no value: a command of blanks must count as no command, so no install
    // is offered even after the lookup says "no".
    bare.install = "  ";
    store->savePlatform(Platform{bare, false, test::at("2025-03-01T12:00:00Z")});
    auto model = section("bare");
    // Before the first lookup the state is "unknown" and not "no", so a tool isn't reported as
    // missing before anyone has looked.
    EXPECT_EQ(model->installed(), "unknown");
    EXPECT_FALSE(model->showsInstall());
    model->lookUp();
    EXPECT_TRUE(test::spinUntil([&] { return model->installed() != "unknown"; }, std::chrono::seconds(30)));
    EXPECT_EQ(model->installed(), "no");
    EXPECT_FALSE(model->showsInstall());
    // The section can have its answer while the detector is still busy, so the test waits for it
    // to finish before the hub is torn down.
    EXPECT_TRUE(test::spinUntil([&] { return !services().detector().refreshing(); }, std::chrono::seconds(30)));
}

// Follows one banner through three actions: a refused removal sets it, a failed install replaces
// it, and a successful removal clears it.
TEST_F(ToolSectionModelTest, FailuresGoToTheLogAndBannerAndLeaveWithTheNextAction) {
    auto fake = section("fakecli");
    EXPECT_EQ(fake->accounts()->count(), 2);
    fake->removePlatform();
    EXPECT_EQ(banner(), "Remove the accounts of Fake CLI first.");
    EXPECT_EQ(log.back(), "WARN action failed: Remove the accounts of Fake CLI first.");
    EXPECT_TRUE(services().model().platform("fakecli"));

    fake->install();
    // Installing runs as a task, so even the missing command is reported only after waiting for it
    // to end.
    EXPECT_TRUE(test::spinUntil([&] { return !fake->installing(); }));
    EXPECT_EQ(banner(), "Fake CLI has no install command. Set one in its tool settings.");

    store->deleteAccount("acc-work");
    store->deleteAccount("acc-personal");
    // The accounts are deleted directly in the store; until the model reloads, it would still
    // count two accounts and the removal would be refused again.
    services().model().reload();
    fake->removePlatform();
    EXPECT_EQ(banner(), std::nullopt);
    EXPECT_FALSE(services().model().platform("fakecli"));
}

// The counterpart to the test above: an action clears only the banner its own section put up. The
// text is replaced between the failure and the next action, so the successful removal must leave
// it alone.
TEST_F(ToolSectionModelTest, ABannerSomethingElsePutUpStays) {
    store->savePlatform(Platform{PlatformManifest("bare", "Bare"), false, test::at("2025-03-01T12:00:00Z")});
    auto bare = section("bare");
    bare->install();
    EXPECT_TRUE(test::spinUntil([&] { return !bare->installing(); }));
    EXPECT_EQ(banner(), "Bare has no install command. Set one in its tool settings.");
    services().model().setBanner(std::string("Something else"));
    bare->removePlatform();
    EXPECT_FALSE(services().model().platform("bare"));
    EXPECT_EQ(banner(), "Something else");
}

} // namespace
} // namespace lirm
