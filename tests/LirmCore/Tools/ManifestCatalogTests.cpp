/*
 * Checks the catalog of platform manifests from two sides. The first test walks through the
 * shipped JSON files and holds each to the rules that installing, logging in, isolating accounts
 * and reading identities depend on. The others use small manifests of their own to pin how a
 * folder is loaded and sorted, in which order a search tries its ways of matching, what a prefill
 * falls back to, and how a manifest is decoded and encoded. The small helpers at the top reduce
 * results to names and hold the rules for command names and paths.
 */
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include "LirmCore/Models/ProtectedVariables.hpp"
#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Support/Regex.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include "BuildInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the list, which the folder test relies on to check sorting.
std::vector<std::string> names(const std::vector<PlatformManifest>& list) {
    std::vector<std::string> found;
    for (const PlatformManifest& manifest : list) {
        found.push_back(manifest.name);
    }
    return found;
}

// Reduces a match to its name, so that a hit and a miss can both be compared with one optional.
std::optional<std::string> foundName(std::string_view query, const std::vector<PlatformManifest>& list) {
    const auto found = ManifestCatalog::find(query, list);
    return found ? std::optional<std::string>(found->name) : std::nullopt;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// What the shims, the policy's words and the login shell need of an executable name.
bool isPlainCommandName(const std::string& name) {
    // A leading dash would read as an option. The lambda takes unsigned char because std::isalnum
    // is undefined for negative values, which a plain char can hold for a non-ASCII byte.
    return !name.empty() && name.size() <= 40 && name.front() != '-' && name.front() != '.' &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

// Judges the text alone and does not touch the disk. Any ".." is refused, even in a/../b, which
// would stay inside, so no path has to be resolved to know that it cannot leave its folder.
bool isRelativeInside(const std::string& path) {
    if (path.empty() || fs::path(path).is_absolute()) {
        return false;
    }
    for (const auto& part : fs::path(path)) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// A missing command and an empty one both give an empty string. That matches no proper binary
// name, so a manifest without a login fails the check that uses this.
std::string firstWord(const std::optional<std::string>& command) {
    const auto words = Shell::split(command.value_or(""));
    return words.empty() ? std::string() : words.front();
}

// Every shipped file, each against the rules a manifest must keep to work on Linux as it stands.
TEST(ShippedManifests, EveryFileDecodesAndKeepsTheManifestRules) {
    const fs::path folder = fs::path(BuildInfo::sourceResources) / "Manifests";
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        // ASSERT ends the whole test, so it is kept for conditions the following lines build on;
        // EXPECT lets the remaining rules and files be checked too.
        ASSERT_EQ(entry.path().extension(), ".json") << "the catalog would skip it";
        const auto text = test::readFile(entry.path());
        // Declared with a placeholder name ahead of the macro, because a variable declared inside
        // ASSERT_NO_THROW would not be visible after it.
        PlatformManifest m("?");
        ASSERT_NO_THROW(m = ManifestCatalog::decode(text));

        // The file name has to match the id, so neon.json must hold the name neon.
        EXPECT_EQ(m.name, entry.path().stem().string());
        EXPECT_EQ(Slug::make(m.name), m.name) << "an id is a slug";
        EXPECT_TRUE(ids.insert(m.name).second);
        EXPECT_FALSE(m.displayName.empty());
        EXPECT_EQ(Unicode::trimmedWhitespace(m.displayName), m.displayName);

        ASSERT_FALSE(m.binaries.empty());
        // A set drops repeats, so a smaller size means that a binary is listed twice.
        EXPECT_EQ(std::set<std::string>(m.binaries.begin(), m.binaries.end()).size(), m.binaries.size());
        for (const std::string& binary : m.binaries) {
            EXPECT_TRUE(isPlainCommandName(binary)) << binary;
        }

        // One of the install methods the installer makes reliable, as a global install.
        const auto install = Shell::split(m.install.value_or(""));
        // Tool, verb and package make three words at least; the check also guards the indexing
        // below.
        ASSERT_GE(install.size(), 3u);
        EXPECT_TRUE(install[0] == "npm" || install[0] == "brew") << *m.install;
        EXPECT_EQ(install[1], "install") << *m.install;
        if (install[0] == "npm") {
            EXPECT_TRUE(contains(install, "-g")) << *m.install;
        }

        // The login and the check run the platform's own CLI.
        EXPECT_TRUE(contains(m.binaries, firstWord(m.login))) << m.login.value_or("(none)");
        if (m.check) {
            EXPECT_TRUE(contains(m.binaries, firstWord(m.check))) << *m.check;
        }

        // A pasted token needs the role that carries it.
        if (m.tokenLogin) {
            EXPECT_TRUE(m.env.contains("token"));
        }
        // Collects the variables that carry the roles' values. Two roles may not share one, and
        // the isolation checks below use the same set to keep their own variables apart from
        // these.
        std::set<std::string> variables;
        for (const auto& [role, variable] : m.env) {
            EXPECT_TRUE(Var::isValidKey(variable)) << role;
            EXPECT_FALSE(ProtectedVariables::isProtected(variable)) << variable;
            EXPECT_TRUE(variables.insert(variable).second) << variable;
        }
        EXPECT_TRUE(m.flags.empty()) << "a secret passed as an argument shows in the process list";

        // The isolation points the CLI at the account's folder and at nothing that carries a credential.
        const Isolation& isolation = m.isolation;
        switch (isolation.method) {
        case IsolationMethod::env:
            // Either a single variable for the folder or a map of variables to files is enough,
            // and both may be given.
            EXPECT_TRUE(isolation.env || isolation.files);
            if (isolation.env) {
                EXPECT_FALSE(variables.contains(*isolation.env)) << *isolation.env;
            }
            for (const auto& [variable, relative] :
                 isolation.files.value_or(std::map<std::string, std::string>{})) {
                EXPECT_FALSE(variables.contains(variable)) << variable;
                // The paths in the map are relative to the account's folder and may not lead out
                // of it.
                EXPECT_TRUE(isRelativeInside(relative)) << relative;
            }
            // The folder need not exist; what counts is that the export lines can be built for it
            // without an error.
            EXPECT_NO_THROW(isolation.shellExports("/tmp/account"));
            break;
        case IsolationMethod::flag:
            // Checked with ASSERT because the next line reads the value.
            ASSERT_TRUE(isolation.flag);
            EXPECT_TRUE(isolation.flag->starts_with("-")) << *isolation.flag;
            break;
        case IsolationMethod::xdg:
        case IsolationMethod::home:
            break;
        case IsolationMethod::none:
            ADD_FAILURE() << "a CLI with a login keeps it in a folder of its own";
            break;
        }

        // The login check compiles these with anchors at line ends and takes the first group.
        for (const std::string& pattern : m.identityPatterns) {
            // The result is empty when the pattern does not compile, so it is tested before its
            // groups are counted. A pattern like user: (.+) has one group and passes, while user:
            // .+ has none and would leave nothing to take.
            const auto compiled = Regex::compile(pattern, Regex::multiline);
            ASSERT_TRUE(compiled) << pattern;
            EXPECT_GE(compiled->groupCount(), 1u) << pattern;
        }
        for (const auto& [field, pattern] : m.fieldPatterns) {
            const auto compiled = Regex::compile(pattern, Regex::multiline);
            ASSERT_TRUE(compiled) << field;
            EXPECT_GE(compiled->groupCount(), 1u) << field;
            // These values are picked out of a command's output, so a field may not bear the name
            // of a role that holds a secret.
            EXPECT_FALSE(PlatformManifest::isSecretRole(field)) << field;
        }

        for (const std::string& file : m.envFiles) {
            EXPECT_TRUE(isRelativeInside(file)) << file;
        }
        // A risky pattern that is the CLI's own name, or its login, would ask at every use.
        const auto loginWords = Shell::split(m.login.value_or(""));
        for (const std::string& pattern : m.risky) {
            EXPECT_FALSE(Unicode::trimmedWhitespace(pattern).empty());
            // A pattern has to be stored in lower case already; one with a capital letter fails.
            EXPECT_EQ(Unicode::lowercased(pattern), pattern);
            EXPECT_FALSE(contains(m.binaries, pattern)) << pattern;
            // The second word is what follows the CLI's name, so a login of gh auth login forbids
            // the pattern auth but not auth login. The size check covers a login of one word,
            // which has no second.
            EXPECT_FALSE(loginWords.size() > 1 && pattern == loginWords[1]) << pattern;
        }
        EXPECT_TRUE(m.docs && m.docs->starts_with("https://")) << m.docs.value_or("(none)");
    }
    // Guards against a file being removed or renamed, which the loop above could not notice, as it
    // only sees the files that are there.
    for (const char* promised :
         {"vercel", "neon", "cloudflare", "github", "supabase", "railway", "fly", "aws", "claude", "codex"}) {
        EXPECT_TRUE(ids.contains(promised)) << promised;
    }
    // The ids come from decoding each file directly, so an equal count shows that the catalog's
    // own loading left none out.
    EXPECT_EQ(ManifestCatalog::builtin().size(), ids.size()) << "the catalog reads every file";
}

TEST(ManifestCatalogFolder, ReadsDirectJSONFilesSortedByDisplayNameIgnoringCase) {
    test::TempDir dir;
    // The file names are in a different order from the display names, so the expected result
    // cannot come from file order. Case matters too: a plain byte comparison would put Twin before
    // npm.
    test::writeFile(dir / "b-npm.json", R"({"name": "npm", "display_name": "npm"})");
    test::writeFile(dir / "c-neon.json", R"({"name": "neon", "display_name": "Neon"})");
    test::writeFile(dir / "d-aws.json", R"({"name": "aws", "display_name": "AWS"})");
    // Equal display names keep the order of their files.
    test::writeFile(dir / "a-second.json", R"({"name": "twin-a", "display_name": "Twin"})");
    test::writeFile(dir / "e-twin.json", R"({"name": "twin-e", "display_name": "twin"})");
    // From here on nothing may appear in the result: an extension in capitals, broken JSON, a
    // missing name, a file one folder deeper, and a folder that is merely named like a manifest.
    // They are passed over without an error and do not stop the files beside them from loading.
    test::writeFile(dir / "upper.JSON", R"({"name": "upper"})");
    test::writeFile(dir / "broken.json", R"({"name": "broken",)");
    test::writeFile(dir / "no-name.json", R"({"display_name": "No name"})");
    fs::create_directories(dir / "sub");
    test::writeFile(dir / "sub/deep.json", R"({"name": "deep"})");
    fs::create_directories(dir / "folder.json");

    EXPECT_EQ(names(ManifestCatalog::load(dir.path())),
              (std::vector<std::string>{"aws", "neon", "npm", "twin-a", "twin-e"}));
    EXPECT_TRUE(ManifestCatalog::load(dir / "missing").empty());
}

TEST(ManifestCatalogSearch, PassesOverTheWholeListInOrder) {
    // The order of the entries is part of the test. The first has the display name Fly and stands
    // before the entry with the id fly, so a search that tried every rule on one entry before
    // moving to the next would answer hub.
    const std::vector<PlatformManifest> list = {
        PlatformManifest("hub", "Fly", std::vector<std::string>{"hub"}),
        PlatformManifest("fly", "Fly.io", std::vector<std::string>{"fly", "flyctl"}),
        PlatformManifest("gcloud-sdk", "Google Cloud SDK", std::vector<std::string>{"gcloud"}),
        PlatformManifest("google", "Google Workspace", std::vector<std::string>{"gam"}),
        PlatformManifest("tool-jp", "日本語ツール", std::vector<std::string>{"jp"}),
        PlatformManifest("letters", "Big Letters", std::vector<std::string>{"CAPS"}),
    };
    struct Case {
        const char* query;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {" \tFly  ", "fly"},                 // the id beats an earlier display name
        {"FLY.IO", "fly"},                   // a display name in any letter case
        {"flyctl", "fly"},                   // a binary
        {"google cloud-sdk!", "gcloud-sdk"}, // the display name's slug
        {"goo", "gcloud-sdk"},               // the first display name with that prefix
        {"go", std::nullopt},                // two letters never match a prefix
        {"gam", "google"},
        {"CAPS", std::nullopt}, // binaries compare as stored, with the lower-cased query
        {"日本", std::nullopt}, // no ASCII: an empty slug matches nothing
        {"日本語ツール", "tool-jp"},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        // The query is trimmed and lower-cased first: " \tFly  " becomes fly and meets an id.
        // "google cloud-sdk!" equals no id, name or binary, but its slug google-cloud-sdk is also
        // that of Google Cloud SDK. For goo both Google entries fit, and the earlier one wins.
        EXPECT_EQ(foundName(c.query, list), c.found) << c.query;
    }
    EXPECT_EQ(foundName("github", {}), std::nullopt) << "an empty list is not the catalog";
}

TEST(ManifestCatalogSearch, PrefillTakesTheCatalogElseTheDefaults) {
    // With two letters gh is too short for a prefix match and is not the id either, so it has to
    // be found by an exact match on something else, such as a binary.
    const ManifestCatalog::Prefill known = ManifestCatalog::prefill("gh");
    EXPECT_TRUE(known.builtin);
    EXPECT_EQ(known.manifest.name, "github");

    const ManifestCatalog::Prefill unknown = ManifestCatalog::prefill("  My Tool ");
    EXPECT_FALSE(unknown.builtin);
    // The defaults receive the query as typed, with its spaces; the name derived from it is the
    // slug my-tool, which also serves as the binary and begins the check command.
    EXPECT_EQ(unknown.manifest, PlatformManifest::defaults("  My Tool "));
    EXPECT_EQ(unknown.manifest.name, "my-tool");
    EXPECT_EQ(unknown.manifest.binaries, std::vector<std::string>{"my-tool"});
    EXPECT_EQ(unknown.manifest.check, "my-tool whoami");
}

TEST(ManifestCatalogText, DecodesWithDefaultsAndEncodesPrettySortedAndUnescaped) {
    const PlatformManifest decoded =
        ManifestCatalog::decode(R"({"name": "tool", "docs": "https://x.dev/a/b"})");
    // Only the name is required. The display name is derived from it with a capital letter, the
    // name itself becomes the one binary, and token login is on unless the text says otherwise.
    EXPECT_EQ(decoded.displayName, "Tool");
    EXPECT_EQ(decoded.binaries, std::vector<std::string>{"tool"});
    EXPECT_TRUE(decoded.tokenLogin);

    const std::string text = ManifestCatalog::encode(decoded);
    // Two spaces of indentation after a line break show the pretty form, and binaries before
    // display_name shows the sorted keys. The address must appear with plain slashes, not as \/,
    // which JSON would also allow.
    EXPECT_NE(text.find("\n  \"binaries\""), std::string::npos) << text;
    EXPECT_LT(text.find("\"binaries\""), text.find("\"display_name\"")) << text;
    EXPECT_NE(text.find("https://x.dev/a/b"), std::string::npos) << text;
    // Defaults filled in by the first decoding are written out and must read back to an equal
    // manifest.
    EXPECT_EQ(ManifestCatalog::decode(text), decoded);

    // Empty text, a cut-off object, an array, a missing name and a name of the wrong type all
    // raise the same error type. Loading a folder passes over such files instead, so only a direct
    // caller of decode has to handle it.
    for (const char* bad : {"", "{", "[]", R"({"display_name": "x"})", R"({"name": 3})"}) {
        EXPECT_THROW(ManifestCatalog::decode(bad), JSONError) << bad;
    }
}

} // namespace
} // namespace lirm
