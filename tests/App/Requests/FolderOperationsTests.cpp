#include "App/Requests/FolderOperations.hpp"

#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Requests/AnswersTestSupport.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::AnswersTest;

// Counts reads, so a test can tell that the vault was never asked.
class CountingVault final : public Vault {
public:
    std::optional<std::string> read(std::string_view key) const override {
        ++reads;
        return inner.read(key);
    }
    void write(std::string_view key, std::string_view value) override { inner.write(key, value); }
    void remove(std::string_view key) override { inner.remove(key); }

    mutable int reads = 0;
    MemoryVault inner;
};

class FolderOperationsTest : public AnswersTest {
protected:
    template <class Operation>
    void expectError(Operation operation, ServiceError::Kind kind, const std::string& text) {
        try {
            operation();
            ADD_FAILURE() << "no error; expected: " << text;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), kind) << text;
            EXPECT_EQ(error.what(), text);
        }
    }

    std::optional<VarSet> set(const std::string& name) const {
        return VarSet::find(name, hub->model().varsets());
    }

    std::size_t count() const { return entries().size(); }
};

TEST_F(FolderOperationsTest, SavingTheGlobalBindingNeverLooksAtFiles) {
    const FolderConfig config(true, {{"gh", "work"}}, {"staging"}, {}, std::nullopt);
    FolderOperations::saveBinding(*hub, config, "global", Caller::user);

    EXPECT_EQ(hub->model().globalBinding(), config);
    EXPECT_EQ(store->globalBinding(), config);
    const AuditEntry entry = entries().front();
    EXPECT_EQ(entry.action, "binding.set");
    EXPECT_EQ(entry.scope, "global");
    EXPECT_FALSE(entry.cwd);
    EXPECT_FALSE(entry.detail);
    EXPECT_EQ(entry.caller, Caller::user);
    EXPECT_EQ(entry.decision, "ok");
}

TEST_F(FolderOperationsTest, SavingAFolderStoresItsBindingAndRemembersIt) {
    const std::string folder = homePath() + "/projects/new";
    std::filesystem::create_directories(folder);
    const FolderConfig config(false, {{"cloudflare", "client-a"}}, {}, {{"MODE", "dev"}}, std::nullopt);
    FolderOperations::saveBinding(*hub, config, folder, Caller::ai);

    EXPECT_EQ(FolderBindings::shared().get(folder), config);
    EXPECT_EQ(store->folderBindings().at(folder), config);
    const auto& folders = hub->model().folders();
    EXPECT_NE(std::find(folders.begin(), folders.end(), folder), folders.end());
    const AuditEntry entry = entries().front();
    EXPECT_EQ(entry.action, "binding.set");
    EXPECT_EQ(entry.scope, "folder");
    EXPECT_EQ(entry.cwd, folder);
    EXPECT_EQ(entry.caller, Caller::ai);
}

TEST_F(FolderOperationsTest, SavingRefusesWhatIsNoAbsoluteDirectory) {
    const std::string file = homePath() + "/projects/app/README";
    test::writeFile(file, "hello\n");
    const FolderConfig config = FolderConfig::empty();
    const std::size_t before = count();
    expectError([&] { FolderOperations::saveBinding(*hub, config, file, Caller::user); },
                ServiceError::Kind::notFound, "Not found: folder " + file);
    expectError([&] { FolderOperations::saveBinding(*hub, config, homePath() + "/missing", Caller::user); },
                ServiceError::Kind::notFound, "Not found: folder " + homePath() + "/missing");
    expectError([&] { FolderOperations::saveBinding(*hub, config, "projects/app", Caller::user); },
                ServiceError::Kind::invalid, "The folder must be an absolute path.");
    EXPECT_FALSE(FolderBindings::shared().get(file));
    EXPECT_EQ(count(), before);

    // Kernel folders are folders, but no project's: nothing is saved for them.
    expectError([&] { FolderOperations::saveBinding(*hub, config, "/proc", Caller::user); },
                ServiceError::Kind::invalid,
                "/proc lies on the kernel's proc file system; Lirm binds no folder there.");
    expectError([&] { FolderOperations::saveBinding(*hub, config, "/sys/kernel", Caller::user); },
                ServiceError::Kind::invalid,
                "/sys/kernel lies on the kernel's sysfs file system; Lirm binds no folder there.");
    EXPECT_FALSE(FolderBindings::shared().get("/proc"));
    EXPECT_EQ(count(), before);
    const std::vector<std::string> folders = hub->model().folders();
    EXPECT_EQ(std::find(folders.begin(), folders.end(), "/proc"), folders.end());
}

TEST_F(FolderOperationsTest, ForgettingAFolderDropsItsBindingWithoutAnEntry) {
    const std::string app = folderPath("app");
    const std::size_t before = count();
    FolderOperations::forgetFolder(*hub, app);
    EXPECT_FALSE(FolderBindings::shared().get(app));
    EXPECT_FALSE(store->folderBindings().contains(app));
    const auto& folders = hub->model().folders();
    EXPECT_EQ(std::find(folders.begin(), folders.end(), app), folders.end());
    EXPECT_EQ(count(), before);
}

TEST_F(FolderOperationsTest, EnsureVarSetFindsOrCreates) {
    const std::size_t before = count();
    EXPECT_EQ(FolderOperations::ensureVarSet(*hub, "TEAM", Caller::user).id, "set-team");
    EXPECT_EQ(count(), before) << "finding a set writes nothing";

    const VarSet made = FolderOperations::ensureVarSet(*hub, "  \tqa  ", Caller::user);
    EXPECT_EQ(made.name, "qa");
    EXPECT_TRUE(set("qa"));
    EXPECT_EQ(entries().front().action, "varset.create");
    EXPECT_EQ(entries().front().detail, "qa");

    for (const std::string& name : std::vector<std::string>{"a b", "a/b", "   ", std::string(65, 'x')}) {
        expectError([&] { FolderOperations::ensureVarSet(*hub, name, Caller::user); },
                    ServiceError::Kind::invalid, "Var set names cannot be empty or contain spaces or /.");
    }
    EXPECT_EQ(hub->model().varsets().size(), 3u);
}

TEST_F(FolderOperationsTest, SetNameRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"team", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"", false},
        {"a b", false},
        {"a/b", false},
        {" team", false},
        {"\u00e9quipe", true},
        {std::string(64, 'e') + "\u0301", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderOperations::isValidSetName(c.name), c.valid) << c.name;
    }
}

TEST_F(FolderOperationsTest, ASecretVariableGoesToTheVaultAndNeverIntoAnEntry) {
    const std::size_t before = count();
    expectError(
        [&] { FolderOperations::setSecretVar(*hub, "fresh", "1ST_KEY", "s3cret-value", Caller::user); },
        ServiceError::Kind::invalid, "1ST_KEY is not a valid env var name.");
    EXPECT_FALSE(set("fresh")) << "nothing is created for a bad key";
    EXPECT_EQ(count(), before);

    FolderOperations::setSecretVar(*hub, "fresh", "API_KEY", "s3cret-value", Caller::user);
    const auto fresh = set("fresh");
    ASSERT_TRUE(fresh);
    const auto variable = fresh->variable("API_KEY");
    ASSERT_TRUE(variable);
    EXPECT_EQ(variable->kind, VarKind::secret);
    EXPECT_FALSE(variable->value);
    EXPECT_EQ(vault->read(fresh->vaultKey("API_KEY")), "s3cret-value");

    const auto written = entries();
    ASSERT_EQ(written.size(), before + 2);
    EXPECT_EQ(written[1].action, "varset.create");
    EXPECT_EQ(written[0].action, "var.set");
    EXPECT_EQ(written[0].detail, "fresh.API_KEY (secret)");
    for (const AuditEntry& entry : written) {
        EXPECT_EQ(JSONCoding::encodeString(entry.toJSON()).find("s3cret-value"), std::string::npos);
    }

    // Replacing a config variable of the same key makes it secret.
    FolderOperations::setSecretVar(*hub, "team", "API_URL", "other-value", Caller::user);
    EXPECT_EQ(set("team")->variable("API_URL")->kind, VarKind::secret);
    EXPECT_FALSE(set("team")->variable("API_URL")->value);
}

TEST_F(FolderOperationsTest, DeletingAVariableAlsoDeletesAnyVaultItemOfItsKey) {
    const VarSet team = *set("team");
    vault->write(team.vaultKey("API_URL"), "left-over");
    FolderOperations::deleteVar(*hub, "team", "API_URL", Caller::user);
    EXPECT_FALSE(set("team")->variable("API_URL"));
    EXPECT_FALSE(vault->read(team.vaultKey("API_URL")));
    EXPECT_EQ(entries().front().action, "var.delete");
    EXPECT_EQ(entries().front().detail, "team.API_URL");

    const std::size_t before = count();
    expectError([&] { FolderOperations::deleteVar(*hub, "nope", "X", Caller::user); },
                ServiceError::Kind::notFound, "Not found: var set nope");
    expectError([&] { FolderOperations::deleteVar(*hub, "team", "db_password", Caller::user); },
                ServiceError::Kind::notFound, "Not found: db_password in team");
    EXPECT_EQ(count(), before);
}

TEST_F(FolderOperationsTest, DeletingASetDeletesItsSecretsAndLeavesBindings) {
    const VarSet team = *set("team");
    FolderOperations::deleteVarSet(*hub, "TEAM", Caller::user);
    EXPECT_FALSE(set("team"));
    EXPECT_FALSE(vault->read(team.vaultKey("DB_PASSWORD")));
    EXPECT_EQ(entries().front().action, "varset.delete");
    EXPECT_EQ(entries().front().detail, "team");
    EXPECT_EQ(hub->model().globalBinding().varsets, std::vector<std::string>{"team"});
    expectError([&] { FolderOperations::deleteVarSet(*hub, "team", Caller::user); },
                ServiceError::Kind::notFound, "Not found: var set team");
}

TEST_F(FolderOperationsTest, ASetThatCannotBeDeletedKeepsItsSecrets) {
    const VarSet team = *set("team");
    test::RawDatabase(home.path() / "lirm.sqlite").exec("DROP TABLE varset");
    EXPECT_ANY_THROW(FolderOperations::deleteVarSet(*hub, "team", Caller::user));
    EXPECT_EQ(vault->read(team.vaultKey("DB_PASSWORD")), "hunter2-db-secret");
}

TEST_F(FolderOperationsTest, RenamingASetFollowsIntoTheBindings) {
    FolderOperations::renameVarSet(*hub, "set-team", " crew ", Caller::user);
    EXPECT_EQ(set("crew")->id, "set-team");
    EXPECT_EQ(hub->model().globalBinding().varsets, std::vector<std::string>{"crew"});
    EXPECT_EQ(FolderConfigLoader::own(folderPath("site")).varsets, std::vector<std::string>{"crew"})
        << "a folder bound by its .lirm.toml is rewritten as an application binding";
    EXPECT_EQ(entries().front().action, "varset.rename");
    EXPECT_EQ(entries().front().detail, "team \u2192 crew");

    // Another case of its own name is fine; another set's name in any case is not.
    FolderOperations::renameVarSet(*hub, "set-team", "Crew", Caller::user);
    EXPECT_EQ(set("crew")->name, "Crew");
    const std::size_t before = count();
    expectError([&] { FolderOperations::renameVarSet(*hub, "set-team", "STAGING", Caller::user); },
                ServiceError::Kind::invalid, "A var set named STAGING already exists.");
    expectError([&] { FolderOperations::renameVarSet(*hub, "set-team", "a b", Caller::user); },
                ServiceError::Kind::invalid, "Invalid var set name.");
    expectError([&] { FolderOperations::renameVarSet(*hub, "team", "x", Caller::user); },
                ServiceError::Kind::notFound, "Not found: var set");
    EXPECT_EQ(count(), before);
}

TEST_F(FolderOperationsTest, ARenameStandsWhenAFolderCannotFollow) {
    test::RawDatabase(home.path() / "lirm.sqlite").exec("DROP TABLE folder_binding");
    FolderOperations::renameVarSet(*hub, "set-team", "crew", Caller::user);
    EXPECT_EQ(set("crew")->id, "set-team");
    EXPECT_EQ(hub->model().globalBinding().varsets, std::vector<std::string>{"crew"});
    EXPECT_EQ(FolderConfigLoader::own(folderPath("site")).varsets, std::vector<std::string>{"team"});
    EXPECT_EQ(entries().front().action, "varset.rename");
}

// A rename rewrites only what binds: a file nobody trusted does not become a binding.
TEST_F(FolderOperationsTest, ARenameLeavesAFileNobodyTrustedAlone) {
    test::writeFile(home.path() / "projects/site/.lirm.toml", "varsets = [\"team\"]\n# edited\n");
    FolderOperations::renameVarSet(*hub, "set-team", "crew", Caller::user);
    EXPECT_FALSE(FolderBindings::shared().get(folderPath("site")));
    EXPECT_EQ(FolderOperations::usageOfVarSet(*hub, "crew"), std::vector<std::string>{"global"});
}

TEST_F(FolderOperationsTest, WhereASetIsBound) {
    EXPECT_EQ(FolderOperations::usageOfVarSet(*hub, "team"),
              (std::vector<std::string>{"global", folderPath("site")}));
    EXPECT_EQ(FolderOperations::usageOfVarSet(*hub, "TEAM"), std::vector<std::string>{})
        << "names compare exactly";
    FolderOperations::saveBinding(*hub, FolderConfig(true, {}, {"staging"}, {}, std::nullopt), "global",
                                  Caller::user);
    EXPECT_EQ(FolderOperations::usageOfVarSet(*hub, "staging"), std::vector<std::string>{"global"});
}

TEST_F(FolderOperationsTest, ASecretIsShownOnlyToTheDeviceOwner) {
    auto counting = std::make_shared<CountingVault>();
    counting->write("var:set-team:DB_PASSWORD", "hunter2-db-secret");
    AppServices::Options options;
    options.store = store;
    options.vault = counting;
    options.defaults = &defaults;
    options.ownerAuth = ownerAuth;
    auto guarded = std::make_unique<AppServices>(std::move(options));

    ownerAuth->setGrants(false);
    auto refused = test::watch(FolderOperations::revealSecret(*guarded, "var:set-team:DB_PASSWORD"));
    ASSERT_TRUE(test::spinUntil([&] { return !refused.empty(); }));
    EXPECT_FALSE(refused.only());
    EXPECT_EQ(counting->reads, 0);

    ownerAuth->setGrants(true);
    auto shown = test::watch(FolderOperations::revealSecret(*guarded, "var:set-team:DB_PASSWORD"));
    ASSERT_TRUE(test::spinUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown.only(), "hunter2-db-secret");
    auto missing = test::watch(FolderOperations::revealSecret(*guarded, "var:set-team:NOTHING"));
    ASSERT_TRUE(test::spinUntil([&] { return !missing.empty(); }));
    EXPECT_FALSE(missing.only());
    EXPECT_EQ(ownerAuth->reasons(), (std::vector<std::string>(3, "show a secret value")));
}

} // namespace
} // namespace lirm
