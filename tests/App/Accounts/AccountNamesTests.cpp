/*
 * Checks how an account gets a name that is free on its platform, and how a rename reaches the
 * bindings that use the old one. The first part turns free text into a name and counts up past
 * those taken. The second sets up global, folder and file bindings in the store, renames once, and
 * reads the store and the file back.
 */
#include "App/Accounts/AccountNames.hpp"

#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

class AccountNamesTest : public RequestHubTest {
protected:
    void addAccount(const std::string& id, const std::string& platform, const std::string& name) {
        saveAccount(makeAccount(id, platform, name, at("2025-03-05T00:00:00Z")));
    }

    // Fixed to fakecli, so accounts saved for other platforms test that names are compared per
    // platform.
    std::string unique(const std::string& base, const std::optional<std::string>& excluding = std::nullopt) {
        return AccountNames::uniqueAccountName(hub(), base, "fakecli", excluding);
    }
};

TEST_F(AccountNamesTest, UniqueNameWithinThePlatform) {
    hub();
    // Letters are lowered and the space becomes a hyphen; when nothing usable is left, as with
    // "!!!", the name falls back to "account".
    EXPECT_EQ(unique("My Work"), "my-work");
    EXPECT_EQ(unique("!!!"), "account");
    EXPECT_EQ(unique(""), "account");
    // "work" exists; the comparison ignores letter case.
    EXPECT_EQ(unique("WORK"), "work-2");

    addAccount("acc-mine", "fakecli", "My-Work");
    addAccount("acc-other-platform", "othercli", "account");
    EXPECT_EQ(unique("My Work"), "my-work-2");
    // The account being renamed does not clash with itself.
    EXPECT_EQ(unique("My Work", "acc-mine"), "my-work");
    // Names of other platforms do not count.
    EXPECT_EQ(unique("account"), "account");

    addAccount("acc-2", "fakecli", "my-work-2");
    // Both "My-Work" and "my-work-2" are taken now, so the count goes on to 3.
    EXPECT_EQ(unique("my work"), "my-work-3");
}

TEST_F(AccountNamesTest, ARenameFollowsIntoEveryBindingThatNamesTheAccount) {
    hub();
    // The global binding, an application-side binding, and a folder bound only by its
    // trusted .lirm.toml (fakecli = "work"; see the fixture).
    store->saveGlobalBinding(FolderConfig(true, {{"fakecli", "WORK:read-only"}}, {}, {}, std::nullopt));
    const auto bound = home.path() / "src/bound";
    const auto other = home.path() / "src/other-account";
    std::filesystem::create_directories(bound);
    std::filesystem::create_directories(other);
    // Two platforms have an account called "work" here; the rename for fakecli must leave the aws
    // entry alone.
    FolderConfigLoader::write(
        FolderConfig(true, {{"fakecli", "work"}, {"aws", "work"}}, {"common"}, {}, std::nullopt),
        bound.string());
    FolderConfigLoader::write(FolderConfig(true, {{"fakecli", "personal"}}, {}, {}, std::nullopt),
                              other.string());
    store->addFolder(bound.string());
    store->addFolder(other.string());
    // The bindings were written straight to the store, so the model has to read them before the
    // rename.
    hub().model().reload();
    const std::string fileBefore = readFile(project() / ".lirm.toml");

    AccountNames::renameInBindings(hub(), "fakecli", "work", "personal-2");

    // "WORK" matched "work" without regard to case, and the ":read-only" part was kept.
    EXPECT_EQ(store->globalBinding().accounts.at("fakecli"), "personal-2:read-only");
    const auto bindings = store->folderBindings();
    const FolderConfig& boundNow = bindings.at(bound.string());
    EXPECT_EQ(boundNow.accounts.at("fakecli"), "personal-2");
    EXPECT_EQ(boundNow.accounts.at("aws"), "work");
    EXPECT_EQ(boundNow.varsets, std::vector<std::string>{"common"});
    EXPECT_EQ(bindings.at(other.string()).accounts.at("fakecli"), "personal");

    // The file stays as it was; an application-side binding now carries the new name.
    EXPECT_EQ(readFile(project() / ".lirm.toml"), fileBefore);
    // The new binding has to repeat the file's variable sets and variables along with the account,
    // or the folder would lose them.
    ASSERT_TRUE(bindings.contains(project().string()));
    const FolderConfig& projectNow = bindings.at(project().string());
    EXPECT_EQ(projectNow.accounts.at("fakecli"), "personal-2");
    EXPECT_EQ(projectNow.varsets, std::vector<std::string>{"common"});
    EXPECT_EQ(projectNow.vars.at("STAGE"), "dev");
}

} // namespace
} // namespace lirm::test
