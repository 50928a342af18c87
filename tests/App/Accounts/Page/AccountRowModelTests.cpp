// One account's card: its summary (identity variants and pills), its action list, the
// remove message, the folder chip colours, the login check's banner, the switches, and
// removal, which a production account allows only after the owner's password.
#include "App/Accounts/Page/AccountRowModel.hpp"

#include "App/Accounts/Page/AccountsPageTestSupport.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace lirm {
namespace {

using Pill = AccountRowModel::Pill;

// Builds an account that is not saved, with a fixed id and platform, so the tests using it vary
// only name, identity and flags.
Account account(const char* name, std::optional<std::string> identity = std::nullopt) {
    Account made = test::makeAccount("acc", "fakecli", name, test::at("2025-03-01T00:00:00Z"));
    made.identity = std::move(identity);
    return made;
}

TEST(AccountRowSummary, PillsFollowTheirConditionsInOrder) {
    Account plain = account("work");
    Account everything = account("work");
    everything.isDefault = true;
    everything.policy.prod = true;
    everything.policy.ai = AIAccess::no;
    everything.enabled = false;
    Account readOnly = account("work");
    readOnly.policy.ai = AIAccess::readOnly;
    struct Case {
        const char* name;
        // A reference, so the three accounts above must outlive the table.
        const Account& account;
        bool keys;
        std::vector<Pill> expected;
    };
    // A pill is text, colour and symbol, and the order is part of the expectation. "no AI" and "AI
    // read-only" come from the same policy.ai value, so one account cannot show both.
    const std::vector<Case> cases{
        {"none", plain, false, {}},
        {"keys only", plain, true, {{"API key", "textSecondary", "key.fill"}}},
        {"all but read-only", everything, true,
         {{"default", "textSecondary", ""},
          {"prod", "red", ""},
          {"no AI", "textTertiary", ""},
          {"API key", "textSecondary", "key.fill"},
          {"off", "textTertiary", ""}}},
        {"read-only AI", readOnly, false, {{"AI read-only", "purple", ""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccountRowModel::summaryPills(c.account, c.keys), c.expected) << c.name;
    }
}

TEST(AccountRowSummary, TheIdentityShowsOnlyWhenItDiffersFromTheNameAndTheVariantHasRoom) {
    struct Case {
        Account account;
        std::optional<double> width;
        bool shows;
    };
    // A width of nullopt sets no limit, and 0 is the variant without room for the identity. Name
    // and identity are compared without regard to case, so "Work" with "WORK" shows nothing extra.
    const std::vector<Case> cases{
        {account("work", "ann@acme.dev"), std::nullopt, true},
        {account("work", "ann@acme.dev"), 90, true},
        {account("work", "ann@acme.dev"), 0, false},
        {account("Work", "work"), std::nullopt, false},
        {account("Work", "WORK"), 90, false},
        {account("work"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccountRowModel::showsIdentity(c.account, c.width), c.shows)
            << c.account.name << " " << c.account.identity.value_or("-") << " " << c.width.value_or(-1);
    }
    // The first variant that fits: the whole identity, then 90, then none.
    struct Fit {
        double available;
        double expected;
    };
    // With 100 for the rest and 200 for the whole identity, the limits fall at 100 + 200 + 8 = 308
    // and 100 + 90 + 8 = 198, both inclusive: 307 drops to 90 and 197 to 0. A result of -1 stands
    // for the identity at full width.
    for (const Fit fit : {Fit{400, -1}, Fit{308, -1}, Fit{307, 90}, Fit{198, 90}, Fit{197, 0}, Fit{20, 0}}) {
        EXPECT_EQ(AccountRowModel::summaryIdentityWidth(fit.available, 100, 200), fit.expected) << fit.available;
    }
}

TEST(AccountRowSummary, FolderChipColoursComeFromTheLongText) {
    // The colour is chosen from the text alone, modulo 4, so different texts can share one, as
    // "ab" and "é" do here.
    EXPECT_EQ(AccountRowModel::folderColor("ab"), "green");
    EXPECT_EQ(AccountRowModel::folderColor(""), "accent");
    EXPECT_EQ(AccountRowModel::folderColor("~/src/acme/api"), AccountRowModel::folderColor("~/src/acme/api"));
    // Beyond ASCII the hash runs over scalars, not bytes: "é" is 233, so 233 % 4 = 1.
    EXPECT_EQ(AccountRowModel::folderColor("é"), "green");
}

TEST(AccountRowText, RemoveMessageAndCheckBanner) {
    EXPECT_EQ(AccountRowModel::removeMessage({}), "It is not used anywhere.");
    EXPECT_EQ(AccountRowModel::removeMessage({"global binding", "folder ~/src/api"}),
              "Used by: global binding, folder ~/src/api");

    VerifyResult result;
    result.outcome = CheckOutcome::loggedOut;
    // Without output the banner still ends with the space that would separate the two.
    EXPECT_EQ(AccountRowModel::verifyBanner("gh/work", result), "gh/work: logged out. ");
    // Only the last 160 characters of output are kept: of these 200, the 40 leading a's are cut
    // off.
    result.output = std::string(40, 'a') + std::string(160, 'b');
    EXPECT_EQ(AccountRowModel::verifyBanner("gh/work", result), "gh/work: logged out. " + std::string(160, 'b'));
    result.outcome = CheckOutcome::inconclusive;
    result.output = "offline";
    EXPECT_EQ(AccountRowModel::verifyBanner("gh/work", result),
              "gh/work: could not check the login; status not changed. offline");
    // The output from the previous step is still set, so the missing banner follows from the
    // outcome alone.
    result.outcome = CheckOutcome::loggedIn;
    EXPECT_EQ(AccountRowModel::verifyBanner("gh/work", result), std::nullopt);
}

class AccountRowModelTest : public test::AccountsPageHubTest {
protected:
    // Each call makes an independent model, so a test can hold several cards at once, as the one
    // for the switches does.
    std::unique_ptr<AccountRowModel> row(const char* id) {
        auto made = std::make_unique<AccountRowModel>();
        made->setServices(&services());
        made->setAccountId(QString::fromLatin1(id));
        return made;
    }

    // Reads the store rather than the row model, so it shows what was really written; nullopt
    // means the account is gone.
    std::optional<Account> stored(const std::string& id) {
        for (const Account& account : store->accounts()) {
            if (account.id == id) {
                return account;
            }
        }
        return std::nullopt;
    }

    // Keeps the order of the items, because the tests compare the list as a whole and also address
    // entries by index.
    std::vector<std::string> titles(const AccountRowModel& model) {
        std::vector<std::string> shown;
        for (const QVariant& item : model.settingsItems()) {
            shown.push_back(item.toMap().value(QStringLiteral("title")).toString().toStdString());
        }
        return shown;
    }
};

TEST_F(AccountRowModelTest, TheActionListHasGitIdentityOnlyForGitHubAccounts) {
    // The platform is named github while its command is gh; the copy entry uses the platform name,
    // giving github/ann.
    store->savePlatform(Platform{PlatformManifest("github", "GitHub", std::vector<std::string>{"gh"}), false,
                                 test::at("2025-03-01T12:00:00Z")});
    store->saveAccount(test::makeAccount("acc-gh", "github", "ann", test::at("2025-03-01T00:00:00Z")));
    EXPECT_EQ(titles(*row("acc-gh")), (std::vector<std::string>{"Edit…", "API Keys…", "Git Identity…",
                                                                "Copy github/ann", "Show Login Folder",
                                                                "Remove Account…"}));
    auto work = row("acc-work");
    EXPECT_EQ(titles(*work), (std::vector<std::string>{"Edit…", "API Keys…", "Copy fakecli/work",
                                                       "Show Login Folder", "Remove Account…"}));
    // Index 3, and 4 below, fit this five-item list only; with Git Identity… present the same
    // entries would sit at 4 and 5.
    const QVariantMap folder = work->settingsItems()[3].toMap();
    EXPECT_EQ(folder.value(QStringLiteral("detail")).toString().toStdString(),
              LirmPaths::tilde((home.path() / "accounts/work").string()));
    EXPECT_TRUE(work->settingsItems()[4].toMap().value(QStringLiteral("destructive")).toBool());
}

TEST_F(AccountRowModelTest, TheRemoveMessageNamesWhereTheServiceFindsTheAccount) {
    auto work = row("acc-work");
    EXPECT_EQ(work->removeMessage().toStdString(), "Used by: folder " + LirmPaths::tilde(project().string()));
    EXPECT_EQ(row("acc-personal")->removeMessage(), "It is not used anywhere.");
    // The card shows the folder's chip with its short label and long text.
    const QVariantMap chip = work->usageTags().front().toMap();
    EXPECT_EQ(chip.value(QStringLiteral("label")).toString(), "project");
    EXPECT_EQ(chip.value(QStringLiteral("symbol")).toString(), "folder.fill");
}

TEST_F(AccountRowModelTest, ARefusedOwnerCheckKeepsAProductionAccount) {
    Account work = *stored("acc-work");
    // Saved before the row is created, so the model starts from an account already marked as
    // production.
    work.policy.prod = true;
    store->saveAccount(work);
    auto model = row("acc-work");
    ownerAuth->setGrants(false);
    model->remove();
    // The removal can outlast the call to remove(), so the assertions wait until removing() is
    // false again, after a refusal as well as after a success.
    EXPECT_TRUE(test::spinUntil([&] { return !model->removing(); }));
    EXPECT_EQ(ownerAuth->reasons(), std::vector<std::string>{"remove fakecli/work"});
    EXPECT_TRUE(model->exists());
    EXPECT_TRUE(stored("acc-work"));
    // A refusal has to stop the whole removal, so the credential in the vault must survive along
    // with the account record.
    EXPECT_TRUE(vault->read("cred:cred-work"));
    EXPECT_EQ(banner(), "Your password was not confirmed.");

    // The same row is used again: a refusal must not leave it unable to try once more.
    ownerAuth->setGrants(true);
    model->remove();
    EXPECT_TRUE(test::spinUntil([&] { return !model->removing(); }));
    EXPECT_FALSE(model->exists());
    EXPECT_FALSE(stored("acc-work"));
}

TEST_F(AccountRowModelTest, AnOrdinaryAccountIsRemovedWithoutAsking) {
    auto model = row("acc-personal");
    model->remove();
    EXPECT_TRUE(test::spinUntil([&] { return !model->removing(); }));
    // An empty list means that the owner was not asked at all, rather than asked and granted.
    EXPECT_TRUE(ownerAuth->reasons().empty());
    EXPECT_FALSE(stored("acc-personal"));
    // The credential has to go together with the account, so that it does not stay behind in the
    // vault.
    EXPECT_FALSE(vault->read("cred:cred-personal"));
}

TEST_F(AccountRowModelTest, SwitchesChangeOnlyTheirFlagAndFailuresAreReported) {
    // A name from an older store that today's rules refuse: every update of it fails.
    store->saveAccount(test::makeAccount("acc-old", "fakecli", "old name", test::at("2025-03-04T00:00:00Z")));
    auto work = row("acc-work");
    auto personal = row("acc-personal");
    work->setDefault(true);
    EXPECT_TRUE(work->isDefault());
    EXPECT_FALSE(personal->isDefault());
    // Switching the account off must not touch the default flag set just before, which the
    // isDefault() check below confirms.
    work->setEnabled(false);
    EXPECT_FALSE(work->enabled());
    EXPECT_TRUE(work->isDefault());
    EXPECT_EQ(work->pills().size(), 3); // default, API key, off

    auto old = row("acc-old");
    // Fails because "old name" contains a space, although the switch changes only the enabled
    // flag.
    old->setEnabled(false);
    const std::string refused = "Account names cannot be empty or contain spaces, / or :.";
    EXPECT_EQ(banner(), refused);
    // Calling back() on an empty container is undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "WARN action failed: " + refused);
    // After the refusal the switch must show the stored state, not the requested one.
    EXPECT_TRUE(old->enabled());
    // Another card's success leaves this card's error; its own next action takes it down.
    work->setEnabled(true);
    EXPECT_EQ(banner(), refused);
    // The rename goes straight to the store, because a normal update of this account would be
    // refused; reload() then makes the model pick it up.
    Account renamed = *services().model().account("acc-old");
    renamed.name = "old";
    store->saveAccount(renamed);
    services().model().reload();
    old->setEnabled(false);
    EXPECT_EQ(banner(), std::nullopt);
    EXPECT_FALSE(old->enabled());
    // One refusal gives one log line: neither the other card's success nor this card's later one
    // may repeat it.
    EXPECT_EQ(std::count(log.begin(), log.end(), "WARN action failed: " + refused), 1);
}

} // namespace
} // namespace lirm
