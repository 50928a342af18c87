#include "LirmCore/MCP/MCPToolDef.hpp"

#include <string_view>

namespace lirm {

namespace {

bool destructive(std::string_view name) {
    return name.find("remove") != std::string_view::npos || name.find("delete") != std::string_view::npos;
}

// Tools whose effect reaches beyond the computer's own records: a command, an
// installer or a browser login.
bool openWorld(std::string_view name) {
    return name == "run" || name == "platform_install" || name.starts_with("account_login");
}

} // namespace

JSONValue MCPToolDef::json() const {
    return JSONValue::object({
        {"name", name},
        {"title", title},
        {"description", description},
        {"inputSchema", inputSchema},
        {"annotations", JSONValue::object({{"readOnlyHint", !mutates},
                                           {"destructiveHint", destructive(name)},
                                           {"openWorldHint", openWorld(name)}})},
    });
}

} // namespace lirm
