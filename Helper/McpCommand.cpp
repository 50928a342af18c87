// lirm mcp: the MCP server that AI agents start, on standard input and output.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/McpServer.hpp"

#include <csignal>

#include <unistd.h>

namespace lirm {

namespace {

int runMcp(ArgumentReader& arguments) {
    arguments.expectEnd();
    // An agent that quits while an answer is on its way must not end the server
    // before it has withdrawn the calls still waiting in the application.
    std::signal(SIGPIPE, SIG_IGN);
    McpServer server(STDIN_FILENO, STDOUT_FILENO);
    const int code = server.run();
    if (!server.settled()) {
        // A call still reaching for the application would hold the agent's session
        // open after the agent has gone; its output is written unbuffered already.
        ::_exit(code);
    }
    return code;
}

} // namespace

extern const HelperCommand mcpCommand{
    "mcp",
    "Serve Lirm's tools to an AI agent (MCP over standard input and output).",
    "lirm mcp",
    "AI agents start this as their MCP server. It reads one JSON-RPC message per line on\n"
    "standard input and answers on standard output; its own messages go to standard error.\n"
    "Each tool call goes to the Lirm app, which is started when it is not running; calls\n"
    "that wait for your approval keep the others going. When standard input ends, what\n"
    "the calls wait for is withdrawn and the server exits.\n",
    runMcp,
};

} // namespace lirm
