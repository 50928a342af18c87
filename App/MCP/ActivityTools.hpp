#pragma once
// The agents' search of the activity log (audit_list): the newest 5,000 entries read
// from the store, newest first, filtered by account, folder (and the folders below it),
// caller, agent (a part of its name, ignoring case), action prefix, decision, failures
// and age. An account filter is the found account's reference ("platform/name", else
// the word itself) and matches a listed account or credential that is exactly that
// reference or that reference followed by ":", so "gh/work" never matches "gh/work2".
//
// Never fails once its arguments are read: a store that cannot be read gives no
// entries. The folder must be absolute or begin with "~/" (FolderArgument).
// Main thread only; reads the store synchronously.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

namespace ActivityTools {

inline constexpr long long defaultLimit = 50;
inline constexpr long long maxLimit = 500;
inline constexpr long long searchWindow = 5000;

// The filters of one search; absent ones match everything.
struct AuditFilter {
    std::optional<std::string> account;
    std::optional<std::string> folder;
    std::optional<std::string> caller;
    // Already lower-cased.
    std::optional<std::string> agent;
    std::optional<std::string> action;
    std::optional<std::string> decision;
    bool failedOnly = false;
    std::optional<Date> since;

    bool matches(const AuditEntry& entry) const;
};

// The reference the word names among these accounts, else the word itself.
std::string accountReference(const std::string& word, const std::vector<Account>& accounts);

// {"count", "more", "entries"}.
JSONValue auditList(AppServices& hub, const ToolArgs& args, const RequestContext& context);

} // namespace ActivityTools

} // namespace lirm
