#pragma once
// One tool of the MCP server: its name, title and description as agents read them,
// the JSON Schema of its arguments, and whether a call can change anything. The
// annotations an agent sees are derived from the name and that flag alone, so no
// definition can contradict the rules.
#include "LirmCore/Support/JSONValue.hpp"

#include <string>

namespace lirm {

struct MCPToolDef {
    std::string name; // snake case, unique in the catalog
    std::string title;
    std::string description;
    JSONValue inputSchema; // always made by MCPCatalog::schema
    bool mutates = false;  // records, secrets, files, shell set-up, or a job or command started

    // The MCP tool object: exactly "name", "title", "description", "inputSchema" and
    // "annotations" (readOnlyHint = !mutates; destructiveHint when the name holds
    // "remove" or "delete"; openWorldHint for "run", "platform_install" and names
    // beginning "account_login").
    JSONValue json() const;
};

} // namespace lirm
