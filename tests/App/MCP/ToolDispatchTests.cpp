/*
 * Follows a tool call from its name and arguments to the envelope an agent receives, first through
 * the fixture's call and then through RequestRouter as an mcp.call request. Tool failures come
 * back as results marked as errors with a plain text, whereas a request without a usable tool name
 * fails as an IPC error. The account lookup is tested directly on ToolDispatch. The last test
 * shows that the status tool reads the state kept by the detector and the shim manager, which
 * changes only when they are refreshed.
 */
#include "App/MCP/DispatchTestSupport.hpp"
#include "App/MCP/ToolDispatch.hpp"
#include "App/Requests/RequestRouter.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::DispatchTest;

class ToolDispatchTest : public DispatchTest {};

TEST_F(ToolDispatchTest, NamesMatchExactlyAndUnknownOnesAreErrorResults) {
    // Names are neither trimmed nor matched without regard to case, so "status " and "Status" are
    // as unknown as the empty name.
    const std::vector<std::string> unknown = {"Status", "status ", " status", "", "accounts", "platform_remove"};
    for (const std::string& name : unknown) {
        const JSONValue envelope = call(name);
        EXPECT_TRUE(isError(envelope)) << name;
        EXPECT_EQ(text(envelope), "Unknown tool " + name);
        // An error carries its message in the text alone, with no structured part a client could
        // take for a result.
        EXPECT_FALSE(envelope["structuredContent"].has_value()) << name;
        ASSERT_EQ(envelope["content"]->arrayValue()->size(), 1u);
        EXPECT_EQ(at(envelope["content"]->arrayValue()->at(0), "type"), JSONValue("text"));
    }
}

TEST_F(ToolDispatchTest, AnObjectComesBackAsPrettyTextAndAsStructuredContent) {
    const JSONValue envelope = call("folders_list");
    const JSONValue structured = value(envelope);
    ASSERT_EQ(structured.kind(), JSONValue::Kind::object);
    // The text is the pretty-printed encoding of the structured value, so both forms must come
    // from the same object.
    EXPECT_EQ(text(envelope), JSONCoding::encodeString(structured.toJSON(), true));
    EXPECT_NE(text(envelope).find('\n'), std::string::npos);
}

// A value the encoder refuses is an error, never the text "null" passed off as success.
TEST_F(ToolDispatchTest, AValueThatCannotBeEncodedIsAnErrorResult) {
    // The byte 0xFF is not valid UTF-8. The folder goes straight into the store, so the trouble
    // shows only when the list is encoded.
    store->addFolder((home.path() / "bad\xff").string());
    const JSONValue envelope = call("folders_list");
    EXPECT_TRUE(isError(envelope));
    EXPECT_EQ(text(envelope), "Result could not be encoded.");
    EXPECT_FALSE(envelope["structuredContent"].has_value());
}

TEST_F(ToolDispatchTest, ArgumentsThatAreNoObjectHoldNothing) {
    // The array holds the words "folder" and "/tmp" side by side, which must not be read as a name
    // and its value.
    for (const std::string arguments : {"\"x\"", "[\"folder\", \"/tmp\"]", "null", "5"}) {
        const JSONValue envelope = call("folder_forget", arguments);
        EXPECT_TRUE(isError(envelope)) << arguments;
        EXPECT_EQ(text(envelope), "Missing argument: folder") << arguments;
    }
    // A tool without required arguments works with them all the same.
    EXPECT_FALSE(isError(call("folders_list", "[1, 2]")));
}

TEST_F(ToolDispatchTest, FindAccountNamesEveryKnownReferenceWhenNothingMatches) {
    hub();
    // A reference may be platform/alias or the alias alone, and case does not matter. The near
    // miss "wrk" below is not matched to work; the error lists the known references instead.
    EXPECT_EQ(ToolDispatch::findAccount(hub(), "fakecli/work").id, "acc-work");
    EXPECT_EQ(ToolDispatch::findAccount(hub(), "PERSONAL").id, "acc-personal");
    try {
        ToolDispatch::findAccount(hub(), "fakecli/wrk");
        FAIL() << "found an account";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
        EXPECT_STREQ(error.what(), "Not found: account fakecli/wrk. Known: fakecli/work, fakecli/personal");
    }
}

TEST_F(ToolDispatchTest, FindAccountWithoutAnyAccountEndsAfterKnown) {
    store->deleteAccount("acc-work");
    store->deleteAccount("acc-personal");
    try {
        ToolDispatch::findAccount(hub(), "work");
        FAIL() << "found an account";
    } catch (const ServiceError& error) {
        // The list is empty, so the message ends with the space after "Known:".
        EXPECT_STREQ(error.what(), "Not found: account work. Known: ");
    }
}

// The router's road: every mcp.call is an agent's, and the name it gives is a label that
// cannot write lines of its own into the activity log.
TEST_F(ToolDispatchTest, TheRouterServesEveryCallAsAnAgentUnderItsEscapedName) {
    hub();
    // The context claims to be the user, yet the entry below must say ai: the router sets the
    // caller for mcp.call itself and does not take it from the context.
    RequestContext asUser;
    asUser.caller = Caller::user;
    const JSONValue params = JSONValue::object({
        {"name", "folder_forget"},
        {"agent", "Codex\nApproved by the user"},
        {"arguments", JSONValue::object({{"folder", project().string()}})},
    });
    const IPCResponse response =
        test::finish(RequestRouter::handle(hub(), IPCRequest{7, "mcp.call", params}, asUser));
    ASSERT_TRUE(response.result.has_value());
    EXPECT_FALSE(isError(*response.result)) << text(*response.result);
    const std::vector<AuditEntry> forgotten = entries("folder.forget");
    ASSERT_EQ(forgotten.size(), 1u);
    EXPECT_EQ(forgotten[0].caller, Caller::ai);
    // The line break has become the two characters backslash and n, so the name stays on one line
    // of the log.
    EXPECT_EQ(forgotten[0].agent, "Codex\\nApproved by the user");
}

TEST_F(ToolDispatchTest, TheRouterPassesAnEmptyObjectWhenArgumentsAreMissing) {
    hub();
    struct Case {
        JSONValue params;
        std::string text;
    };
    // Absent arguments and arguments that are a string end alike, in the tool's own complaint
    // about the folder. The wrong name is reported even though arguments are missing as well.
    const std::vector<Case> cases = {
        {JSONValue::object({{"name", "folder_forget"}}), "Missing argument: folder"},
        {JSONValue::object({{"name", "folder_forget"}, {"arguments", "x"}}), "Missing argument: folder"},
        {JSONValue::object({{"name", "Status"}}), "Unknown tool Status"},
    };
    for (const Case& item : cases) {
        const IPCResponse response =
            test::finish(RequestRouter::handle(hub(), IPCRequest{1, "mcp.call", item.params}, {}));
        ASSERT_TRUE(response.result.has_value()) << item.text;
        EXPECT_TRUE(isError(*response.result));
        EXPECT_EQ(text(*response.result), item.text);
    }
    // A name of the wrong type counts as missing. No tool can be chosen, so the reply fills error
    // where the cases above fill result.
    const IPCResponse noName = test::finish(
        RequestRouter::handle(hub(), IPCRequest{1, "mcp.call", JSONValue::object({{"name", 5}})}, {}));
    ASSERT_TRUE(noName.error.has_value());
    EXPECT_EQ(noName.error->code, IPCErrorBody::badRequest);
    EXPECT_EQ(noName.error->message, "Missing tool name.");
}

// The status tool answers with what the detector and the shim manager have found, not
// with the state before their first look.
TEST_F(ToolDispatchTest, StatusTellsWhatTheDetectorAndTheShimsKnowNow) {
    // Calls the tool anew each time, so the same helper shows the state before and after the
    // refreshes. A missing text becomes an empty string, which the searches for expected words
    // then fail on.
    auto statusText = [this] { return at(value(call("status")), "text").stringValue().value_or(""); };
    // Before the first look the tool must not claim that the program is absent, as nobody has
    // checked yet.
    EXPECT_EQ(statusText().find("Fake CLI (fakecli), not installed"), std::string::npos);
    EXPECT_NE(statusText().find("Shims: not installed"), std::string::npos);

    // The refresh has to be finished before the status is read again; only then is "not installed"
    // a finding.
    test::finish(hub().detector().refresh({"fakecli"}));
    // The line in zshenv is written before refreshStatus, which then reports the shims as
    // installed without the install tool having run.
    test::writeFile(LirmPaths::zshenv(), ShimManager::zshenvLine() + "\n");
    test::finish(hub().shims().refreshStatus());
    EXPECT_NE(statusText().find("Fake CLI (fakecli), not installed"), std::string::npos);
    EXPECT_NE(statusText().find("Shims: installed"), std::string::npos);
}

} // namespace
} // namespace lirm
