// lirm mcp: the word is kept for the MCP server that AI agents start.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/ExitStatus.hpp"

#include <cstdio>

namespace lirm {

namespace {

int runMcp(ArgumentReader&) {
    std::fputs("lirm mcp is not available in this build.\n", stderr);
    return ExitStatus::failure;
}

} // namespace

extern const HelperCommand mcpCommand{
    "mcp",      "Serve Lirm's tools to an AI agent (not available in this build).",
    "lirm mcp", "AI agents start this as their MCP server. It is not available in this build.\n",
    runMcp,
};

} // namespace lirm
