#include "LirmCore/Env/EnvImport.hpp"
#include "LirmCore/Env/EnvImportPlan.hpp"
#include "LirmCore/Env/EnvImportReport.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace lirm;

namespace {

EnvKeyReport entry(std::string key, std::string classification, bool secret = false,
                   std::optional<std::string> platform = std::nullopt,
                   std::optional<std::string> role = std::nullopt,
                   std::optional<std::string> fingerprint = std::nullopt) {
    EnvKeyReport report;
    report.key = std::move(key);
    report.classification = std::move(classification);
    report.secret = secret;
    report.platform = std::move(platform);
    report.role = std::move(role);
    report.fingerprint = std::move(fingerprint);
    return report;
}

EnvFileReport fileReport(std::string path, std::vector<EnvKeyReport> entries) {
    EnvFileReport report;
    report.path = std::move(path);
    report.entries = std::move(entries);
    return report;
}

Account account(std::string id, std::string platform, std::string name) {
    return Account{std::move(id),
                   std::move(platform),
                   std::move(name),
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   true,
                   false,
                   "/tmp/x",
                   Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::unverified,
                   std::chrono::system_clock::now(),
                   std::nullopt};
}

Credential credential(std::string id, std::string accountId, std::string fingerprint) {
    return Credential{std::move(id),
                      std::move(accountId),
                      "full",
                      "token",
                      std::move(fingerprint),
                      std::nullopt,
                      std::chrono::system_clock::now(),
                      std::nullopt};
}

ImportItem item(std::string key, ImportAction action) {
    return ImportItem{std::move(key), action, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

} // namespace

TEST(EnvImport, ReferenceTexts) {
    EXPECT_EQ(EnvImport::credentialURI("vercel/work", "full"), "lirm://vercel/work:full");
    EXPECT_EQ(EnvImport::varURI("shop", "API_URL"), "lirm://var/shop/API_URL");
}

TEST(EnvImport, DefaultSetNameFollowsFolderAndFileName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/p/My Shop/.env", "my-shop"},
        {"/p/My Shop/.env.production", "my-shop-production"},
        {"/p/My Shop/.env.local", "my-shop-local"},
        {"/p/My Shop/.dev.vars", "my-shop-dev"},
        {"/p/My Shop/.envrc", "my-shop-rc"},
        {"/p/My Shop/web.env.staging", "my-shop-web-staging"},
        // No ASCII letter or digit in the folder's name.
        {"/p/___/.env", "imported"},
        {"/p/___/.env.production", "-production"},
    };
    for (const auto& [path, expected] : cases) {
        const EnvImportPlan plan = EnvImport::defaultPlan(fileReport(path, {entry("A", "config")}), {}, {});
        ASSERT_EQ(plan.items.size(), 1u);
        EXPECT_EQ(plan.items[0].varset, expected) << path;
    }
}

TEST(EnvImport, DefaultPlanChoosesActionsAndAccounts) {
    const std::vector<Account> accounts = {
        account("a1", "vercel", "work"), account("a2", "aws", "prod"),  account("a3", "fly", "one"),
        account("a4", "fly", "two"),     account("a5", "neon", "main"),
    };
    const std::vector<Credential> credentials = {
        credential("c0", "gone", "ffff000000000000"), // its account no longer exists
        credential("c1", "a2", "aaaa000000000000"),
        credential("c2", "a1", "aaaa000000000000"),
    };
    const EnvFileReport report = fileReport(
        "/p/shop/.env", {
                            entry("REF", "reference"),
                            // Stored already under aws/prod: that account, although vercel has exactly one.
                            entry("VERCEL_TOKEN", "platform", true, "vercel", "token", "aaaa000000000000"),
                            // The credential's account is gone: the platform's only account.
                            entry("VERCEL_TOKEN", "platform", true, "vercel", "token", "ffff000000000000"),
                            entry("FLY_API_TOKEN", "platform", true, "fly", "token", "bbbb000000000000"),
                            entry("RAILWAY_TOKEN", "platform", true, "railway", "token"),
                            entry("VERCEL_ORG_ID", "platform", false, "vercel", "org_id"),
                            entry("NEON_REGION", "platform", false, "neon", "region"),
                            entry("SECRET_KEY", "secret", true),
                            entry("PORT", "config"),
                        });

    const EnvImportPlan plan = EnvImport::defaultPlan(report, accounts, credentials);

    auto platformItem = [](std::string key, ImportAction action, std::string ref) {
        ImportItem i = item(std::move(key), action);
        i.account = std::move(ref);
        if (action == ImportAction::credential) {
            i.kind = "full";
        }
        return i;
    };
    auto varItem = [](std::string key, bool secret) {
        ImportItem i = item(std::move(key), ImportAction::varset);
        i.varset = "shop";
        i.secret = secret;
        return i;
    };
    const std::vector<ImportItem> expected = {
        item("REF", ImportAction::skip),
        platformItem("VERCEL_TOKEN", ImportAction::credential, "aws/prod"),
        platformItem("VERCEL_TOKEN", ImportAction::credential, "vercel/work"),
        platformItem("FLY_API_TOKEN", ImportAction::credential, "fly/new"),
        platformItem("RAILWAY_TOKEN", ImportAction::credential, "railway/new"),
        platformItem("VERCEL_ORG_ID", ImportAction::field, "vercel/work"),
        platformItem("NEON_REGION", ImportAction::field, "neon/main"),
        varItem("SECRET_KEY", true),
        varItem("PORT", false),
    };
    EXPECT_EQ(plan.file, "/p/shop/.env");
    EXPECT_EQ(plan.rewrite, RewriteMode::references);
    EXPECT_TRUE(plan.bindFolder);
    ASSERT_EQ(plan.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan.items[i].toJSON(), expected[i].toJSON()) << i;
    }
}

TEST(EnvImport, PlanJSONKeysAndStrictReading) {
    const EnvImportPlan plan = EnvImport::defaultPlan(
        fileReport("/p/shop/.env", {entry("PORT", "config"), entry("REF", "reference")}), {}, {});
    const Json json = plan.toJSON();
    EXPECT_EQ(json.dump(), R"({"bindFolder":true,"file":"/p/shop/.env","items":[)"
                           R"({"action":"varset","key":"PORT","secret":false,"varset":"shop"},)"
                           R"({"action":"skip","key":"REF"}],"rewrite":"references"})");
    EXPECT_EQ(EnvImportPlan::fromJSON(json), plan);

    for (const char* bad : {
             R"({"bindFolder":true,"file":"f","items":[],"rewrite":"delete"})",
             R"({"file":"f","items":[],"rewrite":"keep"})",
             R"({"bindFolder":true,"file":"f","items":[{"action":"Skip","key":"A"}],"rewrite":"keep"})",
             R"({"bindFolder":true,"file":"f","items":[{"action":"skip"}],"rewrite":"keep"})",
         }) {
        EXPECT_THROW(EnvImportPlan::fromJSON(Json::parse(bad)), JSONError) << bad;
    }
}

TEST(EnvImport, ReportJSONRoundTrip) {
    EnvImportReport report;
    report.file = "/p/.env";
    report.imported = {"A"};
    report.reused = {"B → existing credential of gh/work"};
    report.rewritten = true;
    report.folderBinding = "/p";
    const Json json = report.toJSON();
    EXPECT_FALSE(json.contains("varset"));
    EXPECT_EQ(json["folderBinding"], "/p");
    EXPECT_EQ(EnvImportReport::fromJSON(json), report);
    EXPECT_THROW(EnvImportReport::fromJSON(Json::parse(R"({"file":"f"})")), JSONError);
}
