// The API keys sheet's logic against the real hub: the rows and the role choice for
// the account's platform, saving (one key per kind and role), and removal that asks
// first and keeps a key it could not remove.
#include "App/Accounts/Sheets/ApiKeysSheetModel.hpp"

#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

// Fixture for the tests that need a hub. TEST cases on the static role functions stay outside it,
// since those take a manifest and nothing else.
class ApiKeysSheetModelTest : public RequestHubTest {
protected:
    // Services and account are set before appear(), which loads the rows and the role choice from
    // them. The sheet gets the hub as a plain pointer; each test holds the sheet in a local, so it
    // goes before the fixture does.
    std::unique_ptr<ApiKeysSheetModel> sheet(const QString& accountId) {
        auto made = std::make_unique<ApiKeysSheetModel>();
        made->setServices(&hub());
        made->setAccountId(accountId);
        made->appear();
        return made;
    }

    // Collects one role of each row in row order, so a single comparison with a vector checks the
    // values, their order and the number of rows. No rows give an empty vector.
    static std::vector<QString> column(const ApiKeysSheetModel& model, const QString& role) {
        std::vector<QString> values;
        for (int row = 0; row < model.keys()->count(); ++row) {
            values.push_back(model.keys()->get(row, role).toString());
        }
        return values;
    }
};

TEST(ApiKeysRoles, SecretRolesInOrderLabelledByTheirVariables) {
    // "region" is not a secret role, so it must not be offered. The two others come out as
    // api_key, token although they are written here the other way round.
    const PlatformManifest two("two", "Two", std::vector<std::string>{"two"}, std::nullopt, std::nullopt, std::nullopt,
                               true, {{"token", "TWO_TOKEN"}, {"api_key", "TWO_KEY"}, {"region", "TWO_REGION"}});
    const PlatformManifest none("none", "None", std::vector<std::string>{"none"});
    struct Case {
        const char* name;
        std::optional<PlatformManifest> manifest;
        std::vector<std::string> roles;
        std::vector<std::string> labels;
    };
    // Without a secret role, or without a manifest, the sheet still needs something to save under:
    // the single role "token", which has no variable and so is labelled as itself.
    for (const Case& c : {Case{"two roles", two, {"api_key", "token"}, {"TWO_KEY", "TWO_TOKEN"}},
                          Case{"no role", none, {"token"}, {"token"}},
                          Case{"platform missing", std::nullopt, {"token"}, {"token"}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApiKeysSheetModel::roles(c.manifest), c.roles);
        std::vector<std::string> labels;
        for (const std::string& role : c.roles) {
            labels.push_back(ApiKeysSheetModel::roleLabel(c.manifest, role));
        }
        EXPECT_EQ(labels, c.labels);
    }
    // A stored role the env no longer names shows as itself.
    EXPECT_EQ(ApiKeysSheetModel::roleLabel(two, "old_secret"), "old_secret");
}

TEST_F(ApiKeysSheetModelTest, ListsTheKeysAndOffersTheRolesOfThePlatform) {
    // The counterpart to acc-work: two secret roles and no stored key, where acc-work has one role
    // and one key.
    store->savePlatform(Platform{PlatformManifest("cloudy", "Cloudy", std::vector<std::string>{"cloudy"},
                                                  std::nullopt, std::nullopt, std::nullopt, true,
                                                  {{"token", "CLOUDY_TOKEN"}, {"api_key", "CLOUDY_API_KEY"}}),
                                 false, at("2025-03-01T12:00:00Z")});
    saveAccount(makeAccount("acc-cloudy", "cloudy", "ops", at("2025-03-04T00:00:00Z")));

    const auto work = sheet("acc-work");
    EXPECT_EQ(work->title(), "API keys for fakecli/work");
    EXPECT_TRUE(work->hasKeys());
    // The label depends on whether a key is stored: "Add a key" beside an existing one, plain
    // "Key" for the first.
    EXPECT_EQ(work->keyLabel(), "Add a key");
    EXPECT_EQ(column(*work, "roleLabel"), std::vector<QString>{"FAKE_TOKEN"});
    EXPECT_EQ(column(*work, "access"), std::vector<QString>{"Full access"});
    EXPECT_FALSE(work->showsRoles());
    EXPECT_EQ(work->role(), "token");

    const auto cloudy = sheet("acc-cloudy");
    EXPECT_FALSE(cloudy->hasKeys());
    EXPECT_EQ(cloudy->keyLabel(), "Key");
    EXPECT_TRUE(cloudy->showsRoles());
    // The choice starts on the first role in order, api_key.
    EXPECT_EQ(cloudy->role(), "api_key");
    // An ASSERT, because at(1) below needs two entries.
    ASSERT_EQ(cloudy->roleOptions().size(), 2);
    EXPECT_EQ(cloudy->roleOptions().at(1).toMap().value("label").toString(), "CLOUDY_TOKEN");

    // The platform went: one role, "token", labelled as itself.
    store->deletePlatform("cloudy");
    // The platform was deleted directly in the store, so the model has to be reloaded and appear()
    // run again before the sheet sees it. The role chosen earlier, api_key, is then replaced by
    // the fallback.
    hub().model().reload();
    cloudy->appear();
    EXPECT_FALSE(cloudy->showsRoles());
    EXPECT_EQ(cloudy->role(), "token");
}

TEST_F(ApiKeysSheetModelTest, SavingReplacesTheKeyOfTheSameKindAndRoleAndCloses) {
    const auto work = sheet("acc-work");
    // Blank input is judged after trimming, so white space alone never enables saving.
    for (const char* blank : {"   ", " \n\t", ""}) {
        work->setToken(QString::fromUtf8(blank));
        EXPECT_FALSE(work->canSave()) << blank;
    }
    int done = 0;
    QObject::connect(work.get(), &ApiKeysSheetModel::done, [&done] { ++done; });
    work->setToken(" tok-new\n");
    work->save();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(work->token(), "");
    // The kind is still the initial one and the role is "token", the same pair as the stored key.
    // The row count stays at 1 and the new value lands under the existing id, cred-work.
    EXPECT_EQ(work->keys()->count(), 1);
    // The fingerprint is taken from the trimmed value, " tok-new\n" becoming "tok-new", just as
    // the vault holds it.
    EXPECT_EQ(column(*work, "fingerprint"), std::vector<QString>{QString::fromStdString(Hashing::fingerprint("tok-new"))});
    EXPECT_EQ(vault->read("cred:cred-work"), "tok-new");

    // The same role with another kind is a different pair, so this save adds a second row.
    work->setKind("read-only");
    work->setToken("tok-ro");
    work->save();
    EXPECT_EQ(column(*work, "access"), (std::vector<QString>{"Full access", "Read-only"}));

    // The account went while the sheet was open.
    const auto gone = sheet("acc-personal");
    store->deleteAccount("acc-personal");
    hub().model().reload();
    gone->setToken("tok-x");
    gone->save();
    EXPECT_EQ(gone->error(), "Not found: account");
    // A failed save keeps what was typed, while a successful one clears it.
    EXPECT_EQ(gone->token(), "tok-x");
}

TEST_F(ApiKeysSheetModelTest, DeletingAsksFirstAndAFailedRemovalStaysOnTheSheet) {
    const auto work = sheet("acc-work");
    // Asking only records the id; the row stays until confirmDelete().
    work->askDelete("cred-work");
    EXPECT_EQ(work->confirmingId(), "cred-work");
    EXPECT_EQ(work->keys()->count(), 1);
    work->keepKey();
    EXPECT_EQ(work->confirmingId(), "");
    EXPECT_EQ(work->keys()->count(), 1);

    // The trigger makes SQLite abort each delete of a credential row, which gives a store failure
    // with a known text.
    RawDatabase(home.path() / "lirm.sqlite")
        .exec("CREATE TRIGGER broken BEFORE DELETE ON credential BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    work->askDelete("cred-work");
    work->confirmDelete();
    EXPECT_NE(work->error().indexOf("disk full"), -1) << work->error().toStdString();
    EXPECT_EQ(work->keys()->count(), 1);
    // The failure belongs to the open sheet and must not show up in the window's banner as well.
    EXPECT_FALSE(hub().model().banner().has_value());

    RawDatabase(home.path() / "lirm.sqlite").exec("DROP TRIGGER broken");
    // No second askDelete(): the failed removal left cred-work as the key being confirmed, so
    // confirming again is enough. Success then clears both the error and that id.
    work->confirmDelete();
    EXPECT_EQ(work->error(), "");
    EXPECT_EQ(work->keys()->count(), 0);
    EXPECT_EQ(work->keyLabel(), "Key");
    EXPECT_EQ(work->confirmingId(), "");
}

} // namespace
} // namespace lirm::test
