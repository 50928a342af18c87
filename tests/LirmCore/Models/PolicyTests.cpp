/*
 * Pins down how a policy is stored and how it decides which folders an AI may work in. The enum
 * texts are checked in both directions, then the exact JSON text and the inputs that reading must
 * refuse, and last the folder test. The folder tests build their policies through one helper that
 * fixes everything but the list, so only the list and the asked folder can change an answer. The
 * last test moves the working directory of the whole process and relies on a guard to put it back.
 */
#include "LirmCore/Models/Policy.hpp"

#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace lirm;

namespace {

// Passing std::nullopt and passing an empty vector give two different policies, though both leave
// the AI unrestricted. Tests must choose the one they mean.
Policy withFolders(std::optional<std::vector<std::string>> folders) {
    return Policy{ApproveMode::never, AIAccess::yes, false, {}, std::move(folders)};
}

} // namespace

TEST(PolicyEnums, ConvertOnlyTheExactStoredTexts) {
    ASSERT_EQ(allApproveModes.size(), 3u);
    EXPECT_EQ(allApproveModes[0], ApproveMode::always);
    EXPECT_EQ(allApproveModes[1], ApproveMode::risky);
    EXPECT_EQ(allApproveModes[2], ApproveMode::never);
    // Text i belongs to element i of allApproveModes, so reordering that array breaks the loop
    // below even if each conversion still works.
    const std::vector<std::string> approveTexts = {"always", "risky", "never"};
    for (std::size_t i = 0; i < approveTexts.size(); ++i) {
        EXPECT_EQ(toString(allApproveModes[i]), approveTexts[i]);
        EXPECT_EQ(approveModeFromString(approveTexts[i]), allApproveModes[i]);
    }

    ASSERT_EQ(allAIAccesses.size(), 3u);
    const std::vector<std::string> aiTexts = {"yes", "read-only", "no"};
    EXPECT_EQ(allAIAccesses[1], AIAccess::readOnly);
    for (std::size_t i = 0; i < aiTexts.size(); ++i) {
        EXPECT_EQ(toString(allAIAccesses[i]), aiTexts[i]);
        EXPECT_EQ(aiAccessFromString(aiTexts[i]), allAIAccesses[i]);
    }

    // Conversion neither trims nor folds case. A near miss gives an empty result, not a default
    // mode.
    for (const char* bad : {"Always", " always", "never ", "", "NEVER"}) {
        EXPECT_FALSE(approveModeFromString(bad)) << bad;
    }
    for (const char* bad : {"readOnly", "read_only", "Yes", " yes", "No"}) {
        EXPECT_FALSE(aiAccessFromString(bad)) << bad;
    }
}

TEST(Policy, JSONFormAndRoundTrip) {
    const Policy policy{ApproveMode::always,
                        AIAccess::readOnly,
                        true,
                        {"rm *", "deploy --prod"},
                        std::vector<std::string>{"/a", "~/b"}};
    // Comparing the whole text also fixes the key order, which is alphabetical, and shows that
    // "~/b" is stored without being expanded.
    EXPECT_EQ(
        JSONCoding::encodeString(policy),
        R"({"ai":"read-only","aiFolders":["/a","~/b"],"approve":"always","prod":true,"risky":["rm *","deploy --prod"]})");
    EXPECT_EQ(JSONCoding::decode<Policy>(JSONCoding::encodeString(policy)), policy);

    const Policy plain = withFolders(std::nullopt);
    // An absent folder list leaves its key out when written, while reading takes both a missing
    // key and null as absent.
    EXPECT_EQ(JSONCoding::encodeString(plain), R"({"ai":"yes","approve":"never","prod":false,"risky":[]})");
    EXPECT_EQ(JSONCoding::decode<Policy>(
                  R"({"ai":"yes","approve":"never","prod":false,"risky":[],"aiFolders":null})"),
              plain);

    // An empty list is kept apart from an absent one, on disk and in equality.
    const Policy empty = withFolders(std::vector<std::string>{});
    EXPECT_NE(empty, plain);
    EXPECT_EQ(Policy::fromJSON(empty.toJSON()), empty);
}

TEST(Policy, ReadingFailsWithoutRequiredKeysOrOnUnknownTexts) {
    const Json good = Json::parse(R"({"ai":"read-only","approve":"risky","prod":false,"risky":[]})");
    EXPECT_EQ(Policy::fromJSON(good).ai, AIAccess::readOnly);
    // "aiFolders" is not in this list because it may be missing. Each round starts from a fresh
    // copy, so exactly one key is absent at a time.
    for (const char* key : {"ai", "approve", "prod", "risky"}) {
        Json json = good;
        json.erase(key);
        EXPECT_THROW(Policy::fromJSON(json), JSONError) << key;
    }
    // Types are not coerced: 0 does not pass for false, and a single string does not pass for a
    // list of one.
    const std::vector<std::pair<const char*, Json>> bad = {
        {"ai", "readOnly"}, {"approve", "Always"}, {"prod", 0}, {"risky", "x"}, {"aiFolders", "/a"},
    };
    for (const auto& [key, value] : bad) {
        Json json = good;
        json[key] = value;
        EXPECT_THROW(Policy::fromJSON(json), JSONError) << key;
    }
}

TEST(Policy, AllowsAIAnywhereWithoutFolders) {
    for (const Policy& policy : {withFolders(std::nullopt), withFolders(std::vector<std::string>{})}) {
        for (const char* folder : {"/", "/anything/at/all", "relative", ""}) {
            EXPECT_TRUE(policy.allowsAI(folder)) << folder;
        }
    }
}

TEST(Policy, AllowsAIOnlyInListedFoldersAndBelow) {
    test::IsolatedHome home;
    const std::string h = home.path().string();

    const Policy app = withFolders(std::vector<std::string>{"~/code/app"});
    // Folders are brought to a standard form before they are compared, and a match must end at a
    // path component. For example, "/code/app/../app2" below home becomes "/code/app2", which
    // shares the leading text of "/code/app" but is not inside it. Letter case counts, and "~"
    // stands for the home created above.
    const std::vector<std::pair<std::string, bool>> appCases = {
        {"~/code/app", true},
        {h + "/code/app", true},
        {h + "/code/app/", true},
        {h + "/code/app/api", true},
        {h + "/code/./app", true},
        {h + "//code/app/api", true},
        {h + "/code/x/../app/api", true},
        {"~/code/app2", false},
        {h + "/code/app2/api", false},
        {"~/code", false},
        {h + "/code/app/../app2", false},
        {h + "/Code/app", false},
        {"/code/app", false},
    };
    for (const auto& [folder, allowed] : appCases) {
        EXPECT_EQ(app.allowsAI(folder), allowed) << folder;
    }

    // An entry's own trailing "/" or "." is standardized away before the prefix test.
    const Policy trailing = withFolders(std::vector<std::string>{"/nowhere", "/srv/app/./"});
    // One matching entry is enough, so "/nowhere" does no harm.
    EXPECT_TRUE(trailing.allowsAI("/srv/app"));
    EXPECT_TRUE(trailing.allowsAI("/srv/app/x"));
    EXPECT_FALSE(trailing.allowsAI("/srv/apple"));

    // The root already ends in "/". Adding another before a prefix test would look for "//" and
    // refuse "/any/folder".
    const Policy root = withFolders(std::vector<std::string>{"/"});
    EXPECT_TRUE(root.allowsAI("/"));
    EXPECT_TRUE(root.allowsAI("/any/folder"));
}

TEST(Policy, AllowsAITakesRelativeTextsAgainstTheWorkingFolder) {
    test::TempDir dir;
    // The old folder is captured when this object is built, so it must be declared before the
    // chdir. Being declared after dir, it is destroyed first, and the process has left the
    // temporary folder before that object goes away. The error_code overload keeps the destructor
    // from throwing.
    struct BackToPrevious {
        std::filesystem::path previous = std::filesystem::current_path();
        ~BackToPrevious() {
            std::error_code ignored;
            std::filesystem::current_path(previous, ignored);
        }
    } restore;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // Read back from the system instead of taken from dir, because the temporary path may run
    // through a symbolic link and would then differ from the text that relative folders resolve
    // to.
    const std::string cwd = std::filesystem::current_path().string();

    const Policy here = withFolders(std::vector<std::string>{cwd + "/proj"});
    EXPECT_TRUE(here.allowsAI("proj/sub"));
    EXPECT_TRUE(here.allowsAI("./proj"));
    EXPECT_FALSE(here.allowsAI("other"));
    // The entry itself may be relative too. Here "proj" and the asked absolute folder meet at the
    // same place.
    EXPECT_TRUE(withFolders(std::vector<std::string>{"proj"}).allowsAI(cwd + "/proj/x"));
}
