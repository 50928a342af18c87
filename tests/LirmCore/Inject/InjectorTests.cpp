/*
 * Tests how resolved accounts and variables become an InjectionPlan: environment, arguments, env
 * files, warnings, and the lists of secrets, accounts and credentials used. The fixture holds
 * accounts, credentials and a vault; context() copies the records and binds a reader to the vault,
 * and Injector::plan works from that context. referencedAccounts and secretKeys are meant to run
 * before planning, so their answers are compared with what plan then refuses or reads. Much of the
 * rest is about AI runs with read-only access, which must get neither the full credential nor the
 * full login's folder.
 */
#include "LirmCore/Inject/Injector.hpp"

#include "InjectTestSupport.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace lirm;
using namespace lirm::test;
namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;
using List = std::vector<std::string>;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Three accounts with three ways to keep their configuration apart: gh/work by the variable
// GH_CONFIG_DIR, fly/ops by a command-line flag, vercel/personal not at all. The members are plain
// values that a test may change, but context() copies them, so a change has to come before that
// call.
class InjectorTest : public ::testing::Test {
protected:
    InjectorTest() {
        // Lies in the isolated home because a restricted run creates a "-readonly" folder beside
        // it on disk.
        work = makeAccount("gh", "work", AIAccess::yes, (home.path() / "accounts/gh-work").string());
        full = makeCredential(work, "full");
        readOnly = makeCredential(work, "read-only");
        vault.put(full.vaultKey(), "ghp_full");
        vault.put(readOnly.vaultKey(), "ghp_ro");

        personal = makeAccount("vercel", "personal");
        vercelToken = makeCredential(personal, "full");
        vault.put(vercelToken.vaultKey(), "vc_token");

        ops = makeAccount("fly", "ops", AIAccess::yes, "/cfg/fly-ops/");
        flyKey = makeCredential(ops, "full", "api_key");
        vault.put(flyKey.vaultKey(), "fly_key");
    }

    InjectionContext context(Caller caller = Caller::user, bool allowFullAccess = false) {
        // The read-only credential stands before the full one, so a plan that picks the full one
        // does so by kind and not by position.
        InjectionContext ctx = makeContext({work, personal, ops}, {readOnly, full, vercelToken, flyKey},
                                           vault, caller, allowFullAccess, "/p");
        PlatformManifest vercel("vercel", std::string("Vercel"));
        vercel.env = {{"token", "VERCEL_TOKEN"}};
        vercel.isolation = Isolation{IsolationMethod::none, std::nullopt, std::nullopt, std::nullopt};
        PlatformManifest fly("fly", std::string("Fly"));
        fly.flags = {{"api_key", "--access-token"}};
        fly.isolation = Isolation{IsolationMethod::flag, std::nullopt, std::nullopt, std::string("--config")};
        ctx.manifests.emplace("vercel", vercel);
        ctx.manifests.emplace("fly", fly);
        return ctx;
    }

    IsolatedHome home;
    CountingVault vault;
    Account work = makeAccount("gh", "work");
    Account personal = makeAccount("vercel", "personal");
    Account ops = makeAccount("fly", "ops");
    Credential full = makeCredential(work, "full");
    Credential readOnly = makeCredential(work, "read-only");
    Credential vercelToken = makeCredential(personal, "full");
    Credential flyKey = makeCredential(ops, "full", "api_key");
};

} // namespace

TEST_F(InjectorTest, NothingToPlanGivesTheEmptyPlan) {
    // The context holds three accounts with secrets, yet the plan stays empty: an account enters a
    // plan by being passed in or by being referenced from a variable.
    EXPECT_EQ(Injector::plan({}, {}, std::nullopt, context()), InjectionPlan{});
}

TEST_F(InjectorTest, PlansAccountsInPlatformOrder) {
    const InjectionPlan plan =
        Injector::plan({resolved(personal), resolved(ops), resolved(work)}, {}, std::nullopt, context());
    // Passed in as vercel, fly, gh; the plan sorts by platform, and secrets and credentials follow
    // that order.
    EXPECT_EQ(plan.accounts, (List{"fly/ops", "gh/work", "vercel/personal"}));
    EXPECT_EQ(
        plan.env,
        (Env{{"GH_CONFIG_DIR", work.configDir}, {"GH_TOKEN", "ghp_full"}, {"VERCEL_TOKEN", "vc_token"}}));
    // Flag isolation and flag roles add arguments; an env-isolated account gets an empty entry.
    EXPECT_EQ(plan.args, (List{"--config", "/cfg/fly-ops/", "--access-token", "fly_key"}));
    EXPECT_EQ(plan.platformArgs,
              (std::map<std::string, List>{
                  {"fly", {"--config", "/cfg/fly-ops/", "--access-token", "fly_key"}}, {"gh", {}}}));
    EXPECT_EQ(plan.secrets, (List{"fly_key", "ghp_full", "vc_token"}));
    EXPECT_EQ(plan.credentials, (List{"fly/ops:full", "gh/work:full", "vercel/personal:full"}));
    EXPECT_TRUE(plan.warnings.empty());
}

TEST_F(InjectorTest, PlatformWithoutManifestIsSkippedBeforeAnyCheck) {
    // An AI caller meeting AIAccess::no is refused on a known platform. Here the missing manifest
    // is met first and gives a warning, not an error.
    Account stray = makeAccount("zz", "x", AIAccess::no);
    const InjectionPlan plan = Injector::plan({resolved(stray)}, {}, std::nullopt, context(Caller::ai));
    EXPECT_EQ(plan.warnings, (List{"No manifest for platform zz; skipped zz/x."}));
    EXPECT_TRUE(plan.accounts.empty());
}

TEST_F(InjectorTest, SelectsOneCredentialPerRole) {
    Credential other = makeCredential(work, "admin");
    // Needs its own id: the default would be "gh-work-full-token", the same as that of full, and
    // the case could not tell which of the two was chosen.
    Credential secondFull = makeCredential(work, "full", "token", "second-full");
    Credential api = makeCredential(work, "full", "api_key");
    // Has the kind and role of full but belongs to vercel/personal, so selection has to drop it by
    // account.
    Credential foreign = makeCredential(personal, "full");
    struct Case {
        std::string name;
        std::vector<Credential> given;
        std::optional<std::string> requested;
        Caller caller;
        AIAccess access;
        List expected; // ids, or the error's description
    };
    // Within a role, full wins over read-only and read-only over other kinds, with the earlier
    // entry winning a tie. In "sorted by role" the foreign credential drops out and the other two
    // both stay, api_key before token although the token was given first. A restricted AI run
    // keeps read-only credentials alone, which may leave nothing, while a requested kind that is
    // missing is an error.
    const std::vector<Case> cases = {
        {"full beats read-only", {readOnly, full}, std::nullopt, Caller::user, AIAccess::yes, {full.id}},
        {"first of two equal", {full, secondFull}, std::nullopt, Caller::user, AIAccess::yes, {full.id}},
        {"read-only beats other",
         {other, readOnly},
         std::nullopt,
         Caller::user,
         AIAccess::yes,
         {readOnly.id}},
        {"requested kind only", {full, other}, "admin", Caller::user, AIAccess::yes, {other.id}},
        {"sorted by role",
         {full, api, foreign},
         std::nullopt,
         Caller::user,
         AIAccess::yes,
         {api.id, full.id}},
        {"requested kind missing",
         {readOnly},
         "full",
         Caller::user,
         AIAccess::yes,
         {"gh/work has no \"full\" credential."}},
        {"restricted keeps read-only",
         {full, readOnly},
         std::nullopt,
         Caller::ai,
         AIAccess::readOnly,
         {readOnly.id}},
        {"restricted may keep none", {full}, std::nullopt, Caller::ai, AIAccess::readOnly, {}},
        {"AI refused", {full}, std::nullopt, Caller::ai, AIAccess::no, {"gh/work does not allow AI use."}},
        {"no AI access means nothing to others", {full}, std::nullopt, Caller::shim, AIAccess::no, {full.id}},
    };
    for (const Case& c : cases) {
        Account account = work;
        account.policy.ai = c.access;
        List got;
        try {
            for (const Credential& credential :
                 Injector::selectCredentials(account, c.requested, c.given, c.caller, false)) {
                got.push_back(credential.id);
            }
        } catch (const InjectionError& error) {
            // Replaces the ids with the error's text, so successes and refusals are compared
            // through one list.
            got = {error.what()};
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(InjectorTest, RestrictedAIRunGetsReadOnlyCredentialsAndFolder) {
    work.policy.ai = AIAccess::readOnly;
    // Mirrors the name the injector derives: the account's own folder with "-readonly" added, here
    // "accounts/gh-work-readonly" in the isolated home.
    const std::string readOnlyDir = work.configDir + "-readonly";

    const InjectionPlan restricted =
        Injector::plan({resolved(work)}, {}, std::nullopt, context(Caller::ai, false));
    EXPECT_EQ(restricted.env, (Env{{"GH_CONFIG_DIR", readOnlyDir}, {"GH_TOKEN", "ghp_ro"}}));
    EXPECT_EQ(restricted.credentials, (List{"gh/work:read-only"}));
    // Planning itself creates the folder, open to its owner alone, so it is there before a command
    // starts.
    EXPECT_TRUE(fs::is_directory(readOnlyDir));
    EXPECT_EQ(modeOf(readOnlyDir), 0700u);

    const InjectionPlan approved =
        Injector::plan({resolved(work)}, {}, std::nullopt, context(Caller::ai, true));
    EXPECT_EQ(approved.env, (Env{{"GH_CONFIG_DIR", work.configDir}, {"GH_TOKEN", "ghp_full"}}));

    // Without a read-only credential the run gets none, and no warning.
    InjectionContext onlyFull = context(Caller::ai, false);
    onlyFull.credentials = {full};
    const InjectionPlan bare = Injector::plan({resolved(work)}, {}, std::nullopt, onlyFull);
    // The folder stays the read-only one even without a token; falling back to work.configDir
    // would hand the run the folder of the full login.
    EXPECT_EQ(bare.env, (Env{{"GH_CONFIG_DIR", readOnlyDir}}));
    EXPECT_TRUE(bare.warnings.empty());
    EXPECT_TRUE(bare.secrets.empty());
}

TEST_F(InjectorTest, FullAccessIsLiftedOnlyForTheAccountsNamed) {
    work.policy.ai = AIAccess::readOnly;
    Account site = makeAccount("gh", "site", AIAccess::readOnly, (home.path() / "accounts/gh-site").string());
    const Credential siteFull = makeCredential(site, "full");
    vault.put(siteFull.vaultKey(), "ghp_site");

    // allowFullAccess is off for the whole context, so whatever is lifted below comes from
    // fullAccessAccounts, which holds account ids such as "gh-work".
    InjectionContext ctx = context(Caller::ai, false);
    ctx.accounts.push_back(site);
    ctx.credentials.push_back(siteFull);
    ctx.fullAccessAccounts = {work.id};

    const InjectionPlan lifted = Injector::plan({resolved(work)}, {}, std::nullopt, ctx);
    EXPECT_EQ(lifted.env, (Env{{"GH_CONFIG_DIR", work.configDir}, {"GH_TOKEN", "ghp_full"}}));

    // The other read-only account stays restricted, planned or reached through a variable.
    const InjectionPlan other = Injector::plan({resolved(site)}, {}, std::nullopt, ctx);
    EXPECT_EQ(other.env, (Env{{"GH_CONFIG_DIR", site.configDir + "-readonly"}}));
    // For an AI run, a referenced account that was not checked is reason enough to refuse the
    // plan. Listing it here leaves the read-only rule as the one that stops the reference to the
    // full credential.
    ctx.checkedAccounts = {site.id};
    EXPECT_EQ(failure([&] {
                  Injector::plan({resolved(work)}, {literal("SITE", "${gh/site:full}")}, std::nullopt, ctx);
              }),
              "AI runs on gh/site may only use read-only credentials.");
    // A reference to a field needs no credential, so it is not refused, but config_dir gives the
    // folder this run may use and not the account's own.
    const InjectionPlan field =
        Injector::plan({resolved(work)}, {literal("SITE", "${gh/site.config_dir}")}, std::nullopt, ctx);
    EXPECT_EQ(field.env.at("SITE"), site.configDir + "-readonly");
}

TEST_F(InjectorTest, ARestrictedRunKeepsItsReadOnlyFolderAgainstTheRunsVariables) {
    work.policy.ai = AIAccess::readOnly;
    // Outside a restricted run, a variable replaces what an account set under the same name. Here
    // that would swap the read-only folder for the full one, so this one variable is dropped while
    // OTHER goes through as usual.
    const std::vector<ResolvedVar> vars = {literal("GH_CONFIG_DIR", work.configDir, VarKind::config),
                                           literal("OTHER", "x", VarKind::config)};
    // Both modes are tried because a file is a second way to the tool: the variable must be
    // missing from the environment's value and from the written text.
    for (const OutputMode mode : {OutputMode::inject, OutputMode::file}) {
        const OutputConfig output{mode, ".env", false};
        const InjectionPlan restricted = Injector::plan({resolved(work)}, vars, output, context(Caller::ai));
        EXPECT_EQ(restricted.env.at("GH_CONFIG_DIR"), work.configDir + "-readonly");
        EXPECT_EQ(restricted.warnings,
                  (List{"Variable \"GH_CONFIG_DIR\" would replace the read-only configuration folder of "
                        "gh/work; not injected."}));
        if (mode == OutputMode::file) {
            ASSERT_EQ(restricted.files.size(), 1u);
            EXPECT_EQ(restricted.files[0].content.find("GH_CONFIG_DIR"), std::string::npos);
            EXPECT_NE(restricted.files[0].content.find("OTHER"), std::string::npos);
        } else {
            EXPECT_EQ(restricted.env.at("OTHER"), "x");
        }
    }
    // With full access the variable wins as it does for everyone else.
    const InjectionPlan approved =
        Injector::plan({resolved(work)}, vars, std::nullopt, context(Caller::ai, true));
    EXPECT_EQ(approved.env.at("GH_CONFIG_DIR"), work.configDir);
    EXPECT_TRUE(approved.warnings.empty());
}

TEST_F(InjectorTest, ReadOnlyConfigDir) {
    const fs::path base = home.path() / "a";
    // Trailing slashes are removed before the suffix is added, so "a/acct/" gives
    // "a/acct-readonly". Added straight to the text, the suffix would name "a/acct/-readonly", a
    // folder inside the full login's own. Nothing has created "a" yet, so the call makes the
    // parent as well.
    EXPECT_EQ(Injector::readOnlyConfigDir((base / "acct/").string()), (base / "acct-readonly").string());
    EXPECT_EQ(Injector::readOnlyConfigDir((base / "acct").string()), (base / "acct-readonly").string());
    EXPECT_EQ(modeOf(base / "acct-readonly"), 0700u);
    // An existing folder is left as it is.
    fs::create_directories(base / "other-readonly");
    fs::permissions(base / "other-readonly", fs::perms(0755));
    Injector::readOnlyConfigDir((base / "other").string());
    EXPECT_EQ(modeOf(base / "other-readonly"), 0755u);
    EXPECT_EQ(Injector::readOnlyConfigDir((base / "acct//").string()), (base / "acct-readonly").string());

    // With its slashes removed, "/" is empty and would lead to a folder called "-readonly" in the
    // working folder; a relative path would depend on the working folder too. All of these are
    // refused, and the message quotes the text as it was given.
    for (const std::string bad : {"/", "//", "", "acct", "relative/acct/"}) {
        EXPECT_EQ(failure([&] { Injector::readOnlyConfigDir(bad); }),
                  "The configuration folder \"" + bad +
                      "\" has no read-only copy: it must be an absolute path other than \"/\".");
    }
    EXPECT_FALSE(fs::exists("-readonly"));

    // A link is never followed: not to the full login, not to create a folder it names.
    fs::create_directories(base / "linked");
    // One link leads to a folder that exists and the other to a missing path, so neither an
    // exists() check nor an attempt to create the folder can replace a look at the link itself.
    fs::create_directory_symlink(base / "linked", base / "full-readonly");
    fs::create_symlink(base / "nowhere", base / "dangling-readonly");
    for (const std::string name : {"full", "dangling"}) {
        const fs::path folder = base / name;
        EXPECT_EQ(failure([&] { Injector::readOnlyConfigDir(folder.string()); }),
                  "The read-only configuration folder " + LirmPaths::tilde(folder.string() + "-readonly") +
                      " is a symbolic link; it is not used.");
    }
    EXPECT_FALSE(fs::exists(base / "nowhere"));

    // A restricted run over such a folder fails instead of following it.
    work.policy.ai = AIAccess::readOnly;
    work.configDir = (base / "full").string();
    EXPECT_NE(failure([&] { Injector::plan({resolved(work)}, {}, std::nullopt, context(Caller::ai)); }),
              "(no error)");
}

TEST_F(InjectorTest, CredentialFailuresAndRoleWarnings) {
    struct Case {
        std::string name;
        std::optional<std::string> storedSecret;
        std::string role;
        std::string outcome;
    };
    // An absent secret and an empty one end in the same message. The NUL case passes the length 5
    // because a std::string made from the literal alone would stop after "ab".
    const std::vector<Case> cases = {
        {"absent secret", std::nullopt, "token", "The secret for gh/work:full is missing from the keyring."},
        {"empty secret", "", "token", "The secret for gh/work:full is missing from the keyring."},
        {"unmapped role", "ghp_unused", "weird",
         "GitHub CLI has no env var for role \"weird\"; gh/work:full not injected."},
        // A role that nothing maps is never read, so its missing secret cannot fail the run.
        {"unmapped role, no secret", std::nullopt, "weird",
         "GitHub CLI has no env var for role \"weird\"; gh/work:full not injected."},
        {"secret with NUL", std::string("ab\0cd", 5), "token",
         "The secret for gh/work:full holds a NUL character; not injected."},
    };
    for (const Case& c : cases) {
        CountingVault fresh;
        // The fixture already stored ghp_full for an equal credential, so without a new vault the
        // absent-secret case would find it. The swap comes before context(), which binds its
        // reader to the vault of that moment.
        vault = fresh;
        Credential credential = makeCredential(work, "full", c.role);
        if (c.storedSecret) {
            vault.put(credential.vaultKey(), *c.storedSecret);
        }
        InjectionContext ctx = context();
        ctx.credentials = {credential};
        std::string outcome;
        try {
            InjectionPlan plan = Injector::plan({resolved(work)}, {}, std::nullopt, ctx);
            // A problem can come as a warning or as an exception, and both end up in outcome.
            // Where a plan is returned, it must hold no trace of the credential: no secret, no
            // label, no GH_TOKEN.
            outcome = plan.warnings.empty() ? "" : plan.warnings.front();
            EXPECT_TRUE(plan.secrets.empty()) << c.name;
            EXPECT_TRUE(plan.credentials.empty()) << c.name;
            EXPECT_FALSE(plan.env.contains("GH_TOKEN")) << c.name;
        } catch (const InjectionError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

TEST_F(InjectorTest, FieldsOnlyFillGaps) {
    // Account a is planned before b although b is passed first. Its token credential sets SHARED,
    // so b's account_id field finds the name taken. Its isolation sets HOME to its configuration
    // folder, so the "user" field is passed over. Nothing else sets A_EMAIL and B_REGION, which
    // take their field values. The "token" field has no effect, since the credential fills that
    // role.
    PlatformManifest a("a", std::string("A"));
    a.env = {{"token", "SHARED"}, {"email", "A_EMAIL"}, {"user", "HOME"}};
    a.isolation = Isolation::home();
    PlatformManifest b("b", std::string("B"));
    b.env = {{"account_id", "SHARED"}, {"region", "B_REGION"}};
    b.isolation = Isolation{IsolationMethod::none, std::nullopt, std::nullopt, std::nullopt};
    Account first = makeAccount("a", "one", AIAccess::yes, "/home-of-a");
    first.fields = {{"email", "one@example.com"}, {"user", "someone"}, {"token", "not-a-field"}};
    Account second = makeAccount("b", "two");
    second.fields = {{"account_id", "acct-2"}, {"region", "eu"}};
    Credential token = makeCredential(first, "full");
    vault.put(token.vaultKey(), "a_token");

    InjectionContext ctx = context();
    ctx.manifests = {{"a", a}, {"b", b}};
    ctx.credentials = {token};
    const InjectionPlan plan = Injector::plan({resolved(second), resolved(first)}, {}, std::nullopt, ctx);
    EXPECT_EQ(plan.env, (Env{{"A_EMAIL", "one@example.com"},
                             {"B_REGION", "eu"},
                             {"HOME", "/home-of-a"},   // isolation, not the "user" field
                             {"SHARED", "a_token"}})); // the earlier account's credential, not b's field
}

TEST_F(InjectorTest, VariablesByOutputMode) {
    // GH_TOKEN collides with what the account sets. When variables are injected the variable wins;
    // with a file the process keeps ghp_full, and from-var stands in the file alone.
    const std::vector<ResolvedVar> vars = {literal("GH_TOKEN", "from-var", VarKind::config),
                                           literal("API", "x y", VarKind::config)};
    struct Case {
        std::string name;
        std::optional<OutputConfig> output;
        std::vector<ResolvedVar> vars;
        Env env;
        List warnings;
        std::optional<GeneratedFile> file;
    };
    const Env accountEnv = {{"GH_CONFIG_DIR", work.configDir}, {"GH_TOKEN", "ghp_full"}};
    const std::string header = "# generated by lirm for this command. ";
    // In the file, lines are sorted by key, so API comes before GH_TOKEN, and a value with a space
    // is quoted: 'x y' but plain from-var. A relative path is joined to the context's cwd, so
    // "conf/app.env" becomes "/p/conf/app.env". The keep flag is passed on to the file and changes
    // its header. Leave mode drops the variables with a warning, but stays quiet when there were
    // none.
    const std::vector<Case> cases = {
        {"absent output injects",
         std::nullopt,
         vars,
         {{"API", "x y"}, {"GH_CONFIG_DIR", work.configDir}, {"GH_TOKEN", "from-var"}},
         {},
         std::nullopt},
        {"leave",
         OutputConfig(OutputMode::leave, ".env", false),
         vars,
         accountEnv,
         {"Output mode is \"leave\": vars are not injected; the tool reads its own env file."},
         std::nullopt},
        {"leave without vars",
         OutputConfig(OutputMode::leave, ".env", false),
         {},
         accountEnv,
         {},
         std::nullopt},
        {"file",
         OutputConfig(OutputMode::file, ".env", false),
         vars,
         accountEnv,
         {},
         GeneratedFile{"/p/.env", header + "Deleted after exit.\nAPI='x y'\nGH_TOKEN=from-var\n", false}},
        {"file kept",
         OutputConfig(OutputMode::file, "conf/app.env", true),
         {vars[1]},
         accountEnv,
         {},
         GeneratedFile{"/p/conf/app.env", header + "Kept after exit.\nAPI='x y'\n", true}},
    };
    for (const Case& c : cases) {
        const InjectionPlan plan = Injector::plan({resolved(work)}, c.vars, c.output, context());
        EXPECT_EQ(plan.env, c.env) << c.name;
        EXPECT_EQ(plan.warnings, c.warnings) << c.name;
        EXPECT_EQ(plan.files, c.file ? std::vector<GeneratedFile>{*c.file} : std::vector<GeneratedFile>{})
            << c.name;
    }
}

TEST_F(InjectorTest, SecretsAreListedOnceAndBareInsideTemplates) {
    VarSet set{"set-9", "shared", {}, {}, Date{}};
    vault.put(set.vaultKey("DUP"), "vc_token");
    // Equal to the fixture's full credential, so the put below overwrites ghp_full under the same
    // key. One value, vc_token, is now reached through two credentials and the variable DUP.
    Credential sameToken = makeCredential(work, "full");
    vault.put(sameToken.vaultKey(), "vc_token");
    InjectionContext ctx = context();
    ctx.credentials = {sameToken, vercelToken};
    const std::vector<ResolvedVar> vars = {fromSet(set, Var("DUP", VarKind::secret)),
                                           literal("AUTH", "Bearer ${gh/work:full}"),
                                           literal("EMPTY", "", VarKind::config)};
    const InjectionPlan plan = Injector::plan({resolved(work), resolved(personal)}, vars, std::nullopt, ctx);
    // The repeated token appears once. AUTH adds its whole expanded text as well, since that
    // contains a secret, while the empty value adds no entry.
    EXPECT_EQ(plan.secrets, (List{"vc_token", "Bearer vc_token"}));
}

// Long lists in any order: the later variable of a key is the one injected, and the
// secrets are listed once each in the order first met, however many repeat.
TEST_F(InjectorTest, RepeatedKeysAndSecretValuesInLongLists) {
    VarSet set{"set-3", "many", {}, {}, Date{}};
    std::vector<ResolvedVar> vars = {literal("ZED", "first", VarKind::config), literal("ALPHA", "${ZED}!")};
    List distinct;
    // Keys run down from S39 to S0 while values cycle through secret-0 to secret-8 and an empty
    // one, so i = 9 gives S30 the empty value. Taken in key order, the list would start with
    // secret-8 from S1; the expected order shows that secrets follow the variables as passed.
    for (int i = 0; i < 40; ++i) {
        const std::string key = "S" + std::to_string(39 - i);
        const std::string value = i % 10 == 9 ? "" : "secret-" + std::to_string(i % 10);
        vault.put(set.vaultKey(key), value);
        if (!value.empty() && std::find(distinct.begin(), distinct.end(), value) == distinct.end()) {
            distinct.push_back(value);
        }
        vars.push_back(fromSet(set, Var(key, VarKind::secret)));
    }
    vars.push_back(literal("ZED", "second", VarKind::config));
    const InjectionPlan plan = Injector::plan({resolved(personal)}, vars, std::nullopt, context());
    EXPECT_EQ(plan.env.at("ZED"), "second");
    // ALPHA stands before the second ZED in the list and still sees its value, so references are
    // expanded against the final set of variables.
    EXPECT_EQ(plan.env.at("ALPHA"), "second!");
    EXPECT_EQ(plan.env.at("S30"), "");
    List expected = {"vc_token"};
    expected.insert(expected.end(), distinct.begin(), distinct.end());
    EXPECT_EQ(plan.secrets, expected);
}

// Keys and values that cannot be environment entries never reach the environment or a file.
TEST_F(InjectorTest, BadKeysAndNULValuesAreSkipped) {
    VarSet set{"set-2", "imported", {}, {}, Date{}};
    const std::vector<ResolvedVar> vars = {
        fromSet(set, Var("BAD-KEY", VarKind::config, std::string("v"))),
        fromSet(set, Var("X=Y", VarKind::config, std::string("v"))),
        fromSet(set, Var("NUL_VALUE", VarKind::config, std::string("a\0b", 3))),
        literal("OK", "${BAD-KEY}!"), // a bad key may still be referred to
    };
    // The hyphen is not allowed in a variable name, and an equals sign would end the name early in
    // an environment entry, just as a NUL would end the value.
    const List warnings = {"Variable \"BAD-KEY\" is not a valid variable name; not injected.",
                           "Variable \"X=Y\" is not a valid variable name; not injected.",
                           "Variable \"NUL_VALUE\" has a value with a NUL character; not injected."};
    const InjectionPlan inject = Injector::plan({}, vars, std::nullopt, context());
    EXPECT_EQ(inject.env, (Env{{"OK", "v!"}}));
    EXPECT_EQ(inject.warnings, warnings);
    const InjectionPlan file =
        Injector::plan({}, vars, OutputConfig(OutputMode::file, ".env", false), context());
    EXPECT_EQ(file.files.at(0).content,
              "# generated by lirm for this command. Deleted after exit.\nOK='v!'\n");
    EXPECT_EQ(file.warnings, warnings);

    PlatformManifest odd = ghManifest();
    // The space makes the manifest's own variable name invalid, so the credential has nowhere to
    // go and its secret is not listed in the plan.
    odd.env["token"] = "GH TOKEN";
    InjectionContext ctx = context();
    ctx.manifests.insert_or_assign("gh", odd);
    const InjectionPlan plan = Injector::plan({resolved(work)}, {}, std::nullopt, ctx);
    EXPECT_EQ(
        plan.warnings,
        (List{"GitHub CLI sets the variable \"GH TOKEN\", which is not a valid variable name; skipped."}));
    EXPECT_TRUE(plan.secrets.empty());
}

// A binding's env file stays inside the binding's folder, as written and on disk.
TEST_F(InjectorTest, EnvFileMustLieInsideTheFolderThatAsksForIt) {
    const fs::path project = home.path() / "proj";
    const fs::path outside = home.path() / "elsewhere";
    fs::create_directories(project / "sub");
    fs::create_directories(outside);
    // Links count by where they lead: "out" goes outside the project and is refused, "in" goes
    // back to "sub" and is allowed. The two env files that are links point outside, and they are
    // refused whether or not the target exists.
    fs::create_directory_symlink(outside, project / "out");
    fs::create_directory_symlink(project / "sub", project / "in");
    fs::create_symlink(outside / "target.env", project / "dangling.env");
    writeFile(outside / "real.env", "x");
    fs::create_symlink(outside / "real.env", project / "linked.env");

    VarSet set{"set-3", "s", {}, {}, Date{}};
    vault.put(set.vaultKey("SECRET"), "value-1");
    const std::vector<ResolvedVar> vars = {fromSet(set, Var("SECRET", VarKind::secret))};
    struct Case {
        std::string file;
        bool written;
    };
    // "sub/../../x.env" starts inside but ends one level above the project, "~/a.env" names a file
    // in the home folder, which is the project's parent, and "." is the folder itself and not a
    // file.
    for (const Case& c : std::vector<Case>{{".env", true},
                                           {"sub/.env", true},
                                           {"in/.env", true},
                                           {"../.env", false},
                                           {"sub/../../x.env", false},
                                           {(outside / "a.env").string(), false},
                                           {"~/a.env", false},
                                           {"out/.env", false},
                                           {"dangling.env", false},
                                           {"linked.env", false},
                                           {".", false}}) {
        // A new vault for each case starts the read count at zero, and it is in place before
        // context() makes its reader.
        CountingVault fresh;
        fresh.put(set.vaultKey("SECRET"), "value-1");
        vault = fresh;
        InjectionContext ctx = context();
        ctx.cwd = project.string();
        // The last argument is the folder whose binding chose the output and sets the boundary,
        // while cwd is what a relative path is joined to. Here both are the project.
        const InjectionPlan plan =
            Injector::plan({}, vars, OutputConfig(OutputMode::file, c.file, false), ctx, project.string());
        EXPECT_EQ(plan.files.size(), c.written ? 1u : 0u) << c.file;
        EXPECT_EQ(plan.warnings.size(), c.written ? 0u : 1u) << c.file;
        EXPECT_EQ(vault.reads->size(), c.written ? 1u : 0u) << c.file << ": a refused file reads no secret";
        EXPECT_TRUE(plan.env.empty()) << c.file;
    }

    InjectionContext ctx = context();
    ctx.cwd = project.string();
    const InjectionPlan refused =
        Injector::plan({}, vars, OutputConfig(OutputMode::file, "../.env", false), ctx, project.string());
    EXPECT_EQ(refused.warnings,
              (List{"The env file ~/.env lies outside ~/proj, whose binding asks for it; not written."}));

    // An output that no folder chose (the global binding) is not confined.
    const InjectionPlan global =
        Injector::plan({}, vars, OutputConfig(OutputMode::file, "../.env", false), ctx);
    EXPECT_EQ(global.files.at(0).path, (home.path() / ".env").string());

    // Through the resolution, the folder that chose the output is used.
    Resolution resolution;
    // The overload for a Resolution takes variables, output and boundary from it: outputFolder
    // plays the part of the last argument above.
    resolution.vars.emplace("SECRET", vars[0]);
    resolution.output = OutputConfig(OutputMode::file, "../.env", false);
    resolution.outputFolder = project.string();
    EXPECT_TRUE(Injector::plan({}, resolution, ctx).files.empty());
}

// Accounts that variables reach are exposed before planning (for the caller's checks)
// and in the plan (for the activity record), and planning refuses those that needed
// checks and did not get them.
TEST_F(InjectorTest, AccountsReachedThroughReferences) {
    // VIA reaches gh/work in two steps, through INNER. WHO takes just a name, which still counts
    // as reaching vercel/personal. PLAIN names an account that the context does not hold, so it
    // adds none.
    const std::vector<ResolvedVar> vars = {literal("VIA", "${INNER}"),
                                           literal("INNER", "Bearer ${gh/work:read-only}"),
                                           literal("WHO", "${vercel/personal.name}"),
                                           literal("PLAIN", "${gh/nobody.name} stays", VarKind::config)};
    const InjectionContext user = context();
    auto ids = [](const std::vector<Account>& accounts) {
        List out;
        for (const Account& account : accounts) {
            out.push_back(account.id);
        }
        return out;
    };
    EXPECT_EQ(ids(Injector::referencedAccounts(vars, std::nullopt, user.accounts)),
              (List{work.id, personal.id}));
    EXPECT_TRUE(Injector::referencedAccounts(vars, OutputConfig(OutputMode::leave, "", false), user.accounts)
                    .empty());
    // A resolution's variables (one per key, in key order) reach the same accounts.
    std::map<std::string, ResolvedVar> byKey;
    for (const ResolvedVar& var : vars) {
        byKey.emplace(var.variable.key, var);
    }
    EXPECT_EQ(ids(Injector::referencedAccounts(byKey, std::nullopt, user.accounts)),
              (List{work.id, personal.id}));

    const InjectionPlan plan = Injector::plan({resolved(ops)}, vars, std::nullopt, user);
    // The accounts are the one passed in plus the two reached. WHO needed no credential, so
    // vercel/personal has no entry among the credentials. The secrets hold VIA's expanded text
    // first and then the bare token inside it.
    EXPECT_EQ(plan.accounts, (List{"fly/ops", "gh/work", "vercel/personal"}));
    EXPECT_EQ(plan.credentials, (List{"fly/ops:full", "gh/work:read-only"}));
    EXPECT_EQ(plan.secrets, (List{"fly_key", "Bearer ghp_ro", "ghp_ro"}));

    InjectionContext ai = context(Caller::ai);
    // The same plan went through for a user; an AI caller must have the reached accounts in
    // checkedAccounts, or planning stops.
    EXPECT_EQ(failure([&] { Injector::plan({resolved(ops)}, vars, std::nullopt, ai); }),
              "gh/work is referenced by a variable but was not checked for this run.");
    ai.checkedAccounts = ids(Injector::referencedAccounts(vars, std::nullopt, ai.accounts));
    EXPECT_EQ(Injector::plan({resolved(ops)}, vars, std::nullopt, ai).env.at("VIA"), "Bearer ghp_ro");
}

// What a caller fetches in one batch before planning: exactly the keys a successful plan
// reads itself (a restricted run never its full token), never a key the plan passes over.
TEST_F(InjectorTest, SecretKeysAreWhatASuccessfulPlanReads) {
    VarSet set{"set-1", "api", {}, {}, Date{}};
    set.upsert(Var("API_KEY", VarKind::secret));
    set.upsert(Var("GH_CONFIG_DIR", VarKind::secret));
    vault.put(set.vaultKey("API_KEY"), "api-secret");
    vault.put(set.vaultKey("GH_CONFIG_DIR"), "/elsewhere");
    Account readOnlyWork = work;
    readOnlyWork.policy.ai = AIAccess::readOnly;

    struct Case {
        const char* name;
        Account account;
        Caller caller;
        std::optional<OutputConfig> output;
        List expected;
    };
    const std::string apiKey = set.vaultKey("API_KEY");
    // Belongs to a variable that would replace GH_CONFIG_DIR. In the restricted case the read-only
    // folder holds that name, so the variable is dropped and its secret is not asked for. Leave
    // mode needs no variable's secret, and for fly/ops nothing else claims the name, so both
    // variable keys are wanted.
    const std::string pinnedKey = set.vaultKey("GH_CONFIG_DIR");
    const std::vector<Case> cases = {
        {"user", work, Caller::user, std::nullopt, {full.vaultKey(), apiKey, pinnedKey}},
        {"restricted", readOnlyWork, Caller::ai, std::nullopt, {readOnly.vaultKey(), apiKey}},
        {"leave", work, Caller::user, OutputConfig{OutputMode::leave, ".env", false}, {full.vaultKey()}},
        {"flag", ops, Caller::user, std::nullopt, {flyKey.vaultKey(), apiKey, pinnedKey}},
    };
    for (const Case& c : cases) {
        Resolution resolution;
        resolution.accounts.emplace(c.account.platform, resolved(c.account));
        for (const char* key : {"API_KEY", "GH_CONFIG_DIR"}) {
            resolution.vars.emplace(key, fromSet(set, *set.variable(key)));
        }
        resolution.output = c.output;
        const InjectionContext ctx = context(c.caller);
        const std::vector<ResolvedAccount> accounts = {resolved(c.account)};

        const List keys = Injector::secretKeys(accounts, resolution, ctx);
        EXPECT_EQ(keys, c.expected) << c.name;
        // The fixture's vault serves all the cases, so the counts are cleared to leave this plan's
        // reads alone in the map.
        vault.reads->clear();
        (void)Injector::plan(accounts, resolution, ctx);
        List read;
        for (const auto& [key, count] : *vault.reads) {
            read.push_back(key);
        }
        // The map yields its keys in sorted order, so a sorted copy is compared; the order
        // secretKeys returns was checked above.
        List sortedKeys = keys;
        std::sort(sortedKeys.begin(), sortedKeys.end());
        EXPECT_EQ(read, sortedKeys) << c.name;
    }

    // A refused account adds nothing; planning reports it itself.
    Account blocked = work;
    blocked.policy.ai = AIAccess::no;
    EXPECT_TRUE(Injector::secretKeys({resolved(blocked)}, Resolution{}, context(Caller::ai)).empty());
}

// The shared records with their credential index plan as the context's own lists do.
TEST_F(InjectorTest, SharedRecordsPlanAsTheOwnListsDo) {
    const std::vector<ResolvedVar> vars = {literal("WORK", "${gh/work:read-only}")};
    const std::vector<ResolvedAccount> accounts = {resolved(work), resolved(personal), resolved(ops)};
    const InjectionContext own = context();
    InjectionContext shared = context();
    // With its own lists emptied below, the shared context can find manifests, accounts and
    // credentials in these records alone. Both contexts read the same vault, because their readers
    // hold the same shared pointers.
    shared.records = std::make_shared<const InjectionRecords>(own.manifests, own.accounts, own.credentials);
    shared.manifests.clear();
    shared.accounts.clear();
    shared.credentials.clear();
    const InjectionPlan expected = Injector::plan(accounts, vars, std::nullopt, own);
    EXPECT_EQ(Injector::plan(accounts, vars, std::nullopt, shared), expected);
    EXPECT_EQ(expected.env.at("WORK"), "ghp_ro");
    EXPECT_EQ(expected.env.at("GH_TOKEN"), "ghp_full");
    // An account id without credentials gives an empty list, not an error.
    EXPECT_TRUE(shared.records->credentialsOf("nobody").empty());
}
