#pragma once
// A hub over a small seeded world for the tests of the helper's answers and of the
// binding and variable-set operations: a temporary home (LIRM_HOME inside it), a SQLite
// store on disk, a memory vault and a fake owner authentication.
//
// The world, under the home folder H:
//   platforms  claude "Claude Code" (no accounts), cloudflare "Cloudflare" (binary
//              wrangler; roles token, account_id), gh "GitHub" (role token)
//   accounts   gh/work (default, alias gw, nickname job, identity octo-work, verified,
//              prod, two credentials), gh/personal (failed), cloudflare/client-a
//              (identity team-admin, one credential), cloudflare/old (turned off)
//   var sets   team (API_URL config, DB_PASSWORD secret, GH_REF template naming gh/work),
//              staging (empty)
//   global     gh = personal, var set team
//   folders    H/projects/app (application binding gh = work:read-only),
//              H/projects/site (only a .lirm.toml, trusted: cloudflare = client-a, var set team),
//              H/projects/broken (application binding gh = ghost),
//              H/projects/empty (remembered, nothing bound)
//   activity   an exec of gh/work at 2025-03-05T09:00:00Z, then a login of gh/work and a
//              saved token of cloudflare/client-a
#include "App/Desktop/FakeOwnerAuth.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Resolve/TrustTestSupport.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lirm::test {

class AnswersTest : public ::testing::Test {
protected:
    AnswersTest() {
        home.env().set("LIRM_HOME", (home.path() / "support").string());
        std::filesystem::create_directories(home.path() / "support");
        for (const char* folder : {"app", "site", "broken", "empty"}) {
            std::filesystem::create_directories(folderPath(folder));
        }
        store = std::make_shared<Store>(Store::init((home.path() / "lirm.sqlite").string()));
        seed(*store);
        hub = makeHub(store);
        hub->model().reload();
    }

    std::unique_ptr<AppServices> makeHub(std::shared_ptr<Store> over) {
        AppServices::Options options;
        options.store = std::move(over);
        options.vault = vault;
        options.defaults = &defaults;
        options.ownerAuth = ownerAuth;
        // The folder bindings stay the shared ones: every folder read goes through them.
        options.log = [this](std::string_view level, std::string_view message) {
            log.emplace_back(std::string(level) + " " + std::string(message));
        };
        return std::make_unique<AppServices>(std::move(options));
    }

    // A hub over a store with nothing in it.
    std::unique_ptr<AppServices> emptyHub() {
        auto made = makeHub(std::make_shared<Store>(Store::inMemory()));
        made->model().reload();
        return made;
    }

    std::string folderPath(const std::string& name) const {
        return (home.path() / "projects" / name).string();
    }
    std::string homePath() const { return home.path().string(); }

    // The newest activity entries in the store, newest first.
    std::vector<AuditEntry> entries() const { return store->audit(-1); }

    static Account account(std::string id, std::string platform, std::string name, const char* created) {
        Account made = makeAccount(std::move(id), std::move(platform), std::move(name), at(created));
        return made;
    }

    void seed(Store& into) {
        into.savePlatform(
            Platform{PlatformManifest("claude", "Claude Code", std::vector<std::string>{"claude"}), true,
                     at("2025-03-01T12:00:00Z")});
        into.savePlatform(Platform{
            PlatformManifest("cloudflare", "Cloudflare", std::vector<std::string>{"wrangler"}, std::nullopt,
                             std::nullopt, std::nullopt, true,
                             {{"token", "CLOUDFLARE_API_TOKEN"}, {"account_id", "CLOUDFLARE_ACCOUNT_ID"}}),
            true, at("2025-03-01T12:00:00Z")});
        into.savePlatform(
            Platform{PlatformManifest("gh", "GitHub", std::vector<std::string>{"gh"}, std::nullopt,
                                      std::nullopt, std::nullopt, true, {{"token", "GH_TOKEN"}}),
                     true, at("2025-03-01T12:00:00Z")});

        Account work = account("acc-gh-work", "gh", "work", "2025-03-01T12:00:00Z");
        work.alias = "gw";
        work.nicknames = {"job"};
        work.identity = "octo-work";
        work.fields = {{"org", "acme"}};
        work.isDefault = true;
        work.status = AccountStatus::verified;
        work.verifiedAt = at("2025-03-02T10:00:00Z");
        work.configDir = (home.path() / "support/accounts/gh/acc-gh-work").string();
        work.policy = Policy{ApproveMode::always,
                             AIAccess::readOnly,
                             true,
                             {"repo delete"},
                             std::vector<std::string>{(home.path() / "projects").string()}};
        Account personal = account("acc-gh-personal", "gh", "personal", "2025-03-01T12:01:00Z");
        personal.status = AccountStatus::failed;
        Account client = account("acc-cf-client", "cloudflare", "client-a", "2025-03-01T12:02:00Z");
        client.identity = "team-admin";
        Account old = account("acc-cf-old", "cloudflare", "old", "2025-03-01T12:03:00Z");
        old.enabled = false;
        for (const Account& each : {work, personal, client, old}) {
            into.saveAccount(each);
        }

        Credential full = makeCredential("cred-work-full", at("2025-03-01T12:00:00Z"));
        full.accountId = "acc-gh-work";
        Credential readOnly = makeCredential("cred-work-ro", at("2025-03-01T12:05:00Z"));
        readOnly.accountId = "acc-gh-work";
        readOnly.kind = "read-only";
        Credential clientToken = makeCredential("cred-client", at("2025-03-01T12:06:00Z"));
        clientToken.accountId = "acc-cf-client";
        for (const Credential& each : {full, readOnly, clientToken}) {
            into.saveCredential(each);
        }

        VarSet team = makeVarSet("set-team", "team");
        team.upsert(Var("API_URL", VarKind::config, "https://api.example.com"));
        team.upsert(Var("DB_PASSWORD", VarKind::secret));
        team.upsert(Var("GH_REF", VarKind::template_, "${gh/work:token}"));
        into.saveVarSet(team);
        into.saveVarSet(makeVarSet("set-staging", "staging"));
        vault->write(team.vaultKey("DB_PASSWORD"), "hunter2-db-secret");

        into.saveGlobalBinding(FolderConfig(true, {{"gh", "personal"}}, {"team"}, {}, std::nullopt));
        into.saveFolderBinding(folderPath("app"),
                               FolderConfig(true, {{"gh", "work:read-only"}}, {}, {}, std::nullopt));
        into.saveFolderBinding(folderPath("broken"),
                               FolderConfig(true, {{"gh", "ghost"}}, {}, {}, std::nullopt));
        writeFile(home.path() / "projects/site/.lirm.toml",
                  FolderConfig(true, {{"cloudflare", "client-a"}}, {"team"}, {}, std::nullopt).serialized());
        trustFolderFile(into, home.path() / "projects/site/.lirm.toml");
        for (const char* folder : {"app", "site", "broken", "empty"}) {
            into.addFolder(folderPath(folder));
        }

        AuditEntry run = makeEntry("entry-exec", at("2025-03-05T09:00:00Z"), "exec", "ok");
        run.accounts = {"gh/work"};
        AuditEntry login = makeEntry("entry-login", at("2025-03-06T09:00:00Z"), "account.login", "ok");
        login.accounts = {"gh/work"};
        AuditEntry saved = makeEntry("entry-token", at("2025-03-06T10:00:00Z"), "credential.save", "ok");
        saved.accounts = {"cloudflare/client-a"};
        for (const AuditEntry& each : {run, login, saved}) {
            into.appendAudit(each);
        }
    }

    IsolatedHome home;
    UserDefaults defaults{home.path() / "defaults.json"};
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    std::shared_ptr<FakeOwnerAuth> ownerAuth = std::make_shared<FakeOwnerAuth>();
    std::vector<std::string> log;
    std::shared_ptr<Store> store;
    std::unique_ptr<AppServices> hub;
};

} // namespace lirm::test
