/*
 * Checks how a tool catalogue entry is read from JSON, written back and turned into install
 * commands and login manifests. Entries enter as JSON text, so most tests cover the decoder before
 * the behaviour they are about. The install tests follow one method from its fields to the shell
 * text for installing and updating, quoting included. The entry tests cover the defaults taken
 * when fields are absent, the round trip, and the rejection of missing or mistyped fields. The
 * fixture at the end gives an entry a list of built-in manifests and checks which source wins: a
 * named manifest first, then the entry's own account object, then none.
 */
#include "LirmCore/Tools/ToolEntry.hpp"

#include "LirmCore/Support/Shell.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace lirm {
namespace {

using Via = ToolInstall::Via;

ToolEntry entryFrom(const std::string& json) {
    return JSONCoding::decode<ToolEntry>(json);
}

// Holds the seven required keys and no optional one, so tests can count keys against it or spoil
// one at a time. The id and the only executable are both "gh".
const char* minimalEntry = R"({"id": "gh", "name": "GitHub CLI", "category": "Source control",
    "summary": "GitHub on the command line", "binaries": ["gh"], "install": [{"via": "brew", "pkg": "gh"}],
    "homepage": "https://cli.github.com"})";

TEST(ToolInstall, CommandsAndLabelsPerMethod) {
    struct Case {
        ToolInstall install;
        std::string command;
        std::optional<std::string> update;
        std::string label;
    };
    // An update of nullopt means that the method has no update command, which is the case for
    // scripts. For npm the update is the install command again with @latest added to the package
    // name. Names such as supabase/tap/supabase and @anthropic-ai/claude-code must come out
    // without quotes.
    const Case cases[] = {
        {{Via::brew, "gh", std::nullopt}, "brew install gh", "brew upgrade gh", "Homebrew"},
        {{Via::brew, "supabase/tap/supabase", std::nullopt},
         "brew install supabase/tap/supabase",
         "brew upgrade supabase/tap/supabase",
         "Homebrew"},
        {{Via::cask, "tool", std::nullopt},
         "brew install --cask tool",
         "brew upgrade --cask tool",
         "Homebrew (app)"},
        {{Via::npm, "@anthropic-ai/claude-code", std::nullopt},
         "npm install -g @anthropic-ai/claude-code",
         "npm install -g @anthropic-ai/claude-code@latest",
         "npm"},
        {{Via::script, std::nullopt, "curl -fsSL https://example.com/install.sh | sh"},
         "curl -fsSL https://example.com/install.sh | sh",
         std::nullopt,
         "Official installer"},
        // Missing parts count as empty text; the trailing space stays.
        {{Via::brew, std::nullopt, std::nullopt}, "brew install ", "brew upgrade ", "Homebrew"},
        {{Via::script, std::nullopt, std::nullopt}, "", std::nullopt, "Official installer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.install.command(), c.command);
        EXPECT_EQ(c.install.updateCommand(), c.update) << c.command;
        EXPECT_EQ(c.install.label(), c.label) << c.command;
    }
}

TEST(ToolInstall, PackageNamesCannotBreakOutOfTheirWord) {
    // A package name reaches a shell; whatever it holds stays one argument of the installer.
    const ToolInstall brew(Via::brew, "gh; rm -rf ~", std::nullopt);
    EXPECT_EQ(brew.command(), "brew install 'gh; rm -rf ~'");
    EXPECT_EQ(brew.updateCommand(), "brew upgrade 'gh; rm -rf ~'");
    const ToolInstall npm(Via::npm, "x$(id)", std::nullopt);
    EXPECT_EQ(npm.command(), "npm install -g 'x$(id)'");
    // The suffix has to join the name before quoting. The quotes then enclose x$(id)@latest as a
    // whole, and the shell never expands the $(id) part.
    EXPECT_EQ(npm.updateCommand(), "npm install -g 'x$(id)@latest'");
    // Splitting the command by shell rules gives four words, the last one being the name with its
    // suffix and without quotes.
    EXPECT_EQ(Shell::split(*npm.updateCommand()),
              (std::vector<std::string>{"npm", "install", "-g", "x$(id)@latest"}));
}

TEST(ToolInstall, JSONRequiresAKnownVia) {
    const auto install = JSONCoding::decode<ToolInstall>(R"({"via": "npm", "pkg": "vercel", "extra": 1})");
    EXPECT_EQ(install, ToolInstall(Via::npm, "vercel", std::nullopt));
    // The unknown key "extra" is dropped on reading and the absent cmd is not written as null, so
    // two keys remain.
    EXPECT_EQ(install.toJSON(), (Json{{"via", "npm"}, {"pkg", "vercel"}}));
    // In turn: an unknown method, no method at all, a known method in the wrong case, a package
    // that is a number, and a null method. The last shows that null is tolerated for optional
    // fields but not for via.
    for (const char* text : {R"({"via": "pip", "pkg": "x"})", R"({"pkg": "x"})", R"({"via": "Brew"})",
                             R"({"via": "brew", "pkg": 3})", R"({"via": null})"}) {
        EXPECT_THROW(JSONCoding::decode<ToolInstall>(text), JSONError) << text;
    }
    // null stands for a missing optional.
    EXPECT_EQ(JSONCoding::decode<ToolInstall>(R"({"via": "script", "cmd": "x", "pkg": null})"),
              ToolInstall(Via::script, std::nullopt, "x"));
}

TEST(ToolInstall, EqualMethodsHashAlike) {
    const ToolInstall a(Via::brew, "gh", std::nullopt);
    // Four values go in and three stay. The second equals the first and is dropped, while an empty
    // cmd differs from an absent one and cask differs from brew.
    std::unordered_set<ToolInstall> set{a, ToolInstall(Via::brew, "gh", std::nullopt),
                                        ToolInstall(Via::brew, "gh", ""),
                                        ToolInstall(Via::cask, "gh", std::nullopt)};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(std::hash<ToolInstall>()(a),
              std::hash<ToolInstall>()(ToolInstall(Via::brew, "gh", std::nullopt)));
}

TEST(ToolEntry, DerivedMembers) {
    ToolEntry entry = entryFrom(minimalEntry);
    EXPECT_EQ(entry.primaryBinary(), "gh");
    EXPECT_EQ(entry.versionArgs(), (std::vector<std::string>{"--version"}));
    EXPECT_FALSE(entry.supportsAccounts());

    // Here the id and the removed executable have the same text, so this check alone cannot tell
    // them apart. Changing the id to "tool" below shows that the id is what is used.
    entry.binaries.clear();
    EXPECT_EQ(entry.primaryBinary(), "gh") << "the id stands in";
    entry.id = "tool";
    EXPECT_EQ(entry.primaryBinary(), "tool");

    // An absent version gives the default --version, while an empty one gives no arguments at all.
    // Otherwise the text is split at runs of blanks, and blanks at the edges add no empty
    // arguments.
    entry.version = "";
    EXPECT_TRUE(entry.versionArgs().empty());
    entry.version = "  version   --client ";
    EXPECT_EQ(entry.versionArgs(), (std::vector<std::string>{"version", "--client"}));

    entry.manifest = "github";
    EXPECT_TRUE(entry.supportsAccounts());
    // The manifest is cleared first, so that the account object alone has to make the answer true.
    entry.manifest.reset();
    entry.account = JSONValue::object({{"login", "x login"}});
    EXPECT_TRUE(entry.supportsAccounts());
}

TEST(ToolEntry, JSONRoundTripsAndLeavesAbsentOptionalsOut) {
    const ToolEntry minimal = entryFrom(minimalEntry);
    EXPECT_EQ(JSONCoding::decode<ToolEntry>(JSONCoding::encodeString(minimal)), minimal);
    const Json written = minimal.toJSON();
    EXPECT_EQ(written.size(), 7u);
    EXPECT_FALSE(written.contains("manifest"));

    const ToolEntry full = entryFrom(R"({"id": "x", "name": "X", "category": "C", "summary": "S",
        "binaries": [], "install": [], "homepage": "https://x.dev", "manifest": "github",
        "account": {"login": "x login", "check": null}, "update": "x upgrade", "version": "",
        "latest": {"npm": "x", "github": "o/x"}, "unknown": [1, 2]})");
    // A null inside the account object is kept, because that object is stored as plain JSON. Only
    // a null in place of a whole optional field counts as missing.
    EXPECT_EQ(full.account, JSONValue::object({{"login", "x login"}, {"check", nullptr}}));
    EXPECT_EQ(full.version, "");
    EXPECT_EQ(JSONCoding::decode<ToolEntry>(JSONCoding::encodeString(full)), full);
    // Seven required keys plus the five optional ones make twelve. The unknown key is not carried
    // over, while the empty version is written because it is present.
    EXPECT_EQ(full.toJSON().size(), 12u);

    // null counts as missing for every optional field.
    const ToolEntry nulls = entryFrom(R"({"id": "x", "name": "X", "category": "C", "summary": "S",
        "binaries": [], "install": [], "homepage": "h", "manifest": null, "account": null,
        "update": null, "version": null, "latest": null})");
    EXPECT_FALSE(nulls.manifest || nulls.account || nulls.update || nulls.version || nulls.latest);
}

TEST(ToolEntry, RequiredFieldsAndTypesAreEnforced) {
    const Json base = Json::parse(minimalEntry);
    for (const char* key : {"id", "name", "category", "summary", "binaries", "install", "homepage"}) {
        // Each round starts from a fresh copy, so exactly one key is missing or null when the
        // decoder throws.
        Json missing = base;
        missing.erase(key);
        EXPECT_THROW(ToolEntry::fromJSON(missing), JSONError) << key;
        Json null = base;
        null[key] = nullptr;
        EXPECT_THROW(ToolEntry::fromJSON(null), JSONError) << key;
    }
    // Covers a wrong type at the top level and one level down: a number inside the binaries list,
    // and a number as the npm value inside latest.
    const std::pair<const char*, Json> wrongTypes[] = {
        {"binaries", "gh"},          {"binaries", Json::array({1})},
        {"install", Json::object()}, {"manifest", 1},
        {"version", false},          {"latest", Json::array({"npm"})},
        {"latest", {{"npm", 1}}},    {"update", Json::array()},
    };
    for (const auto& [key, value] : wrongTypes) {
        Json wrong = base;
        wrong[key] = value;
        // Accepts an exception of any type, unlike the checks above, which ask for JSONError.
        EXPECT_ANY_THROW(JSONCoding::decode<ToolEntry>(wrong.dump())) << key << " = " << value.dump();
    }
}

// Gives each test two built-in manifests and an entry that has neither a manifest name nor an
// account. A test then sets just the fields whose effect it checks.
class PlatformManifestOfEntry : public ::testing::Test {
protected:
    PlatformManifestOfEntry() {
        builtin.push_back(PlatformManifest("github", "GitHub", std::vector<std::string>{"gh"},
                                           "brew install gh", "gh auth login", "gh auth status"));
        builtin.push_back(PlatformManifest("cloudflare", "Cloudflare", std::vector<std::string>{"wrangler"},
                                           "npm install -g wrangler", "wrangler login"));
        entry = entryFrom(R"({"id": "acme", "name": "Acme CLI", "category": "Cloud", "summary": "s",
            "binaries": ["acme", "acmectl"], "install": [], "homepage": "https://acme.dev"})");
    }

    std::vector<PlatformManifest> builtin;
    ToolEntry entry;
};

TEST_F(PlatformManifestOfEntry, ANamedBuiltinManifestComesBackWithTheChosenInstall) {
    entry.manifest = "github";
    auto own = entry.platformManifest(std::nullopt, builtin);
    ASSERT_TRUE(own);
    // Without a chosen install command the built-in manifest comes back unchanged in every
    // compared field.
    EXPECT_EQ(*own, builtin[0]);

    auto chosen = entry.platformManifest("npm install -g gh-but-not-really", builtin);
    ASSERT_TRUE(chosen);
    // The chosen command replaces install, and the login text beside it still comes from the
    // built-in manifest.
    EXPECT_EQ(chosen->install, "npm install -g gh-but-not-really");
    EXPECT_EQ(chosen->login, "gh auth login");

    // The manifest name search also finds a built-in manifest by its executable.
    entry.manifest = "wrangler";
    ASSERT_TRUE(entry.platformManifest(std::nullopt, builtin));
    EXPECT_EQ(entry.platformManifest(std::nullopt, builtin)->name, "cloudflare");
}

TEST_F(PlatformManifestOfEntry, TheAccountObjectIsCompletedFromTheEntry) {
    // The account's own name and docs must lose against the entry's id and homepage, whereas its
    // login, env and install are kept.
    entry.account = JSONValue::parse(R"({"name": "other", "login": "acme login", "check": null,
        "docs": "https://ignored", "env": {"token": "ACME_TOKEN"}, "install": "acme-own-install"})");
    auto manifest = entry.platformManifest(std::nullopt, builtin);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->name, "acme");
    EXPECT_EQ(manifest->displayName, "Acme CLI");
    EXPECT_EQ(manifest->binaries, (std::vector<std::string>{"acme", "acmectl"}));
    EXPECT_EQ(manifest->docs, "https://acme.dev");
    EXPECT_EQ(manifest->login, "acme login");
    EXPECT_FALSE(manifest->check) << "a null takes the manifest's default";
    EXPECT_EQ(manifest->env.at("token"), "ACME_TOKEN");
    EXPECT_EQ(manifest->install, "acme-own-install");
    // The order for install is the caller's choice first, then the account's own command.
    EXPECT_EQ(entry.platformManifest("brew install acme", builtin)->install, "brew install acme");

    // A manifest name that finds nothing falls back to the account object.
    entry.manifest = "no-such-manifest";
    ASSERT_TRUE(entry.platformManifest(std::nullopt, builtin));
    EXPECT_EQ(entry.platformManifest(std::nullopt, builtin)->name, "acme");

    // Empty executables become the id, as the manifest decoder does.
    entry.binaries.clear();
    EXPECT_EQ(entry.platformManifest(std::nullopt, builtin)->binaries, (std::vector<std::string>{"acme"}));
}

TEST_F(PlatformManifestOfEntry, NoUsableManifestGivesNone) {
    EXPECT_FALSE(entry.platformManifest(std::nullopt, builtin)) << "no manifest, no account";
    // This name stays set for the rest of the test, so each account below is reached through the
    // fallback from a failed name search. An account that does not decode must give no manifest
    // and must not throw.
    entry.manifest = "no-such-manifest";
    EXPECT_FALSE(entry.platformManifest(std::nullopt, builtin));
    entry.account = JSONValue::array({"login"});
    EXPECT_FALSE(entry.platformManifest(std::nullopt, builtin)) << "an array is no manifest";
    entry.account = JSONValue::object({{"token_login", "yes"}});
    EXPECT_FALSE(entry.platformManifest(std::nullopt, builtin)) << "a key of the wrong type";
    entry.account = JSONValue::object({{"isolation", JSONValue::object({{"method", "teleport"}})}});
    EXPECT_FALSE(entry.platformManifest(std::nullopt, builtin)) << "an isolation that does not decode";
}

} // namespace
} // namespace lirm
