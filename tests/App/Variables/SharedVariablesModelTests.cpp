// The "Shared variables" list against the real hub: its order and key previews, and
// creating a set, which finds one of the same name instead of making a second.
#include "App/Variables/SharedVariablesModel.hpp"

#include "App/Folders/FolderVariables.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Variables/VariablesTestSupport.hpp"

#include <gtest/gtest.h>

namespace lirm {
namespace {

// Each test seeds the store, lets list() bind one SharedVariablesModel to the hub, and then
// compares its rows with what the hub's model holds. Sets saved straight to the store reach the
// rows after a reload of the hub's model, while sets made through the application's own calls
// appear without one. The hub starts with one set, "common" (id "set-common"), so tests that
// compare the complete list delete it first. names() returns the rows in the order shown, which
// makes order part of each comparison.
class SharedVariablesModelTest : public test::VariablesHubTest {
protected:
    // Built on the first call and then kept, so later calls look at the same open list and show
    // how it reacts to changes in the hub.
    SharedVariablesModel& list() {
        if (!list_) {
            list_ = std::make_unique<SharedVariablesModel>();
            list_->setServices(&services());
        }
        return *list_;
    }

    std::vector<std::string> names() {
        std::vector<std::string> shown;
        for (int row = 0; row < list().rows()->count(); ++row) {
            shown.push_back(list().rows()->get(row, QStringLiteral("name")).toString().toStdString());
        }
        return shown;
    }

    std::unique_ptr<SharedVariablesModel> list_;
};

TEST_F(SharedVariablesModelTest, SetsAreListedByNameIgnoringCase) {
    store->deleteVarSet("set-common");
    // This first call binds the list while the store has no sets, so the names checked below must
    // have arrived through the reload.
    EXPECT_EQ(list().rows()->count(), 0);
    // Saved as beta, Alpha, gamma, so a list in the order of saving would not pass.
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        store->saveVarSet(test::makeVarSet(std::string("set-") + name, name));
    }
    // saveVarSet writes behind the hub's back; the model has to read the store again before the
    // list can show the sets.
    services().model().reload();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
}

// A folder's own set lives on the folder's page: it never shows among the shared sets,
// also when it is made while the list is open.
TEST_F(SharedVariablesModelTest, AFolderOwnSetIsNotListed) {
    store->deleteVarSet("set-common");
    store->saveVarSet(test::makeVarSet("set-team", "team"));
    services().model().reload();
    EXPECT_EQ(names(), (std::vector<std::string>{"team"}));

    const VarSet own = FolderVariables::ensureOwnSet(services(), "/work/api", Caller::user);
    // Two sets in the model prove that the folder's set was made and is known there, so the single
    // name below comes from filtering and not from a list that is out of date.
    ASSERT_EQ(services().model().varsets().size(), 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{"team"}));
    EXPECT_TRUE(FolderVariables::isOwnSet(services().model(), own.id));
    EXPECT_FALSE(FolderVariables::isOwnSet(services().model(), "set-team"));
}

TEST_F(SharedVariablesModelTest, ARowPreviewsTheFirstFourKeysEachOnce) {
    VarSet five = test::makeVarSet("set-five", "five");
    // The keys go in from last to first by name. Sorted, TOKEN is the fifth and falls out of the
    // preview.
    for (const char* key : {"TOKEN", "REDIS_URL", "DB_PORT", "DB_HOST", "API_URL"}) {
        five.upsert(Var(key, VarKind::config, "x"));
    }
    EXPECT_EQ(SharedVariablesModel::keysPreview(five), "API_URL, DB_HOST, DB_PORT, REDIS_URL");
    EXPECT_EQ(SharedVariablesModel::keysPreview(test::makeVarSet("set-none", "none")), "");

    // A set stored before keys were kept unique.
    VarSet repeated = test::makeVarSet("set-old", "old");
    // Assigning vars directly goes round upsert, which would have replaced the first A. The second
    // A takes no place in the preview: six entries give A, B, C, D, and E is the one cut.
    repeated.vars = {Var("A", VarKind::config, "1"), Var("A", VarKind::secret), Var("B", VarKind::config, "2"),
                     Var("C", VarKind::config), Var("D", VarKind::config), Var("E", VarKind::config)};
    EXPECT_EQ(SharedVariablesModel::keysPreview(repeated), "A, B, C, D");
}

TEST_F(SharedVariablesModelTest, CreatingOpensTheSetOfThatName) {
    // The spaces and the tab around the name are trimmed before the set is stored, so it is found
    // as "r2".
    list().create(QStringLiteral("  r2\t "));
    const auto made = VarSet::find("r2", services().model().varsets());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "r2");
    EXPECT_EQ(services().model().route(), Route::varset(made->id));
    EXPECT_EQ(services().model().audit().front().action, "varset.create");

    // Leaves the new set's page, so that the route expected after the second create cannot be a
    // leftover of the first.
    services().model().setRoute(Route::varsets());
    const std::size_t sets = services().model().varsets().size();
    // "R2" matches "r2" because names are compared without case: the existing set opens and the
    // number of sets stays the same.
    list().create(QStringLiteral("R2"));
    EXPECT_EQ(services().model().route(), Route::varset(made->id));
    EXPECT_EQ(services().model().varsets().size(), sets);
    EXPECT_EQ(list().rows()->indexOf(QString::fromStdString(made->id)), 1) << "common, r2";
}

TEST_F(SharedVariablesModelTest, ABadOrBlankNameOpensNothing) {
    services().model().setRoute(Route::varsets());
    // A refused name leaves the route alone and is reported twice, in the banner and as a warning
    // in the log.
    for (const char* name : {"my set", "a/b"}) {
        list().create(QString::fromUtf8(name));
        EXPECT_EQ(services().model().route(), Route::varsets());
        EXPECT_EQ(services().model().banner(), "Var set names cannot be empty or contain spaces or /.");
        EXPECT_EQ(log.back(), "WARN action failed: Var set names cannot be empty or contain spaces or /.");
    }
    // Removes the banner of the refused names; otherwise the check below could not tell whether
    // the blank name raised one.
    services().model().setBanner(std::nullopt);
    const std::size_t lines = log.size();
    // A name that is blank after trimming is dropped silently, with no banner and no log line,
    // unlike the names refused above.
    list().create(QStringLiteral(" \t "));
    EXPECT_FALSE(services().model().banner());
    EXPECT_EQ(log.size(), lines);
    EXPECT_EQ(services().model().varsets().size(), 1u);
}

} // namespace
} // namespace lirm
