/*
 * Checks the manifest that describes a CLI, the Platform record that wraps a manifest, and the
 * manifest files in the resources folder. A manifest needs just a name in JSON: what is absent or
 * null takes a default, often derived from the name, while a value of the wrong type throws
 * JSONError. Many tests compare a decoded manifest with a constructed one, which keeps the
 * decoder's defaults and the constructor's in step. The last two tests read the real files,
 * compile their patterns and run some of them on sample command output.
 */
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Support/Regex.hpp"

#include "BuildInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace lirm;
using namespace std::string_literals;

namespace {

using Map = std::map<std::string, std::string>;
using List = std::vector<std::string>;

// The text must be valid JSON, so that in the failure tests the JSONError comes from the manifest
// decoder and not from the parser.
PlatformManifest decode(const char* text) {
    return PlatformManifest::fromJSON(Json::parse(text));
}

// Keys come out in iteration order, so comparing the result with a list checks their order as well
// as their presence. Iterators are needed because a range loop over a JSON object yields the
// values without their keys.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        out.push_back(it.key());
    }
    return out;
}

} // namespace

TEST(PlatformManifest, NameOnlyObjectTakesEveryDefault) {
    const PlatformManifest m = decode(R"({"name":"gh"})");
    EXPECT_EQ(m.name, "gh");
    EXPECT_EQ(m.id(), "gh");
    // The display name is derived from the name by capitalising it, and the name also serves as
    // the single executable.
    EXPECT_EQ(m.displayName, "Gh");
    EXPECT_EQ(m.binaries, List{"gh"});
    EXPECT_TRUE(m.tokenLogin);
    EXPECT_TRUE(m.env.empty());
    EXPECT_TRUE(m.flags.empty());
    EXPECT_TRUE(m.fieldPatterns.empty());
    EXPECT_TRUE(m.identityPatterns.empty());
    EXPECT_TRUE(m.envFiles.empty());
    EXPECT_TRUE(m.risky.empty());
    // Without an isolation key the CLI gets its own HOME, not "none", so accounts are kept apart
    // by default.
    EXPECT_EQ(m.isolation, Isolation::home());
    EXPECT_FALSE(m.install);
    EXPECT_FALSE(m.login);
    EXPECT_FALSE(m.check);
    EXPECT_FALSE(m.docs);
    // The same defaults as memberwise creation, and null counts as absent everywhere.
    EXPECT_EQ(m, PlatformManifest("gh"));
    EXPECT_EQ(decode(R"({"name":"gh","display_name":null,"binaries":null,"install":null,"token_login":null,
                         "env":null,"flags":null,"isolation":null,"identity_patterns":null,
                         "field_patterns":null,"env_files":null,"risky":null,"docs":null})"),
              m);
}

TEST(PlatformManifest, DecoderDefaultsOnlyWhereAbsent) {
    // An empty list counts as absent here, because a platform needs an executable to run.
    EXPECT_EQ(decode(R"({"name":"gh","binaries":[]})").binaries, List{"gh"});
    EXPECT_EQ(decode(R"({"name":"gh","binaries":["gh","gh2"]})").binaries, (List{"gh", "gh2"}));
    EXPECT_FALSE(decode(R"({"name":"gh","token_login":false})").tokenLogin);
    // An empty display name is a value, not an absence, so it is kept and "Gh" is not derived.
    EXPECT_EQ(decode(R"({"name":"gh","display_name":""})").displayName, "");
    // Letters after a hyphen are capitalised as well as letters after a blank.
    EXPECT_EQ(decode(R"({"name":"my-cli tool"})").displayName, "My-Cli Tool");
    EXPECT_EQ(decode(R"({"name":"gh","isolation":{"method":"none"},"unknown":[1,2]})").isolation.method,
              IsolationMethod::none);
}

TEST(PlatformManifest, DecodingFailures) {
    // A full object without a name still fails: the name is the one required key.
    for (
        const char* bad : {
            R"({"display_name":"GitHub","binaries":["gh"],"token_login":true,"env":{},"isolation":{"method":"env"}})",
            R"({"name":null})",
            R"({"name":7})",
            R"({"name":"gh","binaries":"gh"})",
            R"({"name":"gh","binaries":[1]})",
            R"({"name":"gh","token_login":"yes"})",
            R"({"name":"gh","env":["GH_TOKEN"]})",
            R"({"name":"gh","flags":{"token":1}})",
            R"({"name":"gh","isolation":{"method":"docker"}})",
            R"({"name":"gh","isolation":"home"})",
            R"({"name":"gh","identity_patterns":"x"})",
            R"({"name":"gh","docs":false})",
            R"(["gh"])",
        }) {
        // A wrong type never falls back to the default, neither at the top level nor inside a list
        // or map. A bad isolation object fails the whole manifest with the same exception type.
        EXPECT_THROW(decode(bad), JSONError) << bad;
    }
}

TEST(PlatformManifest, EncodingWritesEveryKeyButAbsentCommandsAndDocs) {
    const Json json = decode(R"({"name":"gh"})").toJSON();
    // install, login, check and docs are missing from this list because they have no value here.
    // Empty maps and lists are still written, and so is the default isolation.
    EXPECT_EQ(keysOf(json), (List{"binaries", "display_name", "env", "env_files", "field_patterns", "flags",
                                  "identity_patterns", "isolation", "name", "risky", "token_login"}));
    EXPECT_EQ(json["isolation"], Json::parse(R"({"method":"home"})"));

    // The arguments are positional and neighbours often share a type, such as the install, login
    // and check commands, so a swap would compile. Each field gets a value that differs from its
    // default, so one lost on the way through JSON breaks the equality at the end.
    PlatformManifest full("github", "GitHub", List{"gh"}, "brew install gh", "gh auth login",
                          "gh auth status", false, Map{{"token", "GH_TOKEN"}}, Map{{"host", "--hostname"}},
                          Isolation{IsolationMethod::env, "GH_CONFIG_DIR", std::nullopt, std::nullopt},
                          List{"as (\\S+)"}, Map{{"scopes", "scopes: (.+)"}}, List{".env"},
                          List{"repo archive"}, "https://cli.github.com/");
    const std::string text = JSONCoding::encodeString(full);
    EXPECT_NE(text.find(R"("display_name":"GitHub")"), std::string::npos);
    EXPECT_NE(text.find(R"("token_login":false)"), std::string::npos);
    EXPECT_NE(text.find(R"("docs":"https://cli.github.com/")"), std::string::npos); // slashes plain
    EXPECT_EQ(JSONCoding::decode<PlatformManifest>(text), full);
}

TEST(PlatformManifest, MemberwiseCreation) {
    const PlatformManifest empty("acme", std::nullopt, List{});
    EXPECT_TRUE(empty.binaries.empty()); // only the decoder replaces an empty list
    // With no executables the name stands in; otherwise the first entry of the list is used.
    EXPECT_EQ(empty.primaryBinary(), "acme");
    EXPECT_EQ(PlatformManifest("tool", std::nullopt, List{"t1", "t2"}).primaryBinary(), "t1");
    EXPECT_EQ(PlatformManifest("gh").displayName, "Gh");
    // Letters after the first of each word are lowered too, so GITHUB becomes Github.
    EXPECT_EQ(PlatformManifest("GITHUB cli").displayName, "Github Cli");
    EXPECT_EQ(PlatformManifest("\xC3\xA9tude").displayName, "\xC3\x89tude"); // étude -> Étude
    // An empty string is kept, whereas std::nullopt asks for a derived name.
    EXPECT_EQ(PlatformManifest("x", "").displayName, "");

    // Copies are independent values.
    PlatformManifest copy = empty;
    copy.env["token"] = "ACME_TOKEN";
    EXPECT_TRUE(empty.env.empty());
    EXPECT_NE(copy, empty);
}

// The env map goes from role to variable name and role() searches it the other way, by value:
// GH_TOKEN leads back to token. The comparison respects letter case.
TEST(PlatformManifest, RoleOfAnEnvironmentVariable) {
    PlatformManifest m("gh");
    EXPECT_FALSE(m.role("GH_TOKEN"));
    m.env = {{"token", "GH_TOKEN"}};
    m.flags = {{"host", "GH_HOST"}};
    EXPECT_EQ(m.role("GH_TOKEN"), "token");
    EXPECT_FALSE(m.role("gh_token"));
    EXPECT_FALSE(m.role("GH_HOST")); // flags are not consulted
}

TEST(PlatformManifest, SecretRoles) {
    // Letter case does not matter: API_KEY is secret and EMAIL is not. A role need not be a known
    // word as a whole: TOKEN_USER and profile_token are secret although user and profile alone are
    // not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"token", true},         {"API_KEY", true},  {"client_secret", true}, {"db_password", true},
        {"profile_token", true}, {"Keychain", true}, {"account_id", false},   {"Region", false},
        {"user", false},         {"EMAIL", false},   {"org_id", false},       {"team_id", false},
        {"project_id", false},   {"profile", false}, {"username", false},     {"", false},
        {"TOKEN_USER", true},
    };
    for (const auto& [role, secret] : cases) {
        EXPECT_EQ(PlatformManifest::isSecretRole(role), secret) << role;
    }

    PlatformManifest m("cf");
    EXPECT_TRUE(m.secretRoles().empty());
    EXPECT_TRUE(m.fieldRoles().empty());
    // The env roles are split between the two lists, and the zone role from flags appears in
    // neither. Both lists are sorted by byte value, which puts Region before account_id because
    // capitals come before small letters in ASCII.
    m.env = {
        {"token", "CF_TOKEN"}, {"account_id", "CF_ACCOUNT"}, {"Region", "CF_REGION"}, {"api_key", "CF_KEY"}};
    m.flags = {{"zone", "--zone"}};
    EXPECT_EQ(m.secretRoles(), (List{"api_key", "token"}));
    EXPECT_EQ(m.fieldRoles(), (List{"Region", "account_id"}));
}

TEST(PlatformManifest, DefaultsForAnUnknownCLI) {
    // The name is lowered and its blank becomes a hyphen, while the display name stays as typed.
    // Deriving it from the name would give "My-Cli" instead of "My CLI".
    const PlatformManifest my = PlatformManifest::defaults("My CLI");
    EXPECT_EQ(my.name, "my-cli");
    EXPECT_EQ(my.displayName, "My CLI");
    EXPECT_EQ(my.binaries, List{"my-cli"});
    // The login and check commands are guesses built from the executable; nothing is guessed for
    // install or docs.
    EXPECT_EQ(my.login, "my-cli login");
    EXPECT_EQ(my.check, "my-cli whoami");
    EXPECT_FALSE(my.install);
    EXPECT_FALSE(my.docs);
    EXPECT_TRUE(my.tokenLogin);
    EXPECT_EQ(my.isolation, Isolation::home());
    EXPECT_TRUE(my.env.empty() && my.flags.empty() && my.identityPatterns.empty() &&
                my.fieldPatterns.empty() && my.envFiles.empty() && my.risky.empty());

    // Outer blanks and tabs are trimmed before the name is made, or they could end up as hyphens.
    // The given executable goes into binaries, login and check, but the name still comes from the
    // typed text.
    const PlatformManifest acme = PlatformManifest::defaults("\t Acme Deploy  ", "acmectl");
    EXPECT_EQ(acme.name, "acme-deploy");
    EXPECT_EQ(acme.displayName, "Acme Deploy");
    EXPECT_EQ(acme.binaries, List{"acmectl"});
    EXPECT_EQ(acme.login, "acmectl login");
    EXPECT_EQ(acme.check, "acmectl whoami");

    // An empty executable counts as none.
    EXPECT_EQ(PlatformManifest::defaults("Acme", "").binaries, List{"acme"});
}

TEST(PlatformManifest, DefaultsWithoutAnyASCIILetterOrDigit) {
    // The bytes are two Japanese characters in UTF-8 with blanks around them. None can be used in
    // the name, so it falls back to "platform", while the display name keeps the trimmed
    // characters.
    const PlatformManifest m = PlatformManifest::defaults("  \xE6\x97\xA5\xE6\x9C\xAC  ");
    EXPECT_EQ(m.name, "platform");
    EXPECT_EQ(m.displayName, "\xE6\x97\xA5\xE6\x9C\xAC");
    // Never an empty executable: " whoami" would run the system's whoami as the check.
    EXPECT_EQ(m.binaries, List{"platform"});
    EXPECT_EQ(m.login, "platform login");
    EXPECT_EQ(m.check, "platform whoami");
    // An empty text takes the same fallback.
    EXPECT_EQ(PlatformManifest::defaults("").name, "platform");
}

TEST(PlatformManifest, RefusesNULWhereItReachesAnEnvironmentArgumentsOrFileNames) {
    const std::vector<std::string> bad = {
        R"({"name":"g\u0000h"})",
        R"({"name":"gh","binaries":["gh\u0000x"]})",
        R"({"name":"gh","env":{"token":"GH_\u0000TOKEN"}})",
        R"({"name":"gh","flags":{"host":"--h\u0000"}})",
        R"({"name":"gh","env_files":[".env\u0000"]})",
        R"({"name":"gh","isolation":{"method":"env","env":"GH\u0000DIR"}})",
    };
    for (const std::string& text : bad) {
        EXPECT_THROW(PlatformManifest::fromJSON(Json::parse(text)), JSONError) << text;
    }
    PlatformManifest m("gh");
    // The s suffix keeps the part after the NUL in the string; without it the value would be a
    // plain "GH" and toJSON() would accept it.
    m.env["token"] = "GH\0TOKEN"s;
    EXPECT_THROW(m.toJSON(), JSONError);
    // A NUL in text that only people read is no hazard.
    EXPECT_EQ(decode(R"({"name":"gh","display_name":"G\u0000H"})").displayName, "G\0H"s);
}

TEST(Platform, JSONForm) {
    // The date has whole seconds, so its text form loses nothing and the decoded platform can
    // compare equal.
    const Date created = JSONCoding::parseDate("2025-03-01T12:00:00Z");
    const Platform platform{PlatformManifest("gh", "GitHub"), true, created};
    // id() and name() both give the manifest's name; the display name is the part that may differ.
    EXPECT_EQ(platform.id(), "gh");
    EXPECT_EQ(platform.name(), "gh");
    EXPECT_EQ(platform.displayName(), "GitHub");

    const std::string text = JSONCoding::encodeString(platform);
    // The platform's own keys use camel case, as in createdAt, unlike the manifest's display_name
    // and token_login.
    EXPECT_EQ(keysOf(Json::parse(text)), (List{"builtin", "createdAt", "manifest"}));
    EXPECT_NE(text.find(R"("createdAt":"2025-03-01T12:00:00Z")"), std::string::npos);
    EXPECT_EQ(JSONCoding::decode<Platform>(text), platform);

    // The nested manifest takes its own defaults; the platform's own keys are required.
    const Platform decoded = JSONCoding::decode<Platform>(
        R"({"builtin":false,"createdAt":"2025-03-01T12:00:00Z","manifest":{"name":"gh"}})");
    EXPECT_EQ(decoded.manifest, PlatformManifest("gh"));
    // Each case drops or spoils one thing. The text "true" is not taken as a boolean, and the last
    // manifest is an object but lacks its name, which fails the platform too.
    for (const char* bad : {
             R"({"createdAt":"2025-03-01T12:00:00Z","manifest":{"name":"gh"}})",
             R"({"builtin":true,"manifest":{"name":"gh"}})",
             R"({"builtin":true,"createdAt":"2025-03-01T12:00:00Z"})",
             R"({"builtin":true,"createdAt":"2025-03-01T12:00:00Z","manifest":null})",
             R"({"builtin":"true","createdAt":"2025-03-01T12:00:00Z","manifest":{"name":"gh"}})",
             R"({"builtin":true,"createdAt":"yesterday","manifest":{"name":"gh"}})",
             R"({"builtin":true,"createdAt":"2025-03-01T12:00:00Z","manifest":{}})",
         }) {
        EXPECT_THROW(JSONCoding::decode<Platform>(bad), JSONError) << bad;
    }
}

TEST(BuiltinManifests, EveryFileDecodesUnderItsOwnNameWithWorkingPatterns) {
    // The path comes from the build information, so the test does not depend on the directory it
    // is started from.
    const std::filesystem::path folder = std::filesystem::path(BuildInfo::sourceResources) / "Manifests";
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // Adds the file name to failures later in this pass of the loop, as the checks themselves
        // do not say which manifest they are about.
        SCOPED_TRACE(entry.path().filename().string());
        const PlatformManifest m = JSONCoding::decode<PlatformManifest>(text.str());
        // The file name without .json must equal the manifest's name. The next test relies on this
        // when it builds a path from a platform name.
        EXPECT_EQ(m.name, entry.path().stem().string());
        EXPECT_FALSE(m.binaries.empty());
        EXPECT_TRUE(m.flags.empty()) << "a secret passed as an argument shows in the process list";
        // The login check compiles these with anchors at line ends.
        for (const std::string& pattern : m.identityPatterns) {
            // A pattern is only compiled here, with the same option the next test uses for
            // matching, so this shows valid syntax but not that it finds anything.
            EXPECT_TRUE(Regex::isValid(pattern, Regex::multiline)) << pattern;
        }
        for (const auto& [field, pattern] : m.fieldPatterns) {
            EXPECT_TRUE(Regex::isValid(pattern, Regex::multiline)) << field;
        }
        names.insert(m.name);
    }
    // Further manifests may be added freely; the test fails when one of these ten is gone or
    // carries another name.
    for (const char* promised :
         {"vercel", "neon", "cloudflare", "github", "supabase", "railway", "fly", "aws", "claude", "codex"}) {
        EXPECT_TRUE(names.count(promised)) << promised;
    }
}

TEST(BuiltinManifests, PatternsReadTypicalCheckOutput) {
    const std::filesystem::path folder = std::filesystem::path(BuildInfo::sourceResources) / "Manifests";
    // The name is the file name without its extension. Decoding goes through the same route as in
    // the test above, so defaults are filled in here as well.
    auto load = [&](const char* name) {
        std::ifstream in(folder / (std::string(name) + ".json"));
        std::stringstream text;
        text << in.rdbuf();
        return JSONCoding::decode<PlatformManifest>(text.str());
    };
    // Returns capture group 1, the part a pattern is meant to extract, or nothing when the pattern
    // does not match. An empty result differs from any expected text, so a missed match fails the
    // comparison.
    auto firstCapture = [](const std::string& pattern,
                           const std::string& output) -> std::optional<std::string> {
        const auto match = Regex(pattern, Regex::multiline).firstMatch(output);
        return match ? match->group(1) : std::nullopt;
    };
    // at(0) throws when the list is empty, so a manifest that lost its patterns fails the test
    // instead of causing undefined behaviour.
    EXPECT_EQ(firstCapture(load("github").identityPatterns.at(0),
                           "github.com\n  \xE2\x9C\x93 Logged in to github.com account octo-cat (keyring)\n"),
              "octo-cat");
    EXPECT_EQ(
        firstCapture(load("cloudflare").identityPatterns.at(0),
                     "You are logged in with an OAuth Token, associated with the email dev@example.com.\n"),
        "dev@example.com");
    // The output is a table row, and the expected id comes without the bars and blanks around it.
    EXPECT_EQ(firstCapture(load("cloudflare").fieldPatterns.at("account_id"),
                           "| Dev | 0123456789abcdef0123456789abcdef |\n"),
              "0123456789abcdef0123456789abcdef");
    // The version line comes first, so the pattern has to pass over it and take the name after ">
    // " on the second line.
    EXPECT_EQ(firstCapture(load("vercel").identityPatterns.at(0), "Vercel CLI 39.1.0\n> octocat\n"),
              "octocat");
    // One JSON output serves two patterns: the identity is the full Arn, while the account_id
    // field is the twelve-digit number alone.
    const std::string aws =
        R"({"UserId": "AID", "Account": "123456789012", "Arn": "arn:aws:iam::123456789012:user/dev"})";
    EXPECT_EQ(firstCapture(load("aws").identityPatterns.at(0), aws), "arn:aws:iam::123456789012:user/dev");
    EXPECT_EQ(firstCapture(load("aws").fieldPatterns.at("account_id"), aws), "123456789012");
    // The expected identity is the address inside the brackets, without the brackets and without
    // the display name before it.
    EXPECT_EQ(firstCapture(load("railway").identityPatterns.at(0),
                           "Logged in as Dev Person (dev@example.com) \xF0\x9F\x91\x8B\n"),
              "dev@example.com");
}
