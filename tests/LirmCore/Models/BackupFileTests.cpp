/*
 * Checks that a complete backup can be written as JSON and read back, and what happens when the
 * text is incomplete, malformed or holds more than expected. sample() puts at least one item in
 * each collection, and the tests compare it with its decoded copy or edit its JSON before
 * decoding. Reading demands every key and the right container types, but accepts other version
 * numbers and unknown keys. A secret variable's value must not appear in the written text, even if
 * it was in the input.
 */
#include "LirmCore/Models/BackupFile.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace lirm;

namespace {

Date someTime() {
    return JSONCoding::parseDate("2025-03-01T12:00:00Z");
}

LirmBackup sample() {
    LirmBackup backup;
    backup.exported = someTime();
    backup.platforms.push_back(Platform{PlatformManifest("gh", "GitHub"), true, someTime()});
    backup.accounts.push_back(
        Account{"acc-1",
                "gh",
                "work",
                "gw",
                {"job"},
                "octo",
                {{"org", "acme"}},
                true,
                true,
                "/home/me/.config/gh",
                Policy{ApproveMode::risky, AIAccess::readOnly, true, {"push"}, std::nullopt},
                AccountStatus::verified,
                someTime(),
                someTime()});
    backup.globalBinding = FolderConfig(true, {{"gh", "work"}}, {}, {}, std::nullopt);
    backup.folderBindings.emplace("/home/me/src/app",
                                  FolderConfig(false, {}, {"common"}, {{"STAGE", "dev"}}, std::nullopt));
    // The secret TOKEN has no value and must stay second in the first set, because the last test
    // reaches it as varsets[0].vars[1].
    backup.varsets.push_back(VarSet{"set-1",
                                    "common",
                                    {},
                                    {Var("REGION", VarKind::config, "eu"), Var("TOKEN", VarKind::secret)},
                                    someTime()});
    return backup;
}

} // namespace

TEST(LirmBackup, WritesTheSevenKeysSortedAndReadsThemBack) {
    const std::string text = JSONCoding::encodeString(sample(), true);
    const Json json = JSONCoding::parse(text);
    // Collects every key that was written, so that the comparison fails on an extra key as well as
    // on a missing one.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"accounts", "exported", "folderBindings", "globalBinding",
                                              "platforms", "varsets", "version"}));
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["exported"], "2025-03-01T12:00:00Z");
    // Pretty, with paths written as they are.
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\"/home/me/src/app\""), std::string::npos);

    const LirmBackup read = JSONCoding::decode<LirmBackup>(text);
    const LirmBackup original = sample();
    // The members are compared one at a time, so a new member of LirmBackup needs its own line
    // here. The accounts compare through Account's equality, which ignores createdAt.
    EXPECT_EQ(read.version, 1);
    EXPECT_EQ(read.exported, original.exported);
    EXPECT_EQ(read.platforms, original.platforms);
    EXPECT_EQ(read.accounts, original.accounts);
    EXPECT_EQ(read.globalBinding, original.globalBinding);
    EXPECT_EQ(read.folderBindings, original.folderBindings);
    EXPECT_EQ(read.varsets, original.varsets);
}

TEST(LirmBackup, EveryKeyIsRequiredOthersAreIgnoredAndTheVersionIsNotChecked) {
    const Json full = sample().toJSON();
    // Even an empty collection must be present in the text: leaving out its key is an error, not a
    // short way to write it.
    for (const char* key :
         {"version", "exported", "platforms", "accounts", "globalBinding", "folderBindings", "varsets"}) {
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(JSONCoding::decode<LirmBackup>(missing.dump()), JSONError) << key;
    }
    Json later = full;
    // Version 7 is read without complaint and kept, so a caller that cares about the version has
    // to look at it after decoding. The added credentials key is passed over.
    later["version"] = 7;
    later["credentials"] = Json::array({Json{{"id", "cred-1"}}});
    const LirmBackup read = JSONCoding::decode<LirmBackup>(later.dump());
    EXPECT_EQ(read.version, 7);
    EXPECT_EQ(read.accounts.size(), 1u);
}

TEST(LirmBackup, RefusesMalformedMembers) {
    // Apart from the bare array, each text has all seven keys and one wrong value: a date that
    // cannot be parsed, an object where platforms needs an array, and an array where
    // folderBindings needs an object. An empty container of the wrong kind is therefore refused
    // too.
    for (
        const char* text : {
            "[]",
            R"({"version":1,"exported":"yesterday","platforms":[],"accounts":[],"globalBinding":{"inherit":true,"accounts":{},"varsets":[],"vars":{}},"folderBindings":{},"varsets":[]})",
            R"({"version":1,"exported":"2025-03-01T12:00:00Z","platforms":{},"accounts":[],"globalBinding":{"inherit":true,"accounts":{},"varsets":[],"vars":{}},"folderBindings":{},"varsets":[]})",
            R"({"version":1,"exported":"2025-03-01T12:00:00Z","platforms":[],"accounts":[],"globalBinding":{"inherit":true,"accounts":{},"varsets":[],"vars":{}},"folderBindings":[],"varsets":[]})",
        }) {
        EXPECT_THROW(JSONCoding::decode<LirmBackup>(text), JSONError) << text;
    }
}

TEST(LirmBackup, NeverCarriesASecretVariablesValue) {
    Json json = sample().toJSON();
    // Plants a value on the secret variable, as a hand-edited backup might have. Decoding must not
    // throw, and the value must be gone once the result is written again; the test does not fix
    // whether reading or writing drops it.
    json["varsets"][0]["vars"][1]["value"] = "s3cr3t-value";
    const LirmBackup read = JSONCoding::decode<LirmBackup>(json.dump());
    EXPECT_EQ(JSONCoding::encodeString(read).find("s3cr3t-value"), std::string::npos);
}
