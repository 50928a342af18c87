/*
 * Checks the audit record, from the caller's text form to writing an AuditEntry as JSON and
 * reading it back. bareEntry() has no optional set and fullEntry() has them all, so between them
 * they show which keys are written. entryJSON() turns an entry into JSON that a test can edit
 * before handing it to fromJSON. Reading is strict about required keys, callers and the range of
 * the exit code, but lenient about null optionals and unknown keys.
 */
#include "LirmCore/Models/Audit.hpp"

#include <gtest/gtest.h>

using namespace lirm;

namespace {

Date at(const char* text) {
    return JSONCoding::parseDate(text);
}

AuditEntry bareEntry() {
    return AuditEntry{"e-1",        at("2025-03-01T12:00:00Z"),
                      Caller::user, "var.set",
                      std::nullopt, std::nullopt,
                      {},           {},
                      std::nullopt, "ok",
                      std::nullopt, std::nullopt,
                      std::nullopt};
}

AuditEntry fullEntry() {
    return AuditEntry{
        "e-2",        at("2025-03-01T12:00:00Z"), Caller::ai, "exec",     "gh pr list", "/home/u/src/app",
        {"gh/work"},  {"gh/work:read-only"},      "folder",   "approved", -1,           "asked and approved",
        "claude-code"};
}

// Goes through the encoded text instead of calling toJSON() directly, so the tests work on what a
// reader of stored text would get.
Json entryJSON(const AuditEntry& entry) {
    return JSONCoding::parse(JSONCoding::encodeString(entry));
}

} // namespace

TEST(Caller, ConvertsOnlyTheExactStoredTexts) {
    const std::vector<std::string> texts = {"user", "shim", "ai", "app"};
    // The sizes must agree before the loop, which indexes allCallers by the length of texts. The
    // order of allCallers is pinned down as well, with ai at index 2.
    ASSERT_EQ(allCallers.size(), texts.size());
    EXPECT_EQ(allCallers[2], Caller::ai);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(toString(allCallers[i]), texts[i]);
        EXPECT_EQ(callerFromString(texts[i]), allCallers[i]);
    }
    for (const char* bad : {"AI", "agent", "User", " ai", ""}) {
        EXPECT_FALSE(callerFromString(bad)) << bad;
    }
}

TEST(AuditEntry, BareEntryWritesOnlyTheRequiredKeys) {
    // The whole text is compared: keys in alphabetical order, no spaces, empty lists written as
    // [], and absent optionals left out entirely.
    EXPECT_EQ(
        JSONCoding::encodeString(bareEntry()),
        R"({"accounts":[],"action":"var.set","caller":"user","credentials":[],"decision":"ok","id":"e-1",)"
        R"("time":"2025-03-01T12:00:00Z"})");
    EXPECT_EQ(JSONCoding::decode<AuditEntry>(JSONCoding::encodeString(bareEntry())), bareEntry());
}

TEST(AuditEntry, FullEntryRoundTrips) {
    const Json json = entryJSON(fullEntry());
    // Seven required keys plus six optional ones: command, cwd, scope, exitCode, detail and agent.
    EXPECT_EQ(json.size(), 13u);
    EXPECT_EQ(json["exitCode"], -1);
    EXPECT_EQ(json["caller"], "ai");
    EXPECT_EQ(AuditEntry::fromJSON(json), fullEntry());

    // Only whole seconds are stored, so a fraction does not survive the trip.
    AuditEntry fractional = fullEntry();
    // The time becomes 12:00:00.750 and is written as 12:00:00, so the entry read back equals the
    // fixture's time and not this one.
    fractional.time += std::chrono::milliseconds(750);
    const AuditEntry read = AuditEntry::fromJSON(entryJSON(fractional));
    EXPECT_NE(read, fractional);
    EXPECT_EQ(read.time, fullEntry().time);
}

TEST(AuditEntry, ExitCodeMustFitASigned32BitInteger) {
    // The lowest value is written as a subtraction because the literal 2147483648 does not fit in
    // a 32-bit int.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> fits = {
        {"0", 0},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"null", std::nullopt},
    };
    for (const auto& [text, expected] : fits) {
        Json json = entryJSON(bareEntry());
        json["exitCode"] = Json::parse(text);
        EXPECT_EQ(AuditEntry::fromJSON(json).exitCode, expected) << text;
    }
    // Several of these would turn into plausible codes if merely cut to 32 bits: 4294967296 would
    // become 0, and 4294967295 would become -1. They must be refused and not wrapped. Fractions,
    // texts and booleans are not converted either.
    for (const char* text : {"2147483648", "-2147483649", "4294967296", "4294967295", "18446744073709551615",
                             "9223372036854775808", "1.5", "\"1\"", "true"}) {
        Json json = entryJSON(bareEntry());
        json["exitCode"] = Json::parse(text);
        EXPECT_THROW(AuditEntry::fromJSON(json), JSONError) << text;
    }
}

TEST(AuditEntry, ReadingFailsOnMissingOrNullRequiredKeysAndBadCallers) {
    for (const char* key : {"id", "time", "caller", "action", "accounts", "credentials", "decision"}) {
        Json missing = entryJSON(fullEntry());
        missing.erase(key);
        EXPECT_THROW(AuditEntry::fromJSON(missing), JSONError) << key;
        Json null = entryJSON(fullEntry());
        null[key] = nullptr;
        EXPECT_THROW(AuditEntry::fromJSON(null), JSONError) << key;
    }
    for (const char* caller : {"AI", "agent"}) {
        Json json = entryJSON(fullEntry());
        json["caller"] = caller;
        EXPECT_THROW(AuditEntry::fromJSON(json), JSONError) << caller;
    }
    Json wrongType = entryJSON(fullEntry());
    wrongType["accounts"] = "gh/work";
    EXPECT_THROW(AuditEntry::fromJSON(wrongType), JSONError);
}

TEST(AuditEntry, OptionalKeysMayBeNullAndUnknownKeysAreIgnored) {
    Json json = entryJSON(fullEntry());
    // exitCode is deliberately not in this list, so the -1 checked below shows that clearing the
    // other optionals leaves it alone.
    for (const char* key : {"command", "cwd", "scope", "detail", "agent"}) {
        json[key] = nullptr;
    }
    json["extra"] = Json::object();
    const AuditEntry read = AuditEntry::fromJSON(json);
    EXPECT_FALSE(read.command);
    EXPECT_FALSE(read.cwd);
    EXPECT_FALSE(read.scope);
    EXPECT_FALSE(read.detail);
    EXPECT_FALSE(read.agent);
    EXPECT_EQ(read.exitCode, -1);
    EXPECT_EQ(read.caller, Caller::ai);
}
