// The folder binding editor's model over a real hub: loading writes nothing, each edit
// saves once, a failed save says so; a folder's own set is its own; the secret-moving
// actions under failing stores and vaults; revealed values and removing a project.
#include "App/Folders/BindingEditorModel.hpp"

#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Folders/FolderVariables.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Vault/VaultError.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace lirm {
namespace {

// A memory vault whose reads, writes and removals can be made to fail.
class FlakyVault final : public Vault {
public:
    // The throw comes before inner is touched, so a failed call changes nothing and the stored
    // value can be read again once the flag is cleared.
    std::optional<std::string> read(std::string_view key) const override {
        if (failRead) {
            throw VaultError::keychain(1, "locked");
        }
        return inner.read(key);
    }
    // A refused write leaves inner without the new value, so a test can tell a clean failure from
    // a half-finished one.
    void write(std::string_view key, std::string_view value) override {
        if (failWrite) {
            throw VaultError::keychain(1, "locked");
        }
        inner.write(key, value);
    }
    void remove(std::string_view key) override {
        if (failRemove) {
            throw VaultError::keychain(1, "locked");
        }
        inner.remove(key);
    }

    // The flags are read on each call, so a test can turn a failure on after the hub is built and
    // off again before its next step.
    bool failRead = false;
    bool failWrite = false;
    bool failRemove = false;
    // Public so that tests can look at the stored values directly; inner.read works even while
    // failRead is set.
    MemoryVault inner;
};

class BindingEditorModelTest : public test::RequestHubTest {
protected:
    // The member initializer of flaky has run by the time this body does, although it is declared
    // at the end of the class. The vault has to be in place before the first call to hub().
    BindingEditorModelTest() { hubVault = flaky; }

    AppServices& services() { return hub(); }

    // Each call builds a new model over the same services, which is how the tests stand in for
    // another visit to the page. The services go in before the folder, because loading the folder
    // needs them.
    std::unique_ptr<BindingEditorModel> open(const std::string& folder) {
        auto editor = std::make_unique<BindingEditorModel>();
        editor->setServices(&services());
        editor->setFolder(QString::fromStdString(folder));
        return editor;
    }

    // Counts the audit entries with exactly this action. The tests use it to tell one save from
    // none or two.
    std::size_t count(const std::string& action) {
        std::size_t n = 0;
        for (const AuditEntry& entry : store->audit(-1)) {
            n += entry.action == action ? 1 : 0;
        }
        return n;
    }

    // No banner and an empty banner both read as "".
    std::string banner() { return services().model().banner().value_or(""); }

    // Every log line and the banner, for checking that a secret reached neither.
    std::string everythingShown() {
        // The line break between the parts keeps the end of one and the start of the next from
        // joining into a false match.
        std::string all = banner();
        for (const std::string& line : logLines) {
            all += "\n" + line;
        }
        return all;
    }

    // Makes the store refuse variable sets from here on, through a second connection to the same
    // database file. Both triggers are needed because a save may insert a new row or update an old
    // one. RAISE(ABORT) undoes the statement it stops, so the old rows stay, and reads go on
    // working.
    void failVarSetWrites() {
        test::RawDatabase raw(home.path() / "lirm.sqlite");
        raw.exec(
            "CREATE TRIGGER no_update BEFORE UPDATE ON varset BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
        raw.exec(
            "CREATE TRIGGER no_insert BEFORE INSERT ON varset BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    }

    // The directory is really created, because saving a binding for a folder that does not exist
    // fails. The returned path is the key the binding is stored under.
    std::string folder(const std::string& relative) {
        const std::filesystem::path path = home.path() / relative;
        std::filesystem::create_directories(path);
        return path.string();
    }

    // Reads the revealed value from the list row, the one a view would show, rather than from the
    // model's revealed(). A missing row and a row with nothing revealed both give an empty string.
    static QString secretOf(BindingEditorModel& editor, const std::string& key) {
        auto* rows = qobject_cast<KeyedListModel*>(editor.ownVars());
        const int row = rows->indexOf(QString::fromStdString(key));
        return row < 0 ? QString() : rows->get(row, QStringLiteral("revealed")).toString();
    }

    // Takes the same way as typed input: the three fields first, then addVar, which works from
    // them. It returns nothing, so callers check the banner, the fields or the stored set.
    void add(BindingEditorModel& editor, const std::string& key, const std::string& value, bool secret) {
        editor.setNewKey(QString::fromStdString(key));
        editor.setNewValue(QString::fromStdString(value));
        editor.setSecret(secret);
        editor.addVar();
    }

    // Shared with the hub, so flipping a flag here changes what the hub's vault does next.
    std::shared_ptr<FlakyVault> flaky = std::make_shared<FlakyVault>();

};

TEST_F(BindingEditorModelTest, OpeningWritesNothingAndEachChangeSavesOnce) {
    // The local name hides the fixture's project() from here on, even within its own initializer,
    // hence the this->.
    const std::string project = this->project().string();
    for (const std::string& key : {project, std::string("global")}) {
        SCOPED_TRACE(key);
        // The second visit would show a trace the first one had left behind, such as a status
        // carried over.
        for (int shown = 0; shown < 2; ++shown) {
            auto editor = open(key);
            EXPECT_TRUE(editor->loaded());
            EXPECT_EQ(editor->status(), "");
        }
    }
    EXPECT_EQ(count("binding.set"), 0u);
    EXPECT_FALSE(FolderBindings::shared().get(project))
        << "the file-only binding got no application-side copy";
    EXPECT_TRUE(store->folderBindings().empty());

    // The file stays in charge: a later edit of it shows on the next visit.
    const std::string edited = "[accounts]\nfakecli = \"personal\"\n";
    test::writeFile(this->project() / ".lirm.toml", edited);
    // Trust goes with a hash of the content, so the edited text is trusted under its own hash
    // before the next visit loads it.
    FolderTrust::shared().trust((this->project() / ".lirm.toml").string(), FolderTrust::contentHash(edited));
    auto editor = open(project);
    EXPECT_EQ(editor->config().accounts.at("fakecli"), "personal");

    editor->setAccount("fakecli", "work");
    EXPECT_EQ(count("binding.set"), 1u);
    EXPECT_EQ(editor->status(), "saved");
    editor->setAccount("fakecli", "work");
    EXPECT_EQ(count("binding.set"), 1u) << "no change, no save";
    editor->setInherit(false);
    EXPECT_EQ(count("binding.set"), 2u);
    // Compares the whole binding, so fields that were not edited must have been stored along with
    // the two that were.
    EXPECT_EQ(FolderBindings::shared().get(project), editor->config());
}

TEST_F(BindingEditorModelTest, AFailedSaveSaysNotSavedAndTheNextChangeStoresEverything) {
    const std::string gone = folder("src/gone");
    auto editor = open(gone);
    editor->setAccount("fakecli", "work");
    ASSERT_EQ(editor->status(), "saved");

    // Without its directory the folder is refused at the next save, while the editor still holds
    // the binding it loaded.
    std::filesystem::remove_all(gone);
    editor->setAccount("fakecli", "personal");
    EXPECT_EQ(editor->status(), "failed") << "never a stale \"Saved\"";
    EXPECT_EQ(banner(), "Not found: folder " + gone);
    EXPECT_EQ(logLines.back(), "WARN action failed: Not found: folder " + gone);
    EXPECT_EQ(editor->config().accounts.at("fakecli"), "personal") << "the unsaved value stays";

    std::filesystem::create_directories(gone);
    // Only inherit changes here, yet the account must be stored too: the store held "work", the
    // failed save left "personal" in the editor alone, and this save has to carry both.
    editor->setInherit(false);
    EXPECT_EQ(editor->status(), "saved");
    const auto stored = FolderBindings::shared().get(gone);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accounts.at("fakecli"), "personal");
    EXPECT_FALSE(stored->inherit);
}

TEST_F(BindingEditorModelTest, FoldersWithTheSameNameKeepTheirSecretsApart) {
    // Both paths end in "api", and a set is named after the last part of its folder's path, so the
    // second one has to find another name.
    const std::string work = folder("work/api");
    const std::string personal = folder("personal/api");
    auto first = open(work);
    add(*first, "API_KEY", "work-secret", true);
    auto second = open(personal);
    EXPECT_EQ(qobject_cast<KeyedListModel*>(second->ownVars())->count(), 0)
        << "the other api's set is not this one's";
    // The blank and the tab around the key are trimmed off; the lookups below find it as plain
    // API_KEY.
    add(*second, " API_KEY\t", "personal-secret", true);

    const auto workSet = FolderVariables::ownSet(services().model(), work);
    const auto personalSet = FolderVariables::ownSet(services().model(), personal);
    ASSERT_TRUE(workSet && personalSet);
    EXPECT_NE(workSet->id, personalSet->id);
    EXPECT_EQ(workSet->name, "api");
    EXPECT_EQ(personalSet->name, "api-2");
    // The variable has the same name in both sets, so the two values stay apart only if the vault
    // key depends on the set.
    EXPECT_EQ(flaky->inner.read(workSet->vaultKey("API_KEY")), "work-secret");
    EXPECT_EQ(flaky->inner.read(personalSet->vaultKey("API_KEY")), "personal-secret");
    EXPECT_EQ(second->config().varsets, (std::vector<std::string>{"api-2"}));
    EXPECT_EQ(second->newKey(), "") << "a successful add starts the fields afresh";
    EXPECT_FALSE(second->secret());

    // Renamed elsewhere, the set stays the folder's own.
    FolderOperations::renameVarSet(services(), personalSet->id, "mine", Caller::user);
    // The folder is tied to its set by id, so a new name does not break the link.
    EXPECT_EQ(FolderVariables::ownSet(services().model(), personal)->id, personalSet->id);

    // A folder name of 120 characters must still lead to a set name that passes the same check as
    // a typed one.
    auto deep = open(folder("src/" + std::string(120, 'n')));
    add(*deep, "MODE", "dev", false);
    const auto deepSet = FolderVariables::ownSet(services().model(), deep->folder().toStdString());
    ASSERT_TRUE(deepSet) << banner();
    EXPECT_TRUE(FolderOperations::isValidSetName(deepSet->name));
}

TEST_F(BindingEditorModelTest, TypedVariablesGoToTheOwnSetWithTheirKind) {
    const std::string project = this->project().string();
    auto editor = open(project);
    // A name may not begin with a digit, so this is turned down before anything is stored.
    add(*editor, "1BAD", "x", false);
    EXPECT_EQ(banner(), "1BAD is not a valid variable name.");
    EXPECT_TRUE(logLines.empty()) << "an invalid name only shows the banner";
    EXPECT_EQ(editor->newKey(), "1BAD") << "the fields keep their text";

    // A value that is not secret but refers to another variable is stored as a template; plain
    // text, as in the last add below, becomes config.
    add(*editor, "STAGE", "${REGION}-1", false);
    const auto set = FolderVariables::ownSet(services().model(), project);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->variable("STAGE")->kind, VarKind::template_);
    // The project's file sets STAGE inline. Left in place, it would stand beside the new one in
    // the set under the same key.
    EXPECT_FALSE(editor->config().vars.count("STAGE")) << "the inline variable of that key went";
    // The own set is appended, so the sets that were already listed keep their place.
    EXPECT_EQ(editor->config().varsets, (std::vector<std::string>{"common", set->name}));

    add(*editor, "TOKEN", "s3cret", true);
    // Adding a key again replaces the variable, kind included. Going from secret to config also
    // has to clear the vault entry, or the old value would stay there with nothing pointing to it.
    add(*editor, "TOKEN", "plain", false);
    EXPECT_EQ(FolderVariables::ownSet(services().model(), project)->variable("TOKEN")->kind, VarKind::config);
    EXPECT_FALSE(flaky->inner.read(set->vaultKey("TOKEN"))) << "the old secret left the vault";
}

TEST_F(BindingEditorModelTest, SecretActionsUnderFailingVaultsAndStores) {
    const std::string project = this->project().string();
    auto editor = open(project);
    add(*editor, "KEPT", "kept-value-77", true);
    // A copy, taken while everything still works, so vault keys can be worked out from it after
    // the store starts to fail.
    const VarSet set = *FolderVariables::ownSet(services().model(), project);
    // An unusual text, so finding it in the log or the banner can only mean that it leaked there.
    const std::string secret = "never-shown-4242";

    // A vault that refuses the write: nothing stored, the fields stay.
    flaky->failWrite = true;
    add(*editor, "NEW", secret, true);
    // Cleared at once, so that the next failure comes from the store alone.
    flaky->failWrite = false;
    EXPECT_FALSE(FolderVariables::ownSet(services().model(), project)->variable("NEW"));
    EXPECT_EQ(editor->newValue().toStdString(), secret);
    EXPECT_EQ(banner(), "Keyring error: locked");
    EXPECT_EQ(logLines.back(), "WARN action failed: Keyring error: locked");

    // A store that refuses the set: the variable is not there; the text shows no value.
    failVarSetWrites();
    // This time the vault takes the value and the store turns down the set, the opposite of the
    // case above.
    add(*editor, "NEW", secret, true);
    EXPECT_FALSE(FolderVariables::ownSet(services().model(), project)->variable("NEW"));
    EXPECT_NE(logLines.back().find("action failed: "), std::string::npos);
    editor->deleteVar("KEPT");
    EXPECT_TRUE(FolderVariables::ownSet(services().model(), project)->variable("KEPT"))
        << "a failed delete keeps it";
    // If the value went before the set was saved, the failed delete would leave a variable with no
    // value behind it.
    EXPECT_EQ(flaky->inner.read(set.vaultKey("KEPT")), "kept-value-77") << "and its value";
    EXPECT_EQ(everythingShown().find(secret), std::string::npos);
    EXPECT_EQ(everythingShown().find("kept-value-77"), std::string::npos);

    // A vault that cannot be read reveals nothing and says nothing.
    const std::string before = banner();
    flaky->failRead = true;
    editor->toggleReveal("KEPT");
    // The owner is asked before the vault is read, so the test waits until the request has been
    // recorded and then runs the pending events before it looks.
    test::spinUntil([&] { return !ownerAuth->reasons().empty(); });
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor->revealed("KEPT"));
    EXPECT_EQ(banner(), before);
}

TEST_F(BindingEditorModelTest, RevealedValuesGoWithTheirVariable) {
    const std::string project = this->project().string();
    auto editor = open(project);
    add(*editor, "TOKEN", "first-value", true);

    editor->toggleReveal("TOKEN");
    // toggleReveal returns before the value is there, because the owner's answer comes later
    // through the event loop.
    ASSERT_TRUE(test::spinUntil([&] { return editor->revealed("TOKEN").has_value(); }));
    EXPECT_EQ(secretOf(*editor, "TOKEN"), "first-value");
    editor->toggleReveal("TOKEN");
    EXPECT_FALSE(editor->revealed("TOKEN")) << "hidden again";

    editor->toggleReveal("TOKEN");
    ASSERT_TRUE(test::spinUntil([&] { return editor->revealed("TOKEN").has_value(); }));
    add(*editor, "TOKEN", "second-value", true);
    EXPECT_FALSE(editor->revealed("TOKEN")) << "added again: the old value is gone";
    EXPECT_EQ(secretOf(*editor, "TOKEN"), "");

    // A reveal still waiting for the owner when the variable goes brings nothing back.
    ownerAuth->hold();
    // The request is made while the variable holds "second-value". By the time the owner agrees,
    // it has been deleted and added again with "third-value", and neither may appear.
    editor->toggleReveal("TOKEN");
    editor->deleteVar("TOKEN");
    add(*editor, "TOKEN", "third-value", true);
    ownerAuth->release(true);
    QCoreApplication::processEvents();
    // The condition is never true, so this runs the event loop for the full 50 ms and gives a late
    // answer time to arrive before the test says that none did.
    test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(editor->revealed("TOKEN"));

    // The dropped request must not block a new one: this reveal works, and deleting the variable
    // then takes the shown value with it.
    editor->toggleReveal("TOKEN");
    ASSERT_TRUE(test::spinUntil([&] { return editor->revealed("TOKEN").has_value(); }));
    editor->deleteVar("TOKEN");
    EXPECT_FALSE(editor->revealed("TOKEN")) << "deleted: dropped";
}

TEST_F(BindingEditorModelTest, CopyAndUndoRestoreExactlyTheBindingBefore) {
    const std::string project = this->project().string();
    auto source = open(folder("src/source"));
    source->setAccount("fakecli", "personal");
    add(*source, "FROM_SOURCE", "1", false);
    const std::string sourceSet =
        FolderVariables::ownSet(services().model(), source->folder().toStdString())->name;

    auto editor = open(project);
    const FolderConfig before = editor->config();
    editor->copyFrom(source->folder());
    EXPECT_EQ(editor->copiedFrom(), "source");
    EXPECT_EQ(editor->config().accounts.at("fakecli"), "personal");
    // The list is replaced, not merged: the project's own "common" is gone. The source's set is
    // taken over by name, so both folders refer to the same set.
    EXPECT_EQ(editor->config().varsets, (std::vector<std::string>{sourceSet}));
    EXPECT_EQ(editor->config().inherit, before.inherit);
    // An edit made after the copy. Undo goes back to the binding from before the copy, so it takes
    // this change back as well.
    editor->setInherit(false);
    editor->undoCopy();
    EXPECT_EQ(editor->config(), before);
    EXPECT_EQ(editor->copiedFrom(), "");

    // A copy that changes nothing leaves no note.
    const std::size_t saves = count("binding.set");
    auto again = open(source->folder().toStdString());
    // Copying a folder onto itself gives an equal binding, the plainest case of a copy with no
    // change.
    again->copyFrom(source->folder());
    EXPECT_EQ(again->copiedFrom(), "");
    EXPECT_EQ(count("binding.set"), saves);
}

TEST_F(BindingEditorModelTest, RemovingAProjectThatFailsStaysOnThePage) {
    const std::string project = this->project().string();
    auto editor = open(project);
    // Opening alone stores nothing, so this edit creates the row; a delete trigger fires only when
    // there is a row to delete.
    editor->setAccount("fakecli", "personal");
    services().model().setRoute(Route::folder(project));
    {
        // The inner block closes this connection before the editor uses the database.
        test::RawDatabase raw(home.path() / "lirm.sqlite");
        raw.exec("CREATE TRIGGER no_forget BEFORE DELETE ON folder_binding BEGIN SELECT RAISE(ABORT, 'disk "
                 "full'); "
                 "END;");
    }
    EXPECT_FALSE(editor->removeProject());
    // Leaving the page is tied to success: the route moves to "global" only after the second
    // attempt below.
    EXPECT_EQ(services().model().route(), Route::folder(project));
    EXPECT_NE(banner().find("disk full"), std::string::npos);
    EXPECT_EQ(logLines.back().rfind("WARN action failed: ", 0), 0u);

    // With the trigger gone, the same call on the same editor succeeds, so the failure left
    // nothing behind that stops a retry.
    test::RawDatabase(home.path() / "lirm.sqlite").exec("DROP TRIGGER no_forget;");
    EXPECT_TRUE(editor->removeProject());
    EXPECT_EQ(services().model().route(), Route::folder("global"));
    const auto& folders = services().model().folders();
    EXPECT_EQ(std::find(folders.begin(), folders.end(), project), folders.end());
    // Removing a project takes it out of the application; the folder's own file stays on disk.
    EXPECT_TRUE(std::filesystem::exists(this->project() / ".lirm.toml"));
}

} // namespace
} // namespace lirm
