#pragma once
// The activity log's records: who asked for an action (Caller) and one entry of
// the log (AuditEntry). The action, decision and scope words belong to the writers;
// nothing here validates them.
//
// JSON: {"accounts", "action", "agent"?, "caller", "command"?, "credentials", "cwd"?,
// "decision", "detail"?, "exitCode"?, "id", "scope"?, "time"}. fromJSON throws JSONError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

enum class Caller {
    user, // the person using the application's window
    shim, // the command-line helper, run directly or through a shim script
    ai,   // an AI agent, through the MCP tools
    app,  // the application acting on its own
};

inline constexpr std::array allCallers{Caller::user, Caller::shim, Caller::ai, Caller::app};

// The stored text (also what the socket protocol carries): "user", "shim", "ai", "app".
std::string_view toString(Caller caller);
// Exact stored text only ("AI" is not a caller).
std::optional<Caller> callerFromString(std::string_view text);

struct AuditEntry {
    // A fresh lower-case UUID from the writer; the entry's identity in lists.
    std::string id;
    Date time;
    Caller caller;
    std::string action;
    // The command line of a run, as shown to the user.
    std::optional<std::string> command;
    std::optional<std::string> cwd;
    // Account references "platform/name".
    std::vector<std::string> accounts;
    std::vector<std::string> credentials;
    std::optional<std::string> scope;
    std::string decision;
    // Filled in after a run ends.
    std::optional<std::int32_t> exitCode;
    std::optional<std::string> detail;
    // The AI agent's name, for entries whose caller is ai.
    std::optional<std::string> agent;

    bool operator==(const AuditEntry&) const = default;

    Json toJSON() const;
    // Fails on a missing or null required member, a caller text outside the four,
    // a wrong JSON type, or an exitCode outside the signed 32-bit range.
    static AuditEntry fromJSON(const Json& json);
};

} // namespace lirm
