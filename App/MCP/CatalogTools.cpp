/*
 * Lets an agent list the known command-line tools and start installs or updates of them. The state
 * shown comes from the hub's tool center, which the refresh operations bring up to date and
 * toolJSON reads. Installing and updating go through lookup, a check for what is already
 * installed, the user's approval and then the tool center operation. The coroutines can outlive
 * the hub while they wait, so they watch it through a QPointer and throw cancelled before touching
 * it again. Code added after a co_await needs the same check first.
 */
#include "App/MCP/CatalogTools.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Jobs/Job.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Tools/LatestVersions.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolCenterOperations.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Text.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirm::CatalogTools {

namespace {

// A missing key becomes JSON null, so the member is still present in the answer and an agent can
// tell "not known" from a version or an error text.
template <class Map> JSONValue lookedUp(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? JSONValue(nullptr) : JSONValue(found->second);
}

bool option(const ToolArgs& args, std::string_view key) {
    return args.boolean(key).value_or(false);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The query must already be lower-cased, as toolsCatalog does. The name and summary are lowered
// here, while the id and the binaries are compared as they stand. The query "hub" finds a tool
// named "GitHub CLI"; an empty query matches every tool.
bool matches(const ToolEntry& tool, const std::string& query) {
    if (contains(Unicode::lowercased(tool.name), query) || contains(tool.id, query) ||
        contains(Unicode::lowercased(tool.summary), query)) {
        return true;
    }
    return std::any_of(tool.binaries.begin(), tool.binaries.end(),
                       [&query](const std::string& binary) { return contains(binary, query); });
}

std::optional<ToolEntry> findTool(const AppServices& hub, const std::string& word) {
    return ToolCatalog::find(word, hub.toolCenter().catalog());
}

bool isInstalled(const AppServices& hub, const ToolEntry& tool) {
    return hub.toolCenter().installed().contains(tool.id);
}

// Refreshes the installed tools first and the latest versions second. The check after the second
// wait matters too: it lets the caller use the hub as soon as this returns.
QCoro::Task<void> refreshAll(AppServices& hub) {
    QPointer<AppServices> alive(&hub);
    co_await ToolCenterOperations::refreshTools(hub);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    co_await LatestVersions::refreshLatest(hub);
    if (!alive) {
        throw ServiceError::cancelled();
    }
}

// As ToolApproval::ask, with the install command on the sheet and in the refusal's entry.
QCoro::Task<void> approveInstall(AppServices& hub, std::string title, std::string reason, std::string command,
                                 RequestContext context) {
    ApprovalRequest request;
    request.id = Hashing::uuid();
    request.title = title;
    request.reason = std::move(reason);
    request.command = command;
    request.caller = Caller::ai;
    request.agent = context.agentName;
    request.biometric = false;
    request.created = hub.approvals().clock().now();
    QPointer<AppServices> alive(&hub);
    const bool approved =
        co_await hub.approvals().request(std::move(request), ToolApproval::timeoutSeconds, context.cancel);
    // Tested before the answer is looked at: with the hub gone there is nowhere to write an entry,
    // and the call ends as cancelled, not as denied.
    if (!alive) {
        throw ServiceError::cancelled();
    }
    if (!approved) {
        AuditEntry entry;
        entry.id = Hashing::uuid();
        entry.time = std::chrono::system_clock::now();
        entry.caller = Caller::ai;
        entry.action = "approval";
        entry.command = command;
        // The decision is derived from the context and not fixed here. The entry is handed over
        // before the throw, which would otherwise skip it.
        entry.decision = ToolApproval::refusalDecision(context);
        entry.detail = title;
        hub.audit(std::move(entry), context.agentName);
        throw ServiceError::denied("The user did not approve: " + title);
    }
}

} // namespace

JSONValue toolJSON(const AppServices& hub, const ToolEntry& tool) {
    const ToolCenter& center = hub.toolCenter();
    JSONValue::Array options;
    for (const ToolInstall& method : tool.install) {
        options.push_back(
            JSONValue::object({{"via", std::string(toString(method.via))}, {"command", method.command()}}));
    }
    JSONValue::Object members{
        {"id", JSONValue(tool.id)},
        {"name", JSONValue(tool.name)},
        {"category", JSONValue(tool.category)},
        {"summary", JSONValue(tool.summary)},
        {"binary", JSONValue(tool.primaryBinary())},
        {"installed_version", lookedUp(center.installed(), tool.id)},
        {"latest_version", lookedUp(center.latest(), tool.id)},
        {"update_available", JSONValue(center.hasUpdate(tool))},
        {"supports_accounts", JSONValue(tool.supportsAccounts())},
        {"install_options", JSONValue(std::move(options))},
        {"homepage", JSONValue(tool.homepage)},
    };
    // This member appears only when the origin is known, unlike the versions above, which are null
    // when unknown.
    if (auto origin = center.origins().find(tool.id); origin != center.origins().end()) {
        members["installed_via"] = JSONValue(std::string(toString(origin->second)));
    }
    // Tools without a platform get neither member. For a tool with one, "accounts" is present even
    // when empty, which tells the agent that an account could be added.
    if (auto manifest = tool.platformManifest(std::nullopt)) {
        JSONValue::Array accounts;
        for (const Account& account : hub.model().accounts(manifest->name)) {
            accounts.emplace_back(account.ref());
        }
        members["platform"] = JSONValue(manifest->name);
        members["accounts"] = JSONValue(std::move(accounts));
    }
    return JSONValue(std::move(members));
}

QCoro::Task<JSONValue> toolsCatalog(AppServices& hub, ToolArgs args, RequestContext) {
    if (option(args, "refresh") || !hub.toolCenter().lastChecked()) {
        co_await refreshAll(hub);
    }
    std::optional<std::string> query = args.string("query");
    if (query) {
        // Lowered once here because matches() expects it; the category is compared ignoring case
        // instead, and as a whole word, not a part.
        query = Unicode::lowercased(*query);
    }
    const std::optional<std::string> category = args.string("category");
    const bool installedOnly = option(args, "installed_only");
    const bool updatesOnly = option(args, "updates_only");

    // Taken after the refresh, so the reference is not held across a wait. There is no further
    // suspension in this method, so the loop sees one state of the catalog.
    const ToolCenter& center = hub.toolCenter();
    JSONValue::Array tools;
    for (const ToolEntry& tool : center.catalog()) {
        // The filters are combined: a tool must pass each one given. With category and
        // updates_only both set, only tools of that category with an update remain.
        if ((category && !Unicode::equalsIgnoringCase(*category, tool.category)) ||
            (installedOnly && !isInstalled(hub, tool)) || (updatesOnly && !center.hasUpdate(tool)) ||
            (query && !matches(tool, *query))) {
            continue;
        }
        tools.push_back(toolJSON(hub, tool));
    }
    JSONValue::Array categories;
    // Taken from the whole catalog and not from the filtered tools, so an agent whose filter
    // matched nothing still sees which categories exist.
    for (const std::string& name : ToolCatalog::categories(center.catalog())) {
        categories.emplace_back(name);
    }
    const auto count = static_cast<long long>(tools.size());
    co_return JSONValue::object({{"count", count},
                                 {"categories", JSONValue(std::move(categories))},
                                 {"tools", JSONValue(std::move(tools))}});
}

QCoro::Task<JSONValue> toolInstall(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::string word = args.require("tool");
    const std::optional<ToolEntry> found = findTool(hub, word);
    if (!found) {
        throw ServiceError::notFound("tool " + word + ". Use tools_catalog with a query.");
    }
    // The coroutine works on its own copy of the entry, so a catalog that is reloaded during the
    // waits below cannot invalidate it.
    const ToolEntry tool = *found;
    // Answered before the user is asked, so a repeated request for an installed tool shows no
    // approval sheet and creates no job.
    if (isInstalled(hub, tool)) {
        co_return JSONValue::object({{"already_installed", true}, {"tool", toolJSON(hub, tool)}});
    }

    QPointer<AppServices> alive(&hub);
    const ToolCenterOperations::Installs installs =
        co_await ToolCenterOperations::availableInstalls(hub, tool);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    std::optional<ToolInstall> method = installs.preferred;
    // An explicit "via" overrides the preferred method. It must equal the text form of a method in
    // the tool's own list, with case counting; otherwise the error names the methods that would be
    // accepted.
    if (auto via = args.string("via")) {
        const auto chosen =
            std::find_if(tool.install.begin(), tool.install.end(),
                         [&via](const ToolInstall& offered) { return toString(offered.via) == *via; });
        if (chosen == tool.install.end()) {
            std::vector<std::string> names;
            for (const ToolInstall& offered : tool.install) {
                names.emplace_back(toString(offered.via));
            }
            throw ServiceError::invalid(tool.name + " installs with: " + Text::joined(names, ", "));
        }
        method = *chosen;
    }
    // Reached without a method only when no "via" was given and there is no preferred install.
    if (!method) {
        throw ServiceError::invalid(tool.name + " has no install command.");
    }

    const std::string title = "Install " + tool.name;
    const std::string reason =
        "An AI agent wants to install " + tool.name + " with " + std::string(method->label()) + ".";
    // Asked inside the install, so that the sheet shows the command as it will run here.
    AppServices* services = &hub;
    // The lambda captures copies and is not a coroutine itself: it passes them by value to
    // approveInstall, whose task then owns them. The task therefore stays valid even if the lambda
    // is destroyed while the sheet is open. Capturing title or context by reference would lose
    // that.
    ToolCenterOperations::ConfirmInstall confirm = [services, title, reason, context](std::string command) {
        return approveInstall(*services, title, reason, std::move(command), context);
    };
    Job* job = co_await ToolCenterOperations::installTool(hub, tool, *method, Caller::ai, context, confirm);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    const std::optional<PlatformManifest> manifest = tool.platformManifest(std::nullopt);
    // The follow-up hint needs a platform name; a tool without a platform falls back to its id.
    const std::string platform = manifest ? manifest->name : tool.id;
    // The job's JSON is a snapshot taken now, not a final result. If it is not an object, the
    // answer starts empty so that "next" can still be added.
    JSONValue::Object result = job->json().objectValue().value_or(JSONValue::Object{});
    result["next"] =
        JSONValue("Call account_login_wait with this job_id to wait for the install. Then, if the "
                  "tool supports accounts, account_login_start platform=" +
                  platform + ".");
    co_return JSONValue(std::move(result));
}

QCoro::Task<JSONValue> toolUpdate(AppServices& hub, ToolArgs args, RequestContext context) {
    QPointer<AppServices> alive(&hub);
    // Holds copies, so the list the user approves is the same list that is updated, even if the
    // tool center changes during the waits.
    std::vector<ToolEntry> candidates;
    // A named tool becomes a candidate without a look at the latest versions. Without a name,
    // those are refreshed first so that updates() works from current data.
    if (auto word = args.string("tool")) {
        const std::optional<ToolEntry> found = findTool(hub, *word);
        if (!found) {
            throw ServiceError::notFound("tool " + *word);
        }
        candidates.push_back(*found);
    } else {
        co_await LatestVersions::refreshLatest(hub);
        if (!alive) {
            throw ServiceError::cancelled();
        }
        candidates = hub.toolCenter().updates();
    }
    // This also drops a named tool that is in the catalog but not installed; that call gets
    // "Nothing to update." and not an error.
    std::erase_if(candidates, [&hub](const ToolEntry& tool) { return !isInstalled(hub, tool); });
    if (candidates.empty()) {
        co_return JSONValue::object({{"updated", JSONValue::Array{}}, {"note", "Nothing to update."}});
    }

    std::vector<std::string> names;
    for (const ToolEntry& tool : candidates) {
        names.push_back(tool.name);
    }
    // One approval covers the whole list, which is why the title names each tool. A refusal
    // throws, so the loop below is not entered.
    co_await ToolApproval::ask(hub, "Update " + Text::joined(names, ", "),
                               "An AI agent wants to update these tools to the newest release.", context);
    if (!alive) {
        throw ServiceError::cancelled();
    }

    JSONValue::Array updated;
    for (const ToolEntry& tool : candidates) {
        // Must be read before the update, which can change the installed version. It is a copied
        // value, so "from" keeps the old version while "to" is looked up afresh afterwards.
        const JSONValue from = lookedUp(hub.toolCenter().installed(), tool.id);
        // A text here is the reason the update did not run, and it takes the place of the stored
        // error. It does not end the loop: the remaining tools are still tried, one after the
        // other.
        const std::optional<std::string> notRun =
            co_await ToolCenterOperations::updateTool(hub, tool, true, Caller::ai, context);
        if (!alive) {
            throw ServiceError::cancelled();
        }
        const ToolCenter& center = hub.toolCenter();
        // An update that never ran is no success, whatever an earlier run left in the errors.
        updated.push_back(JSONValue::object({{"tool", tool.id},
                                             {"from", from},
                                             {"to", lookedUp(center.installed(), tool.id)},
                                             {"error", notRun ? JSONValue(*notRun) : lookedUp(center.errors(), tool.id)}}));
    }
    co_return JSONValue::object({{"updated", JSONValue(std::move(updated))}});
}

} // namespace lirm::CatalogTools
