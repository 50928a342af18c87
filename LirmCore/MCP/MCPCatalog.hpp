#pragma once
// What agents see of the MCP server: its identity and instructions, the 35 tool
// definitions with their input schemas, the schema builders the table is written
// with, and the envelope of one tool result. The helper answers the handshake and
// the tool listing from here; the application builds every tool result with
// result() or valueResult().
//
// The table is built once, on first use, and never changes afterwards; every
// member is then readable from any thread. Nothing here fails.
#include "LirmCore/MCP/MCPToolDef.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::MCPCatalog {

// The newest protocol revision the server speaks, and every revision it accepts,
// newest first.
inline constexpr std::string_view protocolVersion = "2025-06-18";
inline constexpr std::array<std::string_view, 3> supportedVersions{"2025-06-18", "2025-03-26", "2024-11-05"};
inline constexpr std::string_view serverName = "lirm";
inline constexpr std::string_view serverVersion = "0.1.0";

// Five lines joined by line feeds, none after the last.
extern const std::string_view instructions;

// The text of a tool result whose value cannot be written as JSON.
inline constexpr std::string_view unencodableResult = "Result could not be encoded.";

// {"type": "string", "description": "Account ref (platform/name), alias (e.g. vc2), or name."}
const JSONValue& accountProp();

// The definitions in catalog order: first "status", last "account_relogin".
const std::vector<MCPToolDef>& tools();

// The first definition with exactly this name (letter case matters), or nothing.
std::optional<MCPToolDef> tool(std::string_view name);

// json() of every definition, in catalog order: the tool list of the MCP listing.
const JSONValue& toolsJSON();

// {"content": [{"type": "text", "text": text}], "isError": isError,
//  "structuredContent": structured (only when it is a JSON object)}.
JSONValue result(std::string text, bool isError, const std::optional<JSONValue>& structured);

// The result of a tool that returned `value`: its pretty JSON text, isError false,
// and the value itself as structured content. A value the encoder refuses (a
// number that is not finite, text that is not UTF-8) gives the error result
// unencodableResult instead, never a text the agent would mistake for the value.
JSONValue valueResult(const JSONValue& value);

// Property schemas: a list of strings; a string limited to the values, in order.
JSONValue stringArray(std::string description);
JSONValue enumProp(std::vector<std::string> values, std::string description);

// A tool's input schema: "type" object, the properties, "required" in the given
// order (present when empty) and "additionalProperties" false.
JSONValue schema(JSONValue::Object properties, std::vector<std::string> required);

} // namespace lirm::MCPCatalog
