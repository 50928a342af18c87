/*
 * Checks whether stored logins still work and starts a new login for one account. A check run
 * first settles its list of accounts, then verifies them one at a time and turns each result into
 * one row of the answer. A new login may first wait for the user's approval; a refusal is written
 * to the activity log and ends the call, otherwise the account's id goes to Relogin. Both tasks
 * watch AppServices through a QPointer and test it after a wait before they use it again, because
 * it can be destroyed while they are suspended.
 */
#include "App/MCP/LoginCheckTools.hpp"

#include "App/Accounts/AccountVerification.hpp"
#include "App/Accounts/LoginFlow.hpp"
#include "App/Accounts/Relogin.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/MCP/AgentText.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/MCP/ToolDispatch.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <QPointer>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirm::LoginCheckTools {

namespace {

// Holds copies of the two strings a check needs, so the list stays usable when accounts change
// while a check is suspended.
struct Target {
    std::string id;
    std::string ref;
};

// "account" wins when "platform" is given too, and it skips the enabled test below. A platform
// with no enabled account gives an empty list, which the caller answers with checked 0 and failed
// 0 instead of an error.
std::vector<Target> targets(const AppServices& hub, const ToolArgs& args) {
    if (const std::optional<std::string> word = args.string("account")) {
        const Account account = ToolDispatch::findAccount(hub, *word);
        return {{account.id, account.ref()}};
    }
    std::optional<std::string> platformId;
    if (const std::optional<std::string> word = args.string("platform")) {
        const std::optional<Platform> platform = hub.model().platform(*word);
        if (!platform) {
            throw ServiceError::notFound("platform " + AgentText::escaped(*word));
        }
        // Accounts are compared with the manifest's own name, not with the word the agent sent.
        platformId = platform->manifest.name;
    }
    std::vector<Target> found;
    for (const Account& account : hub.model().accounts()) {
        if (account.enabled && (!platformId || account.platform == *platformId)) {
            found.push_back({account.id, account.ref()});
        }
    }
    return found;
}

// The fix is null for a working login. Otherwise only loggedOut suggests a new login: a check that
// reports loggedIn but exits with 1 arrives here as inconclusive with ok false, and its fix tells
// the agent to check again later.
JSONValue entry(const std::string& ref, CheckOutcome outcome, bool ok,
                const std::optional<std::string>& identity) {
    JSONValue fix(nullptr);
    if (!ok) {
        fix = outcome == CheckOutcome::loggedOut ? JSONValue("account_relogin account=" + ref)
                                                 : JSONValue(inconclusiveFix);
    }
    return JSONValue::object({
        {"account", ref},
        {"ok", ok},
        {"identity", identity ? JSONValue(*identity) : JSONValue(nullptr)},
        {"outcome", std::string(toString(outcome))},
        {"fix", std::move(fix)},
    });
}

} // namespace

QCoro::Task<JSONValue> toolLoginsCheck(AppServices& hub, ToolArgs args, RequestContext context) {
    const std::vector<Target> list = targets(hub, args);
    QPointer<AppServices> alive(&hub);
    JSONValue::Array results;
    long long failed = 0;
    for (const Target& target : list) {
        std::optional<VerifyResult> result;
        try {
            // Both values are moved into the call, so each pass makes fresh copies; context is
            // needed again for the next target.
            std::string id = target.id;
            RequestContext check = context;
            result = co_await AccountVerification::verify(hub, std::move(id), Caller::ai, std::move(check));
        } catch (const std::exception&) {
            // Reported in the results as a check that could not run.
        }
        // This comes before the result is looked at and also runs after a check that threw.
        // Without it the next pass would use a destroyed hub; the rows gathered so far are
        // dropped.
        if (!alive) {
            throw ServiceError::cancelled();
        }
        if (!result) {
            results.push_back(entry(target.ref, CheckOutcome::inconclusive, false, std::nullopt));
            ++failed;
            continue;
        }
        // A login counts only when the check itself succeeded.
        const bool ok = result->ok() && result->exitCode == 0;
        // A logged-in outcome whose run failed is no proof either way.
        const CheckOutcome outcome =
            result->outcome == CheckOutcome::loggedIn && !ok ? CheckOutcome::inconclusive : result->outcome;
        results.push_back(entry(target.ref, outcome, ok, result->identity.identity));
        if (!ok) {
            ++failed;
        }
    }
    // Counted before the array is moved into the answer, since a moved-from array no longer tells
    // its size.
    const long long checked = static_cast<long long>(results.size());
    co_return JSONValue::object({
        {"checked", checked},
        {"failed", failed},
        {"results", JSONValue(std::move(results))},
    });
}

QCoro::Task<JSONValue> toolRelogin(AppServices& hub, ToolArgs args, RequestContext context) {
    const Account account = ToolDispatch::findAccount(hub, args.require("account"));
    const std::string accountId = account.id;
    const std::string reference = account.ref();
    QPointer<AppServices> alive(&hub);

    if (ApprovalCenter::askOnLogin(hub.defaults())) {
        ApprovalRequest request;
        request.id = Hashing::uuid();
        request.title = "An AI agent wants to log in to " + AgentText::escaped(reference) + " again";
        request.reason = "It opens the login in a Lirm terminal. You finish it in the browser.";
        if (const std::optional<Platform> platform = hub.model().platform(account.platform)) {
            request.command = LoginFlow::loginCommand(platform->manifest);
        }
        request.accounts = {reference};
        request.caller = Caller::ai;
        request.agent = context.agentName;
        request.biometric = false;
        request.created = hub.approvals().clock().now();
        // The request is moved away in the next statement, so the title is copied first for the
        // refusal entry.
        const std::string title = request.title;
        const bool approved = co_await hub.approvals().request(std::move(request),
                                                               ToolApproval::timeoutSeconds, context.cancel);
        if (!alive) {
            throw ServiceError::cancelled();
        }
        // The entry is written before the throw, so the refusal is on record even though the tool
        // answers with an error.
        if (!approved) {
            AuditEntry refusal;
            refusal.id = Hashing::uuid();
            refusal.time = std::chrono::system_clock::now();
            refusal.caller = Caller::ai;
            refusal.action = "approval";
            refusal.accounts = {reference};
            refusal.decision = ToolApproval::refusalDecision(context);
            refusal.detail = title;
            hub.audit(std::move(refusal), context.agentName);
            throw ServiceError::denied("The user did not allow this login.");
        }
    }

    std::string id = accountId;
    // Nothing after this wait touches hub, so no further test of alive is needed.
    co_await Relogin::relogin(hub, std::move(id));
    co_return JSONValue::object({
        {"started", true},
        {"account", reference},
        {"next", "Tell the user to finish the login in the Lirm window, then call account_verify account=" +
                     reference + "."},
    });
}

} // namespace lirm::LoginCheckTools
