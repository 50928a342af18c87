// The variable set page against the real hub: the kinds a plain value gets, the usage
// subtitle, adding plain and secret variables, revealing and copying secrets, renaming
// and deleting; and, with a store or a vault that fails, that no secret is lost.
#include "App/Variables/VarSetEditorModel.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Variables/VariablesTestSupport.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <gtest/gtest.h>

namespace lirm {
namespace {

// The tests drive one page, editor(), on the set "team", and compare three places that can
// disagree after a failure: role() reads the page's rows, stored() the saved record, and
// vaultValue() the vault. A plain variable keeps its text in the record, while a secret has a
// record without a value and its text in the vault. Store and vault are filled in the constructor,
// and the failures are switched on later by the single tests. Revealing, and copying a masked
// secret, wait for the owner's answer, so those results are awaited with spinUntil.
class VarSetEditorModelTest : public test::VariablesHubTest {
protected:
    VarSetEditorModelTest() {
        VarSet team = test::makeVarSet("set-team", "team");
        team.upsert(Var("API_URL", VarKind::config, "https://api.example"));
        team.upsert(Var("DB_PASSWORD", VarKind::secret));
        store->saveVarSet(team);
        // The record above carries no value for DB_PASSWORD, so its text has to be put into the
        // vault separately, under the key the set itself derives.
        flaky->inner.write(team.vaultKey("DB_PASSWORD"), "hunter2-db-secret");
    }

    // The page of the set "team".
    VarSetEditorModel& editor() {
        if (!editor_) {
            editor_ = std::make_unique<VarSetEditorModel>();
            editor_->setServices(&services());
            editor_->setSetId(QStringLiteral("set-team"));
        }
        return *editor_;
    }

    QVariant role(const std::string& key, const char* name) {
        const int row = editor().rows()->indexOf(QString::fromStdString(key));
        // A missing row gives an invalid QVariant, which also counts as null. A null "revealed"
        // therefore means either a masked row or no row.
        return row < 0 ? QVariant() : editor().rows()->get(row, QString::fromLatin1(name));
    }

    // Reads the store and not the hub's model, so it shows what was really saved.
    std::optional<Var> stored(const std::string& key) {
        const auto set = storedSet("set-team");
        return set ? set->variable(key) : std::nullopt;
    }

    std::optional<std::string> vaultValue(const std::string& key) {
        // Reads the inner vault with the key written out, so a changed key format would be
        // noticed: DB_PASSWORD of this set is "var:set-team:DB_PASSWORD".
        return flaky->inner.read("var:set-team:" + key);
    }

    std::optional<std::string> banner() { return services().model().banner(); }

    // Reveals a secret with the owner granting it, and waits for the row to show it.
    bool reveal(const std::string& key) {
        ownerAuth->setGrants(true);
        editor().toggleReveal(QString::fromStdString(key));
        // The value arrives after the owner's answer, not within toggleReveal. False means that
        // the wait ended with the row still masked.
        return test::spinUntil([&] { return !role(key, "revealed").isNull(); });
    }

    std::unique_ptr<VarSetEditorModel> editor_;
};

TEST_F(VarSetEditorModelTest, APlainValueGetsItsKindFromItsText) {
    struct Case {
        const char* value;
        VarKind kind;
    };
    // A single ${NAME} is a reference even with spaces around it. Any other text in these cases
    // that contains "${" is a template, including the unclosed "${A", and "$HOME" without a brace
    // stays plain config.
    for (const Case& c : {Case{"${API_URL}", VarKind::reference}, Case{" ${API_URL} ", VarKind::reference},
                          Case{"${HOST}:8080", VarKind::template_}, Case{"${A}${B}", VarKind::template_},
                          Case{"${A", VarKind::template_}, Case{"x${A}", VarKind::template_},
                          Case{"$HOME", VarKind::config}, Case{"plain", VarKind::config}}) {
        EXPECT_EQ(VarSetEditorModel::kindOf(c.value), c.kind) << c.value;
    }
}

TEST_F(VarSetEditorModelTest, TheSubtitleSaysWhereTheSetIsUsed) {
    struct Case {
        std::vector<std::string> places;
        std::string text;
    };
    // "global" reads as everywhere and a path is cut to its last part. Equal last parts are not
    // merged: /a/api and /b/api give "api, api".
    for (const Case& c : {Case{{}, "Not used yet. Pick it on a folder to use it."},
                          Case{{"global", "/w/api", "/w/web"}, "Used in everywhere, api, web"},
                          Case{{"/a/api", "/b/api"}, "Used in api, api"}}) {
        EXPECT_EQ(VarSetEditorModel::usageText(c.places), c.text);
    }

    // As the hub reports it: the project folder's file lists "common".
    VarSetEditorModel common;
    common.setServices(&services());
    common.setSetId(QStringLiteral("set-common"));
    EXPECT_EQ(common.name(), "common");
    EXPECT_EQ(common.usageText(), "Used in project");
    EXPECT_EQ(editor().usageText(), "Not used yet. Pick it on a folder to use it.");
}

TEST_F(VarSetEditorModelTest, AddingStoresTheTrimmedKeyWithTheValueAsTyped) {
    struct Case {
        const char* name;
        QString key;
        QString value;
        bool secret;
        bool added;
        std::string storedKey;
        VarKind kind;
        // The text expected in the record. It is empty for a secret, whose text is checked in the
        // vault after the loop.
        std::optional<std::string> value_;
    };
    // The cases run in order on the same set and build on each other. "replaces" needs the API_URL
    // from the constructor, and the last two must leave the number of variables as they found it.
    const Case cases[] = {
        {"trimmed key", "  DB_HOST\t ", "db.local", false, true, "DB_HOST", VarKind::config, "db.local"},
        {"lower case", "api_url", "x", false, true, "api_url", VarKind::config, "x"},
        {"reference with spaces", "UPSTREAM", " ${API_URL} ", false, true, "UPSTREAM", VarKind::reference,
         " ${API_URL} "},
        {"replaces", "API_URL", "${HOST}:8080", false, true, "API_URL", VarKind::template_, "${HOST}:8080"},
        {"secret", "TOKEN", "s3cret", true, true, "TOKEN", VarKind::secret, std::nullopt},
        {"blank key", "   ", "x", false, false, "", VarKind::config, std::nullopt},
        {"empty value", "EMPTY", "", false, false, "EMPTY", VarKind::config, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = storedSet("set-team")->vars.size();
        EXPECT_EQ(editor().add(c.key, c.value, c.secret), c.added);
        const auto variable = stored(c.storedKey);
        // A refused entry must leave no trace: the count is unchanged and the key is not found,
        // also for the blank key, which is looked up as "".
        if (!c.added) {
            EXPECT_EQ(storedSet("set-team")->vars.size(), before);
            EXPECT_FALSE(variable);
            continue;
        }
        ASSERT_TRUE(variable);
        EXPECT_EQ(variable->kind, c.kind);
        EXPECT_EQ(variable->value, c.value_);
        // The page's row already has the new kind, although nothing here reloads the model.
        EXPECT_EQ(role(c.storedKey, "kind").toString().toStdString(), toString(c.kind));
    }
    EXPECT_EQ(vaultValue("TOKEN"), "s3cret");
    EXPECT_EQ(stored("API_URL")->kind, VarKind::template_) << "one variable per key";
    // The newest audit entry comes first. TOKEN is in front although two cases ran after it,
    // because refused additions write no entry. The detail names the set and the key but not the
    // value.
    const AuditEntry& last = services().model().audit().front();
    EXPECT_EQ(last.action, "var.set");
    EXPECT_EQ(last.detail, "team.TOKEN (secret)");
    EXPECT_EQ(services().model().audit()[1].detail, "team.API_URL");
    // The blank key and the empty value were turned down without a message, unlike a malformed
    // key.
    EXPECT_FALSE(banner());
}

TEST_F(VarSetEditorModelTest, ABadKeyIsRefusedAndNothingIsStored) {
    // Tried as plain and as secret, since the two are stored in different ways and the key must be
    // refused in both.
    for (const bool secret : {false, true}) {
        EXPECT_FALSE(editor().add(QStringLiteral("db-host"), QStringLiteral("x"), secret));
        EXPECT_EQ(banner(), "db-host is not a valid env var name.");
        EXPECT_EQ(log.back(), "WARN action failed: db-host is not a valid env var name.");
        EXPECT_FALSE(stored("db-host"));
    }
}

// A secret made plain: the record is saved before the vault item goes, so a failed save
// keeps the secret, and a vault that cannot delete only leaves a stale item.
TEST_F(VarSetEditorModelTest, ASecretMadePlainKeepsItsValueUntilTheSaveStood) {
    breakVarSetWrites();
    // With the save aborted, add reports false, and both the record's kind and the vault item are
    // as before. Removing the item first would have left a secret record with no text behind it.
    EXPECT_FALSE(editor().add(QStringLiteral("DB_PASSWORD"), QStringLiteral("plain"), false));
    EXPECT_EQ(stored("DB_PASSWORD")->kind, VarKind::secret);
    EXPECT_EQ(vaultValue("DB_PASSWORD"), "hunter2-db-secret");
    ASSERT_TRUE(banner());
    EXPECT_NE(banner()->find("disk full"), std::string::npos);
    // Lets saves through again. The trigger on DELETE stays, which is harmless here because the
    // set itself is not deleted below.
    test::RawDatabase(home.path() / "lirm.sqlite").exec("DROP TRIGGER no_UPDATE; DROP TRIGGER no_INSERT;");

    // The record is saved by the time the removal fails, so add still succeeds: the plain value
    // counts and the item left in the vault is no longer used.
    flaky->failRemovals = true;
    EXPECT_TRUE(editor().add(QStringLiteral("DB_PASSWORD"), QStringLiteral("plain"), false));
    EXPECT_EQ(stored("DB_PASSWORD")->value, "plain");

    flaky->failRemovals = false;
    // Turns the variable back into a secret with a vault item, so the next call can show the
    // ordinary path, in which the item is removed.
    editor().add(QStringLiteral("DB_PASSWORD"), QStringLiteral("again"), true);
    EXPECT_TRUE(editor().add(QStringLiteral("DB_PASSWORD"), QStringLiteral("plain"), false));
    EXPECT_FALSE(vaultValue("DB_PASSWORD"));
}

// A secret stored over a plain value or an older secret: neither a failing store nor a
// failing vault loses the value the variable had.
TEST_F(VarSetEditorModelTest, AFailedSecretSaveKeepsTheEarlierValue) {
    struct Case {
        const char* name;
        bool failStore;
        bool failVault;
    };
    // Each round breaks one side and tries both a secret over a secret and a secret over a plain
    // value.
    for (const Case& c : {Case{"store", true, false}, Case{"vault", false, true}}) {
        SCOPED_TRACE(c.name);
        if (c.failStore) {
            breakVarSetWrites();
        }
        flaky->failWrites = c.failVault;
        EXPECT_FALSE(editor().add(QStringLiteral("DB_PASSWORD"), QStringLiteral("new-secret"), true));
        // Also holds when the store is what fails: the vault must end up with the older text,
        // whatever was written to it on the way.
        EXPECT_EQ(vaultValue("DB_PASSWORD"), "hunter2-db-secret");
        // Before this call API_URL has no vault item, so keeping the earlier state means a plain
        // record and still no item.
        EXPECT_FALSE(editor().add(QStringLiteral("API_URL"), QStringLiteral("new-secret"), true));
        EXPECT_EQ(stored("API_URL")->kind, VarKind::config);
        EXPECT_EQ(stored("API_URL")->value, "https://api.example");
        EXPECT_FALSE(vaultValue("API_URL")) << "no vault item without its record";
        EXPECT_TRUE(banner());
        flaky->failWrites = false;
        // The next round is to fail because of the vault alone, so the triggers have to go first.
        if (c.failStore) {
            test::RawDatabase(home.path() / "lirm.sqlite")
                .exec("DROP TRIGGER no_UPDATE; DROP TRIGGER no_INSERT; DROP TRIGGER no_DELETE;");
        }
    }
}

TEST_F(VarSetEditorModelTest, DeletingKeepsSecretsWhenTheStoreFails) {
    breakVarSetWrites();
    // The vault item may go once the record's deletion is saved. Here that save is aborted, so
    // both remain and the secret can still be read.
    editor().deleteVariable(QStringLiteral("DB_PASSWORD"));
    EXPECT_TRUE(stored("DB_PASSWORD"));
    EXPECT_EQ(vaultValue("DB_PASSWORD"), "hunter2-db-secret");
    EXPECT_TRUE(banner());

    // Puts the window on the set's page, so that arriving at home below is a real change of route.
    services().model().setRoute(Route::varset("set-team"));
    editor().deleteSet();
    EXPECT_TRUE(storedSet("set-team"));
    EXPECT_EQ(vaultValue("DB_PASSWORD"), "hunter2-db-secret");
    EXPECT_EQ(services().model().route(), Route::home()) << "home even when the deletion failed";
}

TEST_F(VarSetEditorModelTest, DeletingStandsWhenTheVaultCannotRemove) {
    flaky->failRemovals = true;
    // The record decides whether a variable exists. A vault that refuses the removal does not
    // bring it back and raises no banner.
    editor().deleteVariable(QStringLiteral("DB_PASSWORD"));
    EXPECT_FALSE(stored("DB_PASSWORD"));
    EXPECT_FALSE(banner());
    // DB_PASSWORD is gone from the set by now; a new secret makes deleteSet meet the failing
    // removal as well.
    editor().add(QStringLiteral("OTHER"), QStringLiteral("s"), true);
    editor().deleteSet();
    EXPECT_FALSE(storedSet("set-team"));
    EXPECT_FALSE(banner());

    // The page still holds the id "set-team", for which no set exists any more.
    editor().deleteVariable(QStringLiteral("API_URL"));
    EXPECT_FALSE(banner()) << "a page whose set is gone does nothing";
}

TEST_F(VarSetEditorModelTest, ARevealedSecretStaysOnThePageUntilItsKeyChanges) {
    ownerAuth->setGrants(false);
    editor().toggleReveal(QStringLiteral("DB_PASSWORD"));
    // Waits until the owner has been asked, so the checks below concern a refusal and not a
    // question still to come. A refusal is no error and shows no banner.
    test::spinUntil([&] { return !ownerAuth->reasons().empty(); });
    EXPECT_TRUE(role("DB_PASSWORD", "revealed").isNull());
    EXPECT_FALSE(banner());

    ASSERT_TRUE(reveal("DB_PASSWORD"));
    EXPECT_EQ(role("DB_PASSWORD", "revealed").toString(), "hunter2-db-secret");
    EXPECT_EQ(role("DB_PASSWORD", "value").toString(), "") << "the value role never holds a secret";
    // Remembers how often the owner was asked, to show that the next toggle, which hides, adds no
    // question.
    const std::size_t asked = ownerAuth->reasons().size();
    editor().toggleReveal(QStringLiteral("DB_PASSWORD"));
    EXPECT_TRUE(role("DB_PASSWORD", "revealed").isNull());
    EXPECT_EQ(ownerAuth->reasons().size(), asked) << "hiding asks nothing";

    // Added again under its key: the old plain text does not stand for the new value.
    ASSERT_TRUE(reveal("DB_PASSWORD"));
    editor().add(QStringLiteral("DB_PASSWORD"), QStringLiteral("rotated"), true);
    EXPECT_TRUE(role("DB_PASSWORD", "revealed").isNull());

    // Deleted, then added again: nothing revealed comes back.
    ASSERT_TRUE(reveal("DB_PASSWORD"));
    editor().deleteVariable(QStringLiteral("DB_PASSWORD"));
    editor().add(QStringLiteral("DB_PASSWORD"), QStringLiteral("third"), true);
    EXPECT_TRUE(role("DB_PASSWORD", "revealed").isNull());

    // Deleted elsewhere (an agent's tool): gone from the page too.
    ASSERT_TRUE(reveal("DB_PASSWORD"));
    FolderOperations::deleteVar(services(), "team", "DB_PASSWORD", Caller::ai);
    editor().add(QStringLiteral("DB_PASSWORD"), QStringLiteral("fourth"), true);
    EXPECT_TRUE(role("DB_PASSWORD", "revealed").isNull());

    // Another set: nothing revealed is carried over.
    ASSERT_TRUE(reveal("DB_PASSWORD"));
    // Going to another set and back must drop the revealed text, although the page ends on the
    // same id.
    editor().setSetId(QStringLiteral("set-common"));
    editor().setSetId(QStringLiteral("set-team"));
    EXPECT_TRUE(role("DB_PASSWORD", "revealed").isNull());
}

TEST_F(VarSetEditorModelTest, CopyAsksOnlyForAMaskedSecret) {
    std::vector<std::pair<QString, bool>> copied;
    // Records each text the page wants on the clipboard, with the flag that tells whether it is a
    // secret.
    QObject::connect(&editor(), &VarSetEditorModel::copyRequested,
                     [&](const QString& text, bool secret) { copied.emplace_back(text, secret); });
    editor().copy(QStringLiteral("API_URL"));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].first, "https://api.example");
    EXPECT_FALSE(copied[0].second);
    EXPECT_TRUE(ownerAuth->reasons().empty());

    ownerAuth->setGrants(false);
    editor().copy(QStringLiteral("DB_PASSWORD"));
    // Waits for the question to be asked, since an unchanged count right after copy() would prove
    // nothing.
    test::spinUntil([&] { return ownerAuth->reasons().size() == 1; });
    // The condition is false throughout, so this just runs the event loop for 50 ms and gives a
    // wrongly granted copy time to arrive.
    test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(copied.size(), 1u) << "refused: nothing copied";

    ownerAuth->setGrants(true);
    editor().copy(QStringLiteral("DB_PASSWORD"));
    ASSERT_TRUE(test::spinUntil([&] { return copied.size() == 2u; }));
    EXPECT_EQ(copied[1].first, "hunter2-db-secret");
    EXPECT_TRUE(copied[1].second);
    EXPECT_TRUE(role("DB_PASSWORD", "revealed").isNull()) << "copying does not reveal";

    ASSERT_TRUE(reveal("DB_PASSWORD"));
    const std::size_t asked = ownerAuth->reasons().size();
    // The text is already on the page, so the copy happens within the call: the count is checked
    // without waiting and the owner is not asked again.
    editor().copy(QStringLiteral("DB_PASSWORD"));
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(ownerAuth->reasons().size(), asked);
    // "hunter2" is part of the secret that was revealed and copied above, so no log line may
    // contain it.
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
}

TEST_F(VarSetEditorModelTest, RenamingReportsTheBindingsThatKeptTheOldName) {
    VarSetEditorModel common;
    common.setServices(&services());
    common.setSetId(QStringLiteral("set-common"));

    // Both refusals leave the set as it was: "team" is taken by the constructor's set, and "a b"
    // contains a space.
    common.rename(QStringLiteral("team"));
    EXPECT_EQ(banner(), "A var set named team already exists.");
    common.rename(QStringLiteral("a b"));
    EXPECT_EQ(banner(), "Invalid var set name.");
    services().model().setBanner(std::nullopt);

    // The project's binding is a file the application now writes as its own binding.
    test::RawDatabase(home.path() / "lirm.sqlite").exec("DROP TABLE folder_binding");
    common.rename(QStringLiteral("shared"));
    EXPECT_EQ(common.name(), "shared") << "the page follows its set by id";
    EXPECT_EQ(banner(), "Renamed common to shared, but these bindings still name common: " +
                            LirmPaths::tilde(project().string()) + ".");
    EXPECT_EQ(log.back(), "WARN action failed: " + *banner());

    // "global" becomes everywhere, as in the usage subtitle, but a path is kept in full here so
    // that the binding can be found.
    EXPECT_EQ(VarSetEditorModel::unfollowedText("a", "b", {"global", "/w/api"}),
              "Renamed a to b, but these bindings still name a: everywhere, /w/api.");
}

TEST_F(VarSetEditorModelTest, ARenameThatAllFollowedReportsNothing) {
    VarSetEditorModel common;
    common.setServices(&services());
    common.setSetId(QStringLiteral("set-common"));
    // The new name differs in case alone, so it matches the set itself. That must not be refused
    // as a duplicate, and the project's binding must be found under the new spelling.
    common.rename(QStringLiteral("Common"));
    EXPECT_EQ(common.name(), "Common");
    EXPECT_FALSE(banner());
    EXPECT_EQ(FolderOperations::usageOfVarSet(services(), "Common"), std::vector<std::string>{project().string()});
}

} // namespace
} // namespace lirm
