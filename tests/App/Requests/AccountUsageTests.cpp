/*
 * Checks which places are reported as using an account, once as plain text lines and once as
 * structured tags. The fixture gives one account an alias and a nickname, and adds a second whose
 * name merely starts the same way. The tests then write bindings, variable sets and terminal
 * sessions, reload the model and compare the two complete, ordered results. Accounts that nothing
 * names must give empty results.
 */
#include "App/Requests/AccountUsage.hpp"

#include "App/Requests/RequestTestSupport.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include <gtest/gtest.h>
#include <string>
#include <unordered_set>
#include <vector>

namespace lirm {
namespace {

class AccountUsageTest : public test::RequestHubTest {
protected:
    // The seeded account can now be named as "work", "w" or "job", while "workshop" shares its
    // first four letters, so matching by prefix would show up as an extra line.
    AccountUsageTest() {
        Account work = store->accounts().front();
        EXPECT_EQ(work.id, "acc-work");
        work.alias = "w";
        work.nicknames = {"job"};
        store->saveAccount(work);
        store->saveAccount(
            test::makeAccount("acc-workshop", "fakecli", "workshop", test::at("2025-03-05T00:00:00Z")));
    }

    // An application-side binding of fakecli to `value` in a remembered folder.
    void bindFolder(const std::string& name, const std::string& value) {
        const auto folder = home.path() / "src" / name;
        std::filesystem::create_directories(folder);
        hub();
        FolderConfigLoader::write(FolderConfig(true, {{"fakecli", value}}, {}, {}, std::nullopt),
                                  folder.string());
        store->addFolder(folder.string());
    }

    // Returns a copy read from the model at call time. The account must exist there, since the
    // lookup result is dereferenced unchecked.
    Account work() { return *hub().model().account("acc-work"); }
};

TEST_F(AccountUsageTest, EveryPlaceThatNamesTheAccountCountsInOrder) {
    bindFolder("by-alias", "w");
    bindFolder("by-case", "WORK");
    bindFolder("by-kind", "job:read-only");
    bindFolder("look-alike", "workshop");
    store->saveGlobalBinding(FolderConfig(true, {{"fakecli", "Work"}}, {}, {}, std::nullopt));
    VarSet refs = test::makeVarSet("set-refs", "refs");
    refs.upsert(Var("A_TOKEN", VarKind::reference, "${fakecli/work:full}"));
    refs.upsert(Var("B_URL", VarKind::template_, "https://x/${fakecli/work.name}/y"));
    // Names the account without the ${...} form, so it is plain text and C_PLAIN is missing from
    // the lines below.
    refs.upsert(Var("C_PLAIN", VarKind::config, "fakecli/work"));
    store->saveVarSet(refs);
    hub().model().reload();
    hub().sessions().set("lirm-0000abcd", TerminalSession{{{"fakecli", "w:full"}}, {}, {}});
    // This session names another account and must not appear.
    hub().sessions().set("lirm-0000beef", TerminalSession{{{"fakecli", "personal"}}, {}, {}});

    EXPECT_EQ(
        AccountUsage::usage(hub(), work(), {{"w", "fakecli"}}),
        (std::vector<std::string>{"global binding", "folder ~/src/by-alias", "folder ~/src/by-case",
                                  "folder ~/src/by-kind", "folder ~/src/project", "terminal lirm-0000abcd",
                                  "var set refs (A_TOKEN)", "var set refs (B_URL)", "shim alias w"}));

    // Tags take no shim list and name a set once: A_TOKEN and B_URL give two lines above but a
    // single "refs" tag here.
    const std::vector<UsageTag> tags = AccountUsage::usageTags(hub(), work());
    const std::vector<UsageTag> expected{
        {UsageTag::Kind::global, "everywhere", "Global default for every folder"},
        {UsageTag::Kind::folder, "by-alias", "~/src/by-alias"},
        {UsageTag::Kind::folder, "by-case", "~/src/by-case"},
        {UsageTag::Kind::folder, "by-kind", "~/src/by-kind"},
        {UsageTag::Kind::folder, "project", "~/src/project"},
        {UsageTag::Kind::terminal, "lirm-0000abcd", "Terminal lirm-0000abcd (lirm use)"},
        {UsageTag::Kind::varset, "refs", "Var set refs"},
    };
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(std::unordered_set<UsageTag>(tags.begin(), tags.end()).size(), tags.size());
}

TEST_F(AccountUsageTest, AnAccountUsedNowhereHasNoLinesAndAnAliasWithoutShimIsNoUse) {
    const Account workshop = *hub().model().account("acc-workshop");
    EXPECT_TRUE(AccountUsage::usage(hub(), workshop).empty());
    EXPECT_TRUE(AccountUsage::usageTags(hub(), workshop).empty());

    // Moves the project folder off the work account. Its alias "w" remains, but the shim list
    // holds just "other-alias", so nothing counts.
    test::writeFile(project() / ".lirm.toml", "[accounts]\nfakecli = \"personal\"\n");
    hub().model().reload();
    EXPECT_TRUE(AccountUsage::usage(hub(), work(), {{"other-alias", "fakecli"}}).empty());
}

} // namespace
} // namespace lirm
