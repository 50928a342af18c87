#pragma once
// The road of one MCP tool call inside the application, between the request router
// and the tool bodies: callTool() hands the call to the body the tool's name names
// (exact, case-sensitive; "Unknown tool <name>" otherwise) and turns what the body
// returns or throws into the MCP result envelope (MCPCatalog::result).
//
// The context travels explicitly to every body: its caller is ai, and its agentName
// is the label the agent gave, which activity entries carry. Nothing here is stored
// between calls, and callTool() writes no log line and no activity entry of its own.
//
// Main thread only. A call that waits (an approval, a run, a refresh) keeps the main
// loop free; calls in flight at once never see each other's context.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>
#include <string>

namespace lirm {

class AppServices;

namespace ToolDispatch {

// Never throws. A value becomes its pretty JSON text with the value as structured
// content (an object only); a value that cannot be encoded is the error result
// "Result could not be encoded."; an error becomes an error result with its text.
QCoro::Task<JSONValue> callTool(AppServices& hub, std::string name, JSONValue arguments,
                                RequestContext context);

// The account a word names (AccountLookup::find over the model's accounts), else
// ServiceError::notFound "account <word>. Known: <every reference, in model order>".
Account findAccount(const AppServices& hub, const std::string& word);

} // namespace ToolDispatch

} // namespace lirm
