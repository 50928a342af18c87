// The catalog agents read: the listing and the instructions byte for byte against the
// checked-in files, the annotation rules over every tool, lookups and the envelope.
#include "LirmCore/MCP/MCPCatalog.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace lirm {
namespace {

// The folder comes from the LIRM_TEST_FIXTURES macro, which the build has to define; the two
// byte-for-byte tests below read their expected text from its mcp subfolder.
const std::filesystem::path fixtures = std::filesystem::path(LIRM_TEST_FIXTURES) / "mcp";

TEST(MCPCatalog, TheListingIsTheCheckedInFileByteForByte) {
    // toolsJSON() yields only the array, so it is wrapped under "tools" here, and a line feed is
    // added because the checked-in file ends in one. A changed title, description, schema or key
    // order shows up as a difference, so the file has to change together with the catalog.
    const JSONValue listing = JSONValue::object({{"tools", MCPCatalog::toolsJSON()}});
    EXPECT_EQ(listing.compactString() + "\n", test::readFile(fixtures / "tools-list.json"));
}

TEST(MCPCatalog, TheInstructionsAreTheCheckedInTextByteForByte) {
    const std::string_view text = MCPCatalog::instructions;
    EXPECT_EQ(std::string(text), test::readFile(fixtures / "instructions.txt"));
    // Five lines, none after the last; the Part's 1,513 bytes with "Mac" as "computer".
    EXPECT_EQ(text.size(), 1518u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_TRUE(text.starts_with("lirm manages CLI logins (accounts) and variables for this computer. "));
    // Mac has three letters and computer eight, so one replacement adds five bytes: 1,513 + 5 =
    // 1,518, the size checked above.
    EXPECT_EQ(text.find("Mac"), std::string_view::npos);
}

TEST(MCPCatalog, ThirtyFiveDistinctToolsFromStatusToRelogin) {
    const std::vector<MCPToolDef>& tools = MCPCatalog::tools();
    ASSERT_EQ(tools.size(), 35u);
    // A set drops repeats, so 35 entries after 35 inserts prove that no two tools share a name.
    std::set<std::string> names;
    for (const MCPToolDef& tool : tools) {
        names.insert(tool.name);
    }
    EXPECT_EQ(names.size(), 35u);
    const JSONValue::Array listed = MCPCatalog::toolsJSON().arrayValue().value();
    // The size must hold before front() and back() run, because both are undefined on an empty
    // array; ASSERT_EQ leaves the test here if it does not.
    ASSERT_EQ(listed.size(), 35u);
    EXPECT_EQ(listed.front()["name"], JSONValue("status"));
    EXPECT_EQ(listed.back()["name"], JSONValue("account_relogin"));
    for (const MCPToolDef& tool : MCPCatalog::tools()) {
        // A tool's title belongs beside its annotations, not inside them. The five keys counted
        // next are name, title, description, inputSchema and annotations, as the platform_get case
        // further down spells out.
        EXPECT_FALSE(tool.json()["annotations"]->objectValue()->contains("title")) << tool.name;
        EXPECT_EQ(tool.json().objectValue()->size(), 5u) << tool.name;
    }
}

TEST(MCPCatalog, AnnotationsFollowTheRulesForEveryTool) {
    // Each tool's hints are compared with its membership in these two sets: a tool that is absent
    // must report false and a listed one true. A new tool with either hint set therefore has to be
    // added here as well.
    const std::set<std::string> destructive{"account_remove", "var_delete"};
    const std::set<std::string> openWorld{"run", "platform_install", "account_login_start",
                                          "account_login_wait"};
    for (const MCPToolDef& tool : MCPCatalog::tools()) {
        SCOPED_TRACE(tool.name);
        // Dereferencing copies the annotations, so the checks below do not depend on how long the
        // result of tool.json() lives.
        const JSONValue annotations = *tool.json()["annotations"];
        EXPECT_EQ(annotations.objectValue()->size(), 3u);
        EXPECT_EQ(annotations["readOnlyHint"], JSONValue(!tool.mutates));
        EXPECT_EQ(annotations["destructiveHint"], JSONValue(destructive.contains(tool.name)));
        EXPECT_EQ(annotations["openWorldHint"], JSONValue(openWorld.contains(tool.name)));
    }
    // Mutating but neither destructive nor open; waiting but read-only.
    for (const char* name :
         {"folder_forget", "logins_check", "tool_install", "tool_update", "account_relogin"}) {
        EXPECT_TRUE(MCPCatalog::tool(name)->mutates) << name;
    }
    EXPECT_FALSE(MCPCatalog::tool("account_login_wait")->mutates);
}

TEST(MCPCatalog, SchemasAlwaysCarryRequiredAndForbidOtherProperties) {
    // The comparison with this set works both ways: a listed tool that gains a property fails, and
    // so does an unlisted tool that has none.
    const std::set<std::string> withoutArguments{"status", "platforms_list", "shims_status", "shims_install",
                                                 "folders_list"};
    for (const MCPToolDef& tool : MCPCatalog::tools()) {
        SCOPED_TRACE(tool.name);
        const JSONValue& schema = tool.inputSchema;
        EXPECT_EQ(schema["type"], JSONValue("object"));
        EXPECT_EQ(schema["additionalProperties"], JSONValue(false));
        // The lines below dereference both lookups, so this check is fatal. It ends the whole
        // test, and the tools after the failing one are not looked at.
        ASSERT_TRUE(schema["required"] && schema["required"]->arrayValue());
        EXPECT_EQ(schema["properties"]->objectValue()->empty(), withoutArguments.contains(tool.name));
        const std::vector<std::string> required = *schema["required"]->stringArray();
        // Vectors compare in order, so these three tools fix the sequence of their two required
        // names as well as the names themselves. The remaining tools may require one argument at
        // most.
        if (tool.name == "var_set") {
            EXPECT_EQ(required, (std::vector<std::string>{"varset", "key"}));
        } else if (tool.name == "why") {
            EXPECT_EQ(required, (std::vector<std::string>{"key", "cwd"}));
        } else if (tool.name == "run") {
            EXPECT_EQ(required, (std::vector<std::string>{"command", "cwd"}));
        } else {
            EXPECT_LE(required.size(), 1u);
        }
        // Every required name is one of the tool's properties.
        for (const std::string& name : required) {
            EXPECT_TRUE((*schema["properties"])[name]) << name;
        }
    }
    // With no arguments, "properties" and "required" stay in the schema as an empty object and an
    // empty array instead of being left out.
    const JSONValue status = MCPCatalog::tool("status")->inputSchema;
    EXPECT_EQ(status, JSONValue::object({{"type", "object"},
                                         {"properties", JSONValue::object({})},
                                         {"required", JSONValue::array({})},
                                         {"additionalProperties", false}}));
}

TEST(MCPCatalog, ToolLooksUpExactNamesOnly) {
    EXPECT_EQ(MCPCatalog::tool("status")->title, "Status");
    // The expected description is read from the tool itself, so this comparison pins the structure
    // and leaves the wording to the listing file. It also shows what schema() builds from a
    // property map and a list of required names.
    EXPECT_EQ(
        MCPCatalog::tool("platform_get")->json(),
        JSONValue::object(
            {{"name", "platform_get"},
             {"title", "Get platform"},
             {"description", MCPCatalog::tool("platform_get")->description},
             {"inputSchema",
              MCPCatalog::schema({{"platform", JSONValue::object({{"type", "string"},
                                                                  {"description", "Platform slug or name, "
                                                                                  "e.g. vercel."}})}},
                                 {"platform"})},
             {"annotations",
              JSONValue::object(
                  {{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}})}}));
    // These are near misses: wrong case, an empty name, a plausible word that is no tool, and a
    // trailing space. The lookup neither folds case nor trims.
    for (const char* name : {"Status", "", "accounts", "status "}) {
        EXPECT_FALSE(MCPCatalog::tool(name)) << '"' << name << '"';
    }
}

TEST(MCPCatalog, TheEnvelopeCarriesOnlyObjectsAsStructuredContent) {
    struct Case {
        const char* name;
        // An optional holding a JSON null and an empty optional are different inputs; the "null"
        // and "none" rows show that both leave the key out.
        std::optional<JSONValue> structured;
        bool hasStructured;
    };
    const std::vector<Case> cases{
        {"empty object", JSONValue::object({}), true},
        {"object", JSONValue::object({{"ok", true}}), true},
        {"array", JSONValue::array({1, 2}), false},
        {"string", JSONValue("text"), false},
        {"null", JSONValue(), false},
        {"none", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSONValue envelope = MCPCatalog::result("the text", false, c.structured);
        EXPECT_EQ(envelope["content"],
                  JSONValue::array({JSONValue::object({{"type", "text"}, {"text", "the text"}})}));
        EXPECT_EQ(envelope["isError"], JSONValue(false));
        EXPECT_EQ(envelope["structuredContent"].has_value(), c.hasStructured);
        if (c.hasStructured) {
            EXPECT_EQ(*envelope["structuredContent"], *c.structured);
        }
        // The count catches stray keys: content and isError make two, and structuredContent is the
        // third only for an object.
        EXPECT_EQ(envelope.objectValue()->size(), c.hasStructured ? 3u : 2u);
    }
    // The error flag passes straight to isError, and the text still makes exactly one content item
    // when an object comes with it.
    const JSONValue failure = MCPCatalog::result("Not found: x", true, JSONValue::object({{"a", 1}}));
    EXPECT_EQ(failure["isError"], JSONValue(true));
    EXPECT_EQ(failure["content"]->arrayValue()->size(), 1u);
}

TEST(MCPCatalog, AValueResultIsItsPrettyTextOrAnErrorWhenItCannotBeWritten) {
    // The keys are given as path, b, a and come out as a, b, path, so the text is sorted by key.
    // It is indented by two spaces, and the slashes in the path are not escaped.
    const JSONValue value = JSONValue::object({{"path", "/a/b"}, {"b", 1}, {"a", JSONValue::array({"x"})}});
    const JSONValue envelope = MCPCatalog::valueResult(value);
    EXPECT_EQ(envelope,
              MCPCatalog::result("{\n  \"a\": [\n    \"x\"\n  ],\n  \"b\": 1,\n  \"path\": \"/a/b\"\n}",
                                 false, value));
    // An array still gets its pretty text, but it is no object and so brings no structured
    // content.
    EXPECT_EQ(MCPCatalog::valueResult(JSONValue::array({1})),
              MCPCatalog::result("[\n  1\n]", false, std::nullopt));

    // A value the encoder refuses is no "null" success the agent would take for the answer.
    for (const JSONValue& bad : {JSONValue::object({{"n", std::numeric_limits<double>::quiet_NaN()}}),
                                 JSONValue::object({{"text", std::string("\xff\xfe")}}),
                                 JSONValue(std::numeric_limits<double>::infinity())}) {
        // JSON has no literal for NaN or infinity, and the bytes ff fe are not valid UTF-8. The
        // fixed error text replaces the value, and no structured content is attached even where
        // the refused value is an object.
        EXPECT_EQ(MCPCatalog::valueResult(bad),
                  MCPCatalog::result("Result could not be encoded.", true, std::nullopt));
    }
}

} // namespace
} // namespace lirm
