/*
 * Searches the activity log for an agent. The arguments are first normalised into a filter: an
 * account word becomes its reference, a folder an absolute path, an agent name lower case. A
 * window of entries is then read from the store and passed through the filter one by one until the
 * limit is reached. The matching relies on that normalising, so a filter built elsewhere must hold
 * values in the same form.
 */
#include "App/MCP/ActivityTools.hpp"

#include "App/MCP/FolderArgument.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

namespace lirm::ActivityTools {

namespace {

// An item matches when it is the reference itself or continues it with a colon. For "p/dev", both
// "p/dev" and "p/dev:token" match, while "p/dev2" does not.
bool namesReference(const std::vector<std::string>& listed, const std::string& reference) {
    return std::any_of(listed.begin(), listed.end(), [&](const std::string& item) {
        return item.starts_with(reference) && (item.size() == reference.size() || item[reference.size()] == ':');
    });
}

// Compares text only, without following symbolic links. The working folder "/a/x/../b/" becomes
// "/a/b" and matches the folder "/a/b"; "/a/bc" does not, because the prefix tested is "/a/b/".
// The folder must come without a trailing slash, except for the root itself, whose prefix would
// otherwise be "//".
bool insideFolder(const std::string& cwd, const std::string& folder) {
    std::string standard = std::filesystem::path(cwd).lexically_normal().string();
    while (standard.size() > 1 && standard.back() == '/') {
        standard.pop_back();
    }
    if (standard == folder) {
        return true;
    }
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return standard.starts_with(prefix);
}

} // namespace

// Conditions that are set must all hold; unset ones are skipped.
bool AuditFilter::matches(const AuditEntry& entry) const {
    if (account && !namesReference(entry.accounts, *account) && !namesReference(entry.credentials, *account)) {
        return false;
    }
    if (folder && (!entry.cwd || !insideFolder(*entry.cwd, *folder))) {
        return false;
    }
    if (caller && toString(entry.caller) != *caller) {
        return false;
    }
    // Only the entry's side is lowered here, so the filter's text must already be lower case.
    if (agent && Unicode::lowercased(entry.agent.value_or("")).find(*agent) == std::string::npos) {
        return false;
    }
    if (action && !entry.action.starts_with(*action)) {
        return false;
    }
    if (decision && entry.decision != *decision) {
        return false;
    }
    // A non-zero exit code counts as a failure even when the decision was to allow.
    if (failedOnly && entry.decision != "denied" && entry.decision != "error" &&
        (!entry.exitCode || *entry.exitCode == 0)) {
        return false;
    }
    if (since && entry.time < *since) {
        return false;
    }
    return true;
}

std::string accountReference(const std::string& word, const std::vector<Account>& accounts) {
    const Account* found = AccountLookup::locate(word, accounts);
    // An unknown word is kept as it is, so entries of an account no longer in the model can still
    // be found by its full reference.
    return found ? found->ref() : word;
}

JSONValue auditList(AppServices& hub, const ToolArgs& args, const RequestContext&) {
    const long long limit = std::clamp(args.integer("limit").value_or(defaultLimit), 1LL, maxLimit);
    AuditFilter filter;
    if (const auto word = args.string("account")) {
        filter.account = accountReference(*word, hub.model().accounts());
    }
    if (const auto folder = args.string("folder")) {
        filter.folder = FolderArgument::absolute(*folder, "folder");
    }
    filter.caller = args.string("caller");
    if (const auto agent = args.string("agent")) {
        filter.agent = Unicode::lowercased(*agent);
    }
    filter.action = args.string("action");
    filter.decision = args.string("decision");
    filter.failedOnly = args.boolean("failed_only").value_or(false);
    if (const auto hours = args.integer("since_hours")) {
        // Beyond a few centuries the clock's count would overflow; nothing is that old anyway.
        const long long bounded = std::clamp(*hours, -1'000'000LL, 1'000'000LL);
        filter.since = std::chrono::system_clock::now() - std::chrono::hours(bounded);
    }

    std::vector<AuditEntry> entries;
    try {
        entries = hub.model().store().audit(searchWindow);
    } catch (const std::exception&) {
        entries.clear();
    }
    JSONValue::Array shown;
    bool more = false;
    for (const AuditEntry& entry : entries) {
        if (!filter.matches(entry)) {
            continue;
        }
        // Tested only after an entry has matched, so "more" means that a further match exists.
        // With a limit of 2, two matches give false and a third gives true.
        if (static_cast<long long>(shown.size()) == limit) {
            more = true;
            break;
        }
        try {
            shown.push_back(JSONValue::from(entry));
        } catch (const std::exception&) {
            shown.clear();
            more = false;
            break;
        }
    }
    // Counted before the array is moved into the answer.
    const auto count = static_cast<long long>(shown.size());
    return JSONValue::object({{"count", count}, {"more", more}, {"entries", JSONValue(std::move(shown))}});
}

} // namespace lirm::ActivityTools
