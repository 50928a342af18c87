/*
 * Pins how FolderConfig and OutputConfig behave as values: what counts as empty, what counts as
 * equal, and how they travel through JSON. Most tests copy a complete value or its JSON, change
 * one thing and look at the result, so a failure points at that one change. Decoding is strict,
 * with JSONError for a missing or mistyped required key, and NUL characters are refused both when
 * writing and when reading.
 */
#include "LirmCore/Models/FolderConfig.hpp"

#include <gtest/gtest.h>

using namespace lirm;

namespace {

// Each field differs from the empty configuration, and the map entries and varsets are not in
// alphabetical order, so the JSON test can tell sorted keys from a list kept in its given order.
FolderConfig sample() {
    return FolderConfig(false, {{"gh", "work:read-only"}, {"aws", "prod"}}, {"shared", "api"},
                        {{"PORT", "8080"}, {"API_URL", "https://x.test/v1"}},
                        OutputConfig(OutputMode::file, "config/.env.local", true));
}

} // namespace

TEST(OutputMode, ConvertsOnlyTheExactStoredTexts) {
    // The size is asserted, not just expected, because the next lines index three elements and
    // would read past the end of a shorter list.
    ASSERT_EQ(allOutputModes.size(), 3u);
    EXPECT_EQ(allOutputModes[0], OutputMode::inject);
    EXPECT_EQ(allOutputModes[1], OutputMode::file);
    EXPECT_EQ(allOutputModes[2], OutputMode::leave);
    for (OutputMode mode : allOutputModes) {
        EXPECT_EQ(outputModeFromString(toString(mode)), mode);
    }
    // Matching is exact in letter case and blanks, so "FILE" and " leave" give no mode instead of
    // the nearest one.
    for (const char* bad : {"Inject", "FILE", " leave", ""}) {
        EXPECT_FALSE(outputModeFromString(bad)) << bad;
    }
}

TEST(FolderConfig, EmptyMeansInheritAndNothingElse) {
    EXPECT_TRUE(FolderConfig::empty().isEmpty());
    EXPECT_EQ(FolderConfig::fileName, ".lirm.toml");

    FolderConfig noInherit = FolderConfig::empty();
    noInherit.inherit = false;
    EXPECT_FALSE(noInherit.isEmpty());
    // Each kind of content on its own makes the configuration non-empty.
    FolderConfig withOutput = FolderConfig::empty();
    // These are the values an output falls back to when read from TOML, yet the configuration is
    // no longer empty: the presence of an output counts, not what it holds.
    withOutput.output = OutputConfig(OutputMode::inject, ".env", false);
    EXPECT_FALSE(withOutput.isEmpty());
    FolderConfig withVarset = FolderConfig::empty();
    withVarset.varsets.push_back("shared");
    EXPECT_FALSE(withVarset.isEmpty());

    // Inherit off alone still writes the four containers.
    EXPECT_EQ(JSONCoding::encodeString(noInherit),
              R"({"accounts":{},"inherit":false,"vars":{},"varsets":[]})");
}

TEST(FolderConfig, JSONRoundTripsWithSortedKeys) {
    const FolderConfig config = sample();
    const std::string text = JSONCoding::encodeString(config);
    // Object keys are sorted at each level, so aws comes before gh, while varsets stay shared,
    // then api. Slashes in the URL are written without a backslash.
    EXPECT_EQ(text, R"({"accounts":{"aws":"prod","gh":"work:read-only"},"inherit":false,)"
                    R"("output":{"file":"config/.env.local","keep":true,"mode":"file"},)"
                    R"("vars":{"API_URL":"https://x.test/v1","PORT":"8080"},"varsets":["shared","api"]})");
    EXPECT_EQ(JSONCoding::decode<FolderConfig>(text), config);
}

TEST(FolderConfig, DecodingRequiresTheFourKeysAndReadsNullOutputAsAbsent) {
    const Json full = sample().toJSON();
    for (const char* key : {"inherit", "accounts", "varsets", "vars"}) {
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(FolderConfig::fromJSON(missing), JSONError) << key;
        // For these four keys null is as bad as a missing key; nothing falls back to a default.
        Json null = full;
        null[key] = nullptr;
        EXPECT_THROW(FolderConfig::fromJSON(null), JSONError) << key;
    }

    // The last entry has the right container but a number inside it: unlike the TOML reader, the
    // JSON decoder does not turn 8080 into "8080".
    const std::vector<std::pair<const char*, Json>> wrongTypes = {
        {"inherit", "true"}, {"accounts", Json::array()}, {"varsets", "shared"}, {"vars", {{"PORT", 8080}}}};
    for (const auto& [key, value] : wrongTypes) {
        Json wrong = full;
        wrong[key] = value;
        EXPECT_THROW(FolderConfig::fromJSON(wrong), JSONError) << key;
    }

    // Output is the optional key, so null and absence both decode to no output, and the unknown
    // key beside it is ignored.
    Json nullOutput = full;
    nullOutput["output"] = nullptr;
    nullOutput["unknown"] = 1;
    EXPECT_FALSE(FolderConfig::fromJSON(nullOutput).output);
    Json noOutput = full;
    noOutput.erase("output");
    EXPECT_FALSE(FolderConfig::fromJSON(noOutput).output);
    EXPECT_THROW(FolderConfig::fromJSON(Json::array()), JSONError);
}

// An output has no defaults in JSON. Each of the three keys must be there, and the mode must be a
// stored text in its exact case.
TEST(OutputConfig, DecodingRequiresAllThreeKeysAndAnExactMode) {
    const Json good = OutputConfig(OutputMode::leave, ".env", false).toJSON();
    EXPECT_EQ(OutputConfig::fromJSON(good), OutputConfig(OutputMode::leave, ".env", false));
    for (const char* key : {"mode", "file", "keep"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(OutputConfig::fromJSON(missing), JSONError) << key;
    }
    Json capital = good;
    capital["mode"] = "Inject";
    EXPECT_THROW(OutputConfig::fromJSON(capital), JSONError);

    // An incomplete output makes the whole binding fail rather than default.
    Json config = FolderConfig::empty().toJSON();
    config["output"] = {{"mode", "inject"}};
    EXPECT_THROW(FolderConfig::fromJSON(config), JSONError);
}

TEST(FolderConfig, EqualityComparesOrderOfVarsetsAndEveryOutputField) {
    const FolderConfig base = sample();
    EXPECT_EQ(base, sample());

    FolderConfig reordered = base;
    // The same two names in another order make a different configuration, so varsets compare as a
    // list, not as a set.
    reordered.varsets = {"api", "shared"};
    EXPECT_NE(reordered, base);

    FolderConfig keepDiffers = base;
    keepDiffers.output->keep = false;
    EXPECT_NE(keepDiffers, base);

    FolderConfig noOutput = base;
    noOutput.output.reset();
    EXPECT_NE(noOutput, base);

    FolderConfig otherAccount = base;
    otherAccount.accounts["gh"] = "work";
    EXPECT_NE(otherAccount, base);
}

TEST(FolderConfig, RefusesNULInVariablesAndOutputFile) {
    using namespace std::string_literals;
    FolderConfig badValue = FolderConfig::empty();
    // The s suffix keeps the characters after \0. As a plain literal the value would end at the
    // NUL, become "abc" and be accepted.
    badValue.vars["TOKEN"] = "abc\0def"s;
    EXPECT_THROW(badValue.toJSON(), JSONError);
    FolderConfig badKey = FolderConfig::empty();
    badKey.vars["TO\0KEN"s] = "abc";
    EXPECT_THROW(badKey.toJSON(), JSONError);
    FolderConfig badFile = FolderConfig::empty();
    // Code that treats the name as a C string would stop at "safe.env", while the stored string is
    // longer, so the two would disagree about the file.
    badFile.output = OutputConfig(OutputMode::file, "safe.env\0../../x"s, false);
    EXPECT_THROW(badFile.toJSON(), JSONError);

    EXPECT_THROW(JSONCoding::decode<FolderConfig>(
                     R"({"accounts":{},"inherit":true,"varsets":[],"vars":{"A":"x\u0000y"}})"),
                 JSONError);
    EXPECT_THROW(JSONCoding::decode<OutputConfig>(R"({"mode":"file","file":"a\u0000b","keep":false})"),
                 JSONError);
}
